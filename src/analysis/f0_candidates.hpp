// The f0 track's candidates of one frame: periods found by a normalised cross-correlation
// (NCCF), first on a low-passed, decimated copy of the samples, then refined at the full
// rate near the best few lags.
//   x[m]     the samples around the frame centre c, less their mean rounded to an integer
//            (so that every full-rate sum below is of integers, exact in double)
//   y[m]     = sum_{i=0}^{3d-3} h_i x[c0 + m d + i], h = the coefficients of three boxcars of
//            length d in cascade (an integer low-pass with nulls at multiples of fs / d):
//            the decimated copy, d = max(1, floor(fs / max(2000, 4 f0_max)))
//   NCCF(k)  = sum_{j=0}^{n-1} u[a+j] u[a+k+j] / sqrt(E(a, n) E(a+k, n)),
//            a = c - n/2 - k/2 (the two windows sit evenly about the centre), E(s, n) the
//            sum of u^2 over s .. s+n-1 (0 when either energy is 0); u = y with n = n_d at
//            the decimated rate, u = x with n = n_full at the full rate; the window is
//            15 ms and at least a period of f0_min (n_d = n_full div d, at least 4)
//   coarse:  the local maxima of NCCF_y over k = floor(fs / (d f0_max)) - 1 .. ceil(fs /
//            (d f0_min)) + 1 that reach candidate_floor times the largest, at most
//            max_f0_candidates of them, ranked by NCCF_y(k) (1 - k / (2 k_max)) so that the
//            short lags of a high voice are kept (the first of equal ranks wins); then half
//            the lag (parabola vertex) of the shortest peak whose vertex value reaches 0.9 of
//            the largest and whose half lies in the range, where no kept peak lies within d
//            of it, refined after the others (taking the weakest candidate's place when
//            max_f0_candidates are kept and it is stronger): a high voice's period can fall
//            between the decimated lags, too weak there to rank, while its double lands on one
//   fine:    NCCF_x at the full rate, uphill from each coarse peak (its parabola vertex
//            times d, rounded) to the nearest maximum k, at most d/2 + 2 lags away (the
//            first step goes right when both sides rise equally); then, with k's first
//            window a, the products P(j) = sum_i x[a+i] x[a+j+i] and energies E(a+j, n) of
//            j = k - W .. k + W (W = 6) interpolated at k + q/8, q = -8 .. 8:
//              NCCF(k + q/8) = sum_j g_q(j) P(j) / sqrt(E(a, n) sum_j g_q(j) E(a+j, n)),
//              g_q(j) = h(q/8 - (j - k)) / sum_j h(..),  h(x) = 2 f_c sinc(2 f_c x)
//              (1 - (x/W)^2)^2 for |x| < W, f_c = min(1/2, 4000 / fs)
//            (a low-pass of the correlation: a product is a linear filter of the samples,
//            so it interpolates as they do, while the noise above the voice's band is left
//            out); lag = k + (q* + o) / 8, q* the largest of the 17 (of equals q = 0, else
//            the first), o the parabola's vertex through q* - 1, q*, q* + 1 (none at q* =
//            -8 or 8). The sines of h come from their series (+, -, x, / and floor only).
//   centre:  the same interpolation with every sum over the window weighted by
//              w_j = (1 - u^2)^2,  u = (2 j + 1 - n) / n,  j = 0 .. n - 1 (n = n_full):
//              P_w(k) = sum_j w_j x[a+j] x[a+k+j],  E_w(s) = sum_j w_j x[s+j]^2,
//            E_w(a+k) exact at k = best - W, best, best + W and the parabola through the
//            three between (a low-pass of x^2 over the window, smooth across 13 lags);
//            fine_f0 = fs / lag_w, clipped to [f0_min, f0_max], is the f0 reported: the
//            period at the frame centre, less swayed by what the window's ends hold (an
//            onset, a glide, a formant moving). The path decides on the plain lag and its
//            strength, which hold up better in babble. Only the candidate the path is
//            likeliest to take has it, the largest s_i (1 - 0.7 (lag_i - lag_short) /
//            lag_max_full) (the first of equals); the others' fine_f0 is their f0.
//   f0       = fs / lag, within [f0_min, f0_max]; strength = the largest of the coarse,
//            NCCF_x(k) and the interpolated peak values, clipped to 0 .. 1 (the low-passed copy
//            keeps more of the voice than of broadband noise; the full rate resolves a high
//            voice's peak); the half lag's coarse value counts as 0, and it is kept only where
//            its strength reaches 0.9 of the halved peak's candidate (then the period, whose
//            double correlates no better; a low voice's half period correlates far less)
//   rms      = sqrt(E_x(c - n_level/2, n_level) / n_level), the frame's level, over 20 ms
//            and at least 1.5 periods of f0_min.
// Sums in double in a fixed order: the correlations' products in four running sums (of j
// mod 4, then (s0 + s1) + (s2 + s3)), every other sum in index order. No transcendental
// function is involved, so the bits are the same on every build. (At the full rate the
// products are of integers below 2^17 and every sum before the interpolation is exact; the
// weighted sums run in ascending j.)
#pragma once

#include <array>
#include <cstdint>

namespace quelda {

inline constexpr int max_f0_candidates = 6;
inline constexpr int max_f0_span = 2600;  // full-rate samples a frame reads (32 kHz, 40 Hz)
inline constexpr int max_f0_window = 800; // n_full at 32 kHz and 40 Hz
inline constexpr double f0_range_lowest = 40.0;
inline constexpr double f0_range_highest = 1000.0;
inline constexpr int f0_interpolation_steps = 8;      // eighths of a lag
inline constexpr int f0_interpolation_half_width = 6; // lags either side
inline constexpr int f0_interpolation_taps = 2 * f0_interpolation_half_width + 1;

// The tables of a rate and a range, built once.
struct f0_tables {
    int fs = 0;
    double f0_min = 60.0;
    double f0_max = 600.0;
    // The correlations' sums four lanes at a time (AVX2) rather than two: each lane's sum in
    // its own order either way, the same bits; true where the processor runs AVX2.
    bool wide_sums = false;
    int d = 1;            // decimation factor
    int n_full = 0;       // correlation window, full rate
    int n_d = 0;          // correlation window, decimated
    int n_level = 0;      // the level's window, full rate
    int lag_min_full = 0; // full-rate lags of f0_max and f0_min, with one to spare
    int lag_max_full = 0;
    int lag_min_d = 0; // the same at the decimated rate
    int lag_max_d = 0;
    int before = 0; // the samples a frame reads: c - before .. c + after - 1
    int after = 0;
    int taps = 1;                   // 3 d - 2
    std::array<double, 3 * 64> h{}; // the low-pass
    // Weights of the lags best - W .. best + W at the offsets p / steps, p = -steps .. steps.
    std::array<std::array<double, f0_interpolation_taps>, 2 * f0_interpolation_steps + 1>
        interpolation{};
    // The same, by lag: interpolation_by_lag[m][p] = interpolation[p][m].
    std::array<std::array<double, 2 * f0_interpolation_steps + 1>, f0_interpolation_taps>
        interpolation_by_lag{};
    std::array<double, max_f0_window> fine_window{}; // w_j of the centre estimate
};

// fs 6400 to 32000 Hz; f0_range_lowest <= f0_min < f0_max <= f0_range_highest.
f0_tables make_f0_tables(int fs, double f0_min, double f0_max);

struct f0_candidate {
    double f0_hz = 0.0;
    double strength = 0.0;   // 0 .. 1
    double lag = 0.0;        // full-rate samples
    double fine_f0_hz = 0.0; // the f0 reported: the centre estimate, or f0_hz
};

struct f0_frame_candidates {
    int count = 0;
    std::array<f0_candidate, max_f0_candidates> candidates{}; // strongest first
    double max_strength = 0.0;                                // 0 when there is no candidate
    double rms = 0.0;
};

// The work arrays of a frame, owned by the caller (one per worker).
struct f0_scratch {
    std::array<double, max_f0_span> x{};
    std::array<double, max_f0_span + 1> x_energy{}; // prefix sums of x^2
    std::array<double, max_f0_span> y{};
    std::array<double, max_f0_span + 1> y_energy{};
    std::array<double, max_f0_span> coarse{}; // NCCF_y at lag entry k
    std::array<double, max_f0_span> x_squared{};
    std::array<double, max_f0_window> weighted{}; // w_j x[a+j] of the centre estimate
};

// samples points at c - before and holds before + after samples (zeros outside the signal,
// the caller's business).
void f0_frame_candidates_of(const f0_tables& tables, const std::int16_t* samples,
                            f0_scratch& scratch, f0_frame_candidates& out);

} // namespace quelda
