/*
 * Checks lags from pitch limits: 10000 / 400 = 25, 10000 / 80 = 125.
 */
#include "analysis/analyse_frame.hpp"

#include <gtest/gtest.h>

TEST(lag_range, matches_the_conditions) {
    const auto range = quelda::pitch_lag_range(10000, 80, 400);
    EXPECT_EQ(range.lag_min, 25);
    EXPECT_EQ(range.lag_max, 125);
}
