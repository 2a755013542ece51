// Faults a run survives with a clear message and the right status, keeping what it has
// written: speech files that cannot be read twice, condition files that cannot be read,
// speech files that change while they are read, signals, closed pipes and full disks.

#include "display/display_factory.hpp"
#include "output/frame_receiver.hpp"
#include "quelda/display.hpp"
#include "quelda/error.hpp"
#include "quelda/signals_blocked.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quelda {
namespace {

using namespace std::chrono_literals;
using testing::output_to;
using testing::read_file;
using testing::small_tmpfs;
using testing::started_program;
using testing::temp_folder;

// Samples that every frame analyses: noise from a linear congruential generator.
std::vector<std::int16_t> noise(std::size_t count, std::uint32_t seed = 4711) {
    std::vector<std::int16_t> x(count);
    for (auto& s : x) {
        seed = seed * 1664525U + 1013904223U;
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 6001 - 3000);
    }
    return x;
}

constexpr int report_header_lines = 17;

// The lines of a report, and whether it ends with a line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A report cut nowhere: the header, then whole records numbered 1, 2, 3, ...; their count.
std::int64_t check_whole_records(const std::string& report) {
    EXPECT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n') << "the report ends in the middle of a line";
    const auto lines = lines_of(report);
    EXPECT_GE(lines.size(), static_cast<std::size_t>(report_header_lines));
    EXPECT_EQ((lines.size() - report_header_lines) % 2, 0U) << "a record is cut in two";
    std::int64_t n = 0;
    for (std::size_t i = report_header_lines; i < lines.size(); i += 2) {
        EXPECT_EQ(std::stoll(lines[i]), ++n) << "line " << i + 1;
    }
    return n;
}

// The report from its conditions on, without the file names, so that reports of the same
// input under two names compare.
std::string without_names(const std::string& report) {
    const auto at = report.find("\nAnalysis condition:");
    return at == std::string::npos ? std::string() : report.substr(at);
}

// ---- speech files that are not regular files

TEST(faults, a_speech_file_that_is_not_a_regular_file_is_refused_at_once) {
    temp_folder dir;
    dir.write("c.cfg", testing::conditions("10", "25.6"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    std::string block_device;
    for (const char* name : {"/dev/loop0", "/dev/vda", "/dev/sda", "/dev/nvme0n1", "/dev/xvda"}) {
        struct stat info {};
        if (stat(name, &info) == 0 && S_ISBLK(info.st_mode)) {
            block_device = name;
            break;
        }
    }
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"a named pipe, which has no writer", dir.file("pipe")},
        {"a folder", "folder"},
        {"/dev/zero, which never ends", "/dev/zero"},
        {"/dev/urandom, which never ends", "/dev/urandom"},
        {"/dev/null", "/dev/null"},
        {"a terminal", ptsname(terminal)},
        {"a block device (a disk)", block_device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.name.empty()) {
            std::printf("(skipped: no block device to try)\n");
            continue;
        }
        started_program run(dir, {"--no-display", c.name, "c.cfg", "out.txt"});
        EXPECT_EQ(run.finish(20s), 1);
        EXPECT_EQ(read_file(dir.file("stdout.txt")), "** Error to open " + c.name + " **");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt"))) << "the report was created";
    }
    close(terminal);
}

// ---- condition files that cannot be read

TEST(faults, a_condition_file_that_cannot_be_read_is_one_that_cannot_be_opened) {
    temp_folder dir;
    dir.write_samples("s.raw", noise(1000));
    std::filesystem::create_directory(dir.file("folder"));
    dir.write("locked.cfg", testing::conditions("10", "25.6"));
    std::filesystem::permissions(dir.file("locked.cfg"), std::filesystem::perms::none);
    const struct {
        const char* what;
        std::string name;
        bool readable_by_root;
    } cases[] = {
        {"a folder", "folder", true},
        {"a file whose reads fail", "/proc/self/mem", true},
        {"a file without read permission", "locked.cfg", false},
        {"a file that is not there", "missing.cfg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.readable_by_root && geteuid() == 0) {
            std::printf("(skipped: %s, as root reads every file)\n", c.what);
            continue;
        }
        started_program run(dir, {"--no-display", "s.raw", c.name, "out.txt"});
        EXPECT_EQ(run.finish(20s), 1);
        EXPECT_EQ(read_file(dir.file("stdout.txt")),
                  "** Error to open configuration file:" + c.name + " **");
        EXPECT_EQ(read_file(dir.file("out.txt")), "") << "the report is created, and empty";
    }
}

// ---- a speech file that shrinks or grows between the pre-scan and the frame loop

// Changes the speech file to the first new_length of all samples right after the pre-scan.
class file_changer final : public frame_receiver {
  public:
    file_changer(std::string name, const std::vector<std::int16_t>& all, std::int64_t new_length)
        : name_(std::move(name)), all_(all), new_length_(new_length) {}
    void begin(const run_description&) override {
        const auto bytes = static_cast<std::uintmax_t>(2 * new_length_);
        const auto old = std::filesystem::file_size(name_);
        if (bytes > old) {
            std::FILE* f = std::fopen(name_.c_str(), "ab");
            std::fwrite(all_.data() + old / 2, 2, (bytes - old) / 2, f);
            std::fclose(f);
        } else {
            std::filesystem::resize_file(name_, bytes);
        }
    }
    void receive(const frame_record&) override {}
    void finish() override {}

  private:
    std::string name_;
    const std::vector<std::int16_t>& all_;
    std::int64_t new_length_;
};

// Remembers how each page ended.
class page_endings final : public null_display {
  public:
    void finish_page(std::int64_t, bool end_of_data) override { endings.push_back(end_of_data); }
    std::vector<bool> endings;
};

struct changed_run {
    std::string report;
    std::string err;
    std::vector<bool> page_endings;
};

// A run of the first length of all samples at 10000 Hz with 10 ms frames in 20 ms windows
// (one frame read ahead, 300 frames a page), with the speech file changed to the first
// changed_length samples after the pre-scan (unchanged when negative).
changed_run run_changed(const temp_folder& dir, const std::vector<std::int16_t>& all,
                        std::size_t length, std::int64_t changed_length) {
    run_request request;
    request.speech_file_name = dir.write_samples(
        "speech.raw", std::vector<std::int16_t>(all.begin(), all.begin() + length));
    request.condition_file_name = dir.write("c.cfg", testing::conditions("10", "20"));
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
    file_changer changer(request.speech_file_name, all, changed_length);
    if (changed_length >= 0) {
        request.receivers.push_back(&changer);
    }
    page_endings screen;
    ::testing::internal::CaptureStderr();
    run(request, screen);
    return {read_file(dir.file("out.txt")), ::testing::internal::GetCapturedStderr(),
            screen.endings};
}

TEST(faults, a_speech_file_that_changes_after_the_pre_scan_is_read_as_it_is_and_noted) {
    const auto samples = noise(40000);
    const std::string note = " changed while it was read (1050 samples when counted)";
    const struct {
        const char* what;
        std::int64_t changed_length;
        std::int64_t frames;      // as the frame loop's rules give them for what is read
        bool data_end_met;        // the last page ends with the end of the data
        std::size_t same_as_file; // the report is that of a file of these first samples
    } cases[] = {
        // 1050 samples: frame 10 holds 50 and is read in column 9, which ends the data.
        {"unchanged", -1, 10, true, 1050},
        // Frame 5 holds 50 samples, read in column 4.
        {"shrinks to 550 samples", 550, 5, true, 550},
        // The first read of the first column meets the end.
        {"shrinks to nothing", 0, 1, true, 0},
        // The pre-scan counted one page: its 300 columns are read, and the run ends there,
        // without meeting the end of the data.
        {"grows to 40000 samples", 40000, 300, false, 40000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        const changed_run r = run_changed(dir, samples, 1050, c.changed_length);
        EXPECT_EQ(r.err.find(note) != std::string::npos, c.changed_length >= 0) << r.err;
        EXPECT_EQ(check_whole_records(r.report), c.frames);
        ASSERT_EQ(r.page_endings.size(), 1U);
        EXPECT_EQ(r.page_endings[0], c.data_end_met);
        // Nothing was read that the file did not hold: the frames are those of a file that
        // held these samples from the start (an empty one shows no frame at all).
        const auto lines = lines_of(r.report);
        const auto expected = lines_of(run_changed(dir, samples, c.same_as_file, -1).report);
        const std::size_t common = std::min(lines.size(), expected.size());
        EXPECT_EQ(common, c.same_as_file > 0 ? lines.size() : report_header_lines);
        EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + common, expected.begin()));
    }
}

// ---- signals and closed pipes, with the program itself

// The frame workers, the decoders and the tracks' thread are started under signals_blocked:
// they keep every signal blocked, so that a signal reaches the run's own thread, whose mask
// comes back as it was.
TEST(faults, threads_started_with_signals_blocked_leave_every_signal_to_the_run) {
    const auto blocked_of = [] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        std::vector<bool> blocked;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            blocked.push_back(sigismember(&mask, signal) == 1);
        }
        return blocked;
    };
    const std::vector<bool> before = blocked_of();
    std::vector<bool> in_thread;
    {
        const signals_blocked blocked;
        std::thread([&] { in_thread = blocked_of(); }).join();
    }
    EXPECT_EQ(in_thread, std::vector<bool>(4, true));
    EXPECT_EQ(blocked_of(), before);
    std::vector<bool> after_start;
    std::thread([&] { after_start = blocked_of(); }).join();
    EXPECT_EQ(after_start, before);
}

TEST(faults, a_signal_ends_the_run_with_every_frame_so_far_in_the_report) {
    temp_folder dir;
    dir.write("c.cfg", testing::conditions("10", "25.6"));
    dir.write_samples("long.raw", noise(6'000'000)); // ten minutes at 10000 Hz
    const struct {
        int signal;
        int status;
        const char* message;
    } cases[] = {
        {SIGINT, 130, "quelda: interrupted; the report holds every frame so far\n"},
        {SIGTERM, 143, "quelda: terminated; the report holds every frame so far\n"},
        {SIGHUP, 129, "quelda: hung up; the report holds every frame so far\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::filesystem::remove(dir.file("out.txt"));
        started_program run(dir, {"--no-display", "long.raw", "c.cfg", "out.txt"});
        // Well into the run: the report has been written out through its buffer a few times.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto written = [&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(dir.file("out.txt"), error);
            return error ? 0 : size;
        };
        while (written() < 300'000 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        kill(run.pid(), c.signal);
        EXPECT_EQ(run.finish(30s), c.status);
        EXPECT_EQ(read_file(dir.file("stderr.txt")), c.message);
        const std::int64_t frames = check_whole_records(read_file(dir.file("out.txt")));
        EXPECT_GT(frames, 2000);
        EXPECT_LT(frames, 60000) << "the run was not ended by the signal";
    }
}

TEST(faults, a_closed_pipe_under_standard_error_ends_the_run_like_an_interrupt) {
    temp_folder dir;
    dir.write("c.cfg", testing::conditions("10", "25.6"));
    dir.write_samples("s.raw", noise(100'000));
    // Without a display server the run says on standard error that it shows no pages: that
    // write meets the closed pipe, and the run ends at its first frame column.
    started_program run(dir, {"s.raw", "c.cfg", "out.txt"}, output_to::file,
                        output_to::closed_pipe);
    EXPECT_EQ(run.finish(30s), 141);
    EXPECT_EQ(check_whole_records(read_file(dir.file("out.txt"))), 0);
    EXPECT_EQ(read_file(dir.file("stdout.txt")), "");
}

TEST(faults, a_closed_pipe_under_standard_output_that_nothing_is_written_to_ends_nothing) {
    temp_folder dir;
    dir.write("c.cfg", testing::conditions("10", "25.6"));
    dir.write_samples("s.raw", noise(100'000));
    // A run without errors writes nothing on standard output (but for a root finder that does
    // not converge), so it ends as always.
    started_program run(dir, {"--no-display", "s.raw", "c.cfg", "out.txt"}, output_to::closed_pipe);
    EXPECT_EQ(run.finish(30s), 0);
    EXPECT_EQ(check_whole_records(read_file(dir.file("out.txt"))), 1000);
    EXPECT_EQ(read_file(dir.file("stderr.txt")), "");
}

// ---- full disks

TEST(faults, a_full_disk_is_an_error_that_keeps_what_was_written) {
    temp_folder dir;
    dir.write("c.cfg", testing::conditions("10", "25.6"));
    dir.write_samples("s.raw", noise(60'000)); // 600 frames: two pages, a report of 80 KB
    started_program whole(dir, {"--no-display", "s.raw", "c.cfg", "whole.txt"});
    ASSERT_EQ(whole.finish(60s), 0);
    const std::string whole_report = without_names(read_file(dir.file("whole.txt")));
    ASSERT_GT(whole_report.size(), 70'000U);

    {
        SCOPED_TRACE("the report on /dev/full");
        started_program run(dir, {"--no-display", "s.raw", "c.cfg", "/dev/full"});
        EXPECT_EQ(run.finish(60s), 1);
        EXPECT_EQ(read_file(dir.file("stdout.txt")), "** Error to write /dev/full **");
    }

    small_tmpfs disk(dir.file("disk"));
    if (!disk.mounted()) {
        GTEST_SKIP() << "a full disk of its own needs a tmpfs, mounted by root only";
    }
    {
        SCOPED_TRACE("the report on a disk of 64 KB");
        started_program run(dir, {"--no-display", "s.raw", "c.cfg", "disk/out.txt"});
        EXPECT_EQ(run.finish(60s), 1);
        EXPECT_EQ(read_file(dir.file("stdout.txt")), "** Error to write disk/out.txt **");
        const std::string kept = without_names(read_file(dir.file("disk/out.txt")));
        EXPECT_GE(kept.size(), 32'768U) << "what fitted on the disk was not kept";
        EXPECT_EQ(kept, whole_report.substr(0, kept.size()));
        std::filesystem::remove(dir.file("disk/out.txt"));
    }
    disk.fill();
    const struct {
        const char* what;
        const char* option;
        const char* page;
    } pages[] = {
        {"PNG pages on a full disk", "--pages", "disk/png/page-001.png"},
        {"SVG pages on a full disk", "--svg", "disk/svg/page-001.svg"},
    };
    for (const auto& c : pages) {
        SCOPED_TRACE(c.what);
        if (std::string(c.option) == "--pages" && !png_pages_built()) {
            continue; // this build refuses --pages
        }
        const std::string folder = std::filesystem::path(c.page).parent_path();
        started_program run(dir, {c.option, folder, "s.raw", "c.cfg", "out.txt"});
        EXPECT_EQ(run.finish(60s), 1);
        const std::string err = read_file(dir.file("stderr.txt"));
        EXPECT_EQ(err.rfind(std::string("quelda: cannot write the page ") + c.page + ": ", 0), 0U)
            << err;
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.page))) << "a cut page was left";
        // The first page's frames were reported before its page was written.
        EXPECT_EQ(check_whole_records(read_file(dir.file("out.txt"))), 300);
        const std::string report = without_names(read_file(dir.file("out.txt")));
        EXPECT_EQ(report, whole_report.substr(0, report.size()));
    }
}

} // namespace
} // namespace quelda
