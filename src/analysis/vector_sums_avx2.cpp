// The four-lane kernels. Only the functions marked for AVX2 use it, and they call nothing
// outside this file but the processor's own conversions: no code compiled for AVX2 is shared
// with the rest of the program. AVX2 alone, without fused multiply-add: each product and
// each sum is rounded on its own, as in the sequential sums.
//
// The lag products of a window of modest values (every value 0 or of magnitude 2^-40 to 2^50,
// as windowed speech always is) round each sum to float by adding and subtracting a constant
// of the sum's own exponent instead of by converting it to float and back: the conversions
// are the bottleneck, and the additions spare them.
#include "analysis/vector_lanes.hpp"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace quelda {

namespace {

constexpr int block_lags = 32;
constexpr int quads = block_lags / 4;

// The sum rounded to float and held as a double again: each lane is exactly what the
// sequential sum would have stored.
__attribute__((target("avx2"), always_inline)) inline __m256d round_to_float(__m256d sum) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(sum));
}

// Lags lag .. lag + 31 of xd, the same steps as the two-lane block: while i is below
// n - lag - 31 every lane has a term; after that a lane whose terms are done keeps its sum.
__attribute__((target("avx2"))) void lag_block(const double* xd, int n, int lag, int stored,
                                               float* r) {
    __m256d s[quads];
    for (int q = 0; q < quads; ++q) {
        s[q] = _mm256_setzero_pd();
    }
    const int all_lanes_end = n - lag - (block_lags - 1);
    int i = 0;
    for (; i < all_lanes_end; ++i) {
        const __m256d xi = _mm256_broadcast_sd(xd + i);
        const double* y = xd + i + lag;
        // Keeps the compiler from carrying loaded values over from step to step, which
        // spills the sums out of the registers.
        asm("" : "+r"(y));
#pragma GCC unroll 8
        for (int q = 0; q < quads; ++q) {
            s[q] =
                round_to_float(_mm256_add_pd(s[q], _mm256_mul_pd(xi, _mm256_loadu_pd(y + 4 * q))));
        }
    }
    const int lane_zero_end = n - lag;
    for (; i < lane_zero_end; ++i) {
        const __m256d xi = _mm256_broadcast_sd(xd + i);
        const double* y = xd + i + lag;
        // Lane l still has a term when l < n - lag - i.
        const __m256d room = _mm256_set1_pd(static_cast<double>(lane_zero_end - i));
#pragma GCC unroll 8
        for (int q = 0; q < quads; ++q) {
            const __m256d lanes = _mm256_setr_pd(4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3);
            const __m256d next =
                round_to_float(_mm256_add_pd(s[q], _mm256_mul_pd(xi, _mm256_loadu_pd(y + 4 * q))));
            s[q] = _mm256_blendv_pd(s[q], next, _mm256_cmp_pd(lanes, room, _CMP_LT_OQ));
        }
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(s[l / 4][l % 4]);
    }
}

// The modest windows' kernels take up to this many registers of sums: with the window value,
// the sum being rounded and the two constants of the rounding they fill the 16 registers.
constexpr int most_quads = 12;

// Whether every value of xd[0 .. n-1] is 0 or of magnitude 2^-40 to 2^50. Each value is then a
// multiple of 2^-63, each product a multiple of 2^-126 below 2^100, and each running sum of up
// to max_window_length such products a multiple of 2^-126 below 2^111: 0 or a float of normal
// exponent, never an overflow, an underflow, a -0 or a NaN.
__attribute__((target("avx2"))) bool modest_values(const double* xd, int n) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d smallest = _mm256_set1_pd(0x1p-40);
    const __m256d largest = _mm256_set1_pd(0x1p50);
    __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d a = _mm256_and_pd(_mm256_loadu_pd(xd + i), magnitude);
        // Each comparison is false for a NaN.
        const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(a, smallest, _CMP_GE_OQ),
                                               _mm256_cmp_pd(a, largest, _CMP_LE_OQ));
        all = _mm256_and_pd(
            all, _mm256_or_pd(in_range, _mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_EQ_OQ)));
    }
    bool modest = _mm256_movemask_pd(all) == 0xF;
    for (; i < n; ++i) {
        const double a = xd[i] < 0.0 ? -xd[i] : xd[i];
        modest = modest && (a == 0.0 || (a >= 0x1p-40 && a <= 0x1p50));
    }
    return modest;
}

// The sum rounded to float as the conversions round it, for a sum that is 0 or a float of
// normal exponent e: beside 1.5 2^(e+29) a double keeps exactly the float's 24 bits of the sum,
// rounded to nearest with ties to even, and subtracting it again is exact. `exponent` selects
// a double's exponent bits; `raise` takes 2^e to 1.5 2^(e+29). For a sum of 0 the constant is
// a tiny normal double and the result 0.
__attribute__((target("avx2"), always_inline)) inline __m256d
round_to_float_by_adding(__m256d sum, __m256i exponent, __m256i raise) {
    const __m256d c = _mm256_castsi256_pd(
        _mm256_add_epi64(_mm256_and_si256(_mm256_castpd_si256(sum), exponent), raise));
    return _mm256_sub_pd(_mm256_add_pd(sum, c), c);
}

// Lags lag .. lag + 4 Q - 1 of a window of modest values. Every lane runs to the end of lag's
// terms, with no masked end: past its own last term a lane adds x[i] times one of the zeros
// behind the window, which leaves its sum as it was.
template <int Q>
__attribute__((target("avx2"))) void modest_lag_block(const double* xd, int n, int lag, int stored,
                                                      float* r) {
    const __m256i exponent = _mm256_set1_epi64x(0x7FF0000000000000);
    const __m256i raise = _mm256_set1_epi64x((29LL << 52) | (1LL << 51));
    __m256d s[Q];
#pragma GCC unroll 16
    for (int q = 0; q < Q; ++q) {
        s[q] = _mm256_setzero_pd();
    }
    const int lane_zero_end = n - lag;
    for (int i = 0; i < lane_zero_end; ++i) {
        const __m256d xi = _mm256_broadcast_sd(xd + i);
        const double* y = xd + i + lag;
        // Keeps the compiler from carrying loaded values over from step to step.
        asm("" : "+r"(y));
#pragma GCC unroll 16
        for (int q = 0; q < Q; ++q) {
            s[q] = round_to_float_by_adding(
                _mm256_add_pd(s[q], _mm256_mul_pd(xi, _mm256_loadu_pd(y + 4 * q))), exponent,
                raise);
        }
    }
    alignas(32) double sums[4 * Q];
#pragma GCC unroll 16
    for (int q = 0; q < Q; ++q) {
        _mm256_store_pd(sums + 4 * q, s[q]);
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(sums[l]);
    }
}

using lag_kernel = void (*)(const double*, int, int, int, float*);

// The kernel of q registers at entry q - 1.
constexpr lag_kernel modest_lag_kernels[most_quads] = {
    &modest_lag_block<1>, &modest_lag_block<2>,  &modest_lag_block<3>,  &modest_lag_block<4>,
    &modest_lag_block<5>, &modest_lag_block<6>,  &modest_lag_block<7>,  &modest_lag_block<8>,
    &modest_lag_block<9>, &modest_lag_block<10>, &modest_lag_block<11>, &modest_lag_block<12>};

__attribute__((target("avx2"))) void sliding_block(const double* ud, int m, const double* vd,
                                                   int step, int lo, int t0, int stored, float* r) {
    __m256d s[quads];
    for (int q = 0; q < quads; ++q) {
        s[q] = _mm256_setzero_pd();
    }
    for (int i = 0; i < m; ++i) {
        const __m256d ui = _mm256_broadcast_sd(ud + i);
        const double* y = vd + t0 + step * i - lo;
#pragma GCC unroll 8
        for (int q = 0; q < quads; ++q) {
            s[q] =
                round_to_float(_mm256_add_pd(s[q], _mm256_mul_pd(ui, _mm256_loadu_pd(y + 4 * q))));
        }
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(s[l / 4][l % 4]);
    }
}

} // namespace

__attribute__((target("avx2"))) void lag_products_avx2(const double* xd, int n, int first_lag,
                                                       int count, float* r) {
    if (modest_values(xd, n)) {
        for (int k = 0; k < count;) {
            const int left = count - k;
            const int quads_needed = (left + 3) / 4;
            const int registers = quads_needed < most_quads ? quads_needed : most_quads;
            const int stored = left < 4 * registers ? left : 4 * registers;
            modest_lag_kernels[registers - 1](xd, n, first_lag + k, stored, r + k);
            k += stored;
        }
        return;
    }
    for (int k = 0; k < count; k += block_lags) {
        const int left = count - k;
        lag_block(xd, n, first_lag + k, left < block_lags ? left : block_lags, r + k);
    }
}

__attribute__((target("avx2"))) void sliding_products_avx2(const double* ud, int m,
                                                           const double* vd, int step, int lo,
                                                           int count, float* r) {
    for (int t0 = 0; t0 < count; t0 += block_lags) {
        const int left = count - t0;
        sliding_block(ud, m, vd, step, lo, t0, left < block_lags ? left : block_lags, r + t0);
    }
}

} // namespace quelda

#else

#include <cstdlib>

namespace quelda {

// Never called: processor_runs(vector_path::avx2) is false on other processors.
void lag_products_avx2(const double*, int, int, int, float*) {
    std::abort();
}
void sliding_products_avx2(const double*, int, const double*, int, int, int, float*) {
    std::abort();
}

} // namespace quelda

#endif
