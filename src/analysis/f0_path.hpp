// The f0 track's path across frames: dynamic programming (Viterbi) over each frame's
// candidates and an unvoiced state, decided with a fixed look-ahead.
//   states of frame t:  its candidates i (f_i, strength s_i, lag l_i) and U, unvoiced
//   strengths:   s_i = min(1, g s_raw), g = 1 / (1 - noise_weight z (1 - z)), z = min(1,
//                  (F_t / rms_t)^2) the share of the frame's power its noise floor may hold,
//                  F_t = min(rms_t, max(F_{t-1}, 1) floor_rise) (F_0 = rms_0): a voice
//                  in steady noise correlates less than alone, most where the two are about
//                  equal; frames of the floor itself (z near 1) and of clean speech (z near
//                  0) keep their strengths
//   local cost:  V_i = 1 - s_i (1 - lag_weight octaves(l_i / l_short))
//                  (a lag longer than the frame's shortest candidate l_short pays by the
//                  octaves between them, alike for a low voice and a high one: the
//                  subharmonics of a voice), plus half_weight max(0, s_j - s_i) for a
//                  candidate j at a lag within 10 % of 2 l_i (a stronger peak at twice the
//                  lag: l_i is likely half the period)
//                U   = voicing_bias + s_max - L_t,
//                L_t = level_weight max(0, 1 - rms_t / (quiet P_t))      (quietness)
//                        + decay_weight max(0, 1 - rms_t / (decay_ref R_t))  (decaying)
//                  (strong peaks resist U; a frame far below the recent peak level P_t,
//                  P_t = max(rms_t, peak_decay P_{t-1}), is taken for unvoiced more easily,
//                  and so is one whose level falls: R_t = the largest rms of the four frames
//                  before it)
//   transition:  V_i -> V_j: freq_weight min(D(f_i, f_j), double_cost + D(2 f_i, f_j),
//                                           double_cost + D(f_i, 2 f_j))
//                  - H_t L_t where D(f_i, f_j) < hold_continue and the path to i is held,
//                  D(a, b) = 2 |a - b| / (a + b)   (about |ln(a / b)|, without a logarithm)
//                  (a voice fading at the end of a word keeps its voicing: the level terms
//                  that favour U are taken back along a path that continues its f0 from a
//                  loud voiced frame),
//                  H_t = ramp(min(1, g s_max); hold_from, hold_full)
//                        ramp(rms_t / rms_{t-1}; hold_fall_low, hold_fall_high)
//                        ramp(rms_t / P_t; hold_depth_low, hold_depth_high),
//                  ramp(x; a, b) = min(1, max(0, (x - a) / (b - a))): a strong periodicity
//                  whose level neither drops away within a frame (the ringing of the
//                  resonances after the voice stops) nor sinks far below the peak (a room's
//                  tail); a voiced state is held when its frame is loud (quietness 0) or it
//                  follows a held voiced state, so that a periodic sound quiet all along
//                  (another voice behind the speaker) is not
//                V -> U: trans_cost + trans_amp q,   U -> V: trans_cost + trans_amp / q,
//                  q = (rms_t + 1) / (rms_{t-1} + 1), clipped to 1/2 .. 2 (a level that
//                  falls favours ending the voicing, one that rises its start)
//                U -> U: 0
//   cost of a path = the sum of its local and transition costs; each frame keeps, for each
//   state, its best predecessor (the first of equal sums wins).
//   decision: frame t is reported once frame t + D has come (or at the end), as the state
//   on the best path back from the newest frame's cheapest state; D = the look-ahead in
//   frames, at most max_f0_lookahead.
//   f0 reported: of the candidates' fine f0 on the path (t - 1 and t - 2 as decided, t + 1
//   and t + 2 on the path that decides t), where both neighbours are voiced within
//   D(f, f_t) < 0.1 of it, (w_{t-1} f_{t-1} + w_{t+1} f_{t+1} + 2 w_t f_t) / (w_{t-1} +
//   w_{t+1} + 2 w_t), w = s^2 of each frame's candidate (a frame whose periodicity is
//   weaker, at an onset, under formants on the move or in noise, counts for less; equal
//   weights where all three are 0); else, where the two after it are, (5 f_t + 2 f_{t+1} -
//   f_{t+2}) / 6 (the line through the three, at t), or the same with the two before it;
//   else f_t: the fine error of a frame is mostly noise, the true contour bends little over
//   20 ms, and the first and last frames of a voiced run are the least sure.
//   octaves(r) = log2(r) from r = m 2^e, m in [1/sqrt 2, sqrt 2), as e + 2 atanh(t) / ln 2,
//                t = (m - 1) / (m + 1), |t| < 0.172, the series summed to t^25
// Sums in double in the order written; no transcendental function.
#pragma once

#include "analysis/f0_candidates.hpp"

#include <array>
#include <cstdint>

namespace quelda {

inline constexpr int max_f0_lookahead = 100; // frames
inline constexpr int f0_ring_frames = max_f0_lookahead + 2;

struct f0_path_costs {
    double lag_weight = 0.1; // per octave
    double voicing_bias = -0.15;
    double freq_weight = 1.0;
    double double_cost = 0.6;
    double trans_cost = 0.005;
    double trans_amp = 0.5;
    double level_weight = 1.0;
    double quiet = 0.45;
    double peak_decay = 0.995;
    double q_limit = 2.0;
    double decay_weight = 1.0;
    double decay_ref = 0.5;
    double half_weight = 0.6;
    double noise_weight = 0.75;
    double floor_rise = 1.01;
    double hold_from = 0.85;
    double hold_full = 0.95;
    double hold_fall_low = 0.35;
    double hold_fall_high = 0.7;
    double hold_depth_low = 0.08;
    double hold_depth_high = 0.2;
    double hold_continue = 0.1;
};

inline constexpr int f0_level_history = 4; // frames of level kept for the decay term

// One reported frame of the track.
struct f0_track_value {
    std::int64_t frame = 0; // from 0, in push order
    bool voiced = false;
    double f0_hz = 0.0;    // 0 when unvoiced
    double strength = 0.0; // the frame's best NCCF, 0 .. 1
};

// The serial stage's whole state: a fixed ring of frames, owned by the caller.
struct f0_path {
    f0_path_costs costs;
    int lookahead = 25;
    double lag_max = 1.0; // full-rate samples, the longest lag a candidate may have
    double f0_min = 60.0; // the range the candidates and the reported f0 are held to
    double f0_max = 600.0;
    struct frame {
        f0_frame_candidates candidates;
        std::array<std::int8_t, max_f0_candidates + 1> back{}; // best predecessor state
    };
    std::array<frame, f0_ring_frames> ring{};
    std::array<double, max_f0_candidates + 1> cost{}; // of the newest frame's states
    std::array<bool, max_f0_candidates + 1> held{};   // the same: its path is held
    double peak = 0.0;                                // P of the newest frame
    double floor = 0.0;                               // the noise floor F of the newest frame
    double previous_f0 = 0.0; // the last frame taken: its candidate's fine f0, 0 when unvoiced
    double earlier_f0 = 0.0;  // the same of the frame before it
    double previous_strength = 0.0; // the last frame taken: its candidate's strength
    std::array<double, f0_level_history> recent_rms{}; // of the frames before the newest
    std::int64_t pushed = 0;
    std::int64_t taken = 0;
    bool finished = false;
};

// log2(r) for r > 0 with +, -, x, / only: the same bits on every build.
double octaves(double r);

// A fresh path; lookahead in frames, 1 .. max_f0_lookahead.
void f0_path_start(f0_path& path, const f0_tables& tables, int lookahead,
                   const f0_path_costs& costs = {});

// Adds the next frame. Before a push, take() must have been called until it gave nothing.
void f0_path_push(f0_path& path, const f0_frame_candidates& candidates);

// No more frames: every frame left is decided by take().
void f0_path_finish(f0_path& path);

// The next decided frame, or false when the next one waits for more look-ahead.
bool f0_path_take(f0_path& path, f0_track_value& value);

} // namespace quelda
