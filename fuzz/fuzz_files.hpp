// Files for the fuzz targets: the program's readers and writers take file names, so each input
// is handed over as a file in a folder of this process's own, in /dev/shm when there is one
// (memory, not disk), removed when the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quelda::fuzzing {

// Ends the process as a finding, with what was wrong.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

class scratch_folder {
  public:
    // The folder of this process, made on first use.
    static const scratch_folder& get() {
        static const scratch_folder folder;
        return folder;
    }

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes as the file name (replacing it) and returns its path.
    std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
        const std::string path = file(name);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size) ||
            std::fclose(out) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
        return path;
    }

    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

  private:
    scratch_folder() {
        for (const std::filesystem::path& base :
             {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
            std::string pattern = (base / "quelda-fuzz-XXXXXX").string();
            if (mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
        fail("no folder for the fuzz target's files");
    }
    ~scratch_folder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

    std::filesystem::path path_;
};

} // namespace quelda::fuzzing
