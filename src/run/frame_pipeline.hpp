// The frame columns of a run, cut from the samples in frame order, analysed by workers and
// handed back in frame order.
//   Cutting: the reads of a column (the first one reads read_ahead frames ahead), each shifted
//   into the analysis buffer, until a read meets the end of the data or the columns of the
//   pages are all cut. Only the caller's thread reads.
//   Analysis: the amplitude of the frame read last and, above the amplitude threshold, the
//   analysis of the window, in groups of up to max_group_frames consecutive columns whose
//   root finders run side by side in vector lanes (the same bits as one at a time); each
//   worker keeps its own analysis_state (its tables depend only on the conditions, so every
//   worker builds the same bits). Workers also make each column's texts for the receivers
//   that have a maker of them (the report's lines, a table's row), so that the caller's
//   thread only copies them.
//   Tracks: with track tables, the caller's thread also keeps the newest span_length samples
//   read, and each column carries them (track_span, which then also holds its window and
//   frame where they are no longer); the workers make each column's track inputs of the
//   frame delay frames before its own, whose span those samples complete.
//   Hand-over: next() gives column after column, in frame order, each with what its cutting
//   or its analysis threw, for the caller to throw when that column's turn comes.
// With one job there is no thread: next() cuts a group of columns ahead and analyses it
// itself, then hands its columns out one by one (nothing of a column is written before its
// turn, so a failure or an interrupt leaves what one column at a time leaves). With more, a
// fixed ring of columns is in flight, and cutting runs ahead of the hand-over by at most the
// ring's size. The threads meet through atomic counters of the columns cut and taken and a
// flag per column; a lock is taken only to sleep or to wake a thread that sleeps.
#pragma once

#include "analysis/analyse_frame.hpp"
#include "analysis/frame_buffer.hpp"
#include "analysis/tracks.hpp"
#include "analysis/vector_sums.hpp"
#include "output/frame_receiver.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/sample_source.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace quelda {

// The receivers' makers whose texts the workers make, and the room for each text of a
// column: a report record or a table row at the largest order, with room to spare for
// fields that widen. A text that does not fit is left to its receiver.
inline constexpr int max_text_makers = 4;
inline constexpr std::size_t text_room = 512;

// One frame column in flight, on cache lines of its own: the worker that analyses it writes
// nothing that shares a line with a column the caller's thread is reading.
struct alignas(64) frame_column {
    std::int16_t* window = nullptr; // the analysis buffer: window_length samples
    std::int16_t* frame = nullptr;  // the frame read last: frame_length samples
    bool end_of_data = false;       // a read of this column met the end of the data
    frame_record record;            // the frame as the run reports it, once analysed
    std::exception_ptr failure;     // what its reads or its analysis threw
    bool failed_in_reads = false;   // thrown by the reads, before anything was shown
    std::atomic<bool> done = false; // analysed (or failed): the caller may take it
    std::int16_t* shown = nullptr;  // the L samples the column shows, in window or frame
    // The texts the makers made of the column's frame, each in text_room characters at
    // texts: none with one job, and empty when one did not fit.
    char* texts = nullptr;
    std::array<std::size_t, max_text_makers> text_length{};
    // With tracks (else null): the newest span_length samples read, and the track inputs of
    // frame record.frame_number - delay (none when that is before the first frame).
    std::int16_t* track_span = nullptr;
    bool has_track_inputs = false;
    track_frame_inputs* track_inputs = nullptr;

    std::string_view text(int maker) const {
        if (texts == nullptr) {
            return {};
        }
        return {texts + static_cast<std::size_t>(maker) * text_room,
                text_length[static_cast<std::size_t>(maker)]};
    }
};

struct pipeline_settings {
    int jobs = 1;                  // 1: no thread; N: N workers
    bool keep_going = false;       // vvv <= 0 leaves the frame unanalysed
    int read_ahead = 0;            // frames the first column reads ahead
    std::int64_t column_limit = 0; // the columns of all pages
    // One job cuts a group of columns ahead for their root finders to run side by side;
    // false cuts each column when it is asked for (samples that arrive as they are spoken).
    bool group_ahead = true;
    // The lanes of the sums: the processor's widest when absent.
    std::optional<vector_path> vectors;
    // The workers make each column's text for each of these (at most max_text_makers).
    std::vector<const frame_text_maker*> text_makers;
    // The workers make each column's track inputs with these; none when null. Not owned.
    const track_tables* tracks = nullptr;
};

class frame_pipeline {
  public:
    frame_pipeline(const analysis_condition& condition, sample_source& speech,
                   const pipeline_settings& settings);
    // Stops the workers; columns cut but not handed out are dropped.
    ~frame_pipeline();
    frame_pipeline(const frame_pipeline&) = delete;
    frame_pipeline& operator=(const frame_pipeline&) = delete;

    // The next column in frame order, valid until the next call. Call only while the column
    // handed out last did not meet the end of the data and the column limit is not reached.
    const frame_column& next();

  private:
    void cut(frame_column& column, std::int64_t index);
    // Shifts a frame just read into the newest track samples.
    void keep_track_samples(const std::int16_t* frame, int L);
    void cut_ahead();
    // Makes the columns before end available to the workers.
    void publish(std::int64_t end);
    // Columns first .. end - 1, at most max_group_frames: each its amplitude and, above the
    // threshold, its analysis, their root finders side by side.
    void analyse(std::int64_t first, std::int64_t end, analysis_state& state, track_work* work);
    // The texts of the column's frame as it is reported.
    void make_texts(frame_column& column) const;
    void work(analysis_state& state, track_work* tracks);
    // The caller's thread sleeps until column index (cut, not handed out) is done.
    void sleep_until_done(std::int64_t index);
    // Watches for columns after first, then sleeps until there are some or the workers stop.
    void wait_for_columns(std::int64_t first);
    void stop_workers();
    frame_column& column(std::int64_t index) { return ring_[index % ring_size_]; }

    const analysis_condition condition_;
    sample_source& speech_;
    const pipeline_settings settings_;
    std::unique_ptr<frame_buffers> buffers_;
    std::unique_ptr<frame_column[]> ring_;
    std::unique_ptr<std::int16_t[]> samples_; // every column's window and frame, unless
    bool window_in_span_ = false;             // they are the newest of its track span
    std::unique_ptr<char[]> texts_;           // every column's texts
    std::int64_t ring_size_ = 1;
    std::vector<std::unique_ptr<analysis_state>> states_;  // one per worker
    std::vector<std::unique_ptr<track_work>> track_works_; // one per worker, with tracks
    std::unique_ptr<std::int16_t[]> track_history_;        // the newest span_length samples
    std::unique_ptr<std::int16_t[]> track_spans_;          // every column's copy of them
    std::unique_ptr<track_frame_inputs[]> track_inputs_;   // every column's track inputs
    std::vector<std::thread> workers_;
    int worker_count_ = 0; // the threads started

    // Only the caller's thread uses these.
    std::int64_t handed_ = 0;    // columns handed out
    bool cutting_ended_ = false; // the end of the data, the limit or a failed read

    // Each counter on a cache line of its own: the caller's thread stores cut_, the workers
    // take columns by moving claimed_ on.
    alignas(64) std::atomic<std::int64_t> cut_ = 0;     // columns cut
    alignas(64) std::atomic<std::int64_t> claimed_ = 0; // columns taken by workers
    alignas(64) std::atomic<int> watching_ = 0;         // workers awake and watching for columns
    std::atomic<int> sleeping_ = 0;                     // workers asleep, or about to sleep
    std::atomic<std::int64_t> awaited_ = -1; // the column the caller sleeps for; -1 when none
    std::atomic<bool> stopping_ = false;

    // Only for sleeping and waking.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable column_done_;
};

} // namespace quelda
