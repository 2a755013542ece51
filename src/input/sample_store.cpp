/*
 * Keeps 16-bit samples in a nameless temporary file and hands them back in order through a block
 * buffer. write goes straight to the file at a given offset and touches no other member, while
 * read empties buffer_ and has fill load the next block. start_reading must come before the first
 * read, since it sizes the buffer and sets the count that bounds the reads; read_up_to can raise
 * that count later.
 */
#include "input/sample_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace quelda {

namespace {

// Reads back 64 K samples at a time: a read a frame would cost more than the frame's copy.
inline constexpr std::size_t read_block = std::size_t{1} << 16;

std::string temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

} // namespace

std::optional<sample_store> sample_store::make() {
    const std::string dir = temporary_folder();
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = dir + "/quelda-samples-XXXXXX";
        // mkostemp writes the name it chose over the X's, and unlink below needs that name.
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        unlink(name.c_str());
    }
    return sample_store(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
sample_store::sample_store(sample_store&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), count_(other.count_), read_at_(other.read_at_),
      buffer_(std::move(other.buffer_)), buffer_at_(other.buffer_at_),
      buffer_count_(other.buffer_count_), read_failed_(other.read_failed_) {}

sample_store& sample_store::operator=(sample_store&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed before its descriptor is overwritten, or it would stay
        // open until the process ends.
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        count_ = other.count_;
        read_at_ = other.read_at_;
        buffer_ = std::move(other.buffer_);
        buffer_at_ = other.buffer_at_;
        buffer_count_ = other.buffer_count_;
        read_failed_ = other.read_failed_;
    }
    return *this;
}

sample_store::~sample_store() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool sample_store::write(std::int64_t at, const std::int16_t* x, std::size_t n) const {
    const char* bytes = reinterpret_cast<const char*>(x);
    std::size_t left = n * sizeof(std::int16_t);
    // Offsets in the file are in bytes: sample 10 begins at byte 20.
    off_t offset = static_cast<off_t>(at) * static_cast<off_t>(sizeof(std::int16_t));
    while (left > 0) {
        // pwrite carries its own offset and leaves the file position alone, so writers can share
        // fd_. It may write only a part, and the loop goes on after that part.
        const ssize_t done = pwrite(fd_, bytes, left, offset);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        bytes += done;
        offset += done;
        left -= static_cast<std::size_t>(done);
    }
    return true;
}

void sample_store::start_reading(std::int64_t count) {
    count_ = count;
    read_at_ = 0;
    buffer_.resize(read_block);
    buffer_at_ = buffer_count_ = 0;
    read_failed_ = false;
}

void sample_store::read_up_to(std::int64_t count) {
    // Never past a read that failed.
    if (count > count_ && !read_failed_) {
        count_ = count;
    }
}

// The next block into buffer_; false at the end (or at a read that failed, which ends the
// samples there).
bool sample_store::fill() {
    // With 100000 samples counted, the first call wants 65536 and the second the 34464 left.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(count_ - read_at_, read_block));
    buffer_at_ = buffer_count_ = 0;
    std::size_t got_bytes = 0;
    char* bytes = reinterpret_cast<char*>(buffer_.data());
    const off_t offset = static_cast<off_t>(read_at_) * static_cast<off_t>(sizeof(std::int16_t));
    while (got_bytes < wanted * sizeof(std::int16_t)) {
        const ssize_t got = pread(fd_, bytes + got_bytes, wanted * sizeof(std::int16_t) - got_bytes,
                                  offset + static_cast<off_t>(got_bytes));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        got_bytes += static_cast<std::size_t>(got);
    }
    // Whole samples only: a read that stops at an odd byte drops that byte.
    buffer_count_ = got_bytes / sizeof(std::int16_t);
    read_at_ += static_cast<std::int64_t>(buffer_count_);
    if (buffer_count_ < wanted) {
        count_ = read_at_; // nothing is read past a failed read
        read_failed_ = true;
    }
    return buffer_count_ > 0;
}

std::size_t sample_store::read(std::int16_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // Only an empty buffer leads to fill, and only below the count; after read_up_to raises
        // the count, a later call goes on from read_at_.
        if (buffer_at_ == buffer_count_ && (read_at_ >= count_ || !fill())) {
            break;
        }
        const std::size_t take = std::min(n - done, buffer_count_ - buffer_at_);
        std::copy_n(&buffer_[buffer_at_], take, out + done);
        buffer_at_ += take;
        done += take;
    }
    return done;
}

} // namespace quelda
