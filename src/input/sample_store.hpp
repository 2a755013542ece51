// Samples at the analysis rate, written once by the pre-scan's decode (pieces at any offset,
// from any thread) and read back in order by the frames: an unlinked temporary file, so that
// the resident memory does not grow with the recording (its pages are the kernel's cache, not
// the process's). It lives in $TMPDIR, else /tmp, and is gone when closed or when the process
// ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quelda {

class sample_store {
  public:
    // None when no temporary file can be made.
    static std::optional<sample_store> make();
    sample_store(sample_store&& other) noexcept;
    sample_store& operator=(sample_store&& other) noexcept;
    ~sample_store();
    sample_store(const sample_store&) = delete;
    sample_store& operator=(const sample_store&) = delete;

    // n samples at sample offset at; false when they could not all be written (a full disk).
    // Safe from several threads at once for pieces that do not overlap.
    bool write(std::int64_t at, const std::int16_t* x, std::size_t n) const;

    // The next samples in order, up to n, from the first one after start_reading(count);
    // fewer only at count. A decode that goes on behind the reads raises the count with
    // read_up_to as its samples are written.
    std::size_t read(std::int16_t* out, std::size_t n);
    void start_reading(std::int64_t count);
    void read_up_to(std::int64_t count);
    // Every sample up to the count was read, and no read failed.
    bool gave_all() const {
        return !read_failed_ && buffer_at_ == buffer_count_ && read_at_ == count_;
    }

  private:
    explicit sample_store(int fd) : fd_(fd) {}
    bool fill();

    int fd_ = -1;
    std::int64_t count_ = 0;   // samples held
    std::int64_t read_at_ = 0; // the next sample fill() reads
    std::vector<std::int16_t> buffer_;
    std::size_t buffer_at_ = 0;
    std::size_t buffer_count_ = 0;
    bool read_failed_ = false;
};

} // namespace quelda
