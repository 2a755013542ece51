// Pitch estimation from correlations, without forming the residual signal:
//   phi(j) = sum_i a_i a_{i+j}, the predictor's autocorrelation; phi(-j) = phi(j), 0 past p
//   s(j) = .25 phi(j-2) + .75 phi(j-1) + phi(j) + .75 phi(j+1) + .25 phi(j+2),  j = 0 .. p+2
//   R(tau) = sum_{i=-D}^{D} s(|i|) rho(tau + i) / ww(tau),  D = p + 2,
//       tau = lag_min .. lag_max, with rho(0) = 1 and rho(-m) = rho(m)
//   peak lag = the largest tau of the largest R (0 when every R is negative)
//   C_MAX = R(peak) / vvv
//   voiced when k1 / 2 + C_MAX >= the voicing threshold.
#pragma once

#include "analysis/vector_sums.hpp"
#include "quelda/analysis_condition.hpp"

#include <array>

namespace quelda {

// What pitch_search throws for a frame whose prediction error vvv is not above zero.
inline constexpr const char* nonpositive_vvv_message = "** Error!  vvv <= 0.0 **";

struct pitch_work {
    std::array<float, max_lpc_order + 7> predictor_autocorrelation{}; // phi(j) at entry j + 2
    std::array<float, max_lpc_order + 3> weighted_predictor_autocorrelation{}; // s(0 .. p+2)
    std::array<float, max_correlation_lags> residual_correlation{}; // lag tau at entry tau - 1
};

struct pitch_peak {
    int lag = 0; // 0 when no lag was taken
    float C_MAX = 0.0F;
};

// rho holds lags 1 .. lag_max + p + 2; ww holds lag k at entry k - 1.
pitch_peak pitch_search(int p, int lag_min, int lag_max, const float* predictor, const float* rho,
                        const float* ww, float vvv, pitch_work& work,
                        vector_path path = vector_path::sse2);

// The lag of a voiced frame, or 0 for an unvoiced one.
int voicing_decision(float k1, float C_MAX, int peak_lag, double voicing_threshold);

} // namespace quelda
