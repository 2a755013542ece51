/*
 * Checks the step from predictor coefficients to frequencies and bandwidths in Hz, at a sampling
 * rate of 10000. One test converts single roots with known answers; the others multiply chosen
 * roots out into coefficients, or write them by hand for order one, and expect find_formants to
 * recover those roots. Angles run round the full circle, so the lower root of a pair appears at
 * 10000 minus the frequency of the upper one.
 */
#include "analysis/formants.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace quelda {
namespace {

TEST(root_to_formant, each_kind_of_root) {
    const double pi = 3.141592653589793;
    // A bandwidth B puts the root at radius exp(-pi * B / fs), so 100 Hz gives exp(-pi / 100). The
    // angle pi / 10 is a twentieth of the circle, hence 500 Hz.
    const double r = std::exp(-pi / 100);
    const struct {
        const char* name;
        double re, im;
        float frequency, bandwidth;
    } cases[] = {
        {"500 Hz pair, upper", r * std::cos(pi / 10), r * std::sin(pi / 10), 500, 100},
        {"500 Hz pair, lower", r * std::cos(pi / 10), -r * std::sin(pi / 10), 9500, 100},
        {"positive real", 0.9, 0, 0, 335.4F},
        {"negative real", -0.5, 0, 5000, 2206.4F},
        {"zero", 0, 0, 0, 0},
        {"almost real counts as real", 0.9, 0.000005, 0, 335.4F},
        {"imaginary axis, upper", 0, 0.5, 2500, 2206.4F},
        {"imaginary axis, lower", 0, -0.5, 7500, 2206.4F},
        {"second quadrant", -0.5, 0.5, 3750, 1103.2F},
        {"third quadrant", -0.5, -0.5, 6250, 1103.2F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float f = -1;
        float b = -1;
        root_to_formant(c.re, c.im, 10000, f, b);
        EXPECT_NEAR(f, c.frequency, 0.01);
        EXPECT_NEAR(b, c.bandwidth, 0.1);
    }
}

// The predictor of A(z) = prod (1 - z_k z^-1) for the given roots, as floats.
std::vector<float> predictor_of(const std::vector<std::pair<double, double>>& roots) {
    // Each pass multiplies the polynomial by one factor: the old coefficients keep their places
    // and, times the root, are subtracted one place later. Roots 0.5i and -0.5i give 1, 0, 0.25.
    std::vector<double> re = {1.0};
    std::vector<double> im = {0.0};
    for (const auto& [zr, zi] : roots) {
        std::vector<double> nr(re.size() + 1, 0.0);
        std::vector<double> ni(im.size() + 1, 0.0);
        for (std::size_t i = 0; i < re.size(); ++i) {
            nr[i] += re[i];
            ni[i] += im[i];
            nr[i + 1] -= re[i] * zr - im[i] * zi;
            ni[i + 1] -= re[i] * zi + im[i] * zr;
        }
        re = nr;
        im = ni;
    }
    // The imaginary parts are dropped, so complex roots must come in conjugate pairs, where those
    // parts cancel.
    return std::vector<float>(re.begin(), re.end());
}

TEST(find_formants, order_ten_with_real_roots_sorts_all_entries) {
    const double pi = 3.141592653589793;
    const int fs = 10000;
    std::vector<std::pair<double, double>> roots = {{0.9, 0}, {-0.5, 0}};
    const double freqs[] = {500, 1500, 2500, 3500};
    const double bws[] = {100, 150, 200, 250};
    for (int i = 0; i < 4; ++i) {
        const double radius = std::exp(-pi * bws[i] / fs);
        const double angle = 2 * pi * freqs[i] / fs;
        roots.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
        roots.emplace_back(radius * std::cos(angle), -radius * std::sin(angle));
    }
    const std::vector<float> a = predictor_of(roots);
    std::array<float, 15> f{};
    std::array<float, 15> b{};
    formant_work work;
    EXPECT_TRUE(find_formants(10, a.data(), f.data(), b.data(), fs, work));
    // Ascending frequency, each bandwidth staying with its own root: -0.5 was given second but
    // lands sixth, at 5000 with 2206.4.
    const float expected_f[] = {0, 500, 1500, 2500, 3500, 5000, 6500, 7500, 8500, 9500};
    const float expected_b[] = {335.4F, 100, 150, 200, 250, 2206.4F, 250, 200, 150, 100};
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(f[i], expected_f[i], 1.0) << i;
        EXPECT_NEAR(b[i], expected_b[i], 1.0) << i;
    }
}

TEST(find_formants, order_one_and_two) {
    formant_work work;
    std::array<float, 15> f{};
    std::array<float, 15> b{};
    const std::array<float, 2> first = {1.0F, -0.9F};
    find_formants(1, first.data(), f.data(), b.data(), 10000, work);
    EXPECT_EQ(f[0], 0.0F);
    EXPECT_NEAR(b[0], 335.4, 0.1);
    const std::vector<float> pair = predictor_of({{0.0, 0.5}, {0.0, -0.5}});
    find_formants(2, pair.data(), f.data(), b.data(), 10000, work);
    EXPECT_FLOAT_EQ(f[0], 2500.0F);
    EXPECT_FLOAT_EQ(f[1], 7500.0F);
}

} // namespace
} // namespace quelda
