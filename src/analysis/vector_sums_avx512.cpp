// The eight-lane kernels, on AVX-512F with its 32 registers: up to 16 registers of running
// sums in one pass, 128 lags. As for AVX2, only the functions marked for AVX-512 use it, they
// call nothing outside this file, and there is no fused multiply-add: each product and each
// sum is rounded on its own, as in the sequential sums.
//
// The lag products of a window of modest values (every value 0 or of magnitude 2^-40 to 2^50,
// as windowed speech always is) round each sum to float by adding and subtracting a constant
// of the sum's own exponent instead of by converting it to float and back, as on AVX2.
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

// Whether every value of xd[0 .. n-1] is 0 or of magnitude 2^-40 to 2^50. Each value is then a
// multiple of 2^-63, each product a multiple of 2^-126 below 2^100, and each running sum of up
// to max_window_length such products a multiple of 2^-126 below 2^111: 0 or a float of normal
// exponent, never an overflow, an underflow, a -0 or a NaN.
__attribute__((target("avx512f"))) bool modest_values(const double* xd, int n) {
    const __m512d smallest = _mm512_set1_pd(0x1p-40);
    const __m512d largest = _mm512_set1_pd(0x1p50);
    __mmask8 all = 0xFF;
    for (int i = 0; i < n; i += 8) {
        // The lanes past n load 0, which passes.
        const int left = n - i;
        const __mmask8 lanes = left < 8 ? static_cast<__mmask8>((1U << left) - 1U) : 0xFF;
        const __m512d a = _mm512_abs_pd(_mm512_maskz_loadu_pd(lanes, xd + i));
        // Each comparison is false for a NaN.
        const __mmask8 in_range = _mm512_cmp_pd_mask(a, smallest, _CMP_GE_OQ) &
                                  _mm512_cmp_pd_mask(a, largest, _CMP_LE_OQ);
        all &= in_range | _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_EQ_OQ);
    }
    return all == 0xFF;
}

// The sum rounded to float as the conversions round it, for a sum that is 0 or a float of
// normal exponent e: beside 1.5 2^(e+29) a double keeps exactly the float's 24 bits of the sum,
// rounded to nearest with ties to even, and subtracting it again is exact. `exponent` selects
// a double's exponent bits; `raise` takes 2^e to 1.5 2^(e+29). For a sum of 0 the constant is
// a tiny normal double and the result 0.
__attribute__((target("avx512f"), always_inline)) inline __m512d
round_to_float_by_adding(__m512d sum, __m512i exponent, __m512i raise) {
    const __m512d c = _mm512_castsi512_pd(
        _mm512_add_epi64(_mm512_and_si512(_mm512_castpd_si512(sum), exponent), raise));
    return _mm512_sub_pd(_mm512_add_pd(sum, c), c);
}

// Lags lag .. lag + 8 Q - 1 of a window of modest values. Every lane runs to the end of lag's
// terms, with no masked end: past its own last term a lane adds x[i] times one of the zeros
// behind the window, which leaves its sum as it was.
template <int Q>
__attribute__((target("avx512f"))) void modest_lag_block(const double* xd, int n, int lag,
                                                         int stored, float* r) {
    const __m512i exponent = _mm512_set1_epi64(0x7FF0000000000000);
    const __m512i raise = _mm512_set1_epi64((29LL << 52) | (1LL << 51));
    __m512d s[Q];
#pragma GCC unroll 16
    for (int q = 0; q < Q; ++q) {
        s[q] = _mm512_setzero_pd();
    }
    const int lane_zero_end = n - lag;
    for (int i = 0; i < lane_zero_end; ++i) {
        const __m512d xi = _mm512_set1_pd(xd[i]);
        const double* y = xd + i + lag;
        // Keeps the compiler from carrying loaded values over from step to step.
        asm("" : "+r"(y));
#pragma GCC unroll 16
        for (int q = 0; q < Q; ++q) {
            s[q] = round_to_float_by_adding(
                _mm512_add_pd(s[q], _mm512_mul_pd(xi, _mm512_loadu_pd(y + 8 * q))), exponent,
                raise);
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

// The modest windows' kernel of q registers at entry q - 1: up to 16 registers of sums, as many
// as the zeros behind the window allow; more (up to 24, with more zeros) measured no faster.
constexpr lag_kernel modest_lag_kernels[most_registers] = {
    &modest_lag_block<1>,  &modest_lag_block<2>,  &modest_lag_block<3>,  &modest_lag_block<4>,
    &modest_lag_block<5>,  &modest_lag_block<6>,  &modest_lag_block<7>,  &modest_lag_block<8>,
    &modest_lag_block<9>,  &modest_lag_block<10>, &modest_lag_block<11>, &modest_lag_block<12>,
    &modest_lag_block<13>, &modest_lag_block<14>, &modest_lag_block<15>, &modest_lag_block<16>};

} // namespace

__attribute__((target("avx512f"))) void lag_products_avx512(const double* xd, int n, int first_lag,
                                                            int count, float* r) {
    if (modest_values(xd, n)) {
        for (int k = 0; k < count;) {
            const int left = count - k;
            const int registers = registers_for(left);
            const int stored = left < 8 * registers ? left : 8 * registers;
            modest_lag_kernels[registers - 1](xd, n, first_lag + k, stored, r + k);
            k += stored;
        }
        return;
    }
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
