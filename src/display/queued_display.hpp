// The display of a live run, shared by two threads, so that a slow screen never holds back
// the capture, the analysis or the report. The run's thread calls the display operations as
// a file run's driver does; each is recorded (an envelope with a copy of its L samples) in a
// queue of fixed-size chunks that grows while the screen falls behind, and published when a
// frame column is complete (at idle, at the end of a page and of the run). The screen's
// thread, the one that made the window, replays the published calls into the display that
// shows the pages and takes its keys between them and while it waits. Opening the screen and
// starting it are asked of the screen's thread and waited for, so that the run starts as a
// file run does.
//
// When more than half a second of frame columns waits to be shown, a note on the notes file
// says how far the screen lags (again at most once a second, when the lag has grown by a
// second), and another when it has caught up.
#pragma once

#include "quelda/display.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quelda {

class queued_display final : public display {
  public:
    using clock_type = std::chrono::steady_clock;

    // shown: the display that shows the pages, used on the screen's thread only. notes:
    // where the lag is said; nowhere when null.
    queued_display(display& shown, std::FILE* notes);
    queued_display(const queued_display&) = delete;
    queued_display& operator=(const queued_display&) = delete;

    // The run's thread. Once the shown display has thrown, every operation throws that.
    int open_screen() override;
    void start(const display_context& context) override;
    void draw_page_layout(std::int64_t g) override;
    void plot_envelope(int column, std::span<const std::int16_t> shown_frame) override;
    void plot_frame_values(int column, const frame_result& result) override;
    // Replayed in order with the rest: on the page of its column while the run keeps to the
    // order of display.hpp (before the page's finish_page); the shown display decides what
    // becomes of one that comes later.
    void plot_tracks(int column, const frame_tracks& tracks) override;
    void finish_page(std::int64_t g, bool end_of_data) override;
    void close_screen() override;
    bool shows_pages() const override { return shows_pages_; }
    // Between frame columns: the columns drawn are published.
    void idle() override;
    // A frame's last sample came at when: replayed in order with the drawing, for the
    // latency of the screen.
    void arrived(clock_type::time_point when);
    // The run has ended, with what it threw (null after a normal end).
    void run_ended(std::exception_ptr failure);

    // The screen's thread: replays what is published, taking the shown display's keys
    // (idle) in between and about every 10 ms while waiting, until the run has ended and
    // everything is shown. After a failed run nothing more is shown. Returns what the run
    // threw, else what the shown display threw, else null. arrival is told of every
    // arrival replayed; it may be empty.
    std::exception_ptr serve(const std::function<void(clock_type::time_point)>& arrival);

  private:
    static constexpr int chunk_calls = 256;

    struct screen_call {
        enum class kind : std::uint8_t {
            page_layout,
            envelope,
            frame_values,
            tracks,
            finish_page,
            close_screen,
            arrival
        };
        kind what = kind::page_layout;
        bool end_of_data = false;
        int column = 0;
        std::int64_t g = 0;
        frame_result result;
        frame_tracks tracks;
        clock_type::time_point when;
    };
    // Calls chunk_calls * n to chunk_calls * (n + 1) - 1; an envelope's samples at its
    // slot times L.
    struct call_chunk {
        std::array<screen_call, chunk_calls> calls;
        std::vector<std::int16_t> samples;
    };
    enum class request { none, open_screen, start };

    // The run's thread.
    screen_call& next_call(screen_call::kind what);
    void publish();
    void say_lag(double lag_s);
    void throw_if_screen_failed() const;
    void ask(request wanted);

    // The screen's thread.
    void replay(const screen_call& call, const call_chunk& chunk, int slot,
                const std::function<void(clock_type::time_point)>& arrival);
    void answer(std::unique_lock<std::mutex>& lock);

    display& shown_;
    std::FILE* notes_;
    int L_ = 1;
    double columns_per_second_ = 100;

    // The run's thread only (shows_pages_ once the screen is open).
    bool shows_pages_ = false;
    std::int64_t written_ = 0;         // calls recorded
    std::int64_t columns_written_ = 0; // envelopes recorded
    call_chunk* tail_ = nullptr;       // where the next call goes, once a chunk is begun
    bool lagging_ = false;             // a lag was said and no catching up since
    double lag_said_s_ = 0;
    clock_type::time_point lag_said_at_{};

    // Shared, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<call_chunk>> chunks_; // the front holds call first_chunk_ * n
    std::vector<std::unique_ptr<call_chunk>> spare_; // replayed, for reuse
    std::int64_t first_chunk_ = 0;
    std::int64_t published_ = 0;         // calls the screen may replay
    std::int64_t columns_published_ = 0; // envelopes among them
    std::int64_t columns_shown_ = 0;     // envelopes replayed and shown
    request asked_ = request::none;
    display_context context_;
    int driver_number_ = 0;
    std::exception_ptr request_failure_;
    bool run_over_ = false;
    std::exception_ptr run_failure_;
    std::exception_ptr screen_failure_;
    std::atomic<bool> screen_failed_ = false;
};

} // namespace quelda
