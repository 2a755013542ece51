// The web page's spectrogram: a tone shows in its own row, the columns do not depend on how
// the samples come, and there is a column for every hop begun.
#include "output/sonogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quelda {
namespace {

const spectrogram_shape shape{100, 400, 512, 128};

std::vector<std::int16_t> tone(int count, double hz, int fs) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::lround(10000 * std::sin(2 * std::numbers::pi * hz * i / fs)));
    }
    return x;
}

std::vector<std::uint8_t> columns_of(const std::vector<std::int16_t>& x, std::size_t piece) {
    spectrogram s(shape, 10000);
    std::vector<std::uint8_t> columns;
    for (std::size_t at = 0; at < x.size(); at += piece) {
        const std::size_t n = std::min(piece, x.size() - at);
        s.add({x.data() + at, n}, columns);
    }
    s.finish(static_cast<std::int64_t>(x.size()), columns);
    return columns;
}

TEST(spectrogram, a_tone_is_brightest_in_its_row) {
    const int fs = 10000;
    for (const double hz : {250.0, 1000.0, 3300.0}) {
        SCOPED_TRACE(hz);
        const std::vector<std::uint8_t> columns = columns_of(tone(5000, hz, fs), 5000);
        ASSERT_EQ(columns.size(), 50U * shape.rows);
        // A column in the middle, whole inside the data.
        const auto column = columns.begin() + 25 * shape.rows;
        const auto row = std::max_element(column, column + shape.rows) - column;
        EXPECT_EQ(row, static_cast<long>(hz / (fs / 2.0) * shape.rows));
        EXPECT_GE(column[row], 250); // a full-scale sine of the peak is the top of the range
    }
}

TEST(spectrogram, columns_do_not_depend_on_how_the_samples_come) {
    const std::vector<std::int16_t> x = tone(4321, 440.0, 10000);
    const std::vector<std::uint8_t> whole = columns_of(x, x.size());
    for (const std::size_t piece : {1U, 7U, 100U, 333U}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(columns_of(x, piece), whole);
    }
    EXPECT_EQ(whole.size(), 44U * shape.rows); // a column for each hop begun
}

TEST(spectrogram, no_samples_give_no_columns_and_silence_the_bottom) {
    EXPECT_TRUE(columns_of({}, 1).empty());
    const std::vector<std::uint8_t> quiet = columns_of(std::vector<std::int16_t>(300), 300);
    ASSERT_EQ(quiet.size(), 3U * shape.rows);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](std::uint8_t v) { return v == 0; }));
}

} // namespace
} // namespace quelda
