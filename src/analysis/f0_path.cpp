/*
 * Picks one state per frame, a pitch candidate or unvoiced, by dynamic programming over frame
 * costs and the costs of steps between frames. Each push extends the cheapest path into every
 * usable state of the new frame and records where it came from. Taking follows those records back
 * from the newest frame to the oldest undecided one, once enough later frames are in or the input
 * is finished. The caller has to take until nothing is returned before pushing again. Levels, path
 * costs and the last values taken carry over between calls in the path object.
 */
#include "analysis/f0_path.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quelda {

namespace {

// Fixed just past the last candidate slot, whatever a frame's count, so back pointers mean the
// same in each frame.
constexpr int unvoiced = max_f0_candidates; // the state index of U
constexpr double unreachable = 1e300;
constexpr double smooth_limit = 0.1; // neighbours within about 10 % are averaged in

// Relative to the mean of the two, so symmetric: 100 and 110 give 20 / 210, about 0.095. The sum
// must not be 0.
double distance(double a, double b) {
    return 2.0 * std::fabs(a - b) / (a + b);
}

// An octave step pays the smaller of its plain distance and double_cost plus the distance left
// after doubling one side: from 100 to 200 that is min(0.667, double_cost).
double pitch_jump(const f0_path_costs& c, double a, double b) {
    const double direct = distance(a, b);
    const double up = c.double_cost + distance(2.0 * a, b);
    const double down = c.double_cost + distance(a, 2.0 * b);
    return c.freq_weight * std::min(direct, std::min(up, down));
}

double ramp(double x, double low, double high) {
    return std::clamp((x - low) / (high - low), 0.0, 1.0);
}

// A frame stays readable only until the one f0_ring_frames later is written over it.
f0_path::frame& slot(f0_path& path, std::int64_t frame) {
    return path.ring[static_cast<std::size_t>(frame % f0_ring_frames)];
}

// The newest frame's cheapest state; of equal sums, the first candidate, then U.
int cheapest(f0_path& path) {
    // At least one frame must have been pushed, or the index below would be negative; f0_path_take
    // checks this before it calls.
    int best = unvoiced;
    double best_cost = unreachable;
    const int count = slot(path, path.pushed - 1).candidates.count;
    for (int i = 0; i < count; ++i) {
        if (path.cost[static_cast<std::size_t>(i)] < best_cost) {
            best_cost = path.cost[static_cast<std::size_t>(i)];
            best = i;
        }
    }
    return path.cost[unvoiced] < best_cost ? unvoiced : best;
}

} // namespace

double octaves(double r) {
    int e = 0;
    double m = 2.0 * std::frexp(r, &e); // exact: r = m 2^(e - 1), m in [1, 2)
    --e;
    if (m > 1.4142135623730951) { // m in [1/sqrt 2, sqrt 2): |t| below 0.172
        m *= 0.5;
        ++e;
    }
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    double series = 0.0; // 1 + t^2 / 3 + t^4 / 5 + ... + t^24 / 25
    // Horner's scheme from the highest term down; changing the order of the sum would change the
    // rounding.
    for (int k = 25; k >= 1; k -= 2) {
        series = series * t2 + 1.0 / k;
    }
    constexpr double ln2 = 0.693147180559945309417;
    return static_cast<double>(e) + 2.0 * t * series / ln2;
}

void f0_path_start(f0_path& path, const f0_tables& tables, int lookahead,
                   const f0_path_costs& costs) {
    if (lookahead < 1 || lookahead > max_f0_lookahead) {
        throw std::invalid_argument("f0 path: the look-ahead must be 1 to 100 frames");
    }
    path.costs = costs;
    path.lookahead = lookahead;
    path.lag_max = tables.lag_max_full;
    path.f0_min = tables.f0_min;
    path.f0_max = tables.f0_max;
    path.pushed = 0;
    path.taken = 0;
    path.finished = false;
    path.peak = 0.0;
    path.previous_f0 = 0.0;
    path.earlier_f0 = 0.0;
    path.previous_strength = 0.0;
    path.floor = 0.0;
    path.recent_rms.fill(0.0);
    path.cost.fill(unreachable);
    path.held.fill(false);
}

void f0_path_push(f0_path& path, const f0_frame_candidates& candidates) {
    // True exactly when f0_path_take would still return a frame, so at most lookahead + 1
    // undecided frames are ever in the ring.
    if (path.finished || path.pushed - path.taken > path.lookahead) {
        throw std::logic_error("f0 path: a frame pushed without taking the decided ones");
    }
    const f0_path_costs& c = path.costs;
    f0_path::frame& now = slot(path, path.pushed);
    now.candidates = candidates;
    std::array<double, max_f0_candidates + 1> local{};
    local.fill(unreachable);
    double shortest = path.lag_max;
    for (int j = 0; j < candidates.count; ++j) {
        shortest = std::min(shortest, candidates.candidates[static_cast<std::size_t>(j)].lag);
    }
    // The noise floor, and the share of the frame's power it may hold: a voice in noise
    // correlates less than the same voice alone.
    path.floor = path.pushed == 0
                     ? candidates.rms
                     : std::min(candidates.rms, std::max(path.floor, 1.0) * c.floor_rise);
    // The floor drops at once to a quieter frame but climbs by at most floor_rise a frame, so the
    // share stays within 0 .. 1. The boost it feeds is 1 at a share of 0 or 1 and largest at one
    // half, where share (1 - share) is 0.25.
    const double share =
        candidates.rms > 0.0
            ? std::min(1.0, (path.floor / candidates.rms) * (path.floor / candidates.rms))
            : 1.0;
    const double boost = 1.0 / (1.0 - c.noise_weight * share * (1.0 - share));
    for (int j = 0; j < candidates.count; ++j) {
        const f0_candidate& q = candidates.candidates[static_cast<std::size_t>(j)];
        // A candidate with a stronger one at about twice its lag is likely half the period.
        double stronger_double = 0.0;
        for (int i = 0; i < candidates.count; ++i) {
            const f0_candidate& o = candidates.candidates[static_cast<std::size_t>(i)];
            // A lag of 50 looks for a partner from 95 to 105. A candidate never matches itself,
            // being a whole lag away from its own double.
            if (std::fabs(o.lag - 2.0 * q.lag) <= 0.1 * q.lag) {
                stronger_double = std::max(stronger_double, o.strength - q.strength);
            }
        }
        // A full-strength candidate at the shortest lag costs 0. One octave longer, a boosted
        // strength of 0.8 costs 0.2 + 0.8 lag_weight, which favours the shorter of two equally
        // strong periods.
        local[static_cast<std::size_t>(j)] =
            1.0 -
            std::min(1.0, boost * q.strength) * (1.0 - c.lag_weight * octaves(q.lag / shortest)) +
            c.half_weight * stronger_double;
    }
    path.peak = std::max(candidates.rms, c.peak_decay * path.peak);
    // 0 once the level reaches quiet times the decaying peak, rising to 1 in silence.
    const double quietness =
        path.peak > 0.0 ? std::max(0.0, 1.0 - candidates.rms / (c.quiet * path.peak)) : 1.0;
    // The history still holds earlier frames only, so the fall is measured against the loudest of
    // those.
    double recent = 0.0;
    for (double r : path.recent_rms) {
        recent = std::max(recent, r);
    }
    const double fall = recent > 0.0 ? candidates.rms / recent : 1.0;
    const double decaying = std::max(0.0, 1.0 - fall / c.decay_ref);
    const double best_strength = std::min(1.0, boost * candidates.max_strength);
    const double level_terms = c.level_weight * quietness + c.decay_weight * decaying;
    // Strong periodicity makes unvoiced dearer, while a quiet or falling level makes it cheaper.
    local[unvoiced] = c.voicing_bias + best_strength - level_terms;
    // A fading voice: its level terms are taken back along a held path that it continues.
    const double hold = ramp(best_strength, c.hold_from, c.hold_full) *
                        ramp(path.recent_rms[0] > 0.0 ? candidates.rms / path.recent_rms[0] : 1.0,
                             c.hold_fall_low, c.hold_fall_high) *
                        ramp(path.peak > 0.0 ? candidates.rms / path.peak : 0.0, c.hold_depth_low,
                             c.hold_depth_high);
    // At a full hold this equals the discount unvoiced got above, so the fading level no longer
    // tips the choice; any one of the three ramps at 0 cancels it.
    const double held_bonus = hold * level_terms;
    // Shifted only now, since the fall and the hold above need entry 0 to be the previous frame.
    for (int i = f0_level_history - 1; i > 0; --i) {
        path.recent_rms[static_cast<std::size_t>(i)] =
            path.recent_rms[static_cast<std::size_t>(i - 1)];
    }
    path.recent_rms[0] = candidates.rms;

    std::array<double, max_f0_candidates + 1> next{};
    next.fill(unreachable);
    std::array<bool, max_f0_candidates + 1> next_held{};
    // No step leads into the first frame, so its costs are the local ones, and its back pointers
    // are never followed.
    if (path.pushed == 0) {
        for (int j = 0; j <= unvoiced; ++j) {
            next[static_cast<std::size_t>(j)] = local[static_cast<std::size_t>(j)];
            now.back[static_cast<std::size_t>(j)] = unvoiced;
        }
    } else {
        const f0_path::frame& before = slot(path, path.pushed - 1);
        const f0_frame_candidates& p = before.candidates;
        // Adding 1 keeps the ratio finite after silence. Going from 99 to 399 gives q = 4, if
        // q_limit allows it: leaving voice then costs trans_cost + 4 trans_amp, entering it
        // trans_cost + trans_amp / 4.
        double q = (candidates.rms + 1.0) / (p.rms + 1.0);
        q = std::clamp(q, 1.0 / c.q_limit, c.q_limit);
        const double to_unvoiced = c.trans_cost + c.trans_amp * q;
        const double to_voiced = c.trans_cost + c.trans_amp / q;
        for (int j = 0; j <= unvoiced; ++j) {
            if (local[static_cast<std::size_t>(j)] >= unreachable) {
                continue;
            }
            const bool j_voiced = j != unvoiced;
            double best = unreachable;
            int from = unvoiced;
            for (int i = 0; i < p.count; ++i) {
                double step = to_unvoiced;
                if (j_voiced) {
                    const double fi = p.candidates[static_cast<std::size_t>(i)].f0_hz;
                    const double fj = candidates.candidates[static_cast<std::size_t>(j)].f0_hz;
                    step = pitch_jump(c, fi, fj);
                    // The bonus needs both a held predecessor and a small pitch step, so a jump to
                    // another pitch gets none.
                    if (path.held[static_cast<std::size_t>(i)] &&
                        distance(fi, fj) < c.hold_continue) {
                        step -= held_bonus;
                    }
                }
                const double sum = path.cost[static_cast<std::size_t>(i)] + step;
                if (sum < best) {
                    best = sum;
                    from = i;
                }
            }
            // Staying unvoiced is free. The strict comparison lets a candidate win a tie, the
            // earliest first.
            const double sum = path.cost[unvoiced] + (j_voiced ? to_voiced : 0.0);
            if (sum < best) {
                best = sum;
                from = unvoiced;
            }
            next[static_cast<std::size_t>(j)] = best + local[static_cast<std::size_t>(j)];
            now.back[static_cast<std::size_t>(j)] = static_cast<std::int8_t>(from);
            // A path becomes held at a frame with no quietness and passes that on from candidate
            // to candidate; going through unvoiced loses it.
            next_held[static_cast<std::size_t>(j)] =
                j_voiced && (quietness == 0.0 ||
                             (from != unvoiced && path.held[static_cast<std::size_t>(from)]));
        }
    }
    // Keeps the sums small: only their differences matter.
    const double least = *std::min_element(next.begin(), next.end());
    // Unreachable entries are left alone so that they still compare as exactly that. The least is
    // always finite, because unvoiced always has a cost.
    for (double& v : next) {
        if (v < unreachable) {
            v -= least;
        }
    }
    // Replaced only after the loops, which read the previous frame's costs and held flags for
    // every new state.
    path.cost = next;
    path.held = next_held;
    ++path.pushed;
}

// From here on the remaining frames can be taken without their full look-ahead, and a further push
// throws.
void f0_path_finish(f0_path& path) {
    path.finished = true;
}

bool f0_path_take(f0_path& path, f0_track_value& value) {
    if (path.taken >= path.pushed ||
        (!path.finished && path.pushed - 1 - path.taken < path.lookahead)) {
        return false;
    }
    // Traced afresh on each call, so the states found for later frames are provisional and may
    // differ once more frames are pushed.
    int state = cheapest(path);
    // The states of the two frames after, on the same path, when they have come.
    int next_state = unvoiced;
    int second_state = unvoiced;
    // On entry to each turn, state belongs to frame f. With taken = 10 and pushed = 13, f = 12
    // gives second_state, f = 11 gives next_state, and the loop ends with the state of frame 10.
    for (std::int64_t f = path.pushed - 1; f > path.taken; --f) {
        if (f == path.taken + 2) {
            second_state = state;
        }
        if (f == path.taken + 1) {
            next_state = state;
        }
        state = slot(path, f).back[static_cast<std::size_t>(state)];
    }
    const f0_frame_candidates& cands = slot(path, path.taken).candidates;
    value.frame = path.taken;
    value.strength = cands.max_strength;
    value.voiced = state != unvoiced;
    value.f0_hz = 0.0;
    double raw = 0.0;
    if (value.voiced) {
        raw = cands.candidates[static_cast<std::size_t>(state)].fine_f0_hz;
        value.strength = cands.candidates[static_cast<std::size_t>(state)].strength;
        const auto f0_on_path = [&path](std::int64_t frame, int s) {
            return slot(path, frame).candidates.candidates[static_cast<std::size_t>(s)].fine_f0_hz;
        };
        const auto strength_on_path = [&path](std::int64_t frame, int s) {
            return slot(path, frame).candidates.candidates[static_cast<std::size_t>(s)].strength;
        };
        // 0 where a frame is unvoiced, or beyond one that is.
        const double after = next_state != unvoiced ? f0_on_path(path.taken + 1, next_state) : 0.0;
        const double second_after = after > 0.0 && second_state != unvoiced
                                        ? f0_on_path(path.taken + 2, second_state)
                                        : 0.0;
        const double before = path.previous_f0;
        const double second_before = before > 0.0 ? path.earlier_f0 : 0.0;
        // Also rejects the 0 that marks a missing neighbour. Against a raw 100, 110 passes (0.095)
        // and 111 does not (0.104).
        const auto near = [raw](double f) { return f > 0.0 && distance(f, raw) < smooth_limit; };
        value.f0_hz = raw;
        if (near(before) && near(after)) {
            // Each of the three weighted by its strength squared: a frame whose periodicity
            // is weaker (an onset, formants on the move, noise) counts for less.
            const double w_before = path.previous_strength * path.previous_strength;
            const double s_after = strength_on_path(path.taken + 1, next_state);
            const double w_after = s_after * s_after;
            const double w_own = value.strength * value.strength;
            const double total = w_before + w_after + 2.0 * w_own;
            // With equal strengths, 104, 100 and 102 give (104 + 102 + 200) / 4 = 101.5.
            value.f0_hz = total > 0.0
                              ? (w_before * before + w_after * after + 2.0 * w_own * raw) / total
                              : ((before + after) + 2.0 * raw) / 4.0;
        } else if (near(after) && near(second_after)) {
            // The least-squares line through this frame and the two after, read at this frame:
            // 100, 104, 108 stays at 100, while 106, 104, 108 gives 105.
            value.f0_hz = (5.0 * raw + 2.0 * after - second_after) / 6.0;
        } else if (near(before) && near(second_before)) {
            // The mirror case at a run's end, fitted through the two frames before.
            value.f0_hz = (5.0 * raw + 2.0 * before - second_before) / 6.0;
        }
        // A line fit at a run's end may step past the range its values lie in.
        value.f0_hz = std::clamp(value.f0_hz, path.f0_min, path.f0_max);
    }
    path.earlier_f0 = path.previous_f0;
    // The unsmoothed value is kept, so smoothing does not build up from frame to frame; it is 0
    // after an unvoiced frame, which breaks the run.
    path.previous_f0 = raw;
    path.previous_strength = value.voiced ? value.strength : 0.0;
    ++path.taken;
    return true;
}

} // namespace quelda
