// The tracks' stage of a run: takes the frame columns in frame order as the pipeline hands
// them out, pushes each column's track inputs into the track chain, and gives each frame
// back, its tracks filled, once they are decided: the look-ahead (track_lookahead_frames plus
// the delay of the spans) later. finish() at the end, at an error or at an interrupt makes
// the inputs of the frames whose spans the reads had not completed from the newest samples
// read, zeros after them (as after the end of the data), so that every frame pushed is given
// back.
// With a thread of its own (a run of more than one job) the chain runs there, so that the
// run's own thread, which cuts and writes every frame, only copies the inputs in and the
// tracks out: the two threads meet through counters of the inputs pushed and the frames
// decided, and a lock is taken only to sleep or to wake a thread that sleeps. The tracks are
// the same bits either way: the chain takes the same inputs in the same order.
// Everything is allocated at the start: a ring of the frames waiting, with the samples each
// column shows, for a display that draws a frame with its tracks.
#pragma once

#include "analysis/tracks.hpp"
#include "quelda/frame_record.hpp"
#include "run/frame_pipeline.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

namespace quelda {

struct tracked_frame {
    frame_record record; // with its tracks
    bool end_of_data = false;
    std::span<const std::int16_t> shown; // the L samples its column showed
    // The texts the workers made of the frame for the receivers that read tracks, by their
    // place among push()'s makers; empty where none was made.
    std::array<std::string_view, max_text_makers> texts{};
};

class track_stage {
  public:
    // The tables last as long as the stage. own_thread: the chain runs on a thread of its own.
    track_stage(const track_tables& tables, bool own_thread);
    // Stops the chain's thread; frames not given are dropped.
    ~track_stage();
    track_stage(const track_stage&) = delete;
    track_stage& operator=(const track_stage&) = delete;

    // The next column, after take() has given nothing; shown: the L samples it shows; makers:
    // the makers (of the pipeline's) whose texts of it are kept, at most max_text_makers.
    void push(const frame_column& column, std::span<const std::int16_t> shown,
              std::span<const int> makers);
    // No more columns: every frame pushed will be given.
    void finish();
    // The next frame whose tracks are decided, valid until the next push; null when none is
    // (with a thread of its own: none yet, unless the ring is full or the stage finishing,
    // when it waits for the chain).
    const tracked_frame* take();

  private:
    // The next frame's inputs into the chain.
    void push_inputs(const track_frame_inputs& inputs);
    // The chain's thread: the inputs into the chain as they come, the tracks out.
    void run_chain();
    // Wakes the chain's thread if it sleeps.
    void wake_chain();
    // Waits until the chain has decided a frame not given, or has finished.
    void wait_for_decided();

    const track_tables& tables_;
    std::unique_ptr<track_chain> chain_;
    std::unique_ptr<track_work> work_;           // for the frames finish() completes
    std::unique_ptr<track_frame_inputs> inputs_; // the same
    std::unique_ptr<tracked_frame[]> ring_;
    std::unique_ptr<std::int16_t[]> shown_;     // each ring entry's L samples
    std::unique_ptr<char[]> texts_;             // each ring entry's texts, text_room each
    std::unique_ptr<std::int16_t[]> last_span_; // the newest column's samples, zeros after
    std::int64_t ring_size_ = 0;
    std::int64_t pushed_ = 0;        // frames pushed
    std::int64_t given_ = 0;         // frames given back
    std::int64_t inputs_pushed_ = 0; // frames whose inputs went into the chain
    bool finishing_ = false;

    // With a thread of its own: the inputs and the tracks by frame mod ring_size_ (a frame's
    // inputs stay until its tracks are given, so the rings never overrun).
    std::unique_ptr<track_frame_inputs[]> waiting_inputs_;
    std::unique_ptr<frame_tracks[]> decided_tracks_;
    std::thread thread_;
    std::exception_ptr chain_failure_; // what the chain threw, for the run's own thread
    alignas(64) std::atomic<std::int64_t> inputs_published_ = 0;
    alignas(64) std::atomic<std::int64_t> decided_ = 0;  // frames whose tracks are decided
    std::atomic<bool> chain_finished_ = false;           // every frame decided (or it failed)
    alignas(64) std::atomic<bool> finish_asked_ = false; // every input published
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> chain_sleeping_ = false;
    std::atomic<bool> caller_sleeping_ = false;
    std::mutex mutex_; // only for sleeping and waking
    std::condition_variable inputs_ready_;
    std::condition_variable tracks_ready_;
};

} // namespace quelda
