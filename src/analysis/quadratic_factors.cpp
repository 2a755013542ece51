#include "analysis/quadratic_factors.hpp"

#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelda {

namespace {

constexpr int max_steps = 40;
constexpr double tolerance = 1e-13;

// Starting factors z^2 - r z - s for roots at radius 0.9 (s = -0.81) near the unit circle,
// where the roots of a predictor lie, at the angles 0.35, 1.2, 2.2, 2.9, 0.8, 1.7, 2.6 and
// 0.1 rad: r = 1.8 cos(angle), written out so that no library function is involved.
constexpr std::array<double, 8> start_r = {
    1.6908708831252821, 0.6522439580580125,   -1.0593020110596225, -1.7477246972692631,
    1.2540720768248976, -0.23192008973194436, -1.5423997560641052, 1.7910074975004464};
constexpr double start_s = -0.81;

// Quotient and remainder of c (degree n, c[0] = 1) by z^2 - r z - s, in b, for k = n .. 0
// of the ascending form: b[k] multiplies z^(k-2); b[1], b[0] are the remainder.
void divide(const double* c, int n, double r, double s, double* b) {
    b[n] = c[0];
    b[n - 1] = c[1] + r * b[n];
    for (int k = n - 2; k >= 0; --k) {
        b[k] = (c[n - k] + r * b[k + 1]) + s * b[k + 2];
    }
}

// One factor of c (degree n >= 3) from the starting r, s; false when it did not converge.
// The two divisions of a step run in one loop, each value in the order of divide().
bool find_factor(const double* c, int n, double& r, double& s) {
    for (int step = 0; step < max_steps; ++step) {
        // b1, b2: b[k+1], b[k+2]; d1, d2: d[k+1], d[k+2]; d3 keeps d[3].
        double b2 = c[0];
        double b1 = c[1] + r * b2;
        double d2 = b2;
        double d1 = b1 + r * d2;
        double d3 = n == 3 ? d2 : (n == 4 ? d1 : 0.0);
        for (int k = n - 2; k >= 1; --k) {
            const double b = (c[n - k] + r * b1) + s * b2;
            const double d = (b + r * d1) + s * d2;
            b2 = b1;
            b1 = b;
            d2 = d1;
            d1 = d;
            if (k == 3) {
                d3 = d;
            }
        }
        // Now b1 = b[1], b2 = b[2], d1 = d[1], d2 = d[2].
        const double b0 = (c[n] + r * b1) + s * b2;
        const double det = d2 * d2 - d1 * d3;
        if (det == 0.0 || !std::isfinite(det)) {
            return false;
        }
        const double dr = (b0 * d3 - b1 * d2) / det;
        const double ds = (b1 * d1 - b0 * d2) / det;
        r += dr;
        s += ds;
        if (!std::isfinite(r) || !std::isfinite(s)) {
            return false;
        }
        if (std::fabs(dr) + std::fabs(ds) <= tolerance * (1.0 + std::fabs(r) + std::fabs(s))) {
            return true;
        }
    }
    return false;
}

// Adds the complex pair of z^2 - r z - s, if it has one.
void add_pair(double r, double s, complex_pair* pairs, int& count) {
    const double discriminant = r * r + 4.0 * s;
    if (discriminant < 0.0) {
        pairs[count++] = {r / 2.0, std::sqrt(-discriminant) / 2.0};
    }
}

} // namespace

int complex_roots(const double* c, int n, complex_pair* pairs, quadratic_factor_work& work,
                  std::span<const quadratic_factor> starts) {
    double* p = work.c.data();
    for (int k = 0; k <= n; ++k) {
        p[k] = c[k];
    }
    int count = 0;
    work.factor_count = 0;
    std::size_t next_start = 0;
    while (n >= 3) {
        bool found = false;
        double r = 0.0;
        double s = 0.0;
        while (!found && next_start < starts.size()) {
            r = starts[next_start].r;
            s = starts[next_start].s;
            ++next_start;
            found = find_factor(p, n, r, s);
        }
        for (std::size_t i = 0; !found && i < start_r.size(); ++i) {
            r = start_r[i];
            s = start_s;
            found = find_factor(p, n, r, s);
        }
        if (!found) {
            return -1;
        }
        add_pair(r, s, pairs, count);
        work.factors[static_cast<std::size_t>(work.factor_count++)] = {r, s};
        divide(p, n, r, s, work.b.data());
        // The quotient, descending: z^(n-2) .. z^0 are b[n] .. b[2].
        for (int k = 0; k <= n - 2; ++k) {
            p[k] = work.b[n - k];
        }
        n -= 2;
    }
    if (n == 2) {
        add_pair(-p[1], -p[2], pairs, count);
        work.factors[static_cast<std::size_t>(work.factor_count++)] = {-p[1], -p[2]};
    }
    return count;
}

namespace {

// Two doubles, one a lane: each operation is that of each lane on its own, in IEEE doubles
// (no fused multiply-add), so a lane computes what the scalar code computes.
using two_doubles = double __attribute__((vector_size(2 * sizeof(double))));
constexpr int lane_pairs = root_lanes / 2;
// The polynomials of the lanes: coefficient k of lane 2 h + i at [k][h][i].
using lane_coefficients = std::array<std::array<two_doubles, lane_pairs>, max_factor_degree + 1>;

// The search of a factor a lane runs, of one polynomial.
struct root_lane {
    int job = -1; // the polynomial; -1: none
    double r = 0.0;
    double s = 0.0;
    int step = 0;
    int fixed = -1; // the fixed start tried last for this factor; -1: none yet
};

// Where a polynomial's search stands between its factors.
struct root_job {
    std::size_t next_start = 0; // the caller's starts tried (each once, over every factor)
    bool failed = false;        // no factor from any start: complex_roots gives -1
};

// The next start of a lane's factor, as complex_roots takes them: the caller's in turn, then
// the fixed ones; false when none is left.
bool next_lane_start(root_lane& lane, root_job& job, std::span<const quadratic_factor> starts) {
    lane.step = 0;
    if (job.next_start < starts.size()) {
        lane.r = starts[job.next_start].r;
        lane.s = starts[job.next_start].s;
        ++job.next_start;
        return true;
    }
    ++lane.fixed;
    if (lane.fixed >= static_cast<int>(start_r.size())) {
        return false;
    }
    lane.r = start_r[static_cast<std::size_t>(lane.fixed)];
    lane.s = start_s;
    return true;
}

// One step of find_factor() in every lane: det, dr and ds of each.
void lane_step(const lane_coefficients& C, int deg, const std::array<root_lane, root_lanes>& lanes,
               std::array<double, root_lanes>& det_out, std::array<double, root_lanes>& dr_out,
               std::array<double, root_lanes>& ds_out) {
    constexpr int H = lane_pairs;
    std::array<two_doubles, H> r, s, b1, b2, d1, d2, d3;
    for (int h = 0; h < H; ++h) {
        r[h] = two_doubles{lanes[2 * h].r, lanes[2 * h + 1].r};
        s[h] = two_doubles{lanes[2 * h].s, lanes[2 * h + 1].s};
        b2[h] = C[0][h];
        b1[h] = C[1][h] + r[h] * b2[h];
        d2[h] = b2[h];
        d1[h] = b1[h] + r[h] * d2[h];
        d3[h] = deg == 3 ? d2[h] : (deg == 4 ? d1[h] : two_doubles{});
    }
    for (int k = deg - 2; k >= 1; --k) {
        const auto& ck = C[static_cast<std::size_t>(deg - k)];
        for (int h = 0; h < H; ++h) {
            const two_doubles b = (ck[h] + r[h] * b1[h]) + s[h] * b2[h];
            const two_doubles d = (b + r[h] * d1[h]) + s[h] * d2[h];
            b2[h] = b1[h];
            b1[h] = b;
            d2[h] = d1[h];
            d1[h] = d;
        }
        if (k == 3) {
            d3 = d1;
        }
    }
    for (int h = 0; h < H; ++h) {
        const two_doubles b0 = (C[static_cast<std::size_t>(deg)][h] + r[h] * b1[h]) + s[h] * b2[h];
        const two_doubles det = d2[h] * d2[h] - d1[h] * d3[h];
        const two_doubles dr = (b0 * d3[h] - b1[h] * d2[h]) / det;
        const two_doubles ds = (b1[h] * d1[h] - b0 * d2[h]) / det;
        for (int i = 0; i < 2; ++i) {
            det_out[2 * h + i] = det[i];
            dr_out[2 * h + i] = dr[i];
            ds_out[2 * h + i] = ds[i];
        }
    }
}

// The factor each polynomial still searched has found at degree deg: its complex pair, as
// add_pair() gives it, and the factor divided out, as divide() and complex_roots do (the
// quotient is b[deg] .. b[2]), in place, q[0] = c[0], q[1] = c[1] + r q[0], q[j] = (c[j] +
// r q[j-1]) + s q[j-2]; two polynomials side by side.
void divide_side_by_side(const root_job* jobs, int m, quadratic_factor_work* const* works,
                         complex_pair* const* pairs, int* counts, int deg) {
    std::array<int, 64> found{};
    int q = 0;
    for (int i = 0; i < m; ++i) {
        if (!jobs[i].failed) {
            found[static_cast<std::size_t>(q++)] = i;
        }
    }
    for (int t = 0; t < q; t += 2) {
        // An odd one out is taken twice, its pair kept once.
        const int iu = found[static_cast<std::size_t>(t)];
        const int iv = found[static_cast<std::size_t>(t + 1 < q ? t + 1 : t)];
        quadratic_factor_work& u = *works[iu];
        quadratic_factor_work& v = *works[iv];
        const quadratic_factor fu = u.factors[static_cast<std::size_t>(u.factor_count - 1)];
        const quadratic_factor fv = v.factors[static_cast<std::size_t>(v.factor_count - 1)];
        const two_doubles r = {fu.r, fv.r};
        const two_doubles s = {fu.s, fv.s};
        const two_doubles discriminant = r * r + 4.0 * s;
        two_doubles root{};
#if defined(__SSE2__)
        root = _mm_sqrt_pd(-discriminant);
#else
        root = two_doubles{std::sqrt(-discriminant[0]), std::sqrt(-discriminant[1])};
#endif
        const two_doubles re = r / 2.0;
        const two_doubles im = root / 2.0;
        if (discriminant[0] < 0.0) {
            pairs[iu][counts[iu]++] = {re[0], im[0]};
        }
        if (iv != iu && discriminant[1] < 0.0) {
            pairs[iv][counts[iv]++] = {re[1], im[1]};
        }
        two_doubles b2 = {u.c[0], v.c[0]};
        two_doubles b1 = two_doubles{u.c[1], v.c[1]} + r * b2;
        u.c[1] = b1[0];
        v.c[1] = b1[1];
        for (int j = 2; j <= deg - 2; ++j) {
            const auto k = static_cast<std::size_t>(j);
            const two_doubles b = (two_doubles{u.c[k], v.c[k]} + r * b1) + s * b2;
            u.c[k] = b[0];
            v.c[k] = b[1];
            b2 = b1;
            b1 = b;
        }
    }
}

} // namespace

void complex_roots_side_by_side(int count, const double* const* c, int n,
                                complex_pair* const* pairs, quadratic_factor_work* const* works,
                                const std::span<const quadratic_factor>* starts, int* counts) {
    constexpr int K = root_lanes;
    constexpr int most = 64; // polynomials at once
    for (int first = 0; first < count; first += most) {
        const int m = count - first < most ? count - first : most;
        std::array<root_job, most> jobs{};
        for (int i = 0; i < m; ++i) {
            quadratic_factor_work& work = *works[first + i];
            for (int k = 0; k <= n; ++k) {
                work.c[static_cast<std::size_t>(k)] = c[first + i][k];
            }
            work.factor_count = 0;
            counts[first + i] = 0;
        }
        // The polynomials of the lanes, a coefficient's lanes side by side.
        lane_coefficients C{};
        for (int deg = n; deg >= 3; deg -= 2) {
            // Every polynomial's factor at this degree, the lanes taking them in turn.
            int next_job = 0;
            std::array<root_lane, K> lanes{};
            const auto take_job = [&](int l) {
                root_lane& lane = lanes[static_cast<std::size_t>(l)];
                lane.job = -1;
                for (; next_job < m; ++next_job) {
                    root_job& job = jobs[static_cast<std::size_t>(next_job)];
                    if (job.failed) {
                        continue;
                    }
                    lane.fixed = -1;
                    if (!next_lane_start(lane, job, starts[first + next_job])) {
                        job.failed = true;
                        continue;
                    }
                    lane.job = next_job++;
                    const double* p = works[first + lane.job]->c.data();
                    for (int k = 0; k <= deg; ++k) {
                        C[static_cast<std::size_t>(k)][l / 2][l % 2] = p[k];
                    }
                    return;
                }
                for (int k = 0; k <= deg; ++k) {
                    C[static_cast<std::size_t>(k)][l / 2][l % 2] = 0.0;
                }
                lane.r = 0.0;
                lane.s = 0.0;
            };
            int busy = 0;
            for (int l = 0; l < K; ++l) {
                take_job(l);
                busy += lanes[static_cast<std::size_t>(l)].job >= 0 ? 1 : 0;
            }
            while (busy > 0) {
                // One step of every lane, each in the order of find_factor().
                std::array<double, K> det{}, dr{}, ds{};
                lane_step(C, deg, lanes, det, dr, ds);
                for (int l = 0; l < K; ++l) {
                    root_lane& lane = lanes[static_cast<std::size_t>(l)];
                    if (lane.job < 0) {
                        continue;
                    }
                    root_job& job = jobs[static_cast<std::size_t>(lane.job)];
                    bool failed = det[l] == 0.0 || !std::isfinite(det[l]);
                    bool found = false;
                    if (!failed) {
                        lane.r += dr[l];
                        lane.s += ds[l];
                        if (!std::isfinite(lane.r) || !std::isfinite(lane.s)) {
                            failed = true;
                        } else if (std::fabs(dr[l]) + std::fabs(ds[l]) <=
                                   tolerance * (1.0 + std::fabs(lane.r) + std::fabs(lane.s))) {
                            found = true;
                        } else if (++lane.step >= max_steps) {
                            failed = true;
                        }
                    }
                    if (!found &&
                        (!failed || next_lane_start(lane, job, starts[first + lane.job]))) {
                        continue; // a further step, or the next start
                    }
                    if (found) {
                        // The factor kept; its pair and its quotient follow below.
                        quadratic_factor_work& work = *works[first + lane.job];
                        work.factors[static_cast<std::size_t>(work.factor_count++)] = {lane.r,
                                                                                       lane.s};
                    } else {
                        job.failed = true;
                    }
                    take_job(l);
                    busy -= lane.job >= 0 ? 0 : 1;
                }
            }
            divide_side_by_side(jobs.data(), m, works + first, pairs + first, counts + first, deg);
        }
        for (int i = 0; i < m; ++i) {
            if (jobs[static_cast<std::size_t>(i)].failed) {
                counts[first + i] = -1;
                continue;
            }
            quadratic_factor_work& work = *works[first + i];
            if (n >= 2 && n % 2 == 0) {
                const double* p = work.c.data();
                add_pair(-p[1], -p[2], pairs[first + i], counts[first + i]);
                work.factors[static_cast<std::size_t>(work.factor_count++)] = {-p[1], -p[2]};
            }
        }
    }
}

} // namespace quelda
