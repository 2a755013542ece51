// The progress of a run without pages, on a terminal: frames done of all and the rate (or, while
// a recording is decoded before its frames, its seconds decoded of all; while it is decoded
// behind them, both), rewritten in place a few times a second.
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
    // The frames begin: frame_count of them (-1: not known); the rate is counted from now.
    void count_frames(std::int64_t frame_count);
    // The decode of a recording: seconds of audio decoded of all (0: not known). Shown alone
    // before the frames begin, and beside them while it goes on.
    void decoded(double done_s, double all_s) {
        if (out_ == nullptr) {
            return;
        }
        if (counting_frames_) {
            decoded_s_ = done_s;
            all_s_ = all_s;
        } else {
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
    bool counting_frames_ = false;
    double decoded_s_ = 0; // behind the frames
    double all_s_ = 0;
};

} // namespace quelda
