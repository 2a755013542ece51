#include "run/track_stage.hpp"

#include "quelda/signals_blocked.hpp"
#include "run/watch_for.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quelda {

namespace {

// A frame comes every few microseconds while a run goes on: the chain's thread watches for
// the next a while before it sleeps, and once asleep is woken for a batch of frames, not for
// each (nor for each while the workers are the slower side).
constexpr auto chain_watch_time = std::chrono::microseconds(50);
constexpr std::int64_t chain_wake_frames = 16;
// The frames the chain's thread may lag behind the run's own before that one waits: about a
// millisecond of frames at 8 workers, so that on a busy machine the chain's thread may lose
// its core a while without stopping the run's.
constexpr std::int64_t chain_lag_frames = 256;

} // namespace

track_stage::track_stage(const track_tables& tables, bool own_thread)
    : tables_(tables), chain_(std::make_unique<track_chain>()),
      work_(std::make_unique<track_work>()), inputs_(std::make_unique<track_frame_inputs>()) {
    start_track_chain(*chain_, tables);
    // A frame waits for the columns that complete its span, then for the chain's look-ahead.
    ring_size_ =
        tables.delay + track_lookahead_frames(tables) + 4 + (own_thread ? chain_lag_frames : 0);
    ring_ = std::make_unique<tracked_frame[]>(static_cast<std::size_t>(ring_size_));
    const auto L = static_cast<std::size_t>(tables.L);
    shown_ =
        std::make_unique_for_overwrite<std::int16_t[]>(static_cast<std::size_t>(ring_size_) * L);
    for (std::int64_t i = 0; i < ring_size_; ++i) {
        ring_[i].shown = {shown_.get() + static_cast<std::size_t>(i) * L, L};
    }
    texts_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(ring_size_) *
                                                    max_text_makers * text_room);
    const auto S = static_cast<std::size_t>(tables.span_length);
    const std::size_t tail = static_cast<std::size_t>(tables.delay) * L;
    last_span_ = std::make_unique<std::int16_t[]>(S + tail); // zeros after the span
    if (own_thread) {
        waiting_inputs_ =
            std::make_unique<track_frame_inputs[]>(static_cast<std::size_t>(ring_size_));
        decided_tracks_ = std::make_unique<frame_tracks[]>(static_cast<std::size_t>(ring_size_));
        // The thread blocks every signal, so that Ctrl+C reaches the caller's thread.
        const signals_blocked blocked;
        thread_ = std::thread([this] { run_chain(); });
    }
}

track_stage::~track_stage() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_.store(true);
        }
        inputs_ready_.notify_all();
        thread_.join();
    }
}

void track_stage::push(const frame_column& column, std::span<const std::int16_t> shown,
                       std::span<const int> makers) {
    if (pushed_ - given_ >= ring_size_) {
        throw std::logic_error("track stage: more frames waiting than its ring holds");
    }
    tracked_frame& entry = ring_[pushed_ % ring_size_];
    entry.record = column.record;
    entry.end_of_data = column.end_of_data;
    const std::int64_t at = pushed_ % ring_size_;
    std::copy_n(shown.begin(), std::min(shown.size(), entry.shown.size()),
                shown_.get() + static_cast<std::size_t>(at) * entry.shown.size());
    char* texts = texts_.get() + static_cast<std::size_t>(at) * max_text_makers * text_room;
    for (std::size_t i = 0; i < entry.texts.size(); ++i) {
        const std::string_view text =
            i < makers.size() ? column.text(makers[i]) : std::string_view();
        text.copy(texts + i * text_room, std::min(text.size(), text_room));
        entry.texts[i] = {texts + i * text_room, std::min(text.size(), text_room)};
    }
    ++pushed_;
    std::memcpy(last_span_.get(), column.track_span,
                sizeof(std::int16_t) * static_cast<std::size_t>(tables_.span_length));
    if (column.has_track_inputs) {
        push_inputs(*column.track_inputs);
    }
}

void track_stage::push_inputs(const track_frame_inputs& inputs) {
    if (!thread_.joinable()) {
        push_track_frame(*chain_, inputs);
        ++inputs_pushed_;
        return;
    }
    // Frame inputs_pushed_'s slot: the frame ring_size_ before it has been given, so the
    // chain is done with its inputs.
    waiting_inputs_[inputs_pushed_ % ring_size_] = inputs;
    ++inputs_pushed_;
    inputs_published_.store(inputs_pushed_, std::memory_order_seq_cst);
    if (inputs_pushed_ % chain_wake_frames == 0) {
        wake_chain();
    }
}

void track_stage::wake_chain() {
    if (chain_sleeping_.load(std::memory_order_seq_cst)) {
        { const std::lock_guard lock(mutex_); }
        inputs_ready_.notify_one();
    }
}

void track_stage::run_chain() {
    std::int64_t taken = 0; // inputs pushed into the chain
    std::int64_t decided = 0;
    try {
        for (;;) {
            const auto ready = [&] {
                return inputs_published_.load(std::memory_order_acquire) > taken ||
                       finish_asked_.load(std::memory_order_acquire) ||
                       stopping_.load(std::memory_order_relaxed);
            };
            if (!watch_for(ready, chain_watch_time)) {
                std::unique_lock lock(mutex_);
                chain_sleeping_.store(true, std::memory_order_seq_cst);
                inputs_ready_.wait(lock, ready);
                chain_sleeping_.store(false, std::memory_order_relaxed);
            }
            if (stopping_.load(std::memory_order_relaxed)) {
                return;
            }
            // finish_asked_ is set once every input is published: read before the count.
            const bool last = finish_asked_.load(std::memory_order_acquire);
            const std::int64_t published = inputs_published_.load(std::memory_order_acquire);
            const std::int64_t before = decided;
            frame_tracks tracks;
            while (taken < published) {
                push_track_frame(*chain_, waiting_inputs_[taken % ring_size_]);
                ++taken;
                while (take_track_frame(*chain_, tracks)) {
                    decided_tracks_[decided % ring_size_] = tracks;
                    decided_.store(++decided, std::memory_order_seq_cst);
                }
            }
            if (last) {
                finish_track_chain(*chain_);
                while (take_track_frame(*chain_, tracks)) {
                    decided_tracks_[decided % ring_size_] = tracks;
                    decided_.store(++decided, std::memory_order_seq_cst);
                }
                chain_finished_.store(true, std::memory_order_seq_cst);
            }
            if ((decided > before || last) && caller_sleeping_.load(std::memory_order_seq_cst)) {
                { const std::lock_guard lock(mutex_); }
                tracks_ready_.notify_one();
            }
            if (last) {
                return;
            }
        }
    } catch (...) {
        chain_failure_ = std::current_exception();
        chain_finished_.store(true, std::memory_order_seq_cst);
        { const std::lock_guard lock(mutex_); }
        tracks_ready_.notify_one();
    }
}

void track_stage::wait_for_decided() {
    const auto ready = [&] {
        return decided_.load(std::memory_order_seq_cst) > given_ ||
               chain_finished_.load(std::memory_order_seq_cst);
    };
    if (ready()) {
        return;
    }
    wake_chain(); // it may sleep on fewer inputs than wake it
    std::unique_lock lock(mutex_);
    caller_sleeping_.store(true, std::memory_order_seq_cst);
    tracks_ready_.wait(lock, ready);
    caller_sleeping_.store(false, std::memory_order_relaxed);
}

void track_stage::finish() {
    finishing_ = true;
}

const tracked_frame* track_stage::take() {
    for (;;) {
        if (thread_.joinable()) {
            if (decided_.load(std::memory_order_acquire) > given_) {
                tracked_frame& entry = ring_[given_ % ring_size_];
                entry.record.tracks = decided_tracks_[given_ % ring_size_];
                ++given_;
                return &entry;
            }
            if (chain_finished_.load(std::memory_order_acquire)) {
                if (chain_failure_ && decided_.load(std::memory_order_acquire) == given_) {
                    std::rethrow_exception(chain_failure_);
                }
                if (decided_.load(std::memory_order_acquire) == given_) {
                    return nullptr;
                }
                continue;
            }
            if (!finishing_) {
                if (pushed_ - given_ < ring_size_) {
                    return nullptr;
                }
                wait_for_decided(); // the ring is full: the next push needs its oldest given
                continue;
            }
        } else {
            frame_tracks tracks;
            if (take_track_frame(*chain_, tracks)) {
                tracked_frame& entry = ring_[given_ % ring_size_];
                entry.record.tracks = tracks;
                ++given_;
                return &entry;
            }
            if (!finishing_) {
                return nullptr;
            }
        }
        if (inputs_pushed_ < pushed_) {
            // Frame inputs_pushed_ + 1, from the newest span, whose first frame is
            // pushed_ - delay: k frames after it, k L samples on.
            const std::int64_t k = inputs_pushed_ + 1 - (pushed_ - tables_.delay);
            track_inputs_of(tables_, last_span_.get() + k * tables_.L, *work_, *inputs_);
            push_inputs(*inputs_);
            continue;
        }
        if (thread_.joinable()) {
            if (!finish_asked_.load(std::memory_order_relaxed)) {
                finish_asked_.store(true, std::memory_order_seq_cst);
                wake_chain();
            }
            wait_for_decided();
            continue;
        }
        if (!chain_->finishing) {
            finish_track_chain(*chain_);
            continue;
        }
        return nullptr;
    }
}

} // namespace quelda
