#include "run/frame_pipeline.hpp"

#include "analysis/pitch.hpp"
#include "quelda/error.hpp"
#include "quelda/signals_blocked.hpp"
#include "run/usable_cores.hpp"
#include "run/watch_for.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quelda {

namespace {

// A worker takes up to a batch of consecutive columns at a time, one group whose root
// finders fill the lanes: the threads meet once a batch, not once a column. The ring holds
// enough batches per worker that the workers do not run dry while the run's own thread is
// slow to wake, writes, or waits for a core on a busy machine (32 batches: about 4 ms of
// analysis on every worker at once).
constexpr int batch_columns = max_group_frames;
constexpr int batches_per_worker = 32;
// Past this many workers the run's own thread, which cuts and writes every column, is the
// slower side at the sample conditions (its share is about a twelfth of the analysis): the
// ring stays short of columns whatever its length, so it grows no further.
constexpr int ring_workers = 16;

// Waking a sleeping thread costs more than a batch takes to come: a thread that finds
// nothing to do first watches for it a while. The one worker that watches alone watches
// longer, so that while columns keep coming one worker is always awake to take them.
constexpr auto watch_time = std::chrono::microseconds(50);
constexpr auto lone_watch_time = std::chrono::microseconds(2000);
// The run's own thread needs a column soon only while the ring is short of free slots, which
// a batch's worth of slack prevents: it watches briefly, then sleeps.
constexpr auto caller_watch_time = std::chrono::microseconds(10);

} // namespace

frame_pipeline::frame_pipeline(const analysis_condition& condition, sample_source& speech,
                               const pipeline_settings& settings)
    : condition_(condition), speech_(speech), settings_(settings),
      buffers_(std::make_unique<frame_buffers>()) {
    // No more workers than columns.
    const int workers = static_cast<int>(std::min<std::int64_t>(
        std::clamp(settings.jobs, 1, max_jobs), std::max<std::int64_t>(settings.column_limit, 1)));
    // One job cuts a group of columns ahead, for their root finders to run side by side.
    ring_size_ = workers == 1 ? (settings.group_ahead ? max_group_frames : 1)
                              : std::int64_t{std::min(workers, ring_workers)} * batches_per_worker *
                                    batch_columns;
    ring_ = std::make_unique<frame_column[]>(static_cast<std::size_t>(ring_size_));
    // Slots sized for this run's window and frame, so that a long ring stays small. With
    // tracks, a column's newest span_length samples hold its window and its frame read last
    // (the newest N and L samples) whenever they are as long: the column keeps them once.
    const std::size_t N = static_cast<std::size_t>(condition.window_length);
    const std::size_t L = static_cast<std::size_t>(condition.frame_length);
    const std::size_t S =
        settings.tracks != nullptr ? static_cast<std::size_t>(settings.tracks->span_length) : 0;
    window_in_span_ = S >= N && S >= L;
    if (settings.tracks != nullptr) {
        track_history_ = std::make_unique<std::int16_t[]>(S);
        track_spans_ = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(ring_size_) * S);
    }
    if (!window_in_span_) {
        samples_ = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(ring_size_) * (N + L));
    }
    for (std::int64_t i = 0; i < ring_size_; ++i) {
        if (settings.tracks != nullptr) {
            ring_[i].track_span = track_spans_.get() + static_cast<std::size_t>(i) * S;
        }
        if (window_in_span_) {
            ring_[i].window = ring_[i].track_span + (S - N);
            ring_[i].frame = ring_[i].track_span + (S - L);
        } else {
            ring_[i].window = samples_.get() + static_cast<std::size_t>(i) * (N + L);
            ring_[i].frame = ring_[i].window + N;
        }
    }
    // Texts only where workers make them.
    const std::size_t makers = settings.text_makers.size();
    if (workers > 1 && makers > 0) {
        const std::size_t room = makers * text_room;
        texts_ = std::make_unique<char[]>(static_cast<std::size_t>(ring_size_) * room);
        for (std::int64_t i = 0; i < ring_size_; ++i) {
            ring_[i].texts = texts_.get() + static_cast<std::size_t>(i) * room;
        }
    }
    for (int i = 0; i < workers; ++i) {
        states_.push_back(std::make_unique<analysis_state>());
        if (settings.vectors) {
            states_.back()->vectors = *settings.vectors;
        }
    }
    if (settings.tracks != nullptr) {
        track_inputs_ =
            std::make_unique<track_frame_inputs[]>(static_cast<std::size_t>(ring_size_));
        for (std::int64_t i = 0; i < ring_size_; ++i) {
            ring_[i].track_inputs = &track_inputs_[static_cast<std::size_t>(i)];
        }
        for (int i = 0; i < workers; ++i) {
            track_works_.push_back(std::make_unique<track_work>());
        }
    }
    if (workers == 1) {
        return;
    }
    try {
        // The workers block every signal, so that Ctrl+C reaches the caller's thread.
        const signals_blocked blocked;
        for (int i = 0; i < workers; ++i) {
            workers_.emplace_back([this, i] {
                const auto w = static_cast<std::size_t>(i);
                work(*states_[w], track_works_.empty() ? nullptr : track_works_[w].get());
            });
        }
    } catch (...) {
        stop_workers();
        throw;
    }
    worker_count_ = workers;
}

frame_pipeline::~frame_pipeline() {
    stop_workers();
}

void frame_pipeline::stop_workers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
}

void frame_pipeline::cut(frame_column& column, std::int64_t index) {
    const int L = condition_.frame_length;
    const int N = condition_.window_length;
    frame_buffers& buffers = *buffers_;
    column.end_of_data = false;
    column.failure = nullptr;
    column.failed_in_reads = false;
    column.done.store(false, std::memory_order_relaxed);
    try {
        const int reads = index == 0 ? settings_.read_ahead + 1 : 1;
        for (int r = 0; r < reads; ++r) {
            if (speech_.read_frame(buffers.frame_buffer.data(), L)) {
                column.end_of_data = true;
            }
            shift_into_analysis_buffer(buffers, L, N);
            if (track_history_) {
                keep_track_samples(buffers.frame_buffer.data(), L);
            }
        }
    } catch (...) {
        column.failure = std::current_exception();
        column.failed_in_reads = true;
    }
    if (!window_in_span_) {
        std::memcpy(column.window, buffers.analysis_buffer.data(),
                    sizeof(std::int16_t) * static_cast<std::size_t>(N));
        std::memcpy(column.frame, buffers.frame_buffer.data(),
                    sizeof(std::int16_t) * static_cast<std::size_t>(L));
    }
    if (track_history_) {
        std::memcpy(column.track_span, track_history_.get(),
                    sizeof(std::int16_t) * static_cast<std::size_t>(settings_.tracks->span_length));
    }
    // The frame read_ahead frames behind the newest, or the frame read last when the frame is
    // longer than the window.
    column.shown = L <= N ? column.window + L * settings_.read_ahead : column.frame;
    if (column.end_of_data || column.failed_in_reads || index + 1 >= settings_.column_limit) {
        cutting_ended_ = true;
    }
}

void frame_pipeline::keep_track_samples(const std::int16_t* frame, int L) {
    const int S = settings_.tracks->span_length;
    std::int16_t* history = track_history_.get();
    if (L >= S) {
        std::memcpy(history, frame + (L - S), sizeof(std::int16_t) * static_cast<std::size_t>(S));
        return;
    }
    std::memmove(history, history + L, sizeof(std::int16_t) * static_cast<std::size_t>(S - L));
    std::memcpy(history + (S - L), frame, sizeof(std::int16_t) * static_cast<std::size_t>(L));
}

void frame_pipeline::analyse(std::int64_t first, std::int64_t end, analysis_state& state,
                             track_work* work) {
    const int L = condition_.frame_length;
    const std::int16_t* buffers[max_group_frames];
    frame_record* records[max_group_frames];
    int count = 0;
    for (std::int64_t j = first; j < end; ++j) {
        frame_column& c = column(j);
        if (c.failed_in_reads) {
            continue;
        }
        frame_record& record = c.record;
        record = frame_record{};
        record.frame_number = j + 1;
        record.result.amplitude = frame_amplitude(c.frame, L);
        record.result.amplitude_db = amplitude_db(record.result.amplitude);
        record.analysed = record.result.amplitude > condition_.amplitude_threshold;
        if (record.analysed) {
            buffers[count] = c.window;
            records[count] = &record;
            ++count;
        }
    }
    // The frames above the threshold, their root finders side by side; after a frame whose
    // analysis fails, the rest of them.
    for (int f = 0; f < count;) {
        std::exception_ptr failure;
        const int done =
            analyse_frames(buffers + f, count - f, condition_, state, records + f, failure);
        f += done;
        if (f == count) {
            break;
        }
        frame_column& c = column(records[f]->frame_number - 1);
        try {
            std::rethrow_exception(failure);
        } catch (const fatal_error& error) {
            if (settings_.keep_going && error.cause() == fatal_error::cause::prediction_error) {
                c.record.analysed = false;
                c.record.vvv_skipped = true;
            } else {
                c.failure = failure;
            }
        } catch (...) {
            c.failure = failure;
        }
        ++f;
    }
    // A frame not analysed reports its amplitude and cleared values.
    for (std::int64_t j = first; j < end; ++j) {
        frame_column& c = column(j);
        if (!c.failed_in_reads && !c.record.analysed) {
            clear_frame_values(condition_, c.record.result);
        }
    }
    // The track inputs of the frame delay frames before each column's own, the group's at
    // once.
    if (work != nullptr) {
        const std::int16_t* spans[max_group_frames];
        track_frame_inputs* inputs[max_group_frames];
        int tracked = 0;
        for (std::int64_t j = first; j < end; ++j) {
            frame_column& c = column(j);
            c.has_track_inputs = !c.failed_in_reads && j >= settings_.tracks->delay;
            if (c.has_track_inputs) {
                spans[tracked] = c.track_span;
                inputs[tracked] = c.track_inputs;
                ++tracked;
            }
        }
        track_inputs_of_group(*settings_.tracks, tracked, spans, *work, inputs);
    }
}

void frame_pipeline::make_texts(frame_column& c) const {
    for (std::size_t m = 0; m < settings_.text_makers.size(); ++m) {
        c.text_length[m] =
            settings_.text_makers[m]->make_text(c.record, c.texts + m * text_room, text_room);
    }
}

void frame_pipeline::publish(std::int64_t end) {
    cut_.store(end, std::memory_order_seq_cst);
    // A worker that is awake takes the columns and wakes more when they are many: only when
    // every worker sleeps is one woken here. (A worker counts itself asleep before it looks
    // at cut_ a last time, so one of the two sees the other.)
    if (sleeping_.load(std::memory_order_seq_cst) == worker_count_) {
        { const std::lock_guard lock(mutex_); }
        work_ready_.notify_one();
    }
}

void frame_pipeline::cut_ahead() {
    // Every column before handed_ is done with: the ring holds columns handed_ onwards. Cut
    // once a batch's worth of slots is free, a batch at a time, each batch made available as
    // soon as it is cut.
    std::int64_t end = cut_.load(std::memory_order_relaxed);
    if (cutting_ended_ || (end > handed_ && handed_ + ring_size_ - end < batch_columns)) {
        return;
    }
    while (!cutting_ended_ && end < handed_ + ring_size_) {
        const std::int64_t batch_end = std::min(handed_ + ring_size_, end + batch_columns);
        while (!cutting_ended_ && end < batch_end) {
            cut(column(end), end);
            ++end;
        }
        publish(end);
    }
}

const frame_column& frame_pipeline::next() {
    if (workers_.empty()) {
        // Cuts and analyses the next group once every column cut is handed out.
        std::int64_t end = cut_.load(std::memory_order_relaxed);
        if (handed_ == end) {
            while (!cutting_ended_ && end < handed_ + ring_size_) {
                cut(column(end), end);
                ++end;
            }
            cut_.store(end, std::memory_order_relaxed);
            analyse(handed_, end, *states_[0],
                    track_works_.empty() ? nullptr : track_works_[0].get());
        }
        return column(handed_++);
    }
    const std::int64_t i = handed_;
    cut_ahead();
    ++handed_;
    frame_column& wanted = column(i);
    if (!watch_for([&] { return wanted.done.load(std::memory_order_acquire); },
                   caller_watch_time)) {
        // The workers are the slower side: sleeps until a batch per worker further on is
        // done, so that it wakes once for as many batches, not once a batch, and then until
        // this column is done (nearly always done by then).
        const std::int64_t further = std::min(i + std::int64_t{worker_count_} * batch_columns,
                                              cut_.load(std::memory_order_relaxed) - 1);
        sleep_until_done(further);
        sleep_until_done(i);
    }
    return wanted;
}

void frame_pipeline::sleep_until_done(std::int64_t index) {
    const frame_column& awaited = column(index);
    const auto done = [&] { return awaited.done.load(std::memory_order_seq_cst); };
    if (done()) {
        return;
    }
    // Says which column it sleeps for before it looks a last time; the worker marks the
    // column done before it looks whether the caller sleeps for it.
    std::unique_lock lock(mutex_);
    awaited_.store(index, std::memory_order_seq_cst);
    column_done_.wait(lock, done);
    awaited_.store(-1, std::memory_order_relaxed);
}

void frame_pipeline::wait_for_columns(std::int64_t first) {
    const auto more = [&] {
        return cut_.load(std::memory_order_acquire) > first ||
               stopping_.load(std::memory_order_relaxed);
    };
    const bool alone = watching_.fetch_add(1) == 0;
    const bool found = watch_for(more, alone ? lone_watch_time : watch_time);
    watching_.fetch_sub(1);
    if (found) {
        return;
    }
    std::unique_lock lock(mutex_);
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    work_ready_.wait(lock, [&] {
        return stopping_.load(std::memory_order_relaxed) ||
               claimed_.load(std::memory_order_relaxed) < cut_.load(std::memory_order_seq_cst);
    });
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
}

void frame_pipeline::work(analysis_state& state, track_work* tracks) {
    while (!stopping_.load(std::memory_order_relaxed)) {
        // Takes up to a batch of the columns cut and not yet taken.
        std::int64_t first = claimed_.load(std::memory_order_acquire);
        std::int64_t end = first;
        std::int64_t cut = 0;
        for (;;) {
            cut = cut_.load(std::memory_order_acquire);
            if (first >= cut) {
                break;
            }
            end = std::min(cut, first + batch_columns);
            if (claimed_.compare_exchange_weak(first, end, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
                break;
            }
            end = first;
        }
        if (end == first) {
            wait_for_columns(first);
            continue;
        }
        // More columns than this batch: a sleeping worker takes the next.
        if (end < cut && sleeping_.load(std::memory_order_seq_cst) > 0) {
            { const std::lock_guard lock(mutex_); }
            work_ready_.notify_one();
        }
        for (std::int64_t j = first; j < end; j += max_group_frames) {
            const std::int64_t group_end = std::min<std::int64_t>(end, j + max_group_frames);
            analyse(j, group_end, state, tracks);
            if (texts_) {
                for (std::int64_t k = j; k < group_end; ++k) {
                    make_texts(column(k));
                }
            }
            for (std::int64_t k = j; k < group_end; ++k) {
                column(k).done.store(true, std::memory_order_seq_cst);
            }
        }
        const std::int64_t awaited = awaited_.load(std::memory_order_seq_cst);
        if (awaited >= first && awaited < end) {
            { const std::lock_guard lock(mutex_); }
            column_done_.notify_one();
        }
    }
}

} // namespace quelda
