// The analysis of one frame column, in this order: Hamming window, normalised
// autocorrelation of lags 1 .. lag_max + p + 2, lag window on lags 1 .. p, Levinson-Durbin,
// pitch search on the unweighted autocorrelation, voicing decision, formants. The pitch is
// fs / voiced_lag rounded, or min_pitch for an unvoiced frame.
//   lag_min = round(fs / max_pitch), lag_max = round(fs / min_pitch), halves upward.
#pragma once

#include "analysis/formants.hpp"
#include "analysis/frame_buffer.hpp"
#include "analysis/lpc.hpp"
#include "analysis/pitch.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/frame_result.hpp"

#include <cstdint>
#include <exception>

namespace quelda {

inline constexpr int lag_window_bandwidth = 200; // Hz

// Everything the analysis keeps: the tables built on the first analysed frame and the work
// arrays of every frame. Fixed size; a fresh one starts a new run.
struct analysis_state {
    bool lag_range_built = false;
    int lag_min = 0;
    int lag_max = 0;
    int correlation_length = 0;
    lpc_tables tables;
    lpc_work lpc;
    pitch_work pitch;
    formant_work formants;
    formant_group_work group; // the predictors and roots of analyse_frames
    float vvv = 0.0F;
    int voiced_lag = 0;         // the last frame's pitch lag; 0 when it was judged unvoiced
    bool not_converged = false; // the root finder gave up on the last frame
    // The lanes of the lag-parallel sums: the widest this processor has. Every path gives
    // the same bits; a caller may choose one to compare them.
    vector_path vectors = fastest_vector_path();
};

struct lag_range {
    int lag_min;
    int lag_max;
};
lag_range pitch_lag_range(int fs, int min_pitch, int max_pitch);

// Analyses the first N samples of buffer; fills pitch, C_MAX, k1 and the formant arrays of
// result and returns the pitch.
std::int16_t analyse_frame(const std::int16_t* buffer, const analysis_condition& condition,
                           analysis_state& state, frame_result& result);

// Analyses count frames in order: buffers[f] into records[f]'s result, voiced (a pitch lag
// was found) and converged (the root finder converged), each the same
// bits as analyse_frame gives it one at a time. The frames of a group (max_group_frames at
// most; more are taken a group at a time) go through everything up to their predictors one
// after another, then the root finder takes them all at once in the lanes of state.vectors. Returns
// the frames analysed: count, or the index of the first frame whose analysis threw (vvv <= 0), with
// what it threw in failure; every frame before it is then analysed completely, nothing of any frame
// after it. state.voiced_lag and state.not_converged are those of the last frame analysed.
int analyse_frames(const std::int16_t* const* buffers, int count,
                   const analysis_condition& condition, analysis_state& state,
                   frame_record* const* records, std::exception_ptr& failure);

// The values of a frame too quiet to analyse: no pitch, and the reported formants 0.
void clear_frame_values(const analysis_condition& condition, frame_result& result);

} // namespace quelda
