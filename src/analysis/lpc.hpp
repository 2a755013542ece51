// LPC analysis of one window of N samples, in 32-bit floats:
//   hamming_window[i] = 0.54 - 0.46 cos(2 pi (i + 1) / N),   i = 0 .. N-1
//   ww(k) = sqrt(Rw(k) / Rw(0)), Rw the autocorrelation of the window, k = 1 .. N-1;
//       ww is 0 from lag N on
//   windowed_frame[i] = hamming_window[i] x[i]
//   rho(k) = sum_i s[i] s[i+k] / E,   E = sum_i s[i]^2  (rho = 0 when E < 1e-30)
//   w(k) = L!^2 / ((L-k)! (L+k)!), L the rounded solution of cos(x)^(2L) = 1/2,
//       x = (bandwidth / 2) pi / fs: the binomial lag window
//   rho_lw(k) = rho(k) w(k),   k = 1 .. p
//   Levinson-Durbin on rho_lw: predictor a0 = 1, a1 .. ap of A(z) = sum a_i z^-i,
//       reflection k1 .. kp with a_m = -k_m after order m, and vvv, the normalised residual
//       energy.
// Arrays of lags hold lag k at entry k - 1.
#pragma once

#include "analysis/vector_sums.hpp"
#include "quelda/analysis_condition.hpp"

#include <array>
#include <cstdint>

namespace quelda {

inline constexpr double full_turn = 6.283185308;
inline constexpr double half_turn = 3.141592654;

// Built on the first analysed frame and kept: they depend only on N, fs and p.
struct lpc_tables {
    std::array<float, max_window_length> hamming_window{};
    std::array<float, max_window_length> ww{};
    bool window_built = false;
    std::array<float, max_lpc_order> lag_window{};
    bool lag_window_built = false;
};

// Rewritten for every analysed frame.
struct lpc_work {
    std::array<float, max_window_length> windowed_frame{};
    std::array<float, max_correlation_lags> rho{};
    std::array<float, max_lpc_order> rho_lw{};
    std::array<float, max_lpc_order + 2> predictor{};
    std::array<float, max_lpc_order> reflection{};
};

void apply_hamming_window(const std::int16_t* buffer, int N, lpc_tables& tables,
                          float* windowed_frame);
void normalised_autocorrelation(const float* windowed_frame, int N, int count, float* rho,
                                vector_path path = vector_path::sse2);
// The span of the binomial lag window, as the integer it was rounded to.
int lag_window_span(int fs, int bandwidth);
void apply_lag_window(int fs, int bandwidth, lpc_tables& tables, const float* rho, int p,
                      float* rho_lw);
float levinson_durbin(const float* rho_lw, int p, float* predictor, float* reflection);
void levinson_step(int m, float k, float* a);

} // namespace quelda
