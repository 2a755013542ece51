#include "analysis/pitch.hpp"

#include "analysis/vector_sums.hpp"
#include "quelda/error.hpp"

namespace quelda {

namespace {

constexpr std::array<float, 5> residual_weights = {0.25F, 0.75F, 1.0F, 0.75F, 0.25F};
constexpr int max_offset = max_lpc_order + 2;

void weigh_predictor_autocorrelation(int p, const float* predictor, pitch_work& work) {
    float* phi = work.predictor_autocorrelation.data();
    autocorrelation(predictor, phi + 2, p + 1);
    // Zero past p first, so that for p below 2 the mirrored entries come out 0.
    for (int e = p + 3; e <= p + 6; ++e) {
        phi[e] = 0.0F;
    }
    phi[1] = phi[3];
    phi[0] = phi[4];
    float* s = work.weighted_predictor_autocorrelation.data();
    for (int j = 0; j <= p + 2; ++j) {
        const float A = dot_product(residual_weights.data() + 2, phi + j + 2, 3);
        const float B = reversed_dot_product(residual_weights.data() + 3, phi + j, 2);
        s[j] = static_cast<float>(static_cast<double>(A) + static_cast<double>(B));
    }
}

// R(tau) for tau = lag_min .. lag_max. Lags below 1 are read through the symmetry of the
// autocorrelation: rho(0) = 1 and rho(-m) = rho(m).
void correlate_residual(int D, int lag_min, int lag_max, const float* s, const float* rho, float* R,
                        vector_path path) {
    // rho_ext[max_offset + lag] = rho(lag) for lag = lag_min - D .. lag_max + D.
    std::array<float, max_offset + max_correlation_lags + max_offset + 1> rho_ext{};
    const int first = lag_min - D;
    for (int lag = first; lag <= lag_max + D; ++lag) {
        const int m = lag < 0 ? -lag : lag;
        rho_ext[max_offset + lag] = m == 0 ? 1.0F : rho[m - 1];
    }
    // Every lag's two sums side by side: A(tau) = dot_product(s, rho(tau ..), D + 1) and
    // B(tau) = reversed_dot_product(s + 1, rho(tau - D ..), D), whose terms are
    // s(1 + i) rho(tau - 1 - i).
    const int count = lag_max - lag_min + 1;
    std::array<float, max_correlation_lags> A{};
    std::array<float, max_correlation_lags> B{};
    const float* at_lag_min = rho_ext.data() + max_offset + lag_min;
    sliding_products(s, D + 1, at_lag_min, 1, count, A.data(), path);
    sliding_products(s + 1, D, at_lag_min - 1, -1, count, B.data(), path);
    for (int tau = lag_min; tau <= lag_max; ++tau) {
        const int t = tau - lag_min;
        R[tau - 1] = static_cast<float>(static_cast<double>(A[t]) + static_cast<double>(B[t]));
    }
}

} // namespace

pitch_peak pitch_search(int p, int lag_min, int lag_max, const float* predictor, const float* rho,
                        const float* ww, float vvv, pitch_work& work, vector_path path) {
    weigh_predictor_autocorrelation(p, predictor, work);
    float* R = work.residual_correlation.data();
    correlate_residual(p + 2, lag_min, lag_max, work.weighted_predictor_autocorrelation.data(), rho,
                       R, path);
    for (int tau = lag_min; tau <= lag_max; ++tau) {
        if (!(ww[tau - 1] > 0.0F)) {
            throw fatal_error(fatal_error::cause::analysis, "** Error!  ww[i] <= 0.0 **");
        }
        R[tau - 1] = static_cast<float>(static_cast<double>(R[tau - 1]) / ww[tau - 1]);
    }
    pitch_peak peak;
    float best = 0.0F;
    for (int tau = lag_min; tau <= lag_max; ++tau) {
        // The last of equal maxima wins; a value that does not compare is skipped.
        if (R[tau - 1] >= best) {
            best = R[tau - 1];
            peak.lag = tau;
        }
    }
    if (!(vvv > 0.0F)) {
        throw fatal_error(fatal_error::cause::prediction_error, nonpositive_vvv_message);
    }
    peak.C_MAX = static_cast<float>(static_cast<double>(best) / static_cast<double>(vvv));
    return peak;
}

int voicing_decision(float k1, float C_MAX, int peak_lag, double voicing_threshold) {
    const double v =
        static_cast<double>(k1) / static_cast<double>(2.0F) + static_cast<double>(C_MAX);
    return v >= voicing_threshold ? peak_lag : 0;
}

} // namespace quelda
