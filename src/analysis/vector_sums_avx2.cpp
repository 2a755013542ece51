// The four-lane kernels. Only the functions marked for AVX2 use it, and they call nothing
// outside this file but the processor's own conversions: no code compiled for AVX2 is shared
// with the rest of the program. AVX2 alone, without fused multiply-add: each product and
// each sum is rounded on its own, as in the sequential sums.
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
