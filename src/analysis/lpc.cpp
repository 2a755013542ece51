/*
 * Takes a frame of samples to a predictor: window, normalised autocorrelation, lag window, then
 * the Levinson-Durbin recursion, each step reading the array the one before it wrote. The window
 * and lag tables are built on first use and kept in the caller's lpc_tables. Once built they are
 * not checked against N, fs, bandwidth or p, so a change of any of these needs a fresh struct.
 * Products are formed in double and stored as floats, and that rounding is part of the results.
 */
#include "analysis/lpc.hpp"

#include "analysis/vector_sums.hpp"
#include "quelda/error.hpp"

#include <cmath>

namespace quelda {

namespace {

void build_window(int N, lpc_tables& tables) {
    const float step = static_cast<float>(full_turn / N);
    for (int i = 0; i < N; ++i) {
        // Half a turn is subtracted, which flips the cosine's sign and allows + 0.46 below. For N
        // = 400 the peak of 1 falls at i = 199 and the last sample gets 0.08.
        const double phase = (i + 1) * static_cast<double>(step) - half_turn;
        tables.hamming_window[i] = static_cast<float>(std::cos(phase) * 0.46 + 0.54);
    }
    std::array<float, max_window_length> Rw{};
    autocorrelation(tables.hamming_window.data(), Rw.data(), N);
    if (!(Rw[0] > 0.0F)) {
        throw fatal_error(fatal_error::cause::analysis, "** Error!  ww0 <= 0.0 **");
    }
    for (int k = 1; k < N; ++k) {
        tables.ww[k - 1] =
            static_cast<float>(std::sqrt(static_cast<double>(Rw[k]) / static_cast<double>(Rw[0])));
    }
    // From lag N on the window has no overlap with itself.
    for (int k = N; k <= max_window_length; ++k) {
        // pitch_search throws on a lag whose entry is 0, so the lags it searches must stay below
        // N.
        tables.ww[k - 1] = 0.0F;
    }
    tables.window_built = true;
}

} // namespace

void apply_hamming_window(const std::int16_t* buffer, int N, lpc_tables& tables,
                          float* windowed_frame) {
    if (!tables.window_built) {
        build_window(N, tables);
    }
    for (int i = 0; i < N; ++i) {
        windowed_frame[i] = static_cast<float>(static_cast<double>(tables.hamming_window[i]) *
                                               static_cast<double>(buffer[i]));
    }
}

void normalised_autocorrelation(const float* windowed_frame, int N, int count, float* rho,
                                vector_path path) {
    // Lag 0 is the energy E; all lags in one pass over the window.
    std::array<float, max_correlation_lags + 1> sums{};
    lag_products(windowed_frame, N, 0, count + 1, sums.data(), path);
    const float E = sums[0];
    // Written as a negation so that a NaN energy counts as silent too. The zero correlations then
    // lead levinson_durbin to a predictor of 1, 0, 0 and so on, with residual 1.
    const bool silent = !(static_cast<double>(E) >= 1e-30);
    for (int k = 1; k <= count; ++k) {
        rho[k - 1] =
            silent ? 0.0F
                   : static_cast<float>(static_cast<double>(sums[k]) / static_cast<double>(E));
    }
}

int lag_window_span(int fs, int bandwidth) {
    const int h = bandwidth / 2;
    const float x = static_cast<float>(h * half_turn / fs);
    // Solves for L with log10 2 = 0.30103; adding 0.5 before the cut to an integer rounds it. For
    // fs = 8000 and bandwidth 60, x = 0.01178 and L = 4994. The bandwidth must be at least 2,
    // since a halved value of 0 makes the divisor 0.
    const double span = -0.30103 / (std::log10(std::cos(static_cast<double>(x))) * 2.0) + 0.5;
    return static_cast<std::int16_t>(span);
}

void apply_lag_window(int fs, int bandwidth, lpc_tables& tables, const float* rho, int p,
                      float* rho_lw) {
    if (!tables.lag_window_built) {
        const double L = static_cast<float>(lag_window_span(fs, bandwidth));
        float w = 1.0F;
        for (int k = 1; k <= p; ++k) {
            // Each weight follows from the one before, starting at w(0) = 1, so no factorials are
            // formed. With L = 4994, w(1) = 4994 / 4995 = 0.9998 and w(2) = w(1) 4993 / 4996 =
            // 0.9992.
            w = static_cast<float>(((L - k) + 1) * static_cast<double>(w) / (k + L));
            tables.lag_window[k - 1] = w;
        }
        tables.lag_window_built = true;
    }
    for (int k = 1; k <= p; ++k) {
        rho_lw[k - 1] = static_cast<float>(static_cast<double>(rho[k - 1]) *
                                           static_cast<double>(tables.lag_window[k - 1]));
    }
}

// Raises the predictor from order m - 1 to m in place, working inwards from both ends. Both
// members of a pair need the other's old value, hence the saved a[j].
void levinson_step(int m, float k, float* a) {
    a[m] = -k;
    if (m == 1) {
        return;
    }
    for (int j = 1; j <= m / 2; ++j) {
        const float old_aj = a[j];
        a[j] = static_cast<float>(static_cast<double>(a[j]) -
                                  static_cast<double>(a[m - j]) * static_cast<double>(k));
        // For even m the middle coefficient is its own partner and must be updated once. With m =
        // 2, k = 0.2 and a1 = -0.5 it becomes -0.4.
        if (j < m - j) {
            a[m - j] = static_cast<float>(static_cast<double>(a[m - j]) -
                                          static_cast<double>(k) * static_cast<double>(old_aj));
        }
    }
}

float levinson_durbin(const float* rho_lw, int p, float* predictor, float* reflection) {
    predictor[0] = 1.0F;
    for (int i = 1; i <= p; ++i) {
        predictor[i] = 0.0F;
    }
    float E = 1.0F;
    for (int m = 1; m <= p; ++m) {
        // a0 rho_lw(m) + a1 rho_lw(m-1) + ... + a_{m-1} rho_lw(1)
        const float t = reversed_dot_product(predictor, rho_lw, m);
        const float km = static_cast<float>(static_cast<double>(t) / static_cast<double>(E));
        reflection[m - 1] = km;
        levinson_step(m, km, predictor);
        // As t = km E, this multiplies E by 1 - km^2, so E stays positive while |km| < 1, as the
        // next order's division needs. A first lag of 0.9 gives k1 = 0.9, a1 = -0.9 and E = 0.19.
        E = static_cast<float>(static_cast<double>(E) -
                               static_cast<double>(km) * static_cast<double>(t));
    }
    return E;
}

} // namespace quelda
