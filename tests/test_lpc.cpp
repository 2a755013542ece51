/*
 * Checks the steps of linear prediction one by one on small inputs whose results can be worked out
 * by hand: windowing, normalised autocorrelation, lag windowing, and the Levinson-Durbin recursion
 * with its single step. Tests that window make a fresh lpc_tables, which apply_hamming_window
 * fills and the test then reads. Arrays of correlations, taper corrections and reflection
 * coefficients start at lag or order 1, so index k - 1 holds entry k, while predictor arrays start
 * with a[0] = 1.
 */
#include "analysis/lpc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace quelda {
namespace {

TEST(hamming_window, periodic_window_shifted_by_one_sample) {
    lpc_tables tables;
    std::array<std::int16_t, 80> ones{};
    ones.fill(1);
    std::array<float, 80> out{};
    apply_hamming_window(ones.data(), 80, tables, out.data());
    // With ones as input the output is the window itself. The values fit 0.54 - 0.46 cos(2 pi (n +
    // 1) / 80): the peak 1.0 falls at n = 39 and the minimum 0.08 at n = 79, not at n = 0.
    EXPECT_NEAR(tables.hamming_window[0], 0.0814, 1e-4);
    EXPECT_NEAR(tables.hamming_window[39], 1.0, 1e-7);
    EXPECT_NEAR(tables.hamming_window[79], 0.08, 1e-7);
    EXPECT_EQ(out[0], tables.hamming_window[0]);
    // The taper correction: 1 at no shift, falling with the lag, 0 from lag N on.
    EXPECT_GT(tables.ww[0], 0.99F);
    EXPECT_GT(tables.ww[78], 0.0F);
    EXPECT_EQ(tables.ww[79], 0.0F);
    EXPECT_EQ(tables.ww[max_window_length - 1], 0.0F);
}

TEST(hamming_window, ww_of_lag_one_for_400_samples) {
    lpc_tables tables;
    // Zeros will do as input, since the correction comes from the window's shape and not from the
    // samples.
    std::array<std::int16_t, 400> zeros{};
    std::array<float, 400> out{};
    apply_hamming_window(zeros.data(), 400, tables, out.data());
    EXPECT_NEAR(tables.ww[0], 0.99996, 1e-5);
}

TEST(normalised_autocorrelation, silent_window_gives_zero_at_every_lag) {
    std::array<float, 256> frame{};
    std::array<float, 300> rho{};
    // Filled with 5 so that a lag left unwritten shows; 300 lags of a 256-sample window also reach
    // past its end.
    rho.fill(5.0F);
    normalised_autocorrelation(frame.data(), 256, 300, rho.data());
    for (float r : rho) {
        EXPECT_EQ(r, 0.0F);
    }
}

TEST(normalised_autocorrelation, lags_at_or_past_the_window_are_zero) {
    std::array<float, 100> frame{};
    for (int i = 0; i < 100; ++i) {
        frame[i] = static_cast<float>(std::cos(i * 0.3) * 1000.0);
    }
    std::array<float, 150> rho{};
    normalised_autocorrelation(frame.data(), 100, 150, rho.data());
    EXPECT_NE(rho[98], 0.0F); // lag 99 has one term
    for (int k = 100; k <= 150; ++k) {
        EXPECT_EQ(rho[k - 1], 0.0F) << "lag " << k;
    }
}

TEST(lag_window, span_and_first_weight) {
    // The spans grow about with the square of the rate: 702 at 10000 Hz becomes 702 * 0.64 = 449
    // at 8000 Hz.
    const struct {
        int fs;
        int span;
    } cases[] = {{10000, 702}, {8000, 449}, {6400, 288}, {32000, 7191}};
    for (const auto& c : cases) {
        EXPECT_EQ(lag_window_span(c.fs, 200), c.span) << c.fs;
    }
    lpc_tables tables;
    std::array<float, 14> rho{};
    rho.fill(1.0F);
    std::array<float, 14> rho_lw{};
    apply_lag_window(10000, 200, tables, rho.data(), 14, rho_lw.data());
    EXPECT_EQ(rho_lw[0], static_cast<float>(702.0 / 703.0));
    for (int k = 1; k < 14; ++k) {
        EXPECT_LT(rho_lw[k], rho_lw[k - 1]);
    }
}

TEST(levinson_durbin, worked_order_two_case) {
    const std::array<float, 2> rho_lw = {0.5F, 0.0F};
    std::array<float, 16> a{};
    std::array<float, 14> k{};
    // By hand: k1 = 0.5 leaves an error of 0.75; k2 = (0 - 0.5 * 0.5) / 0.75 = -1/3; a1 = -0.5 -
    // 0.5 / 3 = -2/3; the error ends as 0.75 * (1 - 1/9) = 2/3.
    const float vvv = levinson_durbin(rho_lw.data(), 2, a.data(), k.data());
    EXPECT_FLOAT_EQ(k[0], 0.5F);
    EXPECT_FLOAT_EQ(k[1], -1.0F / 3.0F);
    EXPECT_FLOAT_EQ(a[0], 1.0F);
    EXPECT_FLOAT_EQ(a[1], -2.0F / 3.0F);
    EXPECT_FLOAT_EQ(a[2], 1.0F / 3.0F);
    EXPECT_FLOAT_EQ(vvv, 2.0F / 3.0F);
}

TEST(levinson_durbin, orders_one_and_zero) {
    const std::array<float, 1> rho_lw = {0.75F};
    std::array<float, 16> a{};
    std::array<float, 14> k{};
    k.fill(9.0F);
    EXPECT_FLOAT_EQ(levinson_durbin(rho_lw.data(), 1, a.data(), k.data()), 1.0F - 0.75F * 0.75F);
    EXPECT_FLOAT_EQ(a[1], -0.75F);
    k.fill(9.0F);
    EXPECT_EQ(levinson_durbin(rho_lw.data(), 0, a.data(), k.data()), 1.0F);
    EXPECT_EQ(a[0], 1.0F);
    EXPECT_EQ(k[0], 9.0F) << "order 0 leaves the reflection coefficients alone";
}

TEST(levinson_durbin, silence_gives_the_trivial_predictor) {
    const std::array<float, 10> rho_lw{};
    std::array<float, 16> a{};
    // Old values of 3 show whether the zero coefficients are really written.
    a.fill(3.0F);
    std::array<float, 14> k{};
    EXPECT_EQ(levinson_durbin(rho_lw.data(), 10, a.data(), k.data()), 1.0F);
    EXPECT_EQ(a[0], 1.0F);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(a[i], 0.0F);
        EXPECT_EQ(k[i - 1], 0.0F);
    }
}

TEST(levinson_step, even_order_updates_the_middle_coefficient_once) {
    // Order 4 from (1, a1, a2, a3): a2 changes once, from its own old value.
    std::array<float, 6> a = {1.0F, 0.5F, 0.25F, 0.125F, 0.0F, 0.0F};
    // a1 and a3 each need the other's old value, giving 0.4375 and -0.125. A second update of a2
    // would give 0.0625 instead of 0.125.
    levinson_step(4, 0.5F, a.data());
    EXPECT_FLOAT_EQ(a[4], -0.5F);
    EXPECT_FLOAT_EQ(a[1], 0.5F - 0.125F * 0.5F);
    EXPECT_FLOAT_EQ(a[3], 0.125F - 0.5F * 0.5F);
    EXPECT_FLOAT_EQ(a[2], 0.25F - 0.25F * 0.5F);
}

} // namespace
} // namespace quelda
