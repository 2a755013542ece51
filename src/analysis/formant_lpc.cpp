#include "analysis/formant_lpc.hpp"

#include "analysis/vector_sums.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quelda {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double max_candidate_bandwidth = 900.0; // Hz
constexpr double min_candidate_frequency = 100.0; // Hz
// A gentle pre-emphasis, 1 - 0.7 z^-1 at 10 kHz: the spectrum's tilt is flattened less than
// from 50 Hz, so that in noise the fit keeps to the strong low formants.
constexpr double pre_emphasis_hz = 570.0;

// Two doubles side by side: each operation is that of each on its own, the same bits.
using two_doubles = double __attribute__((vector_size(2 * sizeof(double))));

// re[m] = sum_k a_k cos(pi (m + 1) k / spectrum_points), im[m] the same of the sines, for the
// spectrum_points - 1 points side by side in vectors of width lanes, each in ascending k.
template <typename V, int width>
[[gnu::always_inline]] inline void spectrum_sums_in(const double* a, int p,
                                                    const formant_analysis_tables& tables,
                                                    double* re, double* im) {
    constexpr int M = spectrum_points - 1;
    constexpr int vectors = M / width;
    constexpr int rest = M - vectors * width;
    std::array<V, vectors> re_sums{};
    std::array<V, vectors> im_sums{};
    std::array<double, rest> re_rest{};
    std::array<double, rest> im_rest{};
    for (int k = 0; k <= p; ++k) {
        const double ak = a[k];
        V aa{};
        for (int l = 0; l < width; ++l) {
            aa[l] = ak;
        }
        const double* cosines = tables.cos_table[k].data();
        const double* sines = tables.sin_table[k].data();
        for (int h = 0; h < vectors; ++h) {
            V c;
            V s;
            std::memcpy(&c, cosines + width * h, sizeof c);
            std::memcpy(&s, sines + width * h, sizeof s);
            re_sums[h] += aa * c;
            im_sums[h] += aa * s;
        }
        for (int t = 0; t < rest; ++t) {
            re_rest[t] += ak * cosines[vectors * width + t];
            im_rest[t] += ak * sines[vectors * width + t];
        }
    }
    for (int h = 0; h < vectors; ++h) {
        for (int l = 0; l < width; ++l) {
            re[width * h + l] = re_sums[h][l];
            im[width * h + l] = im_sums[h][l];
        }
    }
    for (int t = 0; t < rest; ++t) {
        re[vectors * width + t] = re_rest[t];
        im[vectors * width + t] = im_rest[t];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
using four_doubles = double __attribute__((vector_size(4 * sizeof(double))));

__attribute__((target("avx2"))) void wide_spectrum_sums(const double* a, int p,
                                                        const formant_analysis_tables& tables,
                                                        double* re, double* im) {
    spectrum_sums_in<four_doubles, 4>(a, p, tables, re, im);
}
#endif

void spectrum_sums(const double* a, int p, const formant_analysis_tables& tables, double* re,
                   double* im, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        wide_spectrum_sums(a, p, tables, re, im);
        return;
    }
#else
    (void)wide;
#endif
    spectrum_sums_in<two_doubles, 2>(a, p, tables, re, im);
}

// Starting factors at the minima of |A|^2 on the grid, deepest first, at radius 0.95.
int spectrum_starts(const double* a, int p, const formant_analysis_tables& tables,
                    formant_analysis_work& work) {
    constexpr int M = spectrum_points - 1;
    // Each point's sums in ascending k; the points side by side.
    auto& re = work.spectrum_re;
    auto& im = work.spectrum_im;
    spectrum_sums(a, p, tables, re.data(), im.data(), tables.wide_sums);
    for (int m = 0; m < M; ++m) {
        work.spectrum[m] = re[m] * re[m] + im[m] * im[m];
    }
    int count = 0;
    const int most = p / 2;
    for (int m = 0; m < M; ++m) {
        const double v = work.spectrum[m];
        if ((m > 0 && !(v < work.spectrum[m - 1])) || (m + 1 < M && !(v <= work.spectrum[m + 1]))) {
            continue;
        }
        // Kept in ascending order of |A|^2, the most at most.
        int at = count < most ? count++ : most;
        if (at == most) {
            if (!(v < work.depth[most - 1])) {
                continue;
            }
            at = most - 1;
        }
        for (; at > 0 && work.depth[at - 1] > v; --at) {
            work.depth[at] = work.depth[at - 1];
            work.starts[at] = work.starts[at - 1];
        }
        const double radius = 0.95;
        work.depth[at] = v;
        work.starts[at] = {2.0 * radius * tables.cos_table[1][m], -(radius * radius)};
    }
    return count;
}

} // namespace

void make_formant_analysis_tables(int fs, std::span<const int> ceilings,
                                  formant_analysis_tables& tables) {
    if (fs < 6400 || fs > 40000) {
        throw std::invalid_argument("formant analysis: the rate must be 6400 to 40000 Hz");
    }
    if (ceilings.empty() || ceilings.size() > max_formant_ceilings) {
        throw std::invalid_argument("formant analysis: 1 to 5 ceilings");
    }
    tables.fs = fs;
    tables.wide_sums = processor_runs(vector_path::avx2);
    // round(0.025 fs), halves upward, in integers.
    tables.window_length = (fs + 20) / 40;
    tables.pre_emphasis = std::exp(-2.0 * pi * pre_emphasis_hz / fs);
    const int W = tables.window_length;
    for (int i = 0; i < W; ++i) {
        tables.window[i] = 0.54 - 0.46 * std::cos(2.0 * pi * i / (W - 1));
    }
    for (int m = 1; m < spectrum_points; ++m) {
        for (int k = 0; k <= max_factor_degree; ++k) {
            const double w = pi * m * k / spectrum_points;
            tables.cos_table[k][m - 1] = std::cos(w);
            tables.sin_table[k][m - 1] = std::sin(w);
        }
    }
    tables.ceiling_count = static_cast<int>(ceilings.size());
    tables.max_order = 0;
    for (int i = 0; i < tables.ceiling_count; ++i) {
        const int c = ceilings[i];
        if (c < 1000 || c > 10000) {
            throw std::invalid_argument("formant analysis: a ceiling must be 1000 to 10000 Hz");
        }
        tables.ceiling_hz[i] = c;
        // (5 fs div c) + 2, kept within 4 .. max_factor_degree.
        int p = 5 * fs / c + 2;
        p = p < 4 ? 4 : (p > max_factor_degree ? max_factor_degree : p);
        tables.order[i] = p;
        tables.max_order = p > tables.max_order ? p : tables.max_order;
    }
}

namespace {

// R(k) = sum_i s[i] s[i+k], k = 0 .. p_max, each summed in ascending i; the lags side by
// side, so that the sums do not wait on one another: in blocks held in registers while every
// lag of the block has its term, then each lag's last terms alone. However long the blocks,
// each lag's sum is the same.
template <typename V, int width, int block>
[[gnu::always_inline]] inline void lag_sums_in_blocks(const double* sw, int W, int p_max,
                                                      double* R) {
    constexpr int vectors = block / width;
    for (int k0 = 0; k0 <= p_max; k0 += block) {
        std::array<V, vectors> sums{};
        int i = 0;
        for (; i + k0 + block - 1 < W; ++i) {
            V si{};
            for (int l = 0; l < width; ++l) {
                si[l] = sw[i];
            }
            for (int h = 0; h < vectors; ++h) {
                V v;
                std::memcpy(&v, sw + i + k0 + width * h, sizeof v);
                sums[static_cast<std::size_t>(h)] += si * v;
            }
        }
        for (int l = 0; l < block && k0 + l <= p_max; ++l) {
            double sum = sums[static_cast<std::size_t>(l / width)][l % width];
            for (int j = i; j + k0 + l < W; ++j) {
                sum += sw[j] * sw[j + k0 + l];
            }
            R[k0 + l] = sum;
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen lags a block, four lanes a vector: processors that run AVX2.
__attribute__((target("avx2"))) void wide_lag_sums(const double* sw, int W, int p_max, double* R) {
    lag_sums_in_blocks<four_doubles, 4, 16>(sw, W, p_max, R);
}
#endif

void lag_sums(const double* sw, int W, int p_max, double* R, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        wide_lag_sums(sw, W, p_max, R);
        return;
    }
#else
    (void)wide;
#endif
    lag_sums_in_blocks<two_doubles, 2, 8>(sw, W, p_max, R);
}

// The frame's predictor at each ceiling's order, its residual and the frame's level into
// out; false (out without candidates) for silence, DC or input of the wrong length.
bool frame_predictors(
    std::span<const std::int16_t> x, const formant_analysis_tables& tables,
    formant_analysis_work& work,
    std::array<std::array<double, max_factor_degree + 1>, max_formant_ceilings>& predictor,
    std::array<bool, max_formant_ceilings>& has_predictor,
    std::array<double, max_formant_ceilings>& residual, formant_candidates& out) {
    const int W = tables.window_length;
    const int p_max = tables.max_order;
    out.count.fill(0);
    out.residual.fill(0.0);
    out.energy = 0.0;
    has_predictor.fill(false);
    if (static_cast<int>(x.size()) != W + 1) {
        return false;
    }
    // The samples' sum is a whole number, exact in an integer as in a double.
    std::int64_t sum = 0;
    for (int i = 0; i <= W; ++i) {
        sum += x[i];
    }
    const double m = static_cast<double>(sum) / (W + 1);
    const double alpha = tables.pre_emphasis;
    for (int i = 0; i < W; ++i) {
        work.s[i] = tables.window[i] * ((x[i + 1] - m) - alpha * (x[i] - m));
    }
    double* R = work.R.data();
    lag_sums(work.s.data(), W, p_max, R, tables.wide_sums);
    if (!(R[0] > 0.0) || !std::isfinite(R[0])) {
        return false; // silence, DC
    }
    out.energy = R[0];
    R[0] += 1e-9 * R[0];

    // Levinson-Durbin, keeping the predictor of each ceiling's order.
    double* a = work.a.data();
    double* prev = work.previous.data();
    a[0] = 1.0;
    double e = R[0];
    for (int order = 1; order <= p_max; ++order) {
        double acc = R[order];
        for (int j = 1; j < order; ++j) {
            acc += a[j] * R[order - j];
        }
        const double k = -acc / e;
        if (!(std::fabs(k) < 1.0)) {
            break;
        }
        for (int j = 0; j < order; ++j) {
            prev[j] = a[j];
        }
        for (int j = 1; j < order; ++j) {
            a[j] = prev[j] + k * prev[order - j];
        }
        a[order] = k;
        e *= 1.0 - k * k;
        if (!(e > 0.0)) {
            break;
        }
        for (int c = 0; c < tables.ceiling_count; ++c) {
            if (tables.order[c] == order) {
                for (int j = 0; j <= order; ++j) {
                    predictor[c][j] = a[j];
                }
                has_predictor[c] = true;
                residual[c] = e / R[0];
            }
        }
    }
    return true;
}

// The envelope's level at the angle of root z = re + i im, in dB over the mean of its
// logarithm: -10 log10 |A(u)|^2, u = z / |z|, A(u) = sum_k a_k u^-k summed in ascending k,
// the powers of conj(u) by repeated products (+, -, x, / and sqrt only, then one log).
double envelope_level(const double* a, int p, double re, double im) {
    const double r = std::sqrt(re * re + im * im);
    const double c = re / r;
    const double s = -im / r; // conj(u)
    double pr = 1.0;
    double pj = 0.0;
    double sum_re = a[0];
    double sum_im = 0.0;
    for (int k = 1; k <= p; ++k) {
        const double nr = pr * c - pj * s;
        const double ni = pr * s + pj * c;
        pr = nr;
        pj = ni;
        sum_re += a[k] * pr;
        sum_im += a[k] * pj;
    }
    const double power = sum_re * sum_re + sum_im * sum_im;
    constexpr double decibels = 4.342944819032518; // 10 / ln 10
    return power > 0.0 ? -decibels * std::log(power) : 0.0;
}

// Frequency, bandwidth and envelope level of each complex pair of predictor a of order p. A
// pair whose bandwidth no ceiling keeps gets NaN for its frequency (and its level), which no
// ceiling keeps either, in place of its angle: an arc tangent costs more than a logarithm,
// and about half of the pairs are that broad.
void pair_frequencies(const complex_pair* pairs, int pair_count, int fs, const double* a, int p,
                      double* f, double* b, double* level) {
    for (int i = 0; i < pair_count; ++i) {
        const double re = pairs[i].re;
        const double im = pairs[i].im;
        b[i] = -std::log(re * re + im * im) * fs / (2.0 * pi);
        if (b[i] > 0.0 && b[i] <= max_candidate_bandwidth) {
            f[i] = std::atan2(im, re) * fs / (2.0 * pi);
            level[i] = envelope_level(a, p, re, im);
        } else {
            f[i] = std::numeric_limits<double>::quiet_NaN();
            level[i] = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

// The candidates of ceiling c from its roots' frequencies and bandwidths.
void keep_candidates(const formant_analysis_tables& tables, int c, const double* f_all,
                     const double* b_all, const double* level_all, int pair_count,
                     formant_candidates& out) {
    const int fs = tables.fs;
    const double half = fs / 2.0 - 50.0;
    const double top = 0.96 * tables.ceiling_hz[c] < half ? 0.96 * tables.ceiling_hz[c] : half;
    auto& F = out.frequency[c];
    auto& B = out.bandwidth[c];
    auto& V = out.level[c];
    int n = 0;
    for (int i = 0; i < pair_count; ++i) {
        const double f = f_all[i];
        const double b = b_all[i];
        const double v = level_all[i];
        if (!(f >= min_candidate_frequency && f <= top && b > 0.0 &&
              b <= max_candidate_bandwidth)) {
            continue;
        }
        if (n < max_formant_candidates) {
            F[n] = f;
            B[n] = b;
            V[n] = v;
            ++n;
            continue;
        }
        // Full: this one replaces the widest kept, if it is narrower (the first of equal
        // widths is the one replaced).
        int widest = 0;
        for (int j = 1; j < n; ++j) {
            if (B[j] > B[widest]) {
                widest = j;
            }
        }
        if (b < B[widest]) {
            F[widest] = f;
            B[widest] = b;
            V[widest] = v;
        }
    }
    // Ascending in frequency, by insertion.
    for (int i = 1; i < n; ++i) {
        const double f = F[i];
        const double b = B[i];
        const double v = V[i];
        int j = i;
        for (; j > 0 && F[j - 1] > f; --j) {
            F[j] = F[j - 1];
            B[j] = B[j - 1];
            V[j] = V[j - 1];
        }
        F[j] = f;
        B[j] = b;
        V[j] = v;
    }
    out.count[c] = n;
}

} // namespace

void analyse_formant_candidates(std::span<const std::int16_t> x,
                                const formant_analysis_tables& tables, formant_analysis_work& work,
                                formant_candidates& out) {
    if (!frame_predictors(x, tables, work, work.predictor, work.has_predictor, work.residual,
                          out)) {
        return;
    }
    int roots_of = -1; // the ceiling whose roots are in work.f, work.b
    int pair_count = 0;
    int start_count = -1; // none yet: from the spectrum
    for (int c = 0; c < tables.ceiling_count; ++c) {
        if (!work.has_predictor[c]) {
            continue;
        }
        const int p = tables.order[c];
        if (roots_of < 0 || tables.order[roots_of] != p) {
            if (start_count < 0) {
                start_count = spectrum_starts(work.predictor[c].data(), p, tables, work);
            }
            pair_count = complex_roots(work.predictor[c].data(), p, work.pairs.data(), work.roots,
                                       std::span(work.starts).first(start_count));
            roots_of = c;
            start_count = pair_count < 0 ? 0 : work.roots.factor_count;
            for (int i = 0; i < start_count; ++i) {
                work.starts[i] = work.roots.factors[i];
            }
            pair_frequencies(work.pairs.data(), pair_count, tables.fs, work.predictor[c].data(), p,
                             work.f.data(), work.b.data(), work.level.data());
        }
        out.residual[c] = work.residual[c];
        if (pair_count > 0) {
            keep_candidates(tables, c, work.f.data(), work.b.data(), work.level.data(), pair_count,
                            out);
        }
    }
}

void analyse_formant_group(int count, const std::int16_t* const* x,
                           const formant_analysis_tables& tables, formant_lpc_group_work& work,
                           formant_candidates* const* out) {
    const auto length = static_cast<std::size_t>(tables.window_length + 1);
    for (int first = 0; first < count; first += max_formant_group) {
        const int n = count - first < max_formant_group ? count - first : max_formant_group;
        auto& frames = work.frames;
        for (int i = 0; i < n; ++i) {
            auto& g = frames[static_cast<std::size_t>(i)];
            g.roots_of = -1;
            g.pair_count = 0;
            g.start_count = -1;
            if (!frame_predictors({x[first + i], length}, tables, work.shared, g.predictor,
                                  g.has_predictor, g.residual, *out[first + i])) {
                g.has_predictor.fill(false);
            }
        }
        // Ceiling by ceiling, as analyse_formant_candidates takes them, the roots of every
        // frame that needs them at its order side by side.
        for (int c = 0; c < tables.ceiling_count; ++c) {
            const int p = tables.order[c];
            std::array<const double*, max_formant_group> polynomials{};
            std::array<complex_pair*, max_formant_group> pairs{};
            std::array<quadratic_factor_work*, max_formant_group> roots{};
            std::array<std::span<const quadratic_factor>, max_formant_group> starts{};
            std::array<int, max_formant_group> found{};
            std::array<int, max_formant_group> which{};
            int m = 0;
            for (int i = 0; i < n; ++i) {
                auto& g = frames[static_cast<std::size_t>(i)];
                if (!g.has_predictor[c] || (g.roots_of >= 0 && tables.order[g.roots_of] == p)) {
                    continue;
                }
                if (g.start_count < 0) {
                    g.start_count = spectrum_starts(g.predictor[c].data(), p, tables, work.shared);
                    for (int k = 0; k < g.start_count; ++k) {
                        g.starts[k] = work.shared.starts[k];
                    }
                }
                polynomials[m] = g.predictor[c].data();
                pairs[m] = g.pairs.data();
                roots[m] = &g.roots;
                starts[m] = std::span(g.starts).first(g.start_count);
                which[m] = i;
                ++m;
            }
            complex_roots_side_by_side(m, polynomials.data(), p, pairs.data(), roots.data(),
                                       starts.data(), found.data());
            for (int j = 0; j < m; ++j) {
                auto& g = frames[static_cast<std::size_t>(which[j])];
                g.pair_count = found[j];
                g.roots_of = c;
                g.start_count = g.pair_count < 0 ? 0 : g.roots.factor_count;
                for (int k = 0; k < g.start_count; ++k) {
                    g.starts[k] = g.roots.factors[k];
                }
                pair_frequencies(g.pairs.data(), g.pair_count, tables.fs, g.predictor[c].data(), p,
                                 g.f.data(), g.b.data(), g.level.data());
            }
            for (int i = 0; i < n; ++i) {
                auto& g = frames[static_cast<std::size_t>(i)];
                if (!g.has_predictor[c]) {
                    continue;
                }
                formant_candidates& o = *out[first + i];
                o.residual[c] = g.residual[c];
                if (g.pair_count > 0) {
                    keep_candidates(tables, c, g.f.data(), g.b.data(), g.level.data(), g.pair_count,
                                    o);
                }
            }
        }
    }
}

} // namespace quelda
