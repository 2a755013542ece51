/*
 * Rewrites a single terminal line with the frames done, their rate and the state of the decode.
 * Both display methods share last_shown_, so at most about four updates a second appear, even
 * across the change from decoding to frames. count_frames() marks that change and restarts the
 * clock, so that decoding time does not lower the frame rate.
 */
#include "run/progress.hpp"

namespace quelda {

progress_line::progress_line(std::FILE* out, std::int64_t frame_count)
    : out_(out), frame_count_(frame_count), start_(std::chrono::steady_clock::now()),
      last_shown_(start_) {}

void progress_line::count_frames(std::int64_t frame_count) {
    frame_count_ = frame_count;
    counting_frames_ = true;
    // Seconds noted so far are dropped; the next decoded() call fills them in again for display
    // beside the frames.
    decoded_s_ = all_s_ = 0;
    start_ = std::chrono::steady_clock::now();
}

void progress_line::show_if_due(std::int64_t frames_done, bool last) {
    using namespace std::chrono;
    frames_done_ = frames_done;
    const auto now = steady_clock::now();
    // last_shown_ starts equal to start_, so a run shorter than 250 ms shows nothing unless last
    // is set. out_ must not be null from here on; update() and decoded() check it.
    if (!last && now - last_shown_ < milliseconds(250)) {
        return;
    }
    last_shown_ = now;
    const double seconds = duration<double>(now - start_).count();
    // 6400 frames in 2 s give 3200 frames/s; with no time elapsed the rate is 0 rather than a
    // division by zero.
    const double rate = seconds > 0 ? static_cast<double>(frames_done) / seconds : 0.0;
    if (frame_count_ < 0) {
        std::fprintf(out_, "\rquelda: frame %lld, %.0f frames/s",
                     static_cast<long long>(frames_done), rate);
    } else {
        std::fprintf(out_, "\rquelda: frame %lld of %lld, %.0f frames/s",
                     static_cast<long long>(frames_done), static_cast<long long>(frame_count_),
                     rate);
    }
    // This part disappears once the decoded seconds reach the total. With an unknown total (0)
    // only the seconds decoded are given.
    if (decoded_s_ > 0 && all_s_ > 0 && decoded_s_ < all_s_) {
        std::fprintf(out_, ", %.0f s of %.0f s of audio decoded", decoded_s_, all_s_);
    } else if (decoded_s_ > 0 && all_s_ <= 0) {
        std::fprintf(out_, ", %.0f s of audio decoded", decoded_s_);
    }
    std::fputs(" \033[K", out_); // a shorter line leaves nothing of the one before
    std::fflush(out_);
    shown_ = true;
}

void progress_line::show_decoded_if_due(double done_s, double all_s) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (now - last_shown_ < milliseconds(250)) {
        return;
    }
    last_shown_ = now;
    const double seconds = duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done_s / seconds : 0.0;
    if (all_s > 0) {
        std::fprintf(out_, "\rquelda: decoding, %.0f s of %.0f s of audio, %.0f s/s ", done_s,
                     all_s, rate);
    } else {
        std::fprintf(out_, "\rquelda: decoding, %.0f s of audio, %.0f s/s ", done_s, rate);
    }
    std::fflush(out_);
    shown_ = true;
}

// Does nothing when no line is on screen, so an explicit call followed by the destructor's clears
// only once.
void progress_line::finish() {
    if (out_ != nullptr && shown_) {
        // Clears the line, so that the terminal is left as it was.
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        shown_ = false;
    }
}

} // namespace quelda
