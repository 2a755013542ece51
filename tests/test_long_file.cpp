// A speech file of more than 2^31 samples, analysed whole by the program itself: a sparse
// file of zeros with three pieces of speech, one at the start, one across sample 2^31 and
// one at the end, in frames of 640 samples with LPC order 0 (a report of about 240 MB). Its
// records are those of a small file holding the same pieces with fewer zeros between them,
// at the frame numbers of the long file; every other record is a frame of zeros; and the
// program's memory does not grow with the file.

#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace quelda {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::started_program;
using testing::temp_folder;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif
#if defined(__OPTIMIZE__)
constexpr bool optimised = true;
#else
constexpr bool optimised = false;
#endif

constexpr std::int64_t L = 640;
constexpr std::int64_t piece_frames = 5;

// Writes piece at file frame `at` of an open file.
void write_piece(int fd, std::int64_t at, const std::string& piece) {
    ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at * L * 2)),
              static_cast<ssize_t>(piece.size()));
}

// A file of length samples, zeros but for the pieces at the given file frames.
std::string make_speech(const std::string& name, std::int64_t length, const std::string& piece,
                        const std::vector<std::int64_t>& at) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(2 * length)), 0);
    for (const std::int64_t frame : at) {
        write_piece(fd, frame, piece);
    }
    close(fd);
    return name;
}

// A record's frame number, and its text after the number.
std::pair<std::int64_t, std::string> split_record(const std::string& line) {
    std::size_t end = line.find_first_not_of(' ');
    const std::size_t digits = line.find_first_not_of("0123456789", end);
    return {std::stoll(line.substr(end, digits - end)), line.substr(digits)};
}

TEST(long_file, more_than_2_to_the_31_samples_are_analysed_whole_in_flat_memory) {
    if ((sanitized || !optimised) && std::getenv("QUELDA_LONG_TESTS") == nullptr) {
        GTEST_SKIP() << "takes minutes under the sanitizers or unoptimised; the optimised "
                        "build runs it (QUELDA_LONG_TESTS=1 runs it here)";
    }
    temp_folder dir;
    struct statvfs disk {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &disk), 0);
    if (static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize) < 1e9) {
        GTEST_SKIP() << "the report of the long file needs about 240 MB, and " << dir.path()
                     << " has less than 1 GB free";
    }
    const std::string bytes = read_file(std::string(QUELDA_SOURCE_DIR) + "/samples/vowels.raw");
    const std::string piece = bytes.substr(20000, static_cast<std::size_t>(2 * L * piece_frames));
    const std::string cfg = "fs=10000\nmin=80\nmax=400\nframe=64\nwindow=128\nw=2\nv=0.8\n"
                            "a=0\np=0\n";
    dir.write("c.cfg", cfg);

    // 2^31 + 6437 samples: 3355453 whole frames and one of 165 samples. The second piece
    // (frames 3355441 to 3355445) covers sample 2^31 (in frame 3355443), the third ends where the
    // short frame begins.
    const std::int64_t length = (std::int64_t{1} << 31) + 6437;
    const std::int64_t frames = length / L;
    const std::vector<std::int64_t> at{2, 3355441, frames - piece_frames};
    make_speech(dir.file("long.raw"), length, piece, at);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("long.raw").c_str(), &info), 0);
    if (static_cast<std::int64_t>(info.st_blocks) * 512 > (64 << 20)) {
        GTEST_SKIP() << "the file system of " << dir.path() << " holds no sparse files";
    }
    // The same pieces with 5 frames of zeros between them, and the same short frame at the end.
    const std::vector<std::int64_t> small_at{2, 12, 22};
    make_speech(dir.file("small.raw"), (22 + piece_frames) * L + length % L, piece, small_at);

    started_program small(dir, {"--no-display", "small.raw", "c.cfg", "small.txt"});
    ASSERT_EQ(small.finish(60s), 0);
    const auto start = std::chrono::steady_clock::now();
    // Two workers, so that the memory bound holds on any machine.
    started_program run(dir, {"--no-display", "--jobs", "2", "long.raw", "c.cfg", "long.txt"});
    ASSERT_EQ(run.finish(280s), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("2^31 + 6437 samples analysed in %.1f s, at most %ld kB resident\n", seconds,
                run.max_resident_kb());
    EXPECT_LT(run.max_resident_kb(), 64 * 1024) << "the memory grows with the file";

    // The small file's records by column (from 0); each column of the long file is a column
    // of the small one moved by the zeros between the pieces, or a frame of zeros.
    std::vector<std::string> small_records;
    {
        std::ifstream in(dir.file("small.txt"));
        std::string line;
        for (int i = 0; i < 17; ++i) {
            std::getline(in, line);
        }
        for (std::string first, second; std::getline(in, first) && std::getline(in, second);) {
            small_records.push_back(split_record(first).second + "\n" + second);
        }
    }
    ASSERT_EQ(small_records.size(), 27U);
    const auto small_column = [&](std::int64_t m) -> std::int64_t {
        // Column m reads file frames m and m + 1: the piece at p shows in columns p - 1 to
        // p + 4.
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (m >= at[i] - 1 && m < at[i] + piece_frames) {
                return m - at[i] + small_at[i];
            }
        }
        return -1;
    };
    const std::string zeros = "      0    0   0.000   0.000 \n        0.0                      ";

    std::ifstream in(dir.file("long.txt"));
    std::string line;
    for (int i = 0; i < 17; ++i) {
        std::getline(in, line);
    }
    std::int64_t m = 0;
    std::int64_t mismatches = 0;
    for (std::string first, second; std::getline(in, first) && std::getline(in, second); ++m) {
        const auto [number, rest] = split_record(first);
        ASSERT_EQ(number, m + 1) << "the frame numbers do not run on";
        const std::int64_t s = small_column(m);
        const std::string& expected = s >= 0 ? small_records[static_cast<std::size_t>(s)] : zeros;
        if (rest + "\n" + second != expected && ++mismatches <= 5) {
            ADD_FAILURE() << "frame " << number << ":\n" << first << "\n" << second;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The short frame is read in column `frames` - 1 (from 0), which ends the data.
    EXPECT_EQ(m, frames);
    EXPECT_TRUE(in.eof());
}

} // namespace
} // namespace quelda
