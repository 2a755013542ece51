// The tracks of a run: f0 and F1 .. F4 followed across frames, fed one frame at a time.
//   Per frame, on any thread: the f0 candidates (f0_candidates) and the formant candidates of
//   every ceiling (formant_lpc) of the samples around the frame's centre
//     c = (frame + r) L - N div 2,  r = (N div L) div 2,
//   read from span = the samples c - before .. c + after - 1 (zeros outside the signal),
//     before = max(f0 before, W div 2 + 1),  after = max(f0 after, W - W div 2),
//   W the formant window. A run reads its samples L at a time and knows the newest
//   frame's window only: the span of a frame is complete delay frames later,
//     delay = max(0, ceil((after - N div 2) / L)),
//   when the last span_length = delay L + N div 2 + before samples read begin with it.
//   In frame order, on one thread (track_chain): the f0 path decides each frame's voicing
//   and f0 D0 = min(max_f0_lookahead, ceil(0.25 fs / L)) frames later; the formant tracker
//   then takes the frame's formant candidates (voiced or not: a voiced run grows by the
//   frames next to it at its level) and decides its F1 .. F4
//   D1 = formant_lookahead_frames(fs, L) frames after that. A frame's tracks are known
//   D0 + D1 frames after it was pushed (or at finish).
// Plain structs owned by the caller; nothing is allocated after the start.
#pragma once

#include "analysis/f0_candidates.hpp"
#include "analysis/f0_path.hpp"
#include "analysis/formant_lpc.hpp"
#include "analysis/formant_tracker.hpp"
#include "analysis/vector_sums.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/track_settings.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quelda {

// Built once for a run's rate, frame and window.
struct track_tables {
    f0_tables f0;
    formant_analysis_tables formants;
    int L = 0;
    int N = 0;
    int before = 0; // the span: c - before .. c + after - 1
    int after = 0;
    int delay = 0;        // frames after a frame's own whose reads complete its span
    int span_length = 0;  // samples kept of the newest reads
    int f0_lookahead = 1; // D0
};

// Throws std::invalid_argument for a rate outside 6400 .. 32000 Hz or settings out of range.
// vectors: the lanes of the candidates' sums (the same bits on every path): sse2 keeps them
// two wide, another four wide where the processor runs AVX2; the widest when absent.
void make_track_tables(int fs, int L, int N, const track_settings& settings, track_tables& tables,
                       std::optional<vector_path> vectors = std::nullopt);

// The look-ahead in frames of the tracks: D0 + D1.
int track_lookahead_frames(const track_tables& tables);

// The work arrays of one thread.
struct track_work {
    f0_scratch f0;
    formant_analysis_work formants;
    formant_lpc_group_work formant_group;
};

// What one frame gives the tracks.
struct track_frame_inputs {
    f0_frame_candidates f0;
    formant_candidates formants;
};

// span: before + after samples, the frame's centre at span[before].
void track_inputs_of(const track_tables& tables, const std::int16_t* span, track_work& work,
                     track_frame_inputs& out);
// The same of count frames, spans[i] giving *out[i], the same bits: the formants' root
// searches of the frames run side by side.
void track_inputs_of_group(const track_tables& tables, int count, const std::int16_t* const* spans,
                           track_work& work, track_frame_inputs* const* out);

// The serial part: the f0 path, the formant tracker, and the frames between them.
struct track_chain {
    f0_path path;
    formant_tracker tracker;
    bool finishing = false;
    // The formant candidates of the frames the f0 path has not decided, by frame mod the ring.
    std::array<formant_candidates, f0_ring_frames> waiting{};
    // The f0 values of the frames the formant tracker has not decided.
    std::array<f0_track_value, formant_ring_size> decided{};
    std::int64_t decided_first = 0; // frames decided_first .. decided_end - 1 are held
    std::int64_t decided_end = 0;
};

void start_track_chain(track_chain& chain, const track_tables& tables);
// The next frame. take() must have given nothing since the last push.
void push_track_frame(track_chain& chain, const track_frame_inputs& inputs);
// No more frames: every frame pushed can be taken.
void finish_track_chain(track_chain& chain);
// The next frame's tracks, in frame order; false when the next waits for more frames.
bool take_track_frame(track_chain& chain, frame_tracks& out);

} // namespace quelda
