#include "analysis/quadratic_factors.hpp"

#include <cmath>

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

} // namespace quelda
