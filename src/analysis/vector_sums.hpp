// The vector sums of the analysis, all over 32-bit floats:
//   dot_product(u, v, n)          = sum_{i=0}^{n-1} u[i] v[i]
//   reversed_dot_product(u, v, n) = sum_{i=0}^{n-1} u[i] v[n-1-i]
//   autocorrelation(x, r, n):  r[j] = sum_{i=0}^{n-1-j} x[i] x[i+j],  j = 0 .. n-1
//   lag_products(x, n, first_lag, count, r): r[k] = sum_{i=0}^{n-1-lag} x[i] x[i+lag],
//       lag = first_lag + k, the same bits as dot_product for every lag.
// Every sum is a running 32-bit sum in increasing i: each product is formed in double
// (exact for two floats), added to the sum in double, and the sum is rounded to float
// after every addition. A sum of no terms is 0.
#pragma once

namespace quelda {

// One step of every running sum of the analysis: the sum is rounded to float after each
// addition.
inline float accumulate(float sum, float u, float v) {
    return static_cast<float>(static_cast<double>(sum) +
                              static_cast<double>(u) * static_cast<double>(v));
}

float dot_product(const float* u, const float* v, int n);
float reversed_dot_product(const float* u, const float* v, int n);
void autocorrelation(const float* x, float* r, int n);

// The sums of x[i] x[i + lag] for the count lags first_lag, first_lag + 1, ... (first_lag
// at least 0), 16 lags in one pass over x. Each lag's sum is still its own sequential
// running sum, bit for bit the dot_product of that lag.
void lag_products(const float* x, int n, int first_lag, int count, float* r);

} // namespace quelda
