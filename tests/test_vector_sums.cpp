#include "analysis/vector_sums.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The running sum written out plainly: each product in double, added in double, the sum
// rounded to float after every addition, terms in increasing i.
float sequential_lag_sum(const std::vector<float>& x, int lag) {
    const int n = static_cast<int>(x.size());
    float sum = 0.0F;
    for (int i = 0; i + lag < n; ++i) {
        const double product = static_cast<double>(x[i]) * static_cast<double>(x[i + lag]);
        sum = static_cast<float>(static_cast<double>(sum) + product);
    }
    return sum;
}

std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Windowed speech spans many magnitudes; so do these values, so that the rounding of every
// addition matters.
std::vector<float> random_signal(int n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> mantissa(-1.0F, 1.0F);
    std::uniform_int_distribution<int> exponent(-4, 15);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& value : x) {
        value = std::ldexp(mantissa(generator), exponent(generator));
    }
    return x;
}

TEST(vector_sums, hand_cases) {
    const float u[] = {1.0F, 2.0F, 3.0F};
    const float v[] = {4.0F, 5.0F, 6.0F};
    EXPECT_EQ(quelda::dot_product(u, v, 3), 32.0F);
    EXPECT_EQ(quelda::reversed_dot_product(u, v, 3), 28.0F); // 1*6 + 2*5 + 3*4
    EXPECT_EQ(quelda::dot_product(u, v, 0), 0.0F);
    EXPECT_EQ(quelda::dot_product(u, v, -2), 0.0F);
    EXPECT_EQ(quelda::reversed_dot_product(u, v, 0), 0.0F);
    float r[3] = {-1.0F, -1.0F, -1.0F};
    quelda::autocorrelation(u, r, 3);
    EXPECT_EQ(r[0], 14.0F);
    EXPECT_EQ(r[1], 8.0F);
    EXPECT_EQ(r[2], 3.0F);
}

TEST(vector_sums, the_sum_is_rounded_to_float_after_every_addition) {
    // 1 + 2^-25 rounds back to 1 each time; a sum kept in double would reach 1 + 2^-23.
    const float tiny = std::ldexp(1.0F, -25);
    const float u[] = {1.0F, tiny, tiny, tiny};
    const float ones[] = {1.0F, 1.0F, 1.0F, 1.0F};
    EXPECT_EQ(bits(quelda::dot_product(u, ones, 4)), bits(1.0F));
    EXPECT_EQ(bits(quelda::reversed_dot_product(u, ones, 4)), bits(1.0F));
}

TEST(vector_sums, each_product_is_formed_in_double) {
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 exactly; a product rounded to float first would
    // lose the 2^-24 and the sum would be 2^-11.
    const float a = 1.0F + std::ldexp(1.0F, -12);
    const float u[] = {-1.0F, a};
    const float v[] = {1.0F, a};
    const float expected = std::ldexp(1.0F, -11) + std::ldexp(1.0F, -24);
    EXPECT_EQ(bits(quelda::dot_product(u, v, 2)), bits(expected));
    const float x[] = {-1.0F, 0.0F, a};
    const float w[] = {a, 0.0F, 1.0F};
    EXPECT_EQ(bits(quelda::reversed_dot_product(x, w, 3)), bits(expected));
}

// The paths this processor runs: each is forced in turn and must give the sequential bits.
std::vector<quelda::vector_path> paths_here() {
    std::vector<quelda::vector_path> paths;
    for (const auto path :
         {quelda::vector_path::sse2, quelda::vector_path::avx2, quelda::vector_path::avx512}) {
        if (quelda::processor_runs(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

TEST(vector_sums, the_fastest_path_is_one_the_processor_runs) {
    EXPECT_TRUE(quelda::processor_runs(quelda::vector_path::sse2));
    EXPECT_TRUE(quelda::processor_runs(quelda::fastest_vector_path()));
#if defined(__x86_64__)
    const quelda::vector_path widest = __builtin_cpu_supports("avx512f")
                                           ? quelda::vector_path::avx512
                                       : __builtin_cpu_supports("avx2") ? quelda::vector_path::avx2
                                                                        : quelda::vector_path::sse2;
    EXPECT_EQ(quelda::fastest_vector_path(), widest);
#endif
}

// Every combination of these window lengths, first lags and lag counts on every path: empty
// and one-term windows, lengths around multiples of the blocks (16, 32 and 8 to 128 lags), lags
// beyond the window (which give 0), and a window longer than any analysis window.
TEST(vector_sums, lag_products_match_the_sequential_sum_bit_for_bit) {
    for (const quelda::vector_path path : paths_here()) {
        SCOPED_TRACE(quelda::vector_path_name(path));
        const int lengths[] = {0,   1,   2,   3,   7,   8,   9,   15,   16,  17, 23,
                               24,  25,  31,  32,  33,  47,  48,  49,   63,  64, 65,
                               100, 127, 128, 129, 256, 257, 400, 1280, 1281};
        const int first_lags[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 100, 1279};
        const int counts[] = {0,  1,  2,  7,   8,   9,   15,  16,  17, 31,
                              32, 33, 64, 127, 128, 129, 137, 257, 416};
        std::uint32_t seed = 1;
        for (const int n : lengths) {
            // Exactly n floats, so that the sanitizer build catches a read past the window.
            const std::vector<float> x = random_signal(n, seed++);
            for (const int first_lag : first_lags) {
                for (const int count : counts) {
                    const float sentinel = -12345.0F;
                    std::vector<float> r(static_cast<std::size_t>(count) + 4, sentinel);
                    quelda::lag_products(x.data(), n, first_lag, count, r.data(), path);
                    for (int k = 0; k < count; ++k) {
                        const int lag = first_lag + k;
                        const float expected = sequential_lag_sum(x, lag);
                        ASSERT_EQ(bits(r[k]), bits(expected))
                            << "n " << n << ", lag " << lag << " (first " << first_lag << ", count "
                            << count << "): " << r[k] << " instead of " << expected;
                        if (lag < n) {
                            ASSERT_EQ(bits(quelda::dot_product(x.data(), x.data() + lag, n - lag)),
                                      bits(expected));
                        }
                    }
                    for (int k = count; k < count + 4; ++k) {
                        ASSERT_EQ(r[k], sentinel) << "n " << n << ", first " << first_lag
                                                  << ", count " << count << ": wrote entry " << k;
                    }
                }
            }
        }
    }
}

// Windows of values out of the ordinary, on every path: sums that underflow to subnormals and
// -0, sums that overflow to infinity, an infinity and a NaN in the window, values at either
// end of the range that AVX2 rounds without conversions, and integers whose sums pass 2^24,
// where roundings fall on ties.
TEST(vector_sums, lag_products_of_extreme_windows_match_the_sequential_sum_bit_for_bit) {
    struct extreme_window {
        const char* name;
        bool integers; // random integers of magnitude below 4096, else random_signal
        float scale;   // every value times this
        int odd_one;   // the index of the value set to odd_value, -1 for none
        float odd_value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const extreme_window windows[] = {
        {"sums underflow", false, 0x1p-80F, -1, 0.0F},
        {"sums overflow", false, 0x1p60F, -1, 0.0F},
        {"an infinity", false, 1.0F, 37, inf},
        {"a NaN", false, 1.0F, 37, std::numeric_limits<float>::quiet_NaN()},
        {"integers", true, 1.0F, -1, 0.0F},
        {"multiples of 2^-40", true, 0x1p-40F, 37, -0x1p-40F},
        {"values up to 2^50", false, 0x1p35F, 37, 0x1p50F},
    };
    for (const quelda::vector_path path : paths_here()) {
        SCOPED_TRACE(quelda::vector_path_name(path));
        std::uint32_t seed = 2000;
        for (const extreme_window& window : windows) {
            SCOPED_TRACE(window.name);
            for (const int n : {40, 49, 300, 1280}) {
                std::vector<float> x = random_signal(n, seed++);
                std::mt19937 generator(seed++);
                std::uniform_int_distribution<int> integer(-4095, 4095);
                for (float& value : x) {
                    value = (window.integers ? static_cast<float>(integer(generator)) : value) *
                            window.scale;
                }
                if (window.odd_one >= 0) {
                    x[static_cast<std::size_t>(window.odd_one)] = window.odd_value;
                }
                for (const int count : {1, 49, 417}) {
                    std::vector<float> r(static_cast<std::size_t>(count));
                    quelda::lag_products(x.data(), n, 0, count, r.data(), path);
                    for (int lag = 0; lag < count; ++lag) {
                        const float expected = sequential_lag_sum(x, lag);
                        ASSERT_EQ(bits(r[lag]), bits(expected))
                            << "n " << n << ", lag " << lag << ": " << r[lag] << " instead of "
                            << expected;
                    }
                }
            }
        }
    }
}

// Each sum of sliding_products is the dot_product (step +1) or reversed_dot_product (step -1)
// of its own t, on every path, for term counts and sum counts around the block sizes and past
// what the lanes hold. v has exactly the entries the sums may read.
TEST(vector_sums, sliding_products_match_the_dot_products_bit_for_bit) {
    for (const quelda::vector_path path : paths_here()) {
        SCOPED_TRACE(quelda::vector_path_name(path));
        std::uint32_t seed = 500;
        for (const int m :
             {0, 1, 2, 3, 12, 13, 17, quelda::max_sliding_terms, quelda::max_sliding_terms + 1}) {
            const std::vector<float> u = random_signal(m, seed++);
            for (const int count : {0, 1, 2, 15, 16, 17, 31, 32, 33, 101, 127, 128, 129, 416, 640,
                                    quelda::max_sliding_sums + 1}) {
                for (const int step : {1, -1}) {
                    const int span = count + (m > 0 ? m - 1 : 0);
                    const std::vector<float> v = random_signal(span, seed++);
                    // v[min(0, step (m-1))] is the first entry read.
                    const float* v0 = v.data() + (step < 0 && m > 0 ? m - 1 : 0);
                    std::vector<float> r(static_cast<std::size_t>(count) + 4, -12345.0F);
                    quelda::sliding_products(u.data(), m, v0, step, count, r.data(), path);
                    for (int t = 0; t < count; ++t) {
                        const float expected =
                            step > 0 ? quelda::dot_product(u.data(), v0 + t, m)
                                     : quelda::reversed_dot_product(u.data(), v0 + t - (m - 1), m);
                        ASSERT_EQ(bits(r[t]), bits(expected))
                            << "m " << m << ", count " << count << ", step " << step << ", t " << t;
                    }
                    for (int k = count; k < count + 4; ++k) {
                        ASSERT_EQ(r[k], -12345.0F) << "wrote entry " << k;
                    }
                }
            }
        }
    }
}

TEST(vector_sums, autocorrelation_is_every_lag_of_the_window) {
    for (const int n : {1, 5, 8, 16, 17, 33, 256, 1280}) {
        const std::vector<float> x = random_signal(n, 1000U + static_cast<std::uint32_t>(n));
        std::vector<float> r(static_cast<std::size_t>(n));
        quelda::autocorrelation(x.data(), r.data(), n);
        for (int j = 0; j < n; ++j) {
            ASSERT_EQ(bits(r[j]), bits(sequential_lag_sum(x, j))) << "n " << n << ", lag " << j;
        }
    }
}

} // namespace
