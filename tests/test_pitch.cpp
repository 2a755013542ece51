/*
 * Checks the pitch search on correlations small enough to work out by hand, then the steps around
 * it: the voicing decision, the lag range and the analysis of whole windows. The fixture holds the
 * search's inputs, and its tests change one or two of them before calling search, which leaves
 * intermediate arrays in work for inspection. Faults are expected as fatal_error with an exact
 * message. The last tests go through analyse_frame, where the same taper fault must surface from
 * real conditions.
 */
#include "analysis/analyse_frame.hpp"
#include "analysis/pitch.hpp"
#include "quelda/error.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quelda {
namespace {

// Order 0 (predictor 1) with a flat taper correction: R(tau) is rho smoothed over five lags.
struct order_zero_search : ::testing::Test {
    // The remaining coefficients are zero, so the predictor's autocorrelation is 1 at lag 0 and
    // nothing elsewhere.
    std::array<float, 16> predictor{1.0F};
    std::array<float, max_correlation_lags> rho{};
    std::array<float, max_window_length> ww{};
    pitch_work work;

    // The correction must be above zero at the lags searched, or the search throws; ww starts as
    // zeros and is therefore filled here.
    order_zero_search() { ww.fill(1.0F); }
    pitch_peak search(int lag_min, int lag_max, float vvv = 1.0F) {
        return pitch_search(0, lag_min, lag_max, predictor.data(), rho.data(), ww.data(), vvv,
                            work);
    }
    // rho is stored from lag 1, so lag 40 is rho[39]. Lag 0 has no element: the search takes it as
    // 1.
    void set_rho(int lag, float value) { rho[lag - 1] = value; }
};

TEST_F(order_zero_search, weights_of_order_zero) {
    search(25, 125);
    const auto& s = work.weighted_predictor_autocorrelation;
    EXPECT_EQ(s[0], 1.0F);
    EXPECT_EQ(s[1], 0.75F);
    EXPECT_EQ(s[2], 0.25F);
}

// Smoothing leaves R(40) = R(80) = 0.5, with 0.375 one lag to either side. The later lag wins, so
// an equal value must replace the maximum held.
TEST_F(order_zero_search, last_of_equal_maxima_wins) {
    set_rho(40, 0.5F);
    set_rho(80, 0.5F);
    const pitch_peak peak = search(25, 125);
    EXPECT_EQ(peak.lag, 80);
    EXPECT_FLOAT_EQ(peak.C_MAX, 0.5F);
}

// The maximum starts at 0 and equal values replace it, so a flat zero moves the choice along to
// lag 125.
TEST_F(order_zero_search, zero_correlation_takes_the_largest_lag) {
    const pitch_peak peak = search(25, 125);
    EXPECT_EQ(peak.lag, 125);
    EXPECT_EQ(peak.C_MAX, 0.0F);
}

// R is -0.1 * (1 + 2 * 0.75 + 2 * 0.25) = -0.3 at each lag, below the starting maximum of 0, so
// the lag stays 0.
TEST_F(order_zero_search, all_negative_correlation_takes_no_lag) {
    rho.fill(-0.1F);
    const pitch_peak peak = search(25, 125);
    EXPECT_EQ(peak.lag, 0);
    EXPECT_EQ(peak.C_MAX, 0.0F);
}

// 0.3 / 0.5 = 0.6: vvv scales the peak and leaves its lag alone.
TEST_F(order_zero_search, c_max_is_the_peak_over_vvv) {
    set_rho(50, 0.3F);
    const pitch_peak peak = search(25, 125, 0.5F);
    EXPECT_EQ(peak.lag, 50);
    EXPECT_FLOAT_EQ(peak.C_MAX, 0.6F);
}

TEST_F(order_zero_search, lags_below_one_mirror_the_correlation) {
    // lag_min 1 reads rho(0) = 1 and rho(-1) = rho(1).
    set_rho(1, 0.5F);
    search(1, 3);
    // R(1) = rho(1) + .75 (rho(0) + rho(2)) + .25 (rho(-1) + rho(3))
    EXPECT_FLOAT_EQ(work.residual_correlation[0], 0.5F + 0.75F * 1.0F + 0.25F * 0.5F);
}

TEST_F(order_zero_search, faults_end_the_run_with_their_messages) {
    const struct {
        const char* name;
        float ww_at_100;
        float vvv;
        const char* message;
    } cases[] = {
        {"no taper correction", 0.0F, 1.0F, "** Error!  ww[i] <= 0.0 **"},
        {"no residual energy", 1.0F, 0.0F, "** Error!  vvv <= 0.0 **"},
        {"both: the taper is tested first", 0.0F, -1.0F, "** Error!  ww[i] <= 0.0 **"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ww lives on from case to case, so each one sets this element again. Index 99 is lag 100,
        // inside the searched 25 to 125.
        ww[99] = c.ww_at_100;
        try {
            search(25, 125, c.vvv);
            FAIL() << "no error";
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status(), 1);
        }
    }
}

TEST(pitch_search, mirrors_of_order_one_are_zero) {
    std::array<float, 16> predictor = {1.0F, -0.5F};
    std::array<float, max_correlation_lags> rho{};
    std::array<float, max_window_length> ww{};
    ww.fill(1.0F);
    pitch_work work;
    // The 9s stand for a previous frame's leftovers; the zeros expected at both ends show that the
    // search clears them.
    work.predictor_autocorrelation.fill(9.0F);
    pitch_search(1, 25, 125, predictor.data(), rho.data(), ww.data(), 1.0F, work);
    const auto& phi = work.predictor_autocorrelation;
    EXPECT_EQ(phi[0], 0.0F);  // phi(-2)
    EXPECT_EQ(phi[1], -0.5F); // phi(-1)
    EXPECT_EQ(phi[2], 1.25F); // phi(0)
    EXPECT_EQ(phi[3], -0.5F); // phi(1)
    EXPECT_EQ(phi[4], 0.0F);
    // s(0) = phi(0) + 1.5 phi(1) + 0.5 phi(2)
    EXPECT_FLOAT_EQ(work.weighted_predictor_autocorrelation[0], 1.25F - 0.75F);
}

// The rows fit C_MAX + k1 / 2 against the threshold: 0.3 + 0.495 = 0.795 misses 0.8, while 0
// against 0 is voiced, so equality counts. The lag, here 77, is returned when voiced and 0
// otherwise.
TEST(voicing_decision, threshold_cases) {
    const struct {
        float k1;
        float C_MAX;
        double threshold;
        bool voiced;
    } cases[] = {
        {0.8F, 0.4F, 0.8, true},   // just above 0.8 in double
        {0.99F, 0.3F, 0.8, false}, // 0.795
        {0.0F, 0.8F, 0.8, true},   // the float 0.8 lies above the double 0.8
        {0.0F, 0.0F, 0.0, true},   {0.5F, 0.5F, 1.5, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voicing_decision(c.k1, c.C_MAX, 77, c.threshold), c.voiced ? 77 : 0)
            << c.k1 << " " << c.C_MAX << " " << c.threshold;
    }
}

TEST(pitch_lag_range, rounds_halves_upward) {
    // The lags are fs / max_pitch and fs / min_pitch. 6400 / 500 = 12.8 must give 13, which
    // truncation would miss.
    const struct {
        int fs, min_pitch, max_pitch, lag_min, lag_max;
    } cases[] = {{10000, 80, 400, 25, 125}, {8000, 80, 500, 16, 100}, {6400, 80, 500, 13, 80}};
    for (const auto& c : cases) {
        const lag_range r = pitch_lag_range(c.fs, c.min_pitch, c.max_pitch);
        EXPECT_EQ(r.lag_min, c.lag_min);
        EXPECT_EQ(r.lag_max, c.lag_max);
    }
}

TEST(analyse_frame, silent_window_is_unvoiced_with_the_largest_lag) {
    const analysis_condition c = testing::sample_conditions();
    analysis_state state;
    frame_result r;
    std::array<std::int16_t, 256> zeros{};
    EXPECT_EQ(analyse_frame(zeros.data(), c, state, r), 80);
    EXPECT_EQ(r.C_MAX, 0.0F);
    EXPECT_EQ(r.k1, 0.0F);
    // With no energy in the window vvv is still 1, clear of the zero at which the search throws.
    EXPECT_EQ(state.vvv, 1.0F);
}

// An 80-sample window has no pair of samples 80 or more apart, yet the lags run to 125, so the
// taper correction runs out before the search ends.
TEST(analyse_frame, window_shorter_than_the_largest_lag_stops) {
    analysis_condition c;
    c.sampling_frequency = 10000;
    c.min_pitch = 80; // lag_max 125
    c.max_pitch = 400;
    c.frame_length = 80;
    c.window_length = 80;
    analysis_state state;
    frame_result r;
    std::array<std::int16_t, 80> x{};
    // One sample that is not zero keeps this window apart from the silent one above.
    x[3] = 1000;
    try {
        analyse_frame(x.data(), c, state, r);
        FAIL() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "** Error!  ww[i] <= 0.0 **");
    }
}

} // namespace
} // namespace quelda
