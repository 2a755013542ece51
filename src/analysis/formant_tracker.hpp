// F1 .. F4 followed across frames: the candidates of each frame (formant_lpc) assigned to
// the four formants by dynamic programming, for each ceiling c at once, and the ceiling that
// explains the frames around a frame best chosen for it.
//   states of a voiced frame: candidate indices i1 < i2 < i3 (< i4, or F4 missing), each
//       candidate within its formant's range scaled by s = c / 5000:
//       F1 180..1050, F2 550..2700, F3 1300..3700, F4 2300..4800 Hz (times s);
//       only when no such state exists, any formant may be missing.
//   local(state) = sum over given formants of 0.002 B_k (1 + g_k) + 0.3 |F_k - N_k| / N_k,
//       N_k = (2k - 1) c / 10 (a uniform tube of the ceiling's length), plus 3 for each
//       missing F1 .. F3 and 1 for a missing F4;
//       g_k = 5 z (B_k / Bm - 1) for a candidate broader than Bm, the mean bandwidth of the
//       ceiling's candidates (summed in ascending index), else 0, with z = (r - 0.1) / 0.9
//       for the ceiling's residual r above 0.1, else 0: noise puts a broad pole in the
//       widest gap between formants, and a noisy frame's residual shows it (a reverberant
//       or clean frame's stays low, and its broad formants are left as they were);
//       and F2's candidate adds 0.1 (1 - z) (-V) for a level V below 0 dB (formant_lpc): a
//       pole below the envelope's mean level is no resonance that stands out (in babble, a
//       pole between F1 and a front vowel's high F2), unless noise fills the frame and lifts
//       the mean
//   transition(prev, state) = sum over formants given in both of
//       min(20 (2 (F - F') / (F + F'))^2, 3): a move that far in a frame (about half the
//       frequency) is a candidate lost or gained, not a formant moving, and costs what a
//       missing formant does, so that one frame of it (a burst at a run's end, two formants
//       merged) is paid once rather than shifting the assignment of the whole run
//   cost(t, state) = local + min over prev of (cost(t-1, prev) + transition), or local after
//       an unvoiced frame; each frame's costs are lowered by their minimum, the increment,
//       which is kept as inc(t) = round(1e6 (increment - 0.1 (c - 5000) / 1000)): a lower
//       ceiling's extra poles fit noise too, and pay for it; a voiced frame whose f0 is known
//       adds the prior round(1e6 3 |log2(c / c0)|), c0 = 4500 (f0 / 120)^0.25 Hz: the
//       ceiling of a typical man's voice rising as the fourth root of f0, as the formants do
//       from men to women to children.
//   The ceiling of frame t: the least sum of inc over the voiced frames
//       t - H .. t + D (the first of equal sums); its values: the path that ends at the best
//       state of the last frame pushed within t .. t + D and t's voiced run, traced back to t.
//   The value of F2 .. F4: the 1/B-weighted mean of the path's candidates at t - 2 .. t + 2
//       within the voiced run; of F1, the 1/sqrt(B)-weighted mean at t - 1 .. t + 1, the two
//       neighbours' weights halved (every bandwidth: the candidate's at t). A path's F1
//       candidate in a frame whose residual at c is above 0.7 (mostly white noise, whose
//       pre-emphasised floor rises under F1 and drags a predictor of few poles upward) gives
//       way, with its bandwidth, to the nearest F1 candidate (the F1 range at its ceiling) of
//       the ceiling two below c (the lowest where one lies below; the lowest keeps its own),
//       of more poles, where it has one.
//   A missing F1 .. F3 takes the path's own candidate of the nearest frame within
//       nearest_span frames in the voiced run (the earlier of two as near), with its
//       bandwidth: a measurement of the frame's neighbourhood, never an invented value;
//       with none that near it is empty, as a missing F4 is.
//   Measured frames: the voiced ones, and a voiced run's growth: up to G = round(0.03 s /
//       frame period) frames (at most D) either side of the run, contiguous, each with a
//       level E = R(0) (formant_lpc) of E >= E_edge / 10 (E_edge: the run's first voiced
//       frame before it, its last after it) and E >= 4 F, F the level's floor when the frame
//       came: F = min(E, 1.02 max(F', 1)) (F of the first frame: its E). The f0 track
//       misses a voice's first and last periods and creak, whose resonances are there.
//       A grown frame follows the grown frames before it (those after a run follow the
//       run), its path runs over the grown frames after it and, where a run starts next, ends
//       in the state that costs least with the transition into the run's own path; it adds
//       nothing to the ceiling's sums, and a voiced frame's path, values and neighbours are
//       those of the voiced frames alone: the growth never moves a voiced frame's values.
//   Frames not measured are empty.
// D = H = round(0.5 s / frame period), at most 60 frames: the look-ahead is D frames.
// Serial and cheap; the state is one caller-owned struct with a fixed-size ring.
#pragma once

#include "analysis/formant_lpc.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quelda {

inline constexpr int max_formant_lookahead = 60;
inline constexpr int formant_ring_size = 2 * max_formant_lookahead + 2;
inline constexpr int max_formant_states = 35; // C(6, 4) + C(6, 3)
inline constexpr int tracked_formants = 4;
inline constexpr int smoothing_span = 2;    // frames either side, F2 .. F4
inline constexpr int f1_smoothing_span = 1; // F1 moves fastest: its neighbours count half
inline constexpr int nearest_span = 5;      // frames either side a missing F1 .. F3 may come from

// One frame's tracked formants: NaN where empty.
struct formant_track_value {
    bool voiced = false;   // as pushed
    bool measured = false; // voiced, or next to a voiced run at its level: formants given
    int ceiling_hz = 0;    // the ceiling the values come from; 0 when not measured
    std::array<double, tracked_formants> frequency{};
    std::array<double, tracked_formants> bandwidth{};
};

struct formant_ring_frame {
    bool voiced = false;
    bool measured = false;
    double floor = 0.0; // the level's floor when the frame came
    formant_candidates candidates{};
    std::array<int, max_formant_ceilings> state_count{};
    // Candidate index of F1 .. F4 in each state, -1 for missing.
    std::array<std::array<std::array<std::int8_t, tracked_formants>, max_formant_states>,
               max_formant_ceilings>
        state{};
    std::array<std::array<double, max_formant_states>, max_formant_ceilings> cost{};
    std::array<std::array<std::uint8_t, max_formant_states>, max_formant_ceilings> back{};
    // In millionths, rounded: the sums over frames are then exact, whatever their order.
    std::array<std::int64_t, max_formant_ceilings> increment{};
};

struct formant_tracker {
    int fs = 0;
    int ceiling_count = 0;
    std::array<int, max_formant_ceilings> ceiling_hz{};
    std::array<double, max_formant_ceilings> log_ceiling{}; // ln of each ceiling
    double log_prior_anchor = 0.0;
    double log_prior_f0 = 0.0;
    int lookahead = 0; // D
    int history = 0;   // H
    int reach = 0;     // G: frames a voiced run may grow by at either end
    // The last voiced frame pushed (-1: none yet) and its level.
    std::int64_t last_voiced = -1;
    double edge_energy = 0.0;
    double floor = 0.0; // the frames' least level, rising a little each frame
    std::int64_t pushed = 0;
    std::int64_t taken = 0;
    // The sum of increments over frames window_low .. window_high - 1, for each ceiling.
    std::int64_t window_low = 0;
    std::int64_t window_high = 0;
    std::array<std::int64_t, max_formant_ceilings> window_sum{};
    bool finished = false;
    // The path's own values of the frames before in this voiced run, most recent first
    // (NaN: none).
    int past_count = 0;
    std::array<std::array<double, tracked_formants>, nearest_span> past_frequency{};
    std::array<std::array<double, tracked_formants>, nearest_span> past_bandwidth{};
    std::array<bool, nearest_span> past_voiced{};
    std::array<formant_ring_frame, formant_ring_size> ring{};
};

// Starts a run: the ceilings of tables, frames frame_period samples apart (1 or more).
void start_formant_tracker(formant_tracker& tracker, const formant_analysis_tables& tables,
                           int frame_period);
// The look-ahead in frames for a frame period.
int formant_lookahead_frames(int fs, int frame_period);
// Adds the next frame, voiced or not (its candidates are kept either way: a frame next to a
// voiced run may be measured); false (nothing added) when the look-ahead is full and a
// take() is due, or after finish(). f0_hz: a voiced frame's f0, for the ceiling's prior
// (0: not known, the ceiling chosen by the fit alone).
bool push_formant_frame(formant_tracker& tracker, const formant_candidates& candidates, bool voiced,
                        double f0_hz = 0.0);
// The next frame's values, in frame order, once D frames after it were pushed or after
// finish(); false when none is ready.
bool take_formant_frame(formant_tracker& tracker, formant_track_value& out);
// No more frames: every pushed frame can be taken.
void finish_formant_tracker(formant_tracker& tracker);

// A whole signal at once, frames 1 .. voiced.size() of a run with frame length L and window
// N: frame f centred at sample (f + r) L - N div 2, r = (N div L) div 2 (samples outside x
// count as 0). ceiling_hz 0 chooses among the default ceilings; another value is used alone.
// f0_hz: each frame's f0 for the ceiling's prior (empty, or 0 for a frame: not known).
std::vector<formant_track_value> track_formants(std::span<const std::int16_t> x, int fs, int L,
                                                int N, std::span<const std::uint8_t> voiced,
                                                int ceiling_hz = 0,
                                                std::span<const double> f0_hz = {});
// The same at given centres (sample indices in x, ascending, evenly spaced by frame_period),
// one value a centre.
std::vector<formant_track_value>
track_formants_at(std::span<const std::int16_t> x, int fs, int frame_period,
                  std::span<const std::int64_t> centres, std::span<const std::uint8_t> voiced,
                  int ceiling_hz = 0, std::span<const double> f0_hz = {});

} // namespace quelda
