// The vector sums of the analysis, all over 32-bit floats:
//   dot_product(u, v, n)          = sum_{i=0}^{n-1} u[i] v[i]
//   reversed_dot_product(u, v, n) = sum_{i=0}^{n-1} u[i] v[n-1-i]
//   autocorrelation(x, r, n):  r[j] = sum_{i=0}^{n-1-j} x[i] x[i+j],  j = 0 .. n-1
//   lag_products(x, n, first_lag, count, r): r[k] = sum_{i=0}^{n-1-lag} x[i] x[i+lag],
//       lag = first_lag + k, the same bits as dot_product for every lag.
//   sliding_products(u, m, v, step, count, r): r[t] = sum_{i=0}^{m-1} u[i] v[t + step i],
//       t = 0 .. count-1, step +1 or -1: the dot_product (step +1) or reversed_dot_product
//       (step -1) of every t.
// Every sum is a running 32-bit sum in increasing i: each product is formed in double
// (exact for two floats), added to the sum in double, and the sum is rounded to float
// after every addition. A sum of no terms is 0.
//
// lag_products and sliding_products run many sums side by side in the lanes of vector
// registers, each lane doing exactly the steps of its own sequential sum: two lanes on
// SSE2, four on AVX2, eight on AVX-512 (whose 32 registers hold up to 128 sums at once).
// Every path gives the same bits; the analysis takes the widest one the processor has unless
// told otherwise.
#pragma once

namespace quelda {

// One step of every running sum of the analysis: the sum is rounded to float after each
// addition.
inline float accumulate(float sum, float u, float v) {
    return static_cast<float>(static_cast<double>(sum) +
                              static_cast<double>(u) * static_cast<double>(v));
}

enum class vector_path { sse2, avx2, avx512 };

// Whether this processor runs the path (SSE2 always: it is part of x86-64).
bool processor_runs(vector_path path);
// The widest path this processor runs.
vector_path fastest_vector_path();
// "sse2", "avx2" or "avx512".
const char* vector_path_name(vector_path path);

float dot_product(const float* u, const float* v, int n);
float reversed_dot_product(const float* u, const float* v, int n);
void autocorrelation(const float* x, float* r, int n, vector_path path = vector_path::sse2);

// The sums of x[i] x[i + lag] for the count lags first_lag, first_lag + 1, ... (first_lag
// at least 0), 16 (SSE2), 32 or up to 48 (AVX2) or up to 128 (AVX-512) lags in one pass over x.
// Each lag's sum is still its own sequential running sum, bit for bit the dot_product of that lag.
void lag_products(const float* x, int n, int first_lag, int count, float* r,
                  vector_path path = vector_path::sse2);

// v is read from v[min(0, step (m-1))] to v[count - 1 + max(0, step (m-1))]. Up to
// max_sliding_terms terms and max_sliding_sums sums run in the lanes, more one at a time.
inline constexpr int max_sliding_terms = 24;
inline constexpr int max_sliding_sums = 1024;
void sliding_products(const float* u, int m, const float* v, int step, int count, float* r,
                      vector_path path = vector_path::sse2);

} // namespace quelda
