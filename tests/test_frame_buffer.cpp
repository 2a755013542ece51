/*
 * Checks how frames of L samples slide into a window of N, and how a frame's level becomes a
 * rounded amplitude and then decibels. The window tests write frame_buffer before each shift and
 * keep one frame_buffers object across calls, because the window carries earlier frames along. The
 * level tests feed the amplitude from frame_amplitude straight into amplitude_db.
 */
#include "analysis/frame_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quelda {
namespace {

TEST(shift_into_analysis_buffer, first_frame_lands_behind_zeros_then_frames_shift_along) {
    frame_buffers b;
    b.analysis_buffer.fill(7); // whatever was there before the first frame is cleared
    const int L = 3;
    const int N = 4 * L;
    for (int f = 0; f < 3; ++f) {
        for (int j = 0; j < L; ++j) {
            b.frame_buffer[j] = static_cast<std::int16_t>(10 * (f + 1) + j);
        }
        shift_into_analysis_buffer(b, L, N);
    }
    // Four frames fit and three were shifted in, so the oldest three places still hold zeros from
    // the clearing at the first frame; a surviving 7 would show there.
    const std::vector<std::int16_t> expected = {0, 0, 0, 10, 11, 12, 20, 21, 22, 30, 31, 32};
    EXPECT_EQ(std::vector<std::int16_t>(b.analysis_buffer.begin(), b.analysis_buffer.begin() + N),
              expected);
}

TEST(shift_into_analysis_buffer, frame_longer_than_window_keeps_its_last_samples) {
    frame_buffers b;
    const int L = 6;
    const int N = 4;
    for (int round = 0; round < 2; ++round) {
        for (int j = 0; j < L; ++j) {
            b.frame_buffer[j] = static_cast<std::int16_t>(100 * round + j);
        }
        shift_into_analysis_buffer(b, L, N);
        for (int i = 0; i < N; ++i) {
            // The first L - N = 2 samples of the frame are dropped, so round 1 leaves 102, 103,
            // 104, 105.
            EXPECT_EQ(b.analysis_buffer[i], 100 * round + 2 + i);
        }
    }
    // The last round's samples are 100 to 105, so a spilled one would show as nonzero.
    EXPECT_EQ(b.analysis_buffer[N], 0) << "nothing is written past the window";
}

struct amplitude_case {
    const char* name;
    std::vector<std::int16_t> samples;
    int amplitude;
    // Decibels of the rounded amplitude, not of the exact RMS: 2.5 becomes 3, hence 9.54.
    float db;
};

TEST(frame_amplitude, rounds_the_rms_halves_upward) {
    const std::vector<amplitude_case> cases = {
        {"zeros", std::vector<std::int16_t>(100, 0), 0, 0.0F},
        {"constant 1000", std::vector<std::int16_t>(100, 1000), 1000, 60.0F},
        {"constant -1000", std::vector<std::int16_t>(100, -1000), 1000, 60.0F},
        // RMS exactly 2.5: samples 2 and 3 in proportion 11:9 give 6.25.
        {"rms 2.5",
         [] {
             std::vector<std::int16_t> x(20, 2);
             for (int i = 11; i < 20; ++i) {
                 x[i] = 3;
             }
             return x;
         }(),
         3, 9.542425F},
        // Just below 2.5: one more 2 than the case above.
        {"rms below 2.5",
         [] {
             // (12 * 4 + 9 * 9) / 21 is about 6.143, whose root 2.478 rounds down to 2.
             std::vector<std::int16_t> x(21, 2);
             for (int i = 12; i < 21; ++i) {
                 x[i] = 3;
             }
             return x;
         }(),
         2, 6.0206F},
        {"full scale positive", std::vector<std::int16_t>(64, 32767), 32767, 90.30873F},
        {"full scale negative saturates", std::vector<std::int16_t>(64, -32768), 32767, 90.30873F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int16_t a =
            frame_amplitude(c.samples.data(), static_cast<int>(c.samples.size()));
        EXPECT_EQ(a, c.amplitude);
        EXPECT_NEAR(amplitude_db(a), c.db, 1e-4);
    }
}

TEST(amplitude_db, is_exactly_sixty_for_a_thousand) {
    EXPECT_EQ(amplitude_db(1000), 60.0F);
    // Zero has no logarithm, so it is given 0 dB, the same as amplitude 1.
    EXPECT_EQ(amplitude_db(0), 0.0F);
    EXPECT_EQ(amplitude_db(1), 0.0F);
}

} // namespace
} // namespace quelda
