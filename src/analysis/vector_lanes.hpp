// The lane kernels behind lag_products and sliding_products, over windows already held as
// doubles (every value a float). The AVX2 and AVX-512 ones are compiled for that extension
// alone (no fused multiply-add) and are only called where the processor runs it.
#pragma once

namespace quelda {

// Lags are taken in blocks of this many at most: the window needs this many zeros behind
// its n values.
inline constexpr int widest_lag_block = 128;

// xd: the n values of the window followed by widest_lag_block zeros.
void lag_products_avx2(const double* xd, int n, int first_lag, int count, float* r);

// ud: the m terms' u; vd[k] = v[k + lo], lo = min(0, step (m-1)), padded with zeros to
// count rounded up to widest_lag_block plus m - 1 entries.
void sliding_products_avx2(const double* ud, int m, const double* vd, int step, int lo, int count,
                           float* r);
void lag_products_avx512(const double* xd, int n, int first_lag, int count, float* r);
void sliding_products_avx512(const double* ud, int m, const double* vd, int step, int lo, int count,
                             float* r);

} // namespace quelda
