// The tracks' stage of a run, on the caller's thread: takes the frame columns in frame order
// as the pipeline hands them out, pushes each column's track inputs into the track chain,
// and gives each frame back, its tracks filled, once they are decided: the look-ahead
// (track_lookahead_frames plus the delay of the spans) later. finish() at the end, at an
// error or at an interrupt makes the inputs of the frames whose spans the reads had not
// completed from the newest samples read, zeros after them (as after the end of the data),
// so that every frame pushed is given back.
// Everything is allocated at the start: a ring of the frames waiting, with the samples each
// column shows, for a display that draws a frame with its tracks.
#pragma once

#include "analysis/tracks.hpp"
#include "quelda/frame_record.hpp"
#include "run/frame_pipeline.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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
    // The tables last as long as the stage.
    explicit track_stage(const track_tables& tables);

    // The next column, after take() has given nothing; shown: the L samples it shows; makers:
    // the makers (of the pipeline's) whose texts of it are kept, at most max_text_makers.
    void push(const frame_column& column, std::span<const std::int16_t> shown,
              std::span<const int> makers);
    // No more columns: every frame pushed will be given.
    void finish();
    // The next frame whose tracks are decided, valid until the next push; null when none is.
    const tracked_frame* take();

  private:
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
};

} // namespace quelda
