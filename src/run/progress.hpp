// The progress of a run without pages, on a terminal: frames done of all and the rate (or, while
// a recording is decoded, its seconds decoded of all), rewritten in place a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace quelda {

class progress_line {
  public:
    // Shows nothing when out is null.
    progress_line(std::FILE* out, std::int64_t frame_count);
    // Clears the line also when the run ends early.
    ~progress_line() { finish(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    void update(std::int64_t frames_done) {
        if (out_ != nullptr && (frames_done & 63) == 0) {
            show_if_due(frames_done, false);
        }
    }
    // The pre-scan's decode of a recording: seconds of audio decoded of all (0: not known).
    void decoded(double done_s, double all_s) {
        if (out_ != nullptr) {
            show_decoded_if_due(done_s, all_s);
        }
    }
    void finish();

  private:
    void show_if_due(std::int64_t frames_done, bool last);
    void show_decoded_if_due(double done_s, double all_s);

    std::FILE* out_;
    std::int64_t frame_count_;
    std::int64_t frames_done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_;
    bool shown_ = false;
};

} // namespace quelda
