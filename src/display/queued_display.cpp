/*
 * Carries display calls from a run's thread to the screen's thread through numbered slots: call n
 * lives in slot n % 256 of its chunk. The run's thread fills slots without the lock and then moves
 * published_ forward under mutex_, while serve reads only below published_, so the two never touch
 * the same slot at once. Requests that need an answer go through ask and answer instead of the
 * queue. A failure of the shown display during replay or key handling is stored once and thrown at
 * the run's next recorded call or idle. The order needed is open_screen, start, the drawing calls,
 * then run_ended, with serve running throughout on the other thread.
 */
#include "display/queued_display.hpp"

#include <algorithm>
#include <cstring>

namespace quelda {

namespace {

using namespace std::chrono_literals;

constexpr auto wait_slice = 10ms;    // a waiting screen takes its keys this often
constexpr double lag_to_say_s = 0.5; // a lag worth a note
constexpr double caught_up_s = 0.1;  // and no lag any more
constexpr double lag_growth_to_say_s = 1.0;
constexpr auto lag_note_interval = 1s;

} // namespace

queued_display::queued_display(display& shown, std::FILE* notes) : shown_(shown), notes_(notes) {}

// The flag lets the usual case pass without the mutex. It is set after screen_failure_ is stored,
// so whoever sees it true finds the exception there.
void queued_display::throw_if_screen_failed() const {
    if (screen_failed_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(mutex_);
        std::rethrow_exception(screen_failure_);
    }
}

// Blocks without a time limit until answer puts asked_ back to none, so serve must be running on
// another thread. There is one place for a request, enough because the single caller waits for
// each.
void queued_display::ask(request wanted) {
    std::unique_lock lock(mutex_);
    asked_ = wanted;
    request_failure_ = nullptr;
    changed_.notify_all();
    changed_.wait(lock, [this] { return asked_ == request::none; });
    if (request_failure_) {
        std::rethrow_exception(request_failure_);
    }
}

int queued_display::open_screen() {
    ask(request::open_screen);
    const std::lock_guard lock(mutex_);
    return driver_number_;
}

void queued_display::start(const display_context& context) {
    {
        const std::lock_guard lock(mutex_);
        context_ = context;
    }
    // A chunk's samples are sized by L_ when it is made, so start must come before the first
    // recorded call. At least 1 keeps the division below defined. L_ is set before ask takes the
    // mutex, which makes it visible to the screen's thread.
    L_ = std::max<int>(context.condition.frame_length, 1);
    columns_per_second_ = static_cast<double>(context.condition.sampling_frequency) / L_;
    ask(request::start);
}

// Returns the slot to fill; the caller sets just the fields its kind uses, and the others may hold
// values from an earlier use of the chunk. Counting the call here does not expose it yet, since
// serve goes by published_.
queued_display::screen_call& queued_display::next_call(screen_call::kind what) {
    throw_if_screen_failed();
    // A new chunk is due at calls 0, 256, 512 and so on. The lock is needed here because serve
    // also moves chunks between chunks_ and spare_.
    if (written_ % chunk_calls == 0) {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            auto chunk = std::make_unique<call_chunk>();
            chunk->samples.assign(static_cast<std::size_t>(chunk_calls) * L_, 0);
            chunks_.push_back(std::move(chunk));
        } else {
            chunks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        }
        // The pointer outlives moves of the unique_ptr. The chunk is recycled only after its 256
        // calls are replayed, and by then the next call begins another chunk.
        tail_ = chunks_.back().get();
    }
    screen_call& call = tail_->calls[static_cast<std::size_t>(written_ % chunk_calls)];
    call.what = what;
    ++written_;
    return call;
}

void queued_display::draw_page_layout(std::int64_t g) {
    next_call(screen_call::kind::page_layout).g = g;
}

void queued_display::plot_envelope(int column, std::span<const std::int16_t> shown_frame) {
    screen_call& call = next_call(screen_call::kind::envelope);
    call.column = column;
    // next_call has already counted this call, hence the minus 1: for call number 299 written_ is
    // now 300 and the slot is 299 % 256 = 43.
    const std::size_t slot = static_cast<std::size_t>((written_ - 1) % chunk_calls);
    // Capped at L, so that a longer frame cannot run into the next slot's samples.
    const std::size_t count = std::min(shown_frame.size(), static_cast<std::size_t>(L_));
    std::memcpy(tail_->samples.data() + slot * static_cast<std::size_t>(L_), shown_frame.data(),
                count * sizeof(std::int16_t));
    ++columns_written_;
}

void queued_display::plot_frame_values(int column, const frame_result& result) {
    screen_call& call = next_call(screen_call::kind::frame_values);
    call.column = column;
    call.result = result;
}

void queued_display::plot_tracks(int column, const frame_tracks& tracks) {
    screen_call& call = next_call(screen_call::kind::tracks);
    call.column = column;
    call.tracks = tracks;
}

void queued_display::finish_page(std::int64_t g, bool end_of_data) {
    screen_call& call = next_call(screen_call::kind::finish_page);
    call.g = g;
    call.end_of_data = end_of_data;
    // Publishing here lets the end of the page be shown without waiting for the next idle.
    publish();
}

void queued_display::close_screen() {
    next_call(screen_call::kind::close_screen);
    // run_ended publishes nothing, so without this the closing call would never be replayed.
    publish();
}

void queued_display::idle() {
    // publish does not look for a failure, so the check is made here, even when nothing new was
    // recorded.
    throw_if_screen_failed();
    publish();
}

void queued_display::arrived(clock_type::time_point when) {
    next_call(screen_call::kind::arrival).when = when;
}

void queued_display::run_ended(std::exception_ptr failure) {
    {
        // Both are set under one lock, so serve cannot see the run over without also seeing its
        // failure.
        const std::lock_guard lock(mutex_);
        run_over_ = true;
        run_failure_ = std::move(failure);
    }
    changed_.notify_all();
}

void queued_display::publish() {
    std::int64_t waiting = 0;
    {
        const std::lock_guard lock(mutex_);
        if (published_ == written_) {
            return;
        }
        published_ = written_;
        columns_published_ = columns_written_;
        // Columns count as shown only once the shown display's idle has returned after them. With
        // 100 columns a second, 60 waiting columns make a lag of 0.6 s.
        waiting = columns_published_ - columns_shown_;
    }
    changed_.notify_all();
    say_lag(static_cast<double>(waiting) / columns_per_second_);
}

// Between 0.1 s and 0.5 s nothing is said, which keeps a lag hovering near one limit from
// alternating notes. After a note at 0.6 s the next needs a lag of 1.6 s or more and at least a
// second in between.
void queued_display::say_lag(double lag_s) {
    if (notes_ == nullptr) {
        return;
    }
    const auto now = clock_type::now();
    if (lag_s > lag_to_say_s) {
        if (!lagging_ || (lag_s >= lag_said_s_ + lag_growth_to_say_s &&
                          now - lag_said_at_ >= lag_note_interval)) {
            std::fprintf(notes_,
                         "quelda: the screen is %.1f s behind the microphone; every frame is "
                         "kept and reported\n",
                         lag_s);
            lagging_ = true;
            lag_said_s_ = lag_s;
            lag_said_at_ = now;
        }
    } else if (lagging_ && lag_s <= caught_up_s) {
        std::fputs("quelda: the screen has caught up with the microphone\n", notes_);
        lagging_ = false;
    }
}

// Entered and left with the lock held, but the display works without it. asked_ is cleared last,
// together with the results, so the waiting thread wakes to a complete answer. An exception goes
// back through request_failure_ and does not end serve.
void queued_display::answer(std::unique_lock<std::mutex>& lock) {
    const request wanted = asked_;
    lock.unlock();
    std::exception_ptr failure;
    int driver_number = 0;
    bool shows = false;
    try {
        if (wanted == request::open_screen) {
            driver_number = shown_.open_screen();
            shows = shown_.shows_pages();
        } else {
            shown_.start(context_); // the run's thread waits meanwhile
        }
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (wanted == request::open_screen) {
        driver_number_ = driver_number;
        shows_pages_ = shows; // read by the run's thread once it is answered
    }
    request_failure_ = failure;
    asked_ = request::none;
    changed_.notify_all();
}

void queued_display::replay(const screen_call& call, const call_chunk& chunk, int slot,
                            const std::function<void(clock_type::time_point)>& arrival) {
    switch (call.what) {
    case screen_call::kind::page_layout:
        shown_.draw_page_layout(call.g);
        break;
    case screen_call::kind::envelope:
        shown_.plot_envelope(call.column,
                             {chunk.samples.data() + static_cast<std::size_t>(slot) * L_,
                              static_cast<std::size_t>(L_)});
        break;
    case screen_call::kind::frame_values:
        shown_.plot_frame_values(call.column, call.result);
        break;
    case screen_call::kind::tracks:
        shown_.plot_tracks(call.column, call.tracks);
        break;
    case screen_call::kind::finish_page:
        shown_.finish_page(call.g, call.end_of_data);
        break;
    case screen_call::kind::close_screen:
        shown_.close_screen();
        break;
    case screen_call::kind::arrival:
        // Calling an empty std::function would throw, and serve would take that for a failed
        // screen.
        if (arrival) {
            arrival(call.when);
        }
        break;
    }
}

std::exception_ptr
queued_display::serve(const std::function<void(clock_type::time_point)>& arrival) {
    std::int64_t replayed = 0;
    std::int64_t columns_replayed = 0;
    bool failed = false; // the shown display threw: nothing more is shown
    // Expects the lock held and returns with it held on every path, letting it go while the
    // display handles keys. After a failure the display is not called again.
    const auto take_keys = [&](std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        if (!failed) {
            try {
                shown_.idle();
            } catch (...) {
                failed = true;
                lock.lock();
                screen_failure_ = std::current_exception();
                screen_failed_.store(true, std::memory_order_release);
                return;
            }
        }
        lock.lock();
        columns_shown_ = columns_replayed;
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        if (asked_ != request::none) {
            answer(lock);
            continue;
        }
        // Calls still queued are dropped here. While the run is not over a failed screen keeps the
        // loop going, since the run's thread may be waiting in ask.
        if (run_over_ && (run_failure_ || failed)) {
            break;
        }
        if (failed) {
            replayed = published_; // dropped: the run's thread throws at its next call
        }
        if (replayed < published_) {
            // The published calls of the front chunk, replayed without the lock: the run's
            // thread writes only beyond them.
            call_chunk& chunk = *chunks_.front();
            // With 300 calls published, the first pass ends at 256 and recycles the chunk; the
            // second has chunk_end 512, stops at 300 and leaves its chunk at the front, where the
            // run's thread is still writing.
            const std::int64_t chunk_end = (first_chunk_ + 1) * chunk_calls;
            const std::int64_t end = std::min(published_, chunk_end);
            lock.unlock();
            try {
                for (std::int64_t i = replayed; i < end; ++i) {
                    const int slot = static_cast<int>(i % chunk_calls);
                    const screen_call& call = chunk.calls[static_cast<std::size_t>(slot)];
                    if (call.what == screen_call::kind::envelope) {
                        ++columns_replayed;
                    }
                    replay(call, chunk, slot, arrival);
                }
            } catch (...) {
                failed = true;
                lock.lock();
                screen_failure_ = std::current_exception();
                screen_failed_.store(true, std::memory_order_release);
                replayed = end;
                continue;
            }
            lock.lock();
            replayed = end;
            if (end == chunk_end) {
                spare_.push_back(std::move(chunks_.front()));
                chunks_.pop_front();
                ++first_chunk_;
            }
            // If more was published during the replay, that is replayed first.
            if (replayed == published_) {
                take_keys(lock); // what is replayed goes on the screen
            }
            continue;
        }
        if (run_over_) {
            break;
        }
        take_keys(lock);
        // take_keys let go of the lock, so a notification may have come and gone meanwhile.
        // Testing again under the lock avoids sleeping on work that is already there.
        if (asked_ == request::none && replayed == published_ && !run_over_) {
            changed_.wait_for(lock, wait_slice);
        }
    }
    // The run's thread is done with the notes: a lag said is caught up with now.
    if (lagging_ && notes_ != nullptr && !run_failure_ && !failed) {
        std::fputs("quelda: the screen has caught up with the microphone\n", notes_);
    }
    return run_failure_ ? run_failure_ : screen_failure_;
}

} // namespace quelda
