#include "analysis/formant_tracker.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace quelda {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::array<double, tracked_formants> range_low = {180.0, 550.0, 1300.0, 2300.0};
constexpr std::array<double, tracked_formants> range_high = {1050.0, 2700.0, 3700.0, 4800.0};
constexpr double bandwidth_weight = 0.002;
constexpr double nominal_weight = 0.3;
constexpr double transition_weight = 20.0;
constexpr std::array<double, tracked_formants> missing_cost = {3.0, 3.0, 3.0, 1.0};
constexpr double order_penalty = 0.1;
// A speaker's ceiling scales as the inverse of the vocal tract's length, which goes with f0
// only loosely: from men to women to children the formants rise about as the fourth root of
// f0. Each voiced frame's increment is raised by prior_weight for each octave its ceiling
// lies from c0 = prior_anchor_hz (f0 / prior_f0_hz)^prior_exponent: summed over the frames
// around, the prior pulls toward the ceiling the window's f0s agree on (the median of their
// c0), and the fit decides where it clearly prefers another. The fit alone drifts to higher
// ceilings on low voices and to lower ones on high voices, whose formants then split or merge.
constexpr double prior_weight = 3.0;
constexpr double prior_exponent = 0.25;
constexpr double prior_anchor_hz = 4500.0;
constexpr double prior_f0_hz = 120.0;
constexpr double max_change_cost = 3.0; // missing_cost of F1 .. F3
// A broad pole in the wide gap between two formants is what noise adds to the fit: where the
// predictor's residual says the frame is noisy, a candidate broader than the frame's mean pays
// more for its bandwidth.
constexpr double clean_residual = 0.1;
constexpr double broad_pole_gain = 5.0;
// A pole the fit puts between two formants (another voice, a shoulder of the spectrum) lies
// low in the envelope, where a resonance stands out: F2 pays level_weight for each 10 dB its
// candidate lies below the envelope's mean level, in the measure that the predictor explains
// the frame (in noise the mean is the noise's, and a formant may lie below it). Without it,
// a front vowel's F2, far above the tube's, is given to the pole below it, its F2 to F3 and
// its F3 to F4.
constexpr double level_weight = 1.0;
// Where the predictor leaves most of a frame unexplained (white noise), the noise's rising
// floor (pre-emphasised) drags F1's pole upward, the more the fewer poles the predictor has
// to spend on the noise: F1 is read from the predictor of the ceiling noisy_f1_steps below.
constexpr double noisy_residual = 0.7;
constexpr int noisy_f1_steps = 2;
// A voiced run grows by the frames next to it, up to growth_s either end, while their level
// (the LPC's R(0)) stays within 10 dB of the run's edge frame and 6 dB above the level's floor:
// the f0 track misses a voice's first and last periods and creak, whose resonances are
// there all the same.
constexpr double growth_s = 0.03;
constexpr double growth_level = 0.1;
constexpr double floor_margin = 4.0;
constexpr double floor_rise = 1.02; // a frame: the floor of the f0 track's rms, squared

double nominal(int ceiling_hz, int k) {
    return (2 * k + 1) * ceiling_hz / 10.0;
}

// What a formant's move from f to g between frames adds to the transition: quadratic in the
// relative change, and at most what a formant missing for a frame costs. So far a move in
// one frame is no formant moving but its candidate lost or gained (two formants merged, a
// weak one under noise, a burst at a run's end), and had it no bound, one such frame would
// drag the assignment of the whole run before it (a vowel's F3 taken as F2, its F4 as F3)
// rather than pay once where it happens.
double change_cost(double f, double g) {
    const double d = 2.0 * (g - f) / (g + f);
    const double cost = transition_weight * d * d;
    return cost < max_change_cost ? cost : max_change_cost;
}

// A candidate's share in the average of formant k around a frame is 1 / spread_divisor:
// a broad pole's frequency spreads more from frame to frame than a narrow one's, so F2 .. F4
// are weighted by 1 / B. F1 by 1 / sqrt(B) only: the narrowest F1 poles are often fitted to
// a harmonic of the voice rather than to the resonance (a high voice's first harmonics,
// a low voice's under the tilt noise leaves), and full 1 / B trusted them most.
double spread_divisor(int k, double bandwidth) {
    return k == 0 ? std::sqrt(bandwidth) : bandwidth;
}

formant_ring_frame& slot(formant_tracker& t, std::int64_t frame) {
    return t.ring[static_cast<std::size_t>(frame % formant_ring_size)];
}

bool in_range(double f, int k, double scale) {
    return f >= range_low[k] * scale && f <= range_high[k] * scale;
}

// F1 of candidate i of ceiling c of frame f: the candidate's own, or in a frame whose residual
// at c is above noisy_residual the F1 candidate nearest it of the ceiling noisy_f1_steps
// below (the lowest where one lies below; the lowest keeps its own), of more poles, if it
// has one (the first of two as near).
void first_formant(const formant_tracker& t, const formant_ring_frame& f, int c, int i,
                   double& frequency, double& bandwidth) {
    frequency = f.candidates.frequency[c][i];
    bandwidth = f.candidates.bandwidth[c][i];
    const int lower = c > noisy_f1_steps ? c - noisy_f1_steps : 0;
    if (lower == c || !(f.candidates.residual[c] > noisy_residual)) {
        return;
    }
    const double scale = t.ceiling_hz[lower] / 5000.0;
    double nearest = std::numeric_limits<double>::infinity();
    for (int j = 0; j < f.candidates.count[lower]; ++j) {
        const double g = f.candidates.frequency[lower][j];
        const double d = g < frequency ? frequency - g : g - frequency;
        if (in_range(g, 0, scale) && d < nearest) {
            nearest = d;
            frequency = g;
            bandwidth = f.candidates.bandwidth[lower][j];
        }
    }
}

// The states of one ceiling of a frame: strict first, any formant missing only if none.
int enumerate_states(const formant_candidates& cand, int c, int ceiling_hz,
                     std::array<std::array<std::int8_t, tracked_formants>, max_formant_states>& s) {
    const int n = cand.count[c];
    const auto& F = cand.frequency[c];
    const double scale = ceiling_hz / 5000.0;
    int count = 0;
    for (int i1 = 0; i1 < n; ++i1) {
        if (!in_range(F[i1], 0, scale)) {
            continue;
        }
        for (int i2 = i1 + 1; i2 < n; ++i2) {
            if (!in_range(F[i2], 1, scale)) {
                continue;
            }
            for (int i3 = i2 + 1; i3 < n; ++i3) {
                if (!in_range(F[i3], 2, scale)) {
                    continue;
                }
                for (int i4 = i3; i4 < n; ++i4) {
                    // i4 = i3 stands for a missing F4.
                    if (i4 > i3 && !in_range(F[i4], 3, scale)) {
                        continue;
                    }
                    if (count < max_formant_states) {
                        s[count++] = {static_cast<std::int8_t>(i1), static_cast<std::int8_t>(i2),
                                      static_cast<std::int8_t>(i3),
                                      static_cast<std::int8_t>(i4 > i3 ? i4 : -1)};
                    }
                }
            }
        }
    }
    if (count > 0) {
        return count;
    }
    // Any formant missing: indices -1 .. n-1, the given ones ascending and in range, in the
    // order of i1, i2, i3, i4 each from -1 up.
    auto after = [](int i, int last) { return i >= 0 ? i : last; };
    for (int i1 = -1; i1 < n; ++i1) {
        if (i1 >= 0 && !in_range(F[i1], 0, scale)) {
            continue;
        }
        const int l1 = after(i1, -1);
        for (int i2 = -1; i2 < n; i2 = i2 < 0 ? l1 + 1 : i2 + 1) {
            if (i2 >= 0 && !in_range(F[i2], 1, scale)) {
                continue;
            }
            const int l2 = after(i2, l1);
            for (int i3 = -1; i3 < n; i3 = i3 < 0 ? l2 + 1 : i3 + 1) {
                if (i3 >= 0 && !in_range(F[i3], 2, scale)) {
                    continue;
                }
                const int l3 = after(i3, l2);
                for (int i4 = -1; i4 < n; i4 = i4 < 0 ? l3 + 1 : i4 + 1) {
                    if (i4 >= 0 && !in_range(F[i4], 3, scale)) {
                        continue;
                    }
                    if (count < max_formant_states) {
                        s[count++] = {static_cast<std::int8_t>(i1), static_cast<std::int8_t>(i2),
                                      static_cast<std::int8_t>(i3), static_cast<std::int8_t>(i4)};
                    }
                }
            }
        }
    }
    return count;
}

// What each candidate adds to a state's local cost as formant k, at [k][i + 1]; [k][0] for
// the formant missing.
using slot_costs = std::array<std::array<double, max_formant_candidates + 1>, tracked_formants>;

void fill_slot_costs(const formant_candidates& cand, int c, int ceiling_hz, slot_costs& costs) {
    const int n = cand.count[c];
    double mean_bandwidth = 0.0;
    for (int i = 0; i < n; ++i) {
        mean_bandwidth += cand.bandwidth[c][i];
    }
    mean_bandwidth = n > 0 ? mean_bandwidth / n : 0.0;
    const double r = cand.residual[c];
    const double noise = r > clean_residual ? (r - clean_residual) / (1.0 - clean_residual) : 0.0;
    for (int k = 0; k < tracked_formants; ++k) {
        costs[k][0] = missing_cost[k];
        const double N = nominal(ceiling_hz, k);
        for (int i = 0; i < n; ++i) {
            const double f = cand.frequency[c][i];
            const double b = cand.bandwidth[c][i];
            const double deviation = f > N ? (f - N) / N : (N - f) / N;
            const double broad =
                b > mean_bandwidth ? broad_pole_gain * noise * (b / mean_bandwidth - 1.0) : 0.0;
            const double v = cand.level[c][i];
            const double low = k == 1 && v < 0.0 ? level_weight * (1.0 - noise) * -v / 10.0 : 0.0;
            costs[k][i + 1] =
                bandwidth_weight * b * (1.0 + broad) + nominal_weight * deviation + low;
        }
    }
}

double local_cost(const slot_costs& costs, const std::array<std::int8_t, tracked_formants>& s) {
    double cost = 0.0;
    for (int k = 0; k < tracked_formants; ++k) {
        cost += costs[k][s[k] + 1];
    }
    return cost;
}

// The dynamic programming step of one ceiling for the frame just pushed.
void step(formant_tracker& t, formant_ring_frame& cur, const formant_ring_frame* prev, int c) {
    const int ceiling_hz = t.ceiling_hz[c];
    const int n_states = enumerate_states(cur.candidates, c, ceiling_hz, cur.state[c]);
    cur.state_count[c] = n_states;
    // A voiced frame follows voiced frames only: the frames a run grows by never move it.
    const bool linked = prev != nullptr && prev->measured && prev->state_count[c] > 0 &&
                        (prev->voiced || !cur.voiced);
    // Transition costs per pair of candidates, index 0 for missing.
    std::array<std::array<double, max_formant_candidates + 1>, max_formant_candidates + 1>
        pair_cost;
    if (linked) {
        const int np = prev->candidates.count[c];
        const int nc = cur.candidates.count[c];
        for (int i = 0; i <= np; ++i) {
            for (int j = 0; j <= nc; ++j) {
                double cost = 0.0;
                if (i > 0 && j > 0) {
                    cost = change_cost(prev->candidates.frequency[c][i - 1],
                                       cur.candidates.frequency[c][j - 1]);
                }
                pair_cost[i][j] = cost;
            }
        }
    }
    // The previous frame's states by ascending cost (equal costs by index): a transition
    // costs 0 or more, so the search may stop at a state dearer than the best total found.
    std::array<std::uint8_t, max_formant_states> order;
    const int n_prev = linked ? prev->state_count[c] : 0;
    for (int pi = 0; pi < n_prev; ++pi) {
        int at = pi;
        for (; at > 0 && prev->cost[c][order[at - 1]] > prev->cost[c][pi]; --at) {
            order[at] = order[at - 1];
        }
        order[at] = static_cast<std::uint8_t>(pi);
    }
    slot_costs costs;
    fill_slot_costs(cur.candidates, c, ceiling_hz, costs);
    double best = std::numeric_limits<double>::infinity();
    for (int si = 0; si < n_states; ++si) {
        const auto& s = cur.state[c][si];
        double cost = local_cost(costs, s);
        std::uint8_t from = 0;
        if (linked) {
            // The least total, the lowest index among equal ones.
            double best_from = std::numeric_limits<double>::infinity();
            for (int o = 0; o < n_prev; ++o) {
                const int pi = order[o];
                if (prev->cost[c][pi] > best_from) {
                    break;
                }
                const auto& p = prev->state[c][pi];
                const double total = (((prev->cost[c][pi] + pair_cost[p[0] + 1][s[0] + 1]) +
                                       pair_cost[p[1] + 1][s[1] + 1]) +
                                      pair_cost[p[2] + 1][s[2] + 1]) +
                                     pair_cost[p[3] + 1][s[3] + 1];
                if (total < best_from || (total == best_from && pi < from)) {
                    best_from = total;
                    from = static_cast<std::uint8_t>(pi);
                }
            }
            cost += best_from;
        }
        cur.cost[c][si] = cost;
        cur.back[c][si] = from;
        if (cost < best) {
            best = cost;
        }
    }
    if (n_states == 0) {
        cur.increment[c] = 0;
        return;
    }
    // A lower ceiling has more poles, which fit noise as well as formants: its increment is
    // raised by order_penalty a kHz below 5000 Hz (a higher one's lowered).
    cur.increment[c] = std::llround((best - order_penalty * (ceiling_hz - 5000) / 1000.0) * 1e6);
    for (int si = 0; si < n_states; ++si) {
        cur.cost[c][si] -= best;
    }
}

// Frame g becomes measured: its dynamic programming step, after its predecessor's. Only a
// voiced frame, measured as it comes, adds to the ceiling's sums: a grown frame, which may
// be measured after the sums hold it, keeps its increments 0.
void measure(formant_tracker& t, std::int64_t g) {
    formant_ring_frame& cur = slot(t, g);
    const formant_ring_frame* prev = g > 0 ? &slot(t, g - 1) : nullptr;
    cur.measured = true;
    for (int c = 0; c < t.ceiling_count; ++c) {
        step(t, cur, prev, c);
    }
    if (!cur.voiced) {
        cur.increment.fill(0);
    }
}

// The transition cost between state sa of a and state sb of b.
double transition(const formant_ring_frame& a, int sa, const formant_ring_frame& b, int sb, int c) {
    double cost = 0.0;
    for (int k = 0; k < tracked_formants; ++k) {
        const int i = a.state[c][sa][k];
        const int j = b.state[c][sb][k];
        if (i >= 0 && j >= 0) {
            cost += change_cost(a.candidates.frequency[c][i], b.candidates.frequency[c][j]);
        }
    }
    return cost;
}

// The state at voiced frame g of the path over its voiced run up to frame last.
int path_state(formant_tracker& t, std::int64_t g, std::int64_t last, int c) {
    std::int64_t end = g;
    while (end + 1 <= last && slot(t, end + 1).voiced && slot(t, end + 1).state_count[c] > 0) {
        ++end;
    }
    const formant_ring_frame& e = slot(t, end);
    int state = 0;
    for (int si = 1; si < e.state_count[c]; ++si) {
        if (e.cost[c][si] < e.cost[c][state]) {
            state = si;
        }
    }
    for (; end > g; --end) {
        state = slot(t, end).back[c][state];
    }
    return state;
}

// The f0 prior of ceiling c for a voiced frame whose f0 gives f0_term = prior_exponent
// (ln f0 - ln prior_f0_hz), in millionths:
// round(1e6 prior_weight |ln c - ln A - f0_term| / ln 2).
std::int64_t ceiling_prior(const formant_tracker& t, int c, double f0_term) {
    const double octave = std::log(2.0);
    const double d = (t.log_ceiling[c] - t.log_prior_anchor) - f0_term;
    return std::llround(prior_weight * (d < 0.0 ? -d : d) / octave * 1e6);
}

// A voiced frame's increments gain the f0 prior (none where the f0 is not known).
void add_ceiling_prior(const formant_tracker& t, formant_ring_frame& f, double f0_hz) {
    if (!(f0_hz > 0.0) || t.ceiling_count < 2) {
        return;
    }
    const double f0_term = prior_exponent * (std::log(f0_hz) - t.log_prior_f0);
    for (int c = 0; c < t.ceiling_count; ++c) {
        if (f.state_count[c] > 0) {
            f.increment[c] += ceiling_prior(t, c, f0_term);
        }
    }
}

// A frame next to a voiced run belongs to it while its level stays near the run's edge.
bool at_run_level(const formant_ring_frame& f, double edge_energy) {
    const double e = f.candidates.energy;
    return e > 0.0 && e >= growth_level * edge_energy && e >= floor_margin * f.floor;
}

} // namespace

int formant_lookahead_frames(int fs, int frame_period) {
    // round(0.5 fs / frame_period), halves upward.
    const std::int64_t frames = (static_cast<std::int64_t>(fs) + frame_period) / (2 * frame_period);
    return static_cast<int>(
        frames < 1 ? 1 : (frames > max_formant_lookahead ? max_formant_lookahead : frames));
}

void start_formant_tracker(formant_tracker& tracker, const formant_analysis_tables& tables,
                           int frame_period) {
    if (frame_period < 1 || tables.ceiling_count < 1) {
        throw std::invalid_argument("formant tracker: a frame period of 1 sample or more");
    }
    tracker.fs = tables.fs;
    tracker.ceiling_count = tables.ceiling_count;
    tracker.ceiling_hz = tables.ceiling_hz;
    tracker.lookahead = formant_lookahead_frames(tables.fs, frame_period);
    for (int c = 0; c < tables.ceiling_count; ++c) {
        tracker.log_ceiling[c] = std::log(static_cast<double>(tables.ceiling_hz[c]));
    }
    tracker.log_prior_anchor = std::log(prior_anchor_hz);
    tracker.log_prior_f0 = std::log(prior_f0_hz);
    tracker.history = tracker.lookahead;
    {
        const int g = static_cast<int>(std::floor(growth_s * tables.fs / frame_period + 0.5));
        tracker.reach = g < tracker.lookahead ? g : tracker.lookahead;
    }
    tracker.last_voiced = -1;
    tracker.edge_energy = 0.0;
    tracker.floor = 0.0;
    tracker.pushed = 0;
    tracker.taken = 0;
    tracker.window_low = 0;
    tracker.window_high = 0;
    tracker.window_sum.fill(0);
    tracker.finished = false;
    tracker.past_count = 0;
}

bool push_formant_frame(formant_tracker& t, const formant_candidates& candidates, bool voiced,
                        double f0_hz) {
    if (t.finished || t.pushed - t.taken > t.lookahead) {
        return false;
    }
    const std::int64_t now = t.pushed;
    formant_ring_frame& cur = slot(t, now);
    cur.voiced = voiced;
    cur.measured = false;
    cur.candidates = candidates;
    {
        const double e = candidates.energy;
        const double risen = (t.floor > 1.0 ? t.floor : 1.0) * floor_rise;
        t.floor = now == 0 || e < risen ? e : risen;
        cur.floor = t.floor;
    }
    cur.state_count.fill(0);
    cur.increment.fill(0);
    if (voiced) {
        // A run's start grows back over the frames before it at its level, none taken yet.
        std::int64_t first = now;
        if (now > 0 && !slot(t, now - 1).voiced) {
            for (std::int64_t g = now - 1; g >= 0 && g >= t.taken && now - g <= t.reach; --g) {
                const formant_ring_frame& f = slot(t, g);
                if (f.measured || !at_run_level(f, candidates.energy)) {
                    break;
                }
                first = g;
            }
        }
        for (std::int64_t g = first; g <= now; ++g) {
            measure(t, g);
        }
        add_ceiling_prior(t, cur, f0_hz);
        t.last_voiced = now;
        t.edge_energy = candidates.energy;
    } else if (t.last_voiced >= 0 && now - t.last_voiced <= t.reach && slot(t, now - 1).measured &&
               at_run_level(cur, t.edge_energy)) {
        // A run's end grows on over the frames after it at its level.
        measure(t, now);
    }
    ++t.pushed;
    return true;
}

void finish_formant_tracker(formant_tracker& t) {
    t.finished = true;
}

bool take_formant_frame(formant_tracker& t, formant_track_value& out) {
    const std::int64_t frame = t.taken;
    if (frame >= t.pushed || (!t.finished && t.pushed - 1 < frame + t.lookahead)) {
        return false;
    }
    ++t.taken;
    out = {};
    out.frequency.fill(nan);
    out.bandwidth.fill(nan);
    // The sums of increments over frame - H .. frame + D, moved on for every frame so that
    // no frame leaves the ring before it leaves the sums.
    const std::int64_t first = frame - t.history > 0 ? frame - t.history : 0;
    const std::int64_t last =
        frame + t.lookahead < t.pushed - 1 ? frame + t.lookahead : t.pushed - 1;
    for (; t.window_high <= last; ++t.window_high) {
        const auto& inc = slot(t, t.window_high).increment;
        for (int k = 0; k < t.ceiling_count; ++k) {
            t.window_sum[k] += inc[k];
        }
    }
    for (; t.window_low < first; ++t.window_low) {
        const auto& inc = slot(t, t.window_low).increment;
        for (int k = 0; k < t.ceiling_count; ++k) {
            t.window_sum[k] -= inc[k];
        }
    }
    formant_ring_frame& f = slot(t, frame);
    out.voiced = f.voiced;
    if (!f.measured) {
        t.past_count = 0;
        return true;
    }
    out.measured = true;

    // The ceiling: the least sum.
    int c = 0;
    for (int k = 1; k < t.ceiling_count; ++k) {
        if (t.window_sum[k] < t.window_sum[c]) {
            c = k;
        }
    }
    out.ceiling_hz = t.ceiling_hz[c];

    // The end of the path: the last pushed frame of this voiced run within the look-ahead.
    std::int64_t end = frame;
    // A voiced frame's path runs over the voiced frames after it, a grown frame's over the
    // grown frames after it.
    while (end + 1 <= last && slot(t, end + 1).measured && slot(t, end + 1).state_count[c] > 0 &&
           slot(t, end + 1).voiced == f.voiced) {
        ++end;
    }
    const formant_ring_frame& e = slot(t, end);
    int state = 0;
    if (!f.voiced && end + 1 <= last && slot(t, end + 1).voiced &&
        slot(t, end + 1).state_count[c] > 0) {
        // Frames grown back from a run's start end where the run's own path begins.
        const int next = path_state(t, end + 1, last, c);
        const formant_ring_frame& n = slot(t, end + 1);
        double best = std::numeric_limits<double>::infinity();
        for (int si = 0; si < e.state_count[c]; ++si) {
            const double cost = e.cost[c][si] + transition(e, si, n, next, c);
            if (cost < best) {
                best = cost;
                state = si;
            }
        }
    } else {
        for (int si = 1; si < e.state_count[c]; ++si) {
            if (e.cost[c][si] < e.cost[c][state]) {
                state = si;
            }
        }
    }
    // The path's states at frame + 1 .. frame + nearest_span, -1 past its end.
    std::array<int, nearest_span + 1> next_state;
    next_state.fill(-1);
    for (std::int64_t g = end; g > frame; --g) {
        if (g - frame <= nearest_span) {
            next_state[static_cast<std::size_t>(g - frame)] = state;
        }
        state = slot(t, g).back[c][state];
    }
    if (f.state_count[c] == 0) {
        state = -1;
    }
    // The path's value: its candidate's averaged with those of the path in the voiced run
    // around, each weighted by 1 / B (F1 by 1 / sqrt(B), spread_divisor): two frames either
    // side for F2 .. F4; for F1, the fastest to move, one either side at half weight (the
    // 1 2 1 kernel: alone, a noisy frame's F1 is as far off as its own pole; over five
    // frames, or one either side at full weight, a transition's F1 is blurred).
    std::array<double, tracked_formants> own_f;
    std::array<double, tracked_formants> own_b;
    // A voiced frame's values come from voiced frames alone.
    const bool own_voiced = f.voiced;
    for (int k = 0; k < tracked_formants; ++k) {
        const int i = state < 0 ? -1 : f.state[c][state][k];
        own_f[k] = i >= 0 ? f.candidates.frequency[c][i] : nan;
        own_b[k] = i >= 0 ? f.candidates.bandwidth[c][i] : nan;
        if (k == 0 && i >= 0) {
            first_formant(t, f, c, i, own_f[0], own_b[0]);
        }
    }
    for (int k = 0; k < tracked_formants; ++k) {
        if (std::isnan(own_f[k])) {
            continue;
        }
        double sum = own_f[k] / spread_divisor(k, own_b[k]);
        double weight = 1.0 / spread_divisor(k, own_b[k]);
        out.bandwidth[k] = own_b[k];
        const int span = k == 0 ? f1_smoothing_span : smoothing_span;
        const double h = k == 0 ? 0.5 : 1.0; // a neighbour's share
        for (int j = 0; j < t.past_count && j < span; ++j) {
            if (!std::isnan(t.past_frequency[j][k]) && (!own_voiced || t.past_voiced[j])) {
                const double d = spread_divisor(k, t.past_bandwidth[j][k]);
                sum += h * (t.past_frequency[j][k] / d);
                weight += h * (1.0 / d);
            }
        }
        for (int j = 1; j <= span; ++j) {
            if (next_state[j] < 0) {
                continue;
            }
            const formant_ring_frame& n = slot(t, frame + j);
            const int i = n.state[c][next_state[j]][k];
            if (i >= 0 && (!own_voiced || n.voiced)) {
                double g = n.candidates.frequency[c][i];
                double b = n.candidates.bandwidth[c][i];
                if (k == 0) {
                    first_formant(t, n, c, i, g, b);
                }
                const double d = spread_divisor(k, b);
                sum += h * (g / d);
                weight += h * (1.0 / d);
            }
        }
        out.frequency[k] = sum / weight;
    }
    // A missing F1 .. F3: the path's own candidate of the nearest frame within nearest_span.
    for (int k = 0; k < 3; ++k) {
        if (!std::isnan(out.frequency[k])) {
            continue;
        }
        for (int j = 1; j <= nearest_span; ++j) {
            if (j <= t.past_count && !std::isnan(t.past_frequency[j - 1][k]) &&
                (!own_voiced || t.past_voiced[j - 1])) {
                out.frequency[k] = t.past_frequency[j - 1][k];
                out.bandwidth[k] = t.past_bandwidth[j - 1][k];
                break;
            }
            if (next_state[j] >= 0) {
                const formant_ring_frame& n = slot(t, frame + j);
                const int i = n.state[c][next_state[j]][k];
                if (i >= 0 && (!own_voiced || n.voiced)) {
                    out.frequency[k] = n.candidates.frequency[c][i];
                    out.bandwidth[k] = n.candidates.bandwidth[c][i];
                    if (k == 0) {
                        first_formant(t, n, c, i, out.frequency[0], out.bandwidth[0]);
                    }
                    break;
                }
            }
        }
    }
    for (int j = nearest_span - 1; j > 0; --j) {
        t.past_frequency[j] = t.past_frequency[j - 1];
        t.past_bandwidth[j] = t.past_bandwidth[j - 1];
        t.past_voiced[j] = t.past_voiced[j - 1];
    }
    t.past_voiced[0] = f.voiced;
    t.past_frequency[0] = own_f;
    t.past_bandwidth[0] = own_b;
    t.past_count = t.past_count < nearest_span ? t.past_count + 1 : nearest_span;
    return true;
}

std::vector<formant_track_value> track_formants_at(std::span<const std::int16_t> x, int fs,
                                                   int frame_period,
                                                   std::span<const std::int64_t> centres,
                                                   std::span<const std::uint8_t> voiced,
                                                   int ceiling_hz, std::span<const double> f0_hz) {
    if (centres.size() != voiced.size()) {
        throw std::invalid_argument("formant tracks: one voicing flag a centre");
    }
    if (!f0_hz.empty() && f0_hz.size() != voiced.size()) {
        throw std::invalid_argument("formant tracks: one f0 a centre, or none");
    }
    auto tables = std::make_unique<formant_analysis_tables>();
    if (ceiling_hz > 0) {
        const int one[] = {ceiling_hz};
        make_formant_analysis_tables(fs, one, *tables);
    } else {
        make_formant_analysis_tables(fs, default_formant_ceilings, *tables);
    }
    auto work = std::make_unique<formant_analysis_work>();
    auto tracker = std::make_unique<formant_tracker>();
    start_formant_tracker(*tracker, *tables, frame_period);
    const int W = tables->window_length;
    std::vector<std::int16_t> frame_samples(static_cast<std::size_t>(W + 1));
    std::vector<formant_track_value> values;
    values.reserve(voiced.size());
    formant_candidates candidates;
    formant_track_value value;
    const auto size = static_cast<std::int64_t>(x.size());
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        const std::int64_t start = centres[i] - (W / 2 + 1);
        for (int j = 0; j <= W; ++j) {
            const std::int64_t at = start + j;
            frame_samples[static_cast<std::size_t>(j)] =
                at >= 0 && at < size ? x[static_cast<std::size_t>(at)] : std::int16_t{0};
        }
        analyse_formant_candidates(frame_samples, *tables, *work, candidates);
        push_formant_frame(*tracker, candidates, voiced[i] != 0, f0_hz.empty() ? 0.0 : f0_hz[i]);
        while (take_formant_frame(*tracker, value)) {
            values.push_back(value);
        }
    }
    finish_formant_tracker(*tracker);
    while (take_formant_frame(*tracker, value)) {
        values.push_back(value);
    }
    return values;
}

std::vector<formant_track_value> track_formants(std::span<const std::int16_t> x, int fs, int L,
                                                int N, std::span<const std::uint8_t> voiced,
                                                int ceiling_hz, std::span<const double> f0_hz) {
    const int r = (N / L) / 2;
    std::vector<std::int64_t> centres(voiced.size());
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(i) + 1;
        // (frame + r) L - N div 2: an odd N's centre rounded up to a whole sample.
        centres[i] = (frame + r) * L - N / 2;
    }
    return track_formants_at(x, fs, L, centres, voiced, ceiling_hz, f0_hz);
}

} // namespace quelda
