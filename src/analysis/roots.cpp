/*
 * Finds all complex roots of a real polynomial together, correcting each estimate from the current
 * values of the others. dka_start scales the coefficients and lays out the starting points,
 * dka_sweeps iterates from them, and dka joins the two. dka_group prepares its polynomials one by
 * one and hands those that need sweeps to the vector lanes. Slot 0 of z is never written here.
 */
#include "analysis/roots.hpp"

#include "analysis/dka_lanes.hpp"
#include "analysis/lpc.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <cmath>

namespace quelda {

dcomplex complex_arith(dcomplex x, int op, dcomplex y) {
    switch (op) {
    case 0:
        return {x.re + y.re, x.im + y.im};
    case 1:
        return {x.re - y.re, x.im - y.im};
    case 2:
        return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
    case 3: {
        const double d = y.re * y.re + y.im * y.im;
        return {(x.re * y.re + x.im * y.im) / d, (x.im * y.re - x.re * y.im) / d};
    }
    default:
        return x;
    }
}

dcomplex complex_conj(dcomplex x) {
    return {x.re, -x.im};
}

double complex_abs(dcomplex x) {
    return std::sqrt(complex_arith(x, 2, complex_conj(x)).re);
}

double rad_root(double x, int k) {
    if (x < 0.0) {
        throw fatal_error(fatal_error::cause::analysis, "*** Error in rad_root of dka ***");
    }
    // ln(0) is avoided; the -1.0 makes a zero coefficient's term in dka_start negative, so it
    // never raises the radius there.
    if (x == 0.0) {
        return -1.0;
    }
    return std::exp(std::log(x) / k);
}

bool dka_start(double* a, int n, dcomplex* z) {
    if (n < 1) {
        return false;
    }
    // a[0] keeps its value, since the sweeps take the leading coefficient as 1; a second call on
    // the same array would divide again.
    if (a[0] != 1.0) {
        for (int k = 1; k <= n; ++k) {
            a[k] = a[k] / a[0];
        }
    }
    // For z^2 - 3z + 2 the terms are 2 * 3 = 6 and 2 * sqrt(2) = 2.83, so R = 6.
    double R = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double t = n * rad_root(std::fabs(a[k]), k);
        if (t > R) {
            R = t;
        }
    }
    // z^n: every root is 0, and the iteration would divide by zero.
    if (R == 0.0) {
        for (int k = 1; k <= n; ++k) {
            z[k] = {0.0, 0.0};
        }
        return false;
    }
    // The quarter-step offset keeps every starting point off the real axis and no two conjugate: n
    // = 2 gives 45 and 225 degrees.
    const double step = full_turn / n;
    const double offset = step / static_cast<double>(4.0F);
    for (int k = 1; k <= n; ++k) {
        const double theta = (k - 1) * step + offset;
        z[k] = {R * std::cos(theta), R * std::sin(theta)};
    }
    return true;
}

bool dka_sweeps(const double* a, int n, dcomplex* z, dka_work& work) {
    for (int sweep = 1; sweep <= dka_max_sweeps; ++sweep) {
        for (int i = 1; i <= n; ++i) {
            // P is built by Horner's rule, real coefficients touching only its real part. Roots
            // before i already hold this sweep's values, so the order of i affects the result.
            const dcomplex w = z[i];
            dcomplex P{1.0, 0.0};
            dcomplex Q{1.0, 0.0};
            for (int j = 1; j <= n; ++j) {
                P = complex_arith(P, 2, w);
                P.re = P.re + a[j];
                if (j != i) {
                    Q = complex_arith(Q, 2, complex_arith(w, 1, z[j]));
                }
            }
            work.correction[i] = complex_arith(P, 3, Q);
            z[i] = complex_arith(w, 1, work.correction[i]);
        }
        bool converged = true;
        for (int k = 1; k <= n; ++k) {
            // Written as a negated <= so that a NaN correction, as from a zero Q, counts as not
            // converged.
            if (!(complex_abs(work.correction[k]) <= dka_bound)) {
                converged = false;
                break;
            }
        }
        if (converged) {
            return true;
        }
    }
    return false;
}

bool dka(double* a, int n, dcomplex* z, dka_work& work) {
    if (!dka_start(a, n, z)) {
        return true;
    }
    return dka_sweeps(a, n, z, work);
}

void dka_group(double* const* a, int n, dcomplex* const* z, int count, bool* converged,
               vector_path path) {
    if (count > max_group_frames) {
        // More than the lanes' lists hold: a group at a time.
        for (int f = 0; f < count; f += max_group_frames) {
            dka_group(a + f, n, z + f, std::min(max_group_frames, count - f), converged + f, path);
        }
        return;
    }
    const double* swept_a[max_group_frames];
    dcomplex* swept_z[max_group_frames];
    bool swept_converged[max_group_frames];
    int swept[max_group_frames];
    dka_lane_job job;
    job.n = n;
    for (int f = 0; f < count; ++f) {
        // Stands for polynomials that need no sweep; the others are overwritten through swept,
        // which maps a packed index back to f.
        converged[f] = true;
        if (dka_start(a[f], n, z[f])) {
            swept_a[job.count] = a[f];
            swept_z[job.count] = z[f];
            swept[job.count] = f;
            ++job.count;
        }
    }
    job.a = swept_a;
    job.z = swept_z;
    job.converged = swept_converged;
    switch (path) {
    case vector_path::avx512:
        dka_lanes_avx512(job);
        break;
    case vector_path::avx2:
        dka_lanes_avx2(job);
        break;
    default:
        dka_lanes_sse2(job);
        break;
    }
    for (int s = 0; s < job.count; ++s) {
        converged[swept[s]] = swept_converged[s];
    }
}

} // namespace quelda
