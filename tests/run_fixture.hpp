// Files for whole runs in a fresh temporary folder, removed afterwards.
#pragma once

#include "quelda/analysis_condition.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quelda::testing {

class temp_folder {
  public:
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelda-test-XXXXXX");
        path_ = mkdtemp(pattern.data());
    }
    ~temp_folder() { std::filesystem::remove_all(path_); }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }
    std::string write_samples(const std::string& name, const std::vector<std::int16_t>& x) const {
        std::string bytes;
        for (const std::int16_t s : x) {
            const auto u = static_cast<std::uint16_t>(s);
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
        return write(name, bytes);
    }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 16-bit little-endian samples of a raw file, as write_samples writes them.
inline std::vector<std::int16_t> read_samples(const std::string& name) {
    const std::string bytes = read_file(name);
    std::vector<std::int16_t> x(bytes.size() / 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        x[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
    }
    return x;
}

// A temporary folder of 64 KB of its own, a tmpfs mounted for the test (as root only) and
// unmounted however it ends: a full disk.
class small_tmpfs {
  public:
    explicit small_tmpfs(const std::string& folder) : folder_(folder) {
        std::filesystem::create_directory(folder_);
        mounted_ = geteuid() == 0 &&
                   mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~small_tmpfs() {
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;
    bool mounted() const { return mounted_; }

    // Fills what is left of it.
    void fill() const {
        std::FILE* f = std::fopen((folder_ + "/filler").c_str(), "wb");
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

  private:
    std::string folder_;
    bool mounted_ = false;
};

// A condition file at 10000 Hz with the given frame and window in milliseconds.
inline std::string conditions(const std::string& frame_ms, const std::string& window_ms,
                              int pixels = 2, int amplitude_threshold = 0, int order = 10,
                              int min_pitch = 80, int max_pitch = 400) {
    return "fs=10000\nmin=" + std::to_string(min_pitch) + "\nmax=" + std::to_string(max_pitch) +
           "\nframe=" + frame_ms + "\nwindow=" + window_ms + "\nw=" + std::to_string(pixels) +
           "\nv=0.8\na=" + std::to_string(amplitude_threshold) + "\np=" + std::to_string(order) +
           "\n";
}

// The conditions of the bundled sample: 10000 Hz, 80 to 400 Hz, 100 and 256 samples, w 2,
// thresholds 0.8 and 100, order 10.
inline analysis_condition sample_conditions() {
    analysis_condition c;
    c.sampling_frequency = 10000;
    c.min_pitch = 80;
    c.max_pitch = 400;
    c.frame_length = 100;
    c.window_length = 256;
    c.pixels_per_frame = 2;
    c.voiced_threshold = 0.8F;
    c.voicing_threshold = 0.8;
    c.amplitude_threshold = 100;
    c.lpc_order = 10;
    return c;
}

// What the program printed and how it ended.
struct outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs a program (quelda, quelda-batch) in dir with the given arguments (already quoted for
// the shell), without a display server unless the environment names one (e.g.
// "DISPLAY=:99"), and with no standard input.
inline outcome run_binary(const temp_folder& dir, const std::string& binary,
                          const std::string& arguments, const std::string& environment = "") {
    const std::string err_file = dir.file("stderr.txt");
    const std::string command = "cd '" + dir.path().string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " " +
                                binary + " " + arguments + " </dev/null 2>'" + err_file + "'";
    outcome r;
    std::FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        r.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_file(err_file);
    return r;
}

// quelda itself, as run_binary runs it.
inline outcome run_program(const temp_folder& dir, const std::string& arguments,
                           const std::string& environment = "") {
    return run_binary(dir, QUELDA_BINARY, arguments, environment);
}

// Where a started program's standard output or standard error goes: a file in its folder
// (stdout.txt, stderr.txt), or a pipe that nobody reads, whose every write fails.
enum class output_to { file, closed_pipe };

// The program started in dir with the given arguments, without a display server and with no
// standard input; finish() waits for it, a bounded time.
class started_program {
  public:
    started_program(const temp_folder& dir, const std::vector<std::string>& arguments,
                    output_to out = output_to::file, output_to err = output_to::file) {
        // Both ends of a closed pipe are made before the program starts, and the reading one
        // closed, so that its very first write meets the closed pipe.
        int out_fd = open_output(dir.file("stdout.txt"), out);
        int err_fd = open_output(dir.file("stderr.txt"), err);
        pid_ = fork();
        if (pid_ == 0) {
            const int in_fd = open("/dev/null", O_RDONLY);
            dup2(in_fd, STDIN_FILENO);
            dup2(out_fd, STDOUT_FILENO);
            dup2(err_fd, STDERR_FILENO);
            signal(SIGPIPE, SIG_DFL);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (chdir(dir.path().c_str()) != 0) {
                _exit(126);
            }
            std::vector<char*> argv{const_cast<char*>(QUELDA_BINARY)};
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(QUELDA_BINARY, argv.data());
            _exit(127);
        }
        close(out_fd);
        close(err_fd);
    }
    ~started_program() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;

    pid_t pid() const { return pid_; }
    // The largest resident memory of the finished program, in kilobytes.
    long max_resident_kb() const { return usage_.ru_maxrss; }

    // The exit status; -1 when it was killed by a signal, -2 when it did not end in time
    // (it is then killed).
    int finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (wait4(pid_, &status, WNOHANG, &usage_) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                finished_ = true;
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        finished_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static int open_output(const std::string& file, output_to where) {
        if (where == output_to::file) {
            return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        int ends[2];
        if (pipe(ends) != 0) {
            return -1;
        }
        close(ends[0]);
        return ends[1];
    }

    pid_t pid_ = -1;
    bool finished_ = false;
    rusage usage_{};
};

} // namespace quelda::testing
