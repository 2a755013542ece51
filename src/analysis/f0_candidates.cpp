#include "analysis/f0_candidates.hpp"

#include "analysis/vector_sums.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelda {

namespace {

constexpr double candidate_floor = 0.5;     // of the largest coarse peak
constexpr int refine_extra = 2;             // full-rate lags beyond d / 2 on each side
constexpr double rank_lag_weight = 0.5;     // the candidates kept favour shorter lags
constexpr double interpolation_hz = 4000.0; // the correlations' band between whole lags
constexpr double centre_lag_weight = 0.7;   // the path's lag weight, for the likeliest candidate
constexpr double half_lag_keep = 0.9;       // a half lag kept, of the peak halved

int ceil_div(double a) {
    return static_cast<int>(std::ceil(a));
}

// The decimated copy's geometry: y[m] reads x from c0 + m d, and y[centre] sits on c.
int decimated_centre(const f0_tables& t) {
    return t.n_d / 2 + (t.lag_max_d + 1) / 2 + 2;
}

// Two doubles side by side: each operation is that of each on its own, the same bits.
using two_doubles = double __attribute__((vector_size(2 * sizeof(double))));
#if defined(__x86_64__) && defined(__GNUC__)
// Four lanes, on processors that run AVX2 (no fused multiply-add).
using four_doubles = double __attribute__((vector_size(4 * sizeof(double))));
#endif

// sum_{j=0}^{n-1} p[j] q[j], in four running sums (of j mod 4) added as (s0 + s1) + (s2 +
// s3); the four run width lanes at a time, the same bits at every width.
template <typename V, int width>
[[gnu::always_inline]] inline double dot_in_lanes(const double* p, const double* q, int n) {
    constexpr int vectors = 4 / width;
    static_assert(vectors * width == 4);
    std::array<V, vectors> sums{};
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        for (int h = 0; h < vectors; ++h) {
            V u;
            V v;
            std::memcpy(&u, p + j + width * h, sizeof u);
            std::memcpy(&v, q + j + width * h, sizeof v);
            sums[static_cast<std::size_t>(h)] += u * v;
        }
    }
    std::array<double, 4> s{};
    for (int l = 0; l < 4; ++l) {
        s[static_cast<std::size_t>(l)] = sums[static_cast<std::size_t>(l / width)][l % width];
    }
    for (; j < n; ++j) {
        s[0] += p[j] * q[j];
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// The sums sum_{j=0}^{n-1} p[j] q[j + l] for l = 0 .. count - 1, one pass over p with one
// running sum a lag, each in ascending j, width lags side by side (the last ones alone). On
// the full-rate copy (p = x + a, q = x + a + k0) x holds integers of at most 65535 in
// magnitude and n is at most max_f0_span, so every product and partial sum is an integer
// below 2^44, exact in a double: the sums are those of dot() whatever their order.
template <typename V, int width, int count>
[[gnu::always_inline]] inline void lag_dots_in_lanes(const double* p, const double* q, int n,
                                                     std::array<double, count>& out) {
    constexpr int vectors = count / width;
    constexpr int rest = count - vectors * width;
    std::array<V, vectors> sums{};
    std::array<double, rest> rest_sums{};
    for (int j = 0; j < n; ++j) {
        const double pj = p[j];
        V pp{};
        for (int l = 0; l < width; ++l) {
            pp[l] = pj;
        }
        for (int h = 0; h < vectors; ++h) {
            V v;
            std::memcpy(&v, q + j + width * h, sizeof v);
            sums[static_cast<std::size_t>(h)] += pp * v;
        }
        for (int r = 0; r < rest; ++r) {
            rest_sums[static_cast<std::size_t>(r)] += pj * q[j + vectors * width + r];
        }
    }
    for (int h = 0; h < vectors; ++h) {
        for (int l = 0; l < width; ++l) {
            out[static_cast<std::size_t>(width * h + l)] = sums[static_cast<std::size_t>(h)][l];
        }
    }
    for (int r = 0; r < rest; ++r) {
        out[static_cast<std::size_t>(vectors * width + r)] = rest_sums[static_cast<std::size_t>(r)];
    }
}

// The same sums of whole numbers whose every product and partial sum is below 2^53 (the
// full-rate copy's), which are exact in any order: here in four running sums of vectors
// and, for the lags, in two running sums of j mod 2, so that the sums wait less on one
// another. The values are those of dot_in_lanes and lag_dots_in_lanes.
template <typename V, int width>
[[gnu::always_inline]] inline double whole_dot_in_lanes(const double* p, const double* q, int n) {
    constexpr int step = 4 * width;
    std::array<V, 4> sums{};
    int j = 0;
    for (; j + step <= n; j += step) {
        for (int h = 0; h < 4; ++h) {
            V u;
            V v;
            std::memcpy(&u, p + j + width * h, sizeof u);
            std::memcpy(&v, q + j + width * h, sizeof v);
            sums[static_cast<std::size_t>(h)] += u * v;
        }
    }
    const V all = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    double sum = 0.0;
    for (int l = 0; l < width; ++l) {
        sum += all[l];
    }
    for (; j < n; ++j) {
        sum += p[j] * q[j];
    }
    return sum;
}

template <typename V, int width, int count>
[[gnu::always_inline]] inline void whole_lag_dots_in_lanes(const double* p, const double* q, int n,
                                                           std::array<double, count>& out) {
    constexpr int vectors = count / width;
    std::array<std::array<V, vectors>, 2> sums{};
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        for (int t = 0; t < 2; ++t) {
            const double pj = p[j + t];
            V pp{};
            for (int l = 0; l < width; ++l) {
                pp[l] = pj;
            }
            for (int h = 0; h < vectors; ++h) {
                V v;
                std::memcpy(&v, q + j + t + width * h, sizeof v);
                sums[static_cast<std::size_t>(t)][static_cast<std::size_t>(h)] += pp * v;
            }
        }
    }
    for (int h = 0; h < vectors; ++h) {
        V both = sums[0][static_cast<std::size_t>(h)] + sums[1][static_cast<std::size_t>(h)];
        for (int l = 0; l < width; ++l) {
            for (int jj = j; jj < n; ++jj) {
                both[l] += p[jj] * q[jj + width * h + l];
            }
            out[static_cast<std::size_t>(width * h + l)] = both[l];
        }
    }
    // The lags beyond the last whole vector, each in vectors of its own.
    for (int l = vectors * width; l < count; ++l) {
        out[static_cast<std::size_t>(l)] = whole_dot_in_lanes<V, width>(p, q + l, n);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) double wide_whole_dot(const double* p, const double* q, int n) {
    return whole_dot_in_lanes<four_doubles, 4>(p, q, n);
}

__attribute__((target("avx2"))) void
wide_whole_lag_dots(const double* p, const double* q, int n,
                    std::array<double, f0_interpolation_taps>& out) {
    whole_lag_dots_in_lanes<four_doubles, 4, f0_interpolation_taps>(p, q, n, out);
}

__attribute__((target("avx2"))) void wide_lag_dots(const double* p, const double* q, int n,
                                                   std::array<double, f0_interpolation_taps>& out) {
    lag_dots_in_lanes<four_doubles, 4, f0_interpolation_taps>(p, q, n, out);
}
#endif

// sum_{j=0}^{n-1} u[a+j] u[a+k+j] of the full-rate copy, four lanes at a time when wide.
double whole_dot(const double* u, int a, int k, int n, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        return wide_whole_dot(u + a, u + a + k, n);
    }
#else
    (void)wide;
#endif
    return whole_dot_in_lanes<two_doubles, 2>(u + a, u + a + k, n);
}

void whole_lag_dots(const double* p, const double* q, int n,
                    std::array<double, f0_interpolation_taps>& out, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        wide_whole_lag_dots(p, q, n, out);
        return;
    }
#else
    (void)wide;
#endif
    whole_lag_dots_in_lanes<two_doubles, 2, f0_interpolation_taps>(p, q, n, out);
}

void lag_dots(const double* p, const double* q, int n,
              std::array<double, f0_interpolation_taps>& out, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        wide_lag_dots(p, q, n, out);
        return;
    }
#else
    (void)wide;
#endif
    lag_dots_in_lanes<two_doubles, 2, f0_interpolation_taps>(p, q, n, out);
}

// The NCCF of the lags k = first .. last (0 for k < 1) into r[k], the windows at a = centre -
// n / 2 - k / 2: sum_j u[a+j] u[a+k+j] as dot_in_lanes sums it, over the square root of the
// windows' energies (0 when it is 0), the lags one after another in one loop so that one's
// sums run while another's wait.
// the lags one after another in one loop, so that one's sums run while another's wait.
template <typename V, int width>
[[gnu::always_inline]] inline void nccfs_in_lanes(const double* u, const double* energy, int centre,
                                                  int n, int first, int last, double* r) {
    for (int k = first; k <= last; ++k) {
        if (k < 1) {
            r[k] = 0.0;
            continue;
        }
        const int a = centre - n / 2 - k / 2;
        const double sum = dot_in_lanes<V, width>(u + a, u + a + k, n);
        const double e = (energy[a + n] - energy[a]) * (energy[a + k + n] - energy[a + k]);
        r[k] = e > 0.0 ? sum / std::sqrt(e) : 0.0;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void wide_coarse_nccfs(const double* u, const double* energy,
                                                       int centre, int n, int first, int last,
                                                       double* r) {
    nccfs_in_lanes<four_doubles, 4>(u, energy, centre, n, first, last, r);
}
#endif

void coarse_nccfs(const double* u, const double* energy, int centre, int n, int first, int last,
                  double* r, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        wide_coarse_nccfs(u, energy, centre, n, first, last, r);
        return;
    }
#else
    (void)wide;
#endif
    nccfs_in_lanes<two_doubles, 2>(u, energy, centre, n, first, last, r);
}

// The NCCF of lag k of the full-rate copy, its windows at a and a + k.
double whole_nccf(const double* x, const double* energy, int a, int k, int n, bool wide) {
    const double sum = whole_dot(x, a, k, n, wide);
    const double e = (energy[a + n] - energy[a]) * (energy[a + k + n] - energy[a + k]);
    return e > 0.0 ? sum / std::sqrt(e) : 0.0;
}

// Vertex of the parabola through (-1, l), (0, m), (1, r): its offset and value. An offset
// is kept within half a lag.
void parabola_vertex(double l, double m, double r, double& offset, double& value) {
    const double curvature = l - 2.0 * m + r;
    if (curvature >= 0.0) {
        offset = 0.0;
        value = m;
        return;
    }
    offset = (l - r) / (2.0 * curvature);
    offset = std::clamp(offset, -0.5, 0.5);
    value = m - 0.25 * (l - r) * offset;
}

// sin t from its series after reducing t to -pi .. pi: only +, -, x, / and floor, so the
// same bits on every build (the interpolation's weights need not be the library's sines).
double series_sine(double t) {
    constexpr double pi = 3.141592653589793;
    t -= 2.0 * pi * std::floor(t / (2.0 * pi) + 0.5);
    double term = t;
    double sum = t;
    for (int n = 1; n <= 20; ++n) {
        term *= -t * t / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

// Every offset's two weighted sums of the interpolation, sum_m g_p(m) P(m) and sum_m g_p(m)
// E(m), the offsets side by side in vectors of width lanes, each in ascending m.
template <typename V, int width>
[[gnu::always_inline]] inline void
weighted_sums_in(const f0_tables& t, const std::array<double, f0_interpolation_taps>& products,
                 const std::array<double, f0_interpolation_taps>& energies,
                 std::array<double, 2 * f0_interpolation_steps + 1>& weighted_products,
                 std::array<double, 2 * f0_interpolation_steps + 1>& weighted_energies) {
    constexpr int offsets = 2 * f0_interpolation_steps + 1;
    constexpr int vectors = offsets / width;
    constexpr int rest = offsets - vectors * width;
    std::array<V, vectors> product_sums{};
    std::array<V, vectors> energy_sums{};
    std::array<double, rest> product_rest{};
    std::array<double, rest> energy_rest{};
    for (int m = 0; m < f0_interpolation_taps; ++m) {
        const double* weights = t.interpolation_by_lag[static_cast<std::size_t>(m)].data();
        const double product = products[static_cast<std::size_t>(m)];
        const double energy_m = energies[static_cast<std::size_t>(m)];
        V pp{};
        V ee{};
        for (int l = 0; l < width; ++l) {
            pp[l] = product;
            ee[l] = energy_m;
        }
        for (int h = 0; h < vectors; ++h) {
            V w;
            std::memcpy(&w, weights + width * h, sizeof w);
            product_sums[static_cast<std::size_t>(h)] += w * pp;
            energy_sums[static_cast<std::size_t>(h)] += w * ee;
        }
        for (int r = 0; r < rest; ++r) {
            product_rest[static_cast<std::size_t>(r)] += weights[vectors * width + r] * product;
            energy_rest[static_cast<std::size_t>(r)] += weights[vectors * width + r] * energy_m;
        }
    }
    for (int h = 0; h < vectors; ++h) {
        for (int l = 0; l < width; ++l) {
            weighted_products[static_cast<std::size_t>(width * h + l)] =
                product_sums[static_cast<std::size_t>(h)][l];
            weighted_energies[static_cast<std::size_t>(width * h + l)] =
                energy_sums[static_cast<std::size_t>(h)][l];
        }
    }
    for (int r = 0; r < rest; ++r) {
        weighted_products[static_cast<std::size_t>(vectors * width + r)] =
            product_rest[static_cast<std::size_t>(r)];
        weighted_energies[static_cast<std::size_t>(vectors * width + r)] =
            energy_rest[static_cast<std::size_t>(r)];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void
wide_weighted_sums(const f0_tables& t, const std::array<double, f0_interpolation_taps>& products,
                   const std::array<double, f0_interpolation_taps>& energies,
                   std::array<double, 2 * f0_interpolation_steps + 1>& weighted_products,
                   std::array<double, 2 * f0_interpolation_steps + 1>& weighted_energies) {
    weighted_sums_in<four_doubles, 4>(t, products, energies, weighted_products, weighted_energies);
}
#endif

void weighted_sums(const f0_tables& t, const std::array<double, f0_interpolation_taps>& products,
                   const std::array<double, f0_interpolation_taps>& energies,
                   std::array<double, 2 * f0_interpolation_steps + 1>& weighted_products,
                   std::array<double, 2 * f0_interpolation_steps + 1>& weighted_energies) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (t.wide_sums) {
        wide_weighted_sums(t, products, energies, weighted_products, weighted_energies);
        return;
    }
#endif
    weighted_sums_in<two_doubles, 2>(t, products, energies, weighted_products, weighted_energies);
}

// out[p] = products[p] / sqrt(e), e = first_energy energies[p], where e > 0, else 0; two
// at a time where the processor has SSE2 (a square root and a division are correctly
// rounded, lane by lane as alone).
void normalised(double first_energy, const double* products, const double* energies, int count,
                double* out) {
    int p = 0;
#if defined(__SSE2__)
    const __m128d first = _mm_set1_pd(first_energy);
    const __m128d zero = _mm_setzero_pd();
    for (; p + 2 <= count; p += 2) {
        const __m128d e = _mm_mul_pd(first, _mm_loadu_pd(energies + p));
        const __m128d v = _mm_div_pd(_mm_loadu_pd(products + p), _mm_sqrt_pd(e));
        _mm_storeu_pd(out + p, _mm_and_pd(_mm_cmpgt_pd(e, zero), v));
    }
#endif
    for (; p < count; ++p) {
        const double e = first_energy * energies[p];
        out[p] = e > 0.0 ? products[p] / std::sqrt(e) : 0.0;
    }
}

// The peak between whole lags from the products P(j) and energies E(a + j, n) of the lags
// best - W .. best + W and the first window's energy E(a, n), interpolated through the
// low-pass at eighths of a lag over best - 1 .. best + 1: the parabola's vertex at the
// largest eighth. offset is in lags from best.
void interpolated_peak(const f0_tables& t,
                       const std::array<double, f0_interpolation_taps>& products,
                       const std::array<double, f0_interpolation_taps>& energies,
                       double first_energy, double& offset, double& value) {
    constexpr int offsets = 2 * f0_interpolation_steps + 1;
    std::array<double, offsets> weighted_products{};
    std::array<double, offsets> weighted_energies{};
    weighted_sums(t, products, energies, weighted_products, weighted_energies);
    std::array<double, offsets> values{};
    normalised(first_energy, weighted_products.data(), weighted_energies.data(), offsets,
               values.data());
    // The largest, each offset compared as it is reached (the middle one is 0 until then).
    std::array<double, offsets> fine{};
    int top = f0_interpolation_steps;
    for (int p = 0; p < offsets; ++p) {
        fine[static_cast<std::size_t>(p)] = values[static_cast<std::size_t>(p)];
        if (fine[static_cast<std::size_t>(p)] > fine[static_cast<std::size_t>(top)]) {
            top = p;
        }
    }
    double vertex = 0.0;
    value = fine[static_cast<std::size_t>(top)];
    if (top > 0 && top < 2 * f0_interpolation_steps) {
        parabola_vertex(fine[static_cast<std::size_t>(top - 1)],
                        fine[static_cast<std::size_t>(top)],
                        fine[static_cast<std::size_t>(top + 1)], vertex, value);
    }
    offset = (top - f0_interpolation_steps + vertex) / f0_interpolation_steps;
}

// The centre estimate of a candidate whose nearest whole lag is best: the interpolation of
// interpolated_peak() over the products and energies weighted by the time window, fs over
// its lag, clipped to the range.
double centre_f0(const f0_tables& t, f0_scratch& s, int best) {
    const int nf = t.n_full;
    const int a = t.before - nf / 2 - best / 2;
    const double* x = s.x.data();
    const double* window = t.fine_window.data();
    double* wx = s.weighted.data();
    for (int j = 0; j < nf; ++j) {
        wx[j] = window[j] * x[a + j];
    }
    std::array<double, f0_interpolation_taps> products{};
    lag_dots(wx, x + a + best - f0_interpolation_half_width, nf, products, t.wide_sums);
    // The energies are the window's low-pass of x^2, smooth over the 13 lags: exact at
    // best - W, best and best + W, and the parabola through them between.
    // The three sums and the first window's energy side by side, each in ascending j.
    std::array<double, 3> at{};
    double first_energy = 0.0;
    {
        const double* x2 = s.x_squared.data() + a + best - f0_interpolation_half_width;
        constexpr int W = f0_interpolation_half_width;
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        for (int j = 0; j < nf; ++j) {
            s0 += window[j] * x2[j];
            s1 += window[j] * x2[j + W];
            s2 += window[j] * x2[j + 2 * W];
            first_energy += wx[j] * x[a + j];
        }
        at = {s0, s1, s2};
    }
    std::array<double, f0_interpolation_taps> energies{};
    for (int m = 0; m < f0_interpolation_taps; ++m) {
        const double h =
            static_cast<double>(m - f0_interpolation_half_width) / f0_interpolation_half_width;
        energies[static_cast<std::size_t>(m)] =
            at[1] + h * (at[2] - at[0]) / 2.0 + h * h * (at[0] - 2.0 * at[1] + at[2]) / 2.0;
    }
    double offset = 0.0;
    double value = 0.0;
    interpolated_peak(t, products, energies, first_energy, offset, value);
    return std::clamp(t.fs / (best + offset), t.f0_min, t.f0_max);
}

} // namespace

f0_tables make_f0_tables(int fs, double f0_min, double f0_max) {
    if (fs < 6400 || fs > 32000 || !(f0_min >= f0_range_lowest) || !(f0_max <= f0_range_highest) ||
        !(f0_min < f0_max)) {
        throw std::invalid_argument("f0 tables: rate or range out of bounds");
    }
    f0_tables t;
    t.fs = fs;
    t.f0_min = f0_min;
    t.f0_max = f0_max;
    t.wide_sums = processor_runs(vector_path::avx2);
    t.d = std::max(1, static_cast<int>(fs / std::max(2000.0, 4.0 * f0_max)));
    t.taps = 3 * t.d - 2;
    // Three boxcars of length d in cascade: the coefficients of (1 + z + .. + z^(d-1))^3.
    std::array<double, 3 * 64> a{}, b{};
    a[0] = 1.0;
    int length = 1;
    for (int stage = 0; stage < 3; ++stage) {
        b.fill(0.0);
        for (int i = 0; i < length; ++i) {
            for (int j = 0; j < t.d; ++j) {
                b[static_cast<std::size_t>(i + j)] += a[static_cast<std::size_t>(i)];
            }
        }
        length += t.d - 1;
        a = b;
    }
    t.h = a;
    // Correlations over a short window (onsets and offsets within a frame or so), the level
    // over a longer one (steadier where noise sways it).
    t.n_full = std::max(ceil_div(0.015 * fs), ceil_div(1.0 * fs / f0_min));
    t.n_d = std::max(4, t.n_full / t.d);
    if (t.n_full > max_f0_window) {
        throw std::invalid_argument("f0 tables: the correlation window is too long");
    }
    // The centre estimate's time window: (1 - u^2)^2, u = (2 j + 1 - n) / n.
    for (int j = 0; j < t.n_full; ++j) {
        const double u = static_cast<double>(2 * j + 1 - t.n_full) / t.n_full;
        t.fine_window[static_cast<std::size_t>(j)] = (1.0 - u * u) * (1.0 - u * u);
    }
    t.n_level = std::max(ceil_div(0.02 * fs), ceil_div(1.5 * fs / f0_min));
    t.lag_min_full = std::max(2, static_cast<int>(fs / f0_max) - 1);
    t.lag_max_full = ceil_div(fs / f0_min) + 1;
    t.lag_min_d = std::max(1, static_cast<int>(fs / (t.d * f0_max)) - 1);
    t.lag_max_d = ceil_div(fs / (t.d * f0_min)) + 1;
    // Full-rate reads: lags up to lag_max_full + d / 2 + refine_extra + W and down to the
    // best lag less W, with the best lag's first window.
    const int k_full = t.lag_max_full + t.d / 2 + refine_extra + f0_interpolation_half_width;
    const int before_full = t.n_full / 2 + k_full / 2 + f0_interpolation_half_width + 1;
    const int after_full =
        t.n_full - t.n_full / 2 + k_full - k_full / 2 + f0_interpolation_half_width + 1;
    const int mc = decimated_centre(t);
    const int before_d = mc * t.d + (t.taps - 1) / 2;
    const int after_d = (mc + 1) * t.d + t.taps;
    t.before = std::max({before_full, before_d, t.n_level / 2});
    t.after = std::max({after_full, after_d, t.n_level - t.n_level / 2});
    // The interpolation between whole lags: a low-pass of cutoff fc = interpolation_hz / fs
    // (at most half the rate), 2 fc sinc(2 fc x) tapered by (1 - (x / W)^2)^2, at the offsets
    // p / steps; each row's weights scaled to sum to 1.
    const double fc = std::min(0.5, interpolation_hz / fs);
    constexpr double pi = 3.141592653589793;
    for (int p = -f0_interpolation_steps; p <= f0_interpolation_steps; ++p) {
        auto& row = t.interpolation[static_cast<std::size_t>(p + f0_interpolation_steps)];
        double total = 0.0;
        for (int m = -f0_interpolation_half_width; m <= f0_interpolation_half_width; ++m) {
            const double x = static_cast<double>(p) / f0_interpolation_steps - m;
            const double u = x / f0_interpolation_half_width;
            double w = 0.0;
            if (u > -1.0 && u < 1.0) {
                const double taper = (1.0 - u * u) * (1.0 - u * u);
                w = (x == 0.0 ? 2.0 * fc : series_sine(2.0 * pi * fc * x) / (pi * x)) * taper;
            }
            row[static_cast<std::size_t>(m + f0_interpolation_half_width)] = w;
            total += w;
        }
        for (double& w : row) {
            w /= total;
        }
        for (int m = 0; m < f0_interpolation_taps; ++m) {
            t.interpolation_by_lag[static_cast<std::size_t>(m)]
                                  [static_cast<std::size_t>(p + f0_interpolation_steps)] =
                row[static_cast<std::size_t>(m)];
        }
    }
    if (t.before + t.after > max_f0_span) {
        throw std::invalid_argument("f0 tables: the frame's span is too long");
    }
    return t;
}

void f0_frame_candidates_of(const f0_tables& t, const std::int16_t* samples, f0_scratch& s,
                            f0_frame_candidates& out) {
    const int span = t.before + t.after;
    const int c = t.before;
    // The mean, rounded to an integer, halves upward.
    // (The sum of at most max_f0_span samples is exact in an integer as in a double.)
    std::int64_t total = 0;
    for (int i = 0; i < span; ++i) {
        total += samples[i];
    }
    const double mean = std::floor(static_cast<double>(total) / span + 0.5);
    // x is whole numbers of at most 65535 in magnitude: its squares and their running sums
    // stay below 2^44, exact in a double in any order. The running sums four at a time, each
    // block's total added to the sum before it.
    const auto whole_mean = static_cast<std::int32_t>(mean);
    double* x = s.x.data();
    double* ex = s.x_energy.data();
    double* x2 = s.x_squared.data();
    for (int i = 0; i < span; ++i) {
        x[i] = static_cast<double>(samples[i] - whole_mean);
    }
    for (int i = 0; i < span; ++i) {
        x2[i] = x[i] * x[i];
    }
    ex[0] = 0.0;
    {
        double energy = 0.0;
        int i = 0;
        for (; i + 4 <= span; i += 4) {
            const double two = x2[i] + x2[i + 1];
            const double three = two + x2[i + 2];
            ex[i + 1] = energy + x2[i];
            ex[i + 2] = energy + two;
            ex[i + 3] = energy + three;
            energy += three + x2[i + 3];
            ex[i + 4] = energy;
        }
        for (; i < span; ++i) {
            energy += x2[i];
            ex[i + 1] = energy;
        }
    }
    const int nf = t.n_full;
    const int nl = t.n_level;
    out.rms = std::sqrt((ex[c - nl / 2 + nl] - ex[c - nl / 2]) / nl);

    // The decimated copy.
    const int mc = decimated_centre(t);
    const int m_count = 2 * mc + 1;
    const int c0 = c - mc * t.d - (t.taps - 1) / 2;
    double* y = s.y.data();
    double* ey = s.y_energy.data();
    // Four of its values at a time, each its own sum in ascending i (of integers below 2^29,
    // exact in any order); their energies' running sum in ascending m.
    const double* h = t.h.data();
    int m = 0;
    for (; m + 4 <= m_count; m += 4) {
        const double* p = x + c0 + m * t.d;
        const int d = t.d;
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (int i = 0; i < t.taps; ++i) {
            s0 += h[i] * p[i];
            s1 += h[i] * p[i + d];
            s2 += h[i] * p[i + 2 * d];
            s3 += h[i] * p[i + 3 * d];
        }
        y[m] = s0;
        y[m + 1] = s1;
        y[m + 2] = s2;
        y[m + 3] = s3;
    }
    for (; m < m_count; ++m) {
        const double* p = x + c0 + m * t.d;
        double sum = 0.0;
        for (int i = 0; i < t.taps; ++i) {
            sum += h[i] * p[i];
        }
        y[m] = sum;
    }
    ey[0] = 0.0;
    for (m = 0; m < m_count; ++m) {
        ey[m + 1] = ey[m] + y[m] * y[m];
    }
    double* r = s.coarse.data();
    coarse_nccfs(y, ey, mc, t.n_d, t.lag_min_d - 1, t.lag_max_d + 1, r, t.wide_sums);

    // Local maxima of the coarse NCCF, largest first.
    struct peak {
        int k;
        double value;
        double rank;
    };
    std::array<peak, max_f0_candidates> peaks{};
    int count = 0;
    double largest = 0.0;
    for (int k = t.lag_min_d; k <= t.lag_max_d; ++k) {
        if (r[k] > r[k - 1] && r[k] >= r[k + 1] && r[k] > 0.0) {
            largest = std::max(largest, r[k]);
        }
    }
    for (int k = t.lag_min_d; k <= t.lag_max_d; ++k) {
        if (!(r[k] > r[k - 1] && r[k] >= r[k + 1] && r[k] > 0.0 &&
              r[k] >= candidate_floor * largest)) {
            continue;
        }
        // Insert by rank; a later equal rank goes after.
        const double rank = r[k] * (1.0 - rank_lag_weight * k / t.lag_max_d);
        int at = count;
        while (at > 0 && peaks[static_cast<std::size_t>(at - 1)].rank < rank) {
            --at;
        }
        if (at >= max_f0_candidates) {
            continue;
        }
        const int last = std::min(count, max_f0_candidates - 1);
        for (int i = last; i > at; --i) {
            peaks[static_cast<std::size_t>(i)] = peaks[static_cast<std::size_t>(i - 1)];
        }
        peaks[static_cast<std::size_t>(at)] = {k, r[k], rank};
        count = std::min(count + 1, max_f0_candidates);
    }

    // Refinement at the full rate.
    out.count = 0;
    out.max_strength = 0.0;
    const int w = t.d / 2 + refine_extra;
    // The full-rate maxima reached so far: a later peak that climbs to one of them gives the
    // same lag, kept once already or out of range.
    std::array<int, max_f0_candidates + 1> reached{};
    std::array<int, max_f0_candidates> whole_lags{}; // of the candidates kept
    // The coarse lags to refine: the peaks' parabola vertices, and half a strong one's
    // where no peak lies near it (a high voice's period can fall between the decimated
    // copy's lags, its correlation there too low to rank, while its double lands on one).
    std::array<double, max_f0_candidates + 1> seeds{};
    std::array<double, max_f0_candidates + 1> seed_values{};
    for (int i = 0; i < count; ++i) {
        const peak& pk = peaks[static_cast<std::size_t>(i)];
        double offset = 0.0;
        parabola_vertex(r[pk.k - 1], r[pk.k], r[pk.k + 1], offset,
                        seed_values[static_cast<std::size_t>(i)]);
        seeds[static_cast<std::size_t>(i)] = (pk.k + offset) * t.d;
    }
    // The peak halved: the shortest of those about as strong as the strongest whose half
    // lies in the range.
    double largest_value = 0.0;
    for (int i = 0; i < count; ++i) {
        largest_value = std::max(largest_value, seed_values[static_cast<std::size_t>(i)]);
    }
    int halved = -1;
    for (int i = 0; i < count; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (seed_values[u] >= half_lag_keep * largest_value && 0.5 * seeds[u] >= t.lag_min_full &&
            (halved < 0 || seeds[u] < seeds[static_cast<std::size_t>(halved)])) {
            halved = i;
        }
    }
    const double half = halved >= 0 ? 0.5 * seeds[static_cast<std::size_t>(halved)] : 0.0;
    int half_seed = -1;
    if (halved >= 0) {
        bool present = false;
        for (int i = 0; i < count; ++i) {
            present = present || std::fabs(seeds[static_cast<std::size_t>(i)] - half) <= t.d;
        }
        if (!present) {
            // Refined last; with every place taken, in place of the weakest candidate.
            half_seed = count;
            seeds[static_cast<std::size_t>(count)] = half;
            seed_values[static_cast<std::size_t>(count)] = 0.0;
            ++count;
        }
    }
    double halved_strength = 0.0; // of the halved peak's candidate, 0 when not kept
    for (int i = 0; i < count; ++i) {
        const double value = seed_values[static_cast<std::size_t>(i)];
        const double coarse_lag = seeds[static_cast<std::size_t>(i)];
        const int centre = static_cast<int>(std::floor(coarse_lag + 0.5));
        // Uphill from the coarse estimate to the nearest full-rate maximum, at most w lags.
        int best = std::clamp(centre, t.lag_min_full, t.lag_max_full);
        double best_value = whole_nccf(x, ex, c - nf / 2 - best / 2, best, nf, t.wide_sums);
        double left = whole_nccf(x, ex, c - nf / 2 - (best - 1) / 2, best - 1, nf, t.wide_sums);
        double right = whole_nccf(x, ex, c - nf / 2 - (best + 1) / 2, best + 1, nf, t.wide_sums);
        for (int steps = 0; steps < w; ++steps) {
            if (right > best_value && right >= left && best + 1 <= t.lag_max_full + w) {
                left = best_value;
                best_value = right;
                ++best;
                right = whole_nccf(x, ex, c - nf / 2 - (best + 1) / 2, best + 1, nf, t.wide_sums);
            } else if (left > best_value && best - 1 >= t.lag_min_full) {
                right = best_value;
                best_value = left;
                --best;
                left = whole_nccf(x, ex, c - nf / 2 - (best - 1) / 2, best - 1, nf, t.wide_sums);
            } else {
                break;
            }
        }
        if (std::find(reached.begin(), reached.begin() + i, best) != reached.begin() + i) {
            continue;
        }
        reached[static_cast<std::size_t>(i)] = best;
        // Between whole lags: the products of the best lag's first window with the lags
        // best - W .. best + W and their energies, interpolated (a product is a linear filter
        // of the samples, so it interpolates as they do, and the low-pass leaves out noise
        // above the voice's band).
        const int a = c - nf / 2 - best / 2;
        std::array<double, f0_interpolation_taps> products{};
        std::array<double, f0_interpolation_taps> energies{};
        whole_lag_dots(x + a, x + a + best - f0_interpolation_half_width, nf, products,
                       t.wide_sums);
        for (int m = 0; m < f0_interpolation_taps; ++m) {
            const int k = best - f0_interpolation_half_width + m;
            energies[static_cast<std::size_t>(m)] = ex[a + k + nf] - ex[a + k];
        }
        double fine_offset = 0.0;
        double fine_value = 0.0;
        interpolated_peak(t, products, energies, ex[a + nf] - ex[a], fine_offset, fine_value);
        const double lag = best + fine_offset;
        const double f0 = t.fs / lag;
        if (!(f0 >= t.f0_min && f0 <= t.f0_max)) {
            continue;
        }
        // The same period found from two coarse peaks is kept once.
        bool repeated = false;
        for (int j = 0; j < out.count; ++j) {
            if (std::fabs(out.candidates[static_cast<std::size_t>(j)].lag - lag) < 1.0) {
                repeated = true;
            }
        }
        if (repeated) {
            continue;
        }
        const double strength = std::clamp(std::max({value, best_value, fine_value}), 0.0, 1.0);
        // The half lag is kept where it is the period: its double then correlates no better
        // than it does (a low voice's half period correlates far less than its period).
        if (i == half_seed &&
            !(strength >= half_lag_keep * halved_strength && halved_strength > 0.0)) {
            continue;
        }
        if (i == halved) {
            halved_strength = strength;
        }
        int place = out.count;
        if (place == max_f0_candidates) {
            place = 0; // the weakest, the first of equals
            for (int j = 1; j < out.count; ++j) {
                if (out.candidates[static_cast<std::size_t>(j)].strength <
                    out.candidates[static_cast<std::size_t>(place)].strength) {
                    place = j;
                }
            }
            if (!(strength > out.candidates[static_cast<std::size_t>(place)].strength)) {
                continue;
            }
        } else {
            ++out.count;
        }
        f0_candidate& cand = out.candidates[static_cast<std::size_t>(place)];
        cand.f0_hz = f0;
        cand.lag = lag;
        cand.fine_f0_hz = f0;
        cand.strength = strength;
        out.max_strength = std::max(out.max_strength, cand.strength);
        whole_lags[static_cast<std::size_t>(place)] = best;
    }
    // The centre estimate of the candidate the path is likeliest to take, the strongest once
    // longer lags pay as the path makes them pay; the others report their plain f0 (the
    // path seldom takes them, and then mostly in frames it leaves unvoiced).
    double shortest = t.lag_max_full;
    for (int i = 0; i < out.count; ++i) {
        shortest = std::min(shortest, out.candidates[static_cast<std::size_t>(i)].lag);
    }
    int likeliest = -1;
    double likeliest_score = 0.0;
    for (int i = 0; i < out.count; ++i) {
        const f0_candidate& cand = out.candidates[static_cast<std::size_t>(i)];
        const double score =
            cand.strength * (1.0 - centre_lag_weight * (cand.lag - shortest) / t.lag_max_full);
        if (likeliest < 0 || score > likeliest_score) {
            likeliest = i;
            likeliest_score = score;
        }
    }
    if (likeliest >= 0) {
        out.candidates[static_cast<std::size_t>(likeliest)].fine_f0_hz =
            centre_f0(t, s, whole_lags[static_cast<std::size_t>(likeliest)]);
    }
}

} // namespace quelda
