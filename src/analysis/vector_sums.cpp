#include "analysis/vector_sums.hpp"

#include <algorithm>

namespace quelda {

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

void autocorrelation(const float* x, float* r, int n) {
    lag_products(x, n, 0, n, r);
}

namespace {

constexpr int lanes = 8;

// Lags lag .. lag + lanes - 1 together. Every lane has the terms i = 0 .. common - 1,
// where common is the term count of the block's largest lag; each lane then finishes its
// own remaining terms. Each lane's terms are added in increasing i, as one dot_product.
void lag_block(const float* x, int n, int lag, float* r) {
    double sums[lanes] = {};
    float rounded[lanes] = {};
    const int common = n - (lag + lanes - 1);
    for (int i = 0; i < common; ++i) {
        const double xi = x[i];
        const float* y = x + i + lag;
        for (int l = 0; l < lanes; ++l) {
            sums[l] = static_cast<float>(sums[l] + xi * static_cast<double>(y[l]));
        }
    }
    for (int l = 0; l < lanes; ++l) {
        rounded[l] = static_cast<float>(sums[l]);
        for (int i = std::max(common, 0); i < n - lag - l; ++i) {
            rounded[l] = accumulate(rounded[l], x[i], x[i + lag + l]);
        }
        r[l] = rounded[l];
    }
}

} // namespace

void lag_products(const float* x, int n, int first_lag, int count, float* r) {
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        lag_block(x, n, first_lag + k, r + k);
    }
    for (; k < count; ++k) {
        const int lag = first_lag + k;
        r[k] = lag < n ? dot_product(x, x + lag, n - lag) : 0.0F;
    }
}

} // namespace quelda
