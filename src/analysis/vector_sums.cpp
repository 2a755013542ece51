#include "analysis/vector_sums.hpp"

#include "analysis/vector_lanes.hpp"
#include "quelda/analysis_condition.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelda {

bool processor_runs(vector_path path) {
    switch (path) {
    case vector_path::sse2:
        return true;
    case vector_path::avx2:
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    case vector_path::avx512:
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
#else
        return false;
#endif
    }
    return false;
}

vector_path fastest_vector_path() {
    for (const vector_path path : {vector_path::avx512, vector_path::avx2}) {
        if (processor_runs(path)) {
            return path;
        }
    }
    return vector_path::sse2;
}

const char* vector_path_name(vector_path path) {
    switch (path) {
    case vector_path::avx2:
        return "avx2";
    case vector_path::avx512:
        return "avx512";
    default:
        return "sse2";
    }
}

float dot_product(const float* u, const float* v, int n) {
    float sum = 0.0F;
    for (int i = 0; i < n; ++i) {
        sum = accumulate(sum, u[i], v[i]);
    }
    return sum;
}

float reversed_dot_product(const float* u, const float* v, int n) {
    float sum = 0.0F;
    for (int i = 0; i < n; ++i) {
        sum = accumulate(sum, u[i], v[n - 1 - i]);
    }
    return sum;
}

void autocorrelation(const float* x, float* r, int n, vector_path path) {
    lag_products(x, n, 0, n, r, path);
}

namespace {

// Two lanes of running sums, one lag each, held as doubles whose values are always floats.
using double2 = double __attribute__((vector_size(16)));
using float2 = float __attribute__((vector_size(8)));
using lane_index = long long __attribute__((vector_size(16)));

// The sum rounded to float, held as a double again: each lane's value is exactly what
// accumulate would have stored.
inline double2 round_to_float(double2 sum) {
#if defined(__SSE2__)
    return _mm_cvtps_pd(_mm_cvtpd_ps(sum));
#else
    return __builtin_convertvector(__builtin_convertvector(sum, float2), double2);
#endif
}

inline double2 load2(const double* p) {
    double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr int block_lags = 16;
constexpr int pairs = block_lags / 2;
// The window as doubles, with room behind it for the zeros that the last block reads.
constexpr int window_room = max_window_length + widest_lag_block;

// Lags lag .. lag + 15 of the window xd (n values followed by at least 15 zeros); stores
// the first `stored` of them in r. Lane l holds the running sum of lag + l: in every step i
// it adds xd[i] xd[i + lag + l] in double and rounds the sum to float, for i = 0 .. n - 1 -
// lag - l in increasing i, exactly as dot_product does. While i is below n - lag - 15 every
// lane has a term; after that a lane whose terms are done keeps its sum unchanged.
void lag_block(const double* xd, int n, int lag, int stored, float* r) {
    double2 s[pairs] = {};
    const int all_lanes_end = n - lag - (block_lags - 1);
    int i = 0;
    for (; i < all_lanes_end; ++i) {
        const double2 xi = {xd[i], xd[i]};
        const double* y = xd + i + lag;
        // Hides from the compiler that step i + 2 reads what step i read one pair further
        // on: carrying those values over spills the sums out of the registers.
        asm("" : "+r"(y));
#pragma GCC unroll 8
        for (int q = 0; q < pairs; ++q) {
            s[q] = round_to_float(s[q] + xi * load2(y + 2 * q));
        }
    }
    const int lane_zero_end = n - lag;
    for (; i < lane_zero_end; ++i) {
        const double2 xi = {xd[i], xd[i]};
        const double* y = xd + i + lag;
        // Lane l still has a term when l < n - lag - i.
        const long long room = lane_zero_end - i;
#pragma GCC unroll 8
        for (int q = 0; q < pairs; ++q) {
            const lane_index lanes = {2 * q, 2 * q + 1};
            const double2 next = round_to_float(s[q] + xi * load2(y + 2 * q));
            s[q] = lanes < room ? next : s[q];
        }
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(s[l / 2][l % 2]);
    }
}

// Sums t0 .. t0 + 15 of sliding_products over the prepared ud and vd (see vector_lanes.hpp);
// stores the first `stored` of them.
void sliding_block(const double* ud, int m, const double* vd, int step, int lo, int t0, int stored,
                   float* r) {
    double2 s[pairs] = {};
    for (int i = 0; i < m; ++i) {
        const double2 ui = {ud[i], ud[i]};
        const double* y = vd + t0 + step * i - lo;
#pragma GCC unroll 8
        for (int q = 0; q < pairs; ++q) {
            s[q] = round_to_float(s[q] + ui * load2(y + 2 * q));
        }
    }
    for (int l = 0; l < stored; ++l) {
        r[l] = static_cast<float>(s[l / 2][l % 2]);
    }
}

} // namespace

void lag_products(const float* x, int n, int first_lag, int count, float* r, vector_path path) {
    if (n > max_window_length) {
        // Longer than any analysis window: one lag at a time.
        for (int k = 0; k < count; ++k) {
            const int lag = first_lag + k;
            r[k] = lag < n ? dot_product(x, x + lag, n - lag) : 0.0F;
        }
        return;
    }
    double xd[window_room];
    for (int i = 0; i < n; ++i) {
        xd[i] = x[i];
    }
    for (int i = std::max(n, 0); i < std::max(n, 0) + widest_lag_block; ++i) {
        xd[i] = 0.0;
    }
    if (path == vector_path::avx512) {
        lag_products_avx512(xd, n, first_lag, count, r);
        return;
    }
    if (path == vector_path::avx2) {
        lag_products_avx2(xd, n, first_lag, count, r);
        return;
    }
    for (int k = 0; k < count; k += block_lags) {
        lag_block(xd, n, first_lag + k, std::min(block_lags, count - k), r + k);
    }
}

void sliding_products(const float* u, int m, const float* v, int step, int count, float* r,
                      vector_path path) {
    if (count <= 0) {
        return;
    }
    if (m > max_sliding_terms || count > max_sliding_sums) {
        // More than the lanes' buffers hold: one sum at a time.
        for (int t = 0; t < count; ++t) {
            r[t] =
                step > 0 ? dot_product(u, v + t, m) : reversed_dot_product(u, v + t - (m - 1), m);
        }
        return;
    }
    double ud[max_sliding_terms];
    for (int i = 0; i < m; ++i) {
        ud[i] = u[i];
    }
    // vd[k] = v[k + lo] over every entry a sum reads, then zeros for the lanes past count.
    const int lo = step < 0 ? -(m - 1) : 0;
    const int hi = count - 1 + (step > 0 ? m - 1 : 0);
    const int padded = (count + widest_lag_block - 1) / widest_lag_block * widest_lag_block;
    double vd[max_sliding_sums + widest_lag_block + max_sliding_terms];
    int k = 0;
    for (; k <= hi - lo; ++k) {
        vd[k] = v[k + lo];
    }
    for (; k < padded + m - 1; ++k) {
        vd[k] = 0.0;
    }
    if (path == vector_path::avx512) {
        sliding_products_avx512(ud, m, vd, step, lo, count, r);
        return;
    }
    if (path == vector_path::avx2) {
        sliding_products_avx2(ud, m, vd, step, lo, count, r);
        return;
    }
    for (int t0 = 0; t0 < count; t0 += block_lags) {
        sliding_block(ud, m, vd, step, lo, t0, std::min(block_lags, count - t0), r + t0);
    }
}

} // namespace quelda
