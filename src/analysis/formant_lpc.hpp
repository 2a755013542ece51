// The formant candidates of one frame, from an LPC analysis made for formants, in doubles:
//   y[i] = (x[i+1] - m) - alpha (x[i] - m),  i = 0 .. W-1,  m the mean of x[0 .. W],
//       alpha = exp(-2 pi 570 / fs): a gentle pre-emphasis (0.7 at 10 kHz)
//   s[i] = w[i] y[i],  w[i] = 0.54 - 0.46 cos(2 pi i / (W - 1)),  W = round(0.025 fs)
//   R(k) = sum_i s[i] s[i+k],  k = 0 .. p_max;  R(0) raised by 1e-9 R(0) (a noise floor)
//   Levinson-Durbin on R: the predictor of every order up to p_max (a degenerate frame, R(0)
//       = 0 or a residual energy at or below zero, gives no predictor from that order on)
//   each ceiling c has the order p(c) = (5 fs div c) + 2: five formants below c, as if the
//       signal were resampled to 2c (a ceiling above fs / 2 still means fewer formants in
//       the band), and a pair of poles for the source's tilt, which the gentle
//       pre-emphasis leaves;
//   the complex roots z of z^p + a1 z^(p-1) + ... + ap (the search of the highest order
//       started at the minima of |A(e^(i pi m / 64))|, m = 1 .. 63, deepest first, radius
//       0.95; each lower order's from the factors of the order above it) give candidates
//       F = fs atan2(Im z, Re z) / 2 pi,  B = -fs ln |z|^2 / 2 pi,
//   and the envelope's level at the root's angle, V = -10 log10 |A(z / |z|)|^2 dB (over the
//   mean of the envelope's logarithm, which is 0 for a predictor's A);
//   kept when 100 <= F <= min(0.96 c, fs / 2 - 50) and B <= 900 Hz: at most 6 a ceiling, the
//   narrowest if there are more, ascending in F; and the residual e(p(c)) / R(0) of the
//   ceiling's order (0 without a predictor): near 1 where the frame is mostly white noise;
//   and the frame's level, R(0) before its floor is added.
// A pure function of the W + 1 samples around the frame's centre, allocation-free: the
// caller owns the tables and the work.
#pragma once

#include "analysis/quadratic_factors.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace quelda {

inline constexpr int max_formant_ceilings = 5;
inline constexpr int max_formant_candidates = 6;
inline constexpr int max_formant_window = 1024; // 25 ms at up to 40 kHz
// The points of the predictor's spectrum whose minima of |A| start the root search.
inline constexpr int spectrum_points = 64;
inline constexpr std::array<int, max_formant_ceilings> default_formant_ceilings = {4500, 5000, 5500,
                                                                                   6000, 6500};

// Built once for a rate and a set of ceilings.
struct formant_analysis_tables {
    int fs = 0;
    int window_length = 0; // W; a frame's input is W + 1 samples
    // The autocorrelation's lags (sixteen at a time) and the spectrum's points in lanes of
    // four (AVX2) rather than two: each sum in its order either way, the same bits; true
    // where the processor runs AVX2.
    bool wide_sums = false;
    double pre_emphasis = 0.0;
    int ceiling_count = 0;
    std::array<int, max_formant_ceilings> ceiling_hz{};
    std::array<int, max_formant_ceilings> order{};
    int max_order = 0;
    std::array<double, max_formant_window> window{};
    // cos and sin of pi m k / spectrum_points, m = 1 .. spectrum_points - 1, at
    // [k][m - 1], k = 0 .. max_factor_degree.
    std::array<std::array<double, spectrum_points - 1>, max_factor_degree + 1> cos_table{};
    std::array<std::array<double, spectrum_points - 1>, max_factor_degree + 1> sin_table{};
};

// fs 6400 to 40000; ceilings: 1 to max_formant_ceilings values from 1000 to 10000 Hz.
// Throws std::invalid_argument otherwise.
void make_formant_analysis_tables(int fs, std::span<const int> ceilings,
                                  formant_analysis_tables& tables);

struct formant_candidates {
    std::array<int, max_formant_ceilings> count{}; // 0 for a degenerate frame
    std::array<std::array<double, max_formant_candidates>, max_formant_ceilings> frequency{};
    std::array<std::array<double, max_formant_candidates>, max_formant_ceilings> bandwidth{};
    // The envelope's level at each candidate, in dB over the mean of its logarithm.
    std::array<std::array<double, max_formant_candidates>, max_formant_ceilings> level{};
    // The predictor's residual energy over R(0) at each ceiling's order, 0 .. 1.
    std::array<double, max_formant_ceilings> residual{};
    double energy = 0.0; // R(0) before the noise floor: the frame's level (0: silence, DC)
};

struct formant_analysis_work {
    std::array<double, max_formant_window> s{};
    std::array<double, max_factor_degree + 1> R{};
    std::array<double, max_factor_degree + 1> a{};
    std::array<double, max_factor_degree + 1> previous{};
    std::array<std::array<double, max_factor_degree + 1>, max_formant_ceilings> predictor{};
    std::array<bool, max_formant_ceilings> has_predictor{};
    std::array<double, max_formant_ceilings> residual{};
    std::array<complex_pair, max_factor_degree / 2> pairs{};
    std::array<double, max_factor_degree / 2> f{};
    std::array<double, max_factor_degree / 2> b{};
    std::array<double, max_factor_degree / 2> level{};
    quadratic_factor_work roots{};
    std::array<quadratic_factor, max_factor_degree / 2> starts{};
    std::array<double, spectrum_points - 1> spectrum{}; // |A|^2
    std::array<double, spectrum_points - 1> spectrum_re{};
    std::array<double, spectrum_points - 1> spectrum_im{};
    std::array<double, max_factor_degree / 2> depth{};
};

// x: the W + 1 samples x[0 .. W], the frame's centre at x[W / 2 + 1].
void analyse_formant_candidates(std::span<const std::int16_t> x,
                                const formant_analysis_tables& tables, formant_analysis_work& work,
                                formant_candidates& out);

// The frames of a group at once, max_formant_group at a time.
inline constexpr int max_formant_group = 16;

struct formant_lpc_group_work {
    formant_analysis_work shared; // for one frame at a time
    struct frame {
        std::array<std::array<double, max_factor_degree + 1>, max_formant_ceilings> predictor{};
        std::array<bool, max_formant_ceilings> has_predictor{};
        std::array<double, max_formant_ceilings> residual{};
        quadratic_factor_work roots{};
        std::array<quadratic_factor, max_factor_degree / 2> starts{};
        std::array<complex_pair, max_factor_degree / 2> pairs{};
        std::array<double, max_factor_degree / 2> f{};
        std::array<double, max_factor_degree / 2> b{};
        std::array<double, max_factor_degree / 2> level{};
        int roots_of = -1;
        int pair_count = 0;
        int start_count = -1;
    };
    std::array<frame, max_formant_group> frames{};
};

// analyse_formant_candidates of count frames, x[i] their W + 1 samples each, into *out[i]:
// the same bits, the root searches of the frames side by side (complex_roots_side_by_side).
void analyse_formant_group(int count, const std::int16_t* const* x,
                           const formant_analysis_tables& tables, formant_lpc_group_work& work,
                           formant_candidates* const* out);

} // namespace quelda
