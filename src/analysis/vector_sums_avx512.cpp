// The eight-lane kernels, on AVX-512F with its 32 registers: up to 16 registers of running
// sums in one pass, 128 lags. As for AVX2, only the functions marked for AVX-512 use it, they
// call nothing outside this file, and there is no fused multiply-add: each product and each
// sum is rounded on its own, as in the sequential sums.
#include "analysis/vector_lanes.hpp"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace quelda {

namespace {

constexpr int most_registers = widest_lag_block / 8;

// The sum rounded to float and held as a double again: each lane is exactly what the
// sequential sum would have stored.
__attribute__((target("avx512f"), always_inline)) inline __m512d round_to_float(__m512d sum) {
    // The zero-masking forms with every lane selected: GCC 12 warns on the plain ones'
    // undefined pass-through operand.
    constexpr __mmask8 all = 0xFF;
    return _mm512_maskz_cvtps_pd(all, _mm512_maskz_cvtpd_ps(all, sum));
}

__attribute__((target("avx512f"), always_inline)) inline __m512d lane_numbers(int first) {
    return _mm512_setr_pd(first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6,
                          first + 7);
}

// Lags lag .. lag + 8 Q - 1 of xd, the same steps as the narrower blocks: while i is below
// n - lag - (8 Q - 1) every lane has a term; after that a lane whose terms are done keeps
// its sum.
template <int Q>
__attribute__((target("avx512f"))) void lag_block(const double* xd, int n, int lag, int stored,
                                                  float* r) {
    constexpr int block_lags = 8 * Q;
    __m512d s[Q];
    for (int q = 0; q < Q; ++q) {
        s[q] = _mm512_setzero_pd();
    }
    const int all_lanes_end = n - lag - (block_lags - 1);
    int i = 0;
    for (; i < all_lanes_end; ++i) {
        const __m512d xi = _mm512_set1_pd(xd[i]);
        const double* y = xd + i + lag;
        // Keeps the compiler from carrying loaded values over from step to step, which
        // spills the sums out of the registers.
        asm("" : "+r"(y));
#pragma GCC unroll 16
        for (int q = 0; q < Q; ++q) {
            s[q] =
                round_to_float(_mm512_add_pd(s[q], _mm512_mul_pd(xi, _mm512_loadu_pd(y + 8 * q))));
        }
    }
    const int lane_zero_end = n - lag;
    for (; i < lane_zero_end; ++i) {
        const __m512d xi = _mm512_set1_pd(xd[i]);
        const double* y = xd + i + lag;
        // Lane l still has a term when l < n - lag - i.
        const __m512d room = _mm512_set1_pd(static_cast<double>(lane_zero_end - i));
#pragma GCC unroll 16
        for (int q = 0; q < Q; ++q) {
            const __m512d next =
                round_to_float(_mm512_add_pd(s[q], _mm512_mul_pd(xi, _mm512_loadu_pd(y + 8 * q))));
            s[q] = _mm512_mask_mov_pd(
                s[q], _mm512_cmp_pd_mask(lane_numbers(8 * q), room, _CMP_LT_OQ), next);
        }
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(s[l / 8][l % 8]);
    }
}

template <int Q>
__attribute__((target("avx512f"))) void sliding_block(const double* ud, int m, const double* vd,
                                                      int step, int lo, int t0, int stored,
                                                      float* r) {
    __m512d s[Q];
    for (int q = 0; q < Q; ++q) {
        s[q] = _mm512_setzero_pd();
    }
    for (int i = 0; i < m; ++i) {
        const __m512d ui = _mm512_set1_pd(ud[i]);
        const double* y = vd + t0 + step * i - lo;
#pragma GCC unroll 16
        for (int q = 0; q < Q; ++q) {
            s[q] =
                round_to_float(_mm512_add_pd(s[q], _mm512_mul_pd(ui, _mm512_loadu_pd(y + 8 * q))));
        }
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(s[l / 8][l % 8]);
    }
}

// The fewest registers that hold `left` lags, at most most_registers.
int registers_for(int left) {
    const int registers = (left + 7) / 8;
    return registers < most_registers ? registers : most_registers;
}

using lag_kernel = void (*)(const double*, int, int, int, float*);
using sliding_kernel = void (*)(const double*, int, const double*, int, int, int, int, float*);

// The kernel of q registers at entry q - 1.
constexpr lag_kernel lag_kernels[most_registers] = {
    &lag_block<1>,  &lag_block<2>,  &lag_block<3>,  &lag_block<4>,  &lag_block<5>,  &lag_block<6>,
    &lag_block<7>,  &lag_block<8>,  &lag_block<9>,  &lag_block<10>, &lag_block<11>, &lag_block<12>,
    &lag_block<13>, &lag_block<14>, &lag_block<15>, &lag_block<16>};
constexpr sliding_kernel sliding_kernels[most_registers] = {
    &sliding_block<1>,  &sliding_block<2>,  &sliding_block<3>,  &sliding_block<4>,
    &sliding_block<5>,  &sliding_block<6>,  &sliding_block<7>,  &sliding_block<8>,
    &sliding_block<9>,  &sliding_block<10>, &sliding_block<11>, &sliding_block<12>,
    &sliding_block<13>, &sliding_block<14>, &sliding_block<15>, &sliding_block<16>};

} // namespace

__attribute__((target("avx512f"))) void lag_products_avx512(const double* xd, int n, int first_lag,
                                                            int count, float* r) {
    for (int k = 0; k < count;) {
        const int left = count - k;
        const int registers = registers_for(left);
        const int stored = left < 8 * registers ? left : 8 * registers;
        lag_kernels[registers - 1](xd, n, first_lag + k, stored, r + k);
        k += stored;
    }
}

__attribute__((target("avx512f"))) void sliding_products_avx512(const double* ud, int m,
                                                                const double* vd, int step, int lo,
                                                                int count, float* r) {
    for (int t0 = 0; t0 < count;) {
        const int left = count - t0;
        const int registers = registers_for(left);
        const int stored = left < 8 * registers ? left : 8 * registers;
        sliding_kernels[registers - 1](ud, m, vd, step, lo, t0, stored, r + t0);
        t0 += stored;
    }
}

} // namespace quelda

#else

#include <cstdlib>

namespace quelda {

// Never called: processor_runs(vector_path::avx512) is false on other processors.
void lag_products_avx512(const double*, int, int, int, float*) {
    std::abort();
}
void sliding_products_avx512(const double*, int, const double*, int, int, int, float*) {
    std::abort();
}

} // namespace quelda

#endif
