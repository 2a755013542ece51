// The synthesiser that makes the bundled sample and the accuracy fixtures.

#include "run_fixture.hpp"
#include "synthesiser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace quelda::synth;

synthesis_parameters steady_vowel(double snr_db, double peak, std::uint64_t seed) {
    synthesis_parameters p;
    // Half a second of one vowel whose pitch goes from 110 to 130. The result of find_vowel is
    // dereferenced unchecked, so the name must be one that it knows.
    p.f0_contour = {{0.0, 110.0}, {0.5, 130.0}};
    p.segments = {vowel_segment(*find_vowel("a"), 0.5)};
    p.snr_db = snr_db;
    p.peak_level = peak;
    p.seed = seed;
    return p;
}

TEST(synthesiser, the_sample_preset_makes_the_bundled_sample_byte_for_byte) {
    const std::vector<std::int16_t> x = synthesise(sample_preset());
    const std::string bytes =
        quelda::testing::read_file(std::string(QUELDA_SOURCE_DIR) + "/samples/vowels.raw");
    // The lengths must agree before the loop indexes the bytes.
    ASSERT_EQ(bytes.size(), 2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The sample is made unsigned so that the shift yields its high byte for negative values
        // too: -2 is 0xFFFE, stored as 0xFE and then 0xFF.
        const auto u = static_cast<std::uint16_t>(x[i]);
        ASSERT_EQ(static_cast<unsigned char>(bytes[2 * i]), u & 0xFF) << "sample " << i;
        ASSERT_EQ(static_cast<unsigned char>(bytes[2 * i + 1]), u >> 8) << "sample " << i;
    }
}

TEST(synthesiser, a_seed_fixes_the_output_and_another_seed_changes_only_the_noise) {
    const auto a = synthesise(steady_vowel(35.0, 16000.0, 7));
    const auto b = synthesise(steady_vowel(35.0, 16000.0, 7));
    const auto c = synthesise(steady_vowel(35.0, 16000.0, 8));
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), c.size());
    EXPECT_NE(a, c);
}

TEST(synthesiser, the_length_is_the_sum_of_the_rounded_segment_lengths) {
    synthesis_parameters p = steady_vowel(35.0, 16000.0, 1);
    p.fs = 11025;
    // Segment 0 is copied here before its duration changes, and again below after the change, so
    // each copy gets its own duration. The second segment adds no samples, and the third counts in
    // full although it has no formants and level 0.
    p.segments.push_back(p.segments[0]);
    p.segments[0].duration = 0.1;     // 1102.5 samples round up to 1103
    p.segments[1].duration = 0.00001; // 0.11 samples round to none
    p.segments.push_back(p.segments[0]);
    p.segments[2].duration = 0.25; // 2756.25 to 2756
    p.segments[2].formant_count = 0;
    p.segments[2].level = 0.0;
    EXPECT_EQ(sample_count(p), 1103 + 2756);
    EXPECT_EQ(synthesise(p).size(), 1103U + 2756U);
    EXPECT_EQ(synthesise(sample_preset()).size(), 35000U);
}

TEST(synthesiser, scales_to_the_peak_and_adds_noise_at_the_asked_snr) {
    synthesis_parameters quiet = steady_vowel(35.0, 16000.0, 3);
    // Without a ratio no noise is added, so the peak is exact and this signal can serve as the
    // reference for the noisy ones.
    quiet.snr_db.reset();
    const auto signal = synthesise(quiet);
    int peak = 0;
    for (const std::int16_t s : signal) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    EXPECT_EQ(peak, 16000);
    for (const double snr : {30.0, 40.0}) {
        const auto noisy = synthesise(steady_vowel(snr, 16000.0, 3));
        double signal_power = 0.0;
        double noise_power = 0.0;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            signal_power += static_cast<double>(signal[i]) * signal[i];
            // The clean samples are subtracted to leave the noise. Both powers stay sums, since
            // the sample count cancels in their ratio.
            const double d = static_cast<double>(noisy[i]) - signal[i];
            noise_power += d * d;
        }
        EXPECT_NEAR(10.0 * std::log10(signal_power / noise_power), snr, 0.3) << snr << " dB";
    }
}

TEST(synthesiser, a_peak_beyond_full_scale_clips_instead_of_wrapping) {
    const auto half = synthesise(steady_vowel(35.0, 20000.0, 5));
    const auto twice = synthesise(steady_vowel(35.0, 40000.0, 5)); // same noise, scaled
    ASSERT_EQ(half.size(), twice.size());
    int clipped = 0;
    for (std::size_t i = 0; i < half.size(); ++i) {
        const double expected = std::clamp(2.0 * half[i], -32768.0, 32767.0);
        // Rounding half by up to 0.5 grows to 1 when doubled, and twice has its own 0.5, hence
        // 1.5. A wrapped 40000 would show as -25536.
        ASSERT_NEAR(twice[i], expected, 1.5) << "sample " << i;
        clipped += twice[i] == 32767 || twice[i] == -32768;
    }
    // Without a clipped sample the test would prove nothing about clipping.
    EXPECT_GT(clipped, 0);
}

TEST(synthesiser, own_elementary_functions_agree_with_the_library) {
    for (double x = -700.0; x <= 700.0; x += 0.37) {
        // The ratio is compared because the values span some 600 decades; 700 still lies inside
        // the range of a double.
        EXPECT_NEAR(portable_exp(x) / std::exp(x), 1.0, 1e-14) << x;
    }
    for (double x = 1e-300; x < 1e300; x *= 1.37e3) {
        // The tolerance follows the size of the logarithm.
        EXPECT_NEAR(portable_log(x), std::log(x), 1e-14 * std::fabs(std::log(x)) + 1e-300) << x;
    }
    for (double x = -20.0; x <= 20.0; x += 0.01) {
        // Sine and cosine cross zero, so their error is absolute.
        EXPECT_NEAR(portable_cos(x), std::cos(x), 1e-15) << x;
        EXPECT_NEAR(portable_sin(x), std::sin(x), 1e-15) << x;
    }
}

} // namespace
