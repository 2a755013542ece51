/*
 * Turns the coefficients of a polynomial into frequency and bandwidth pairs in ascending order of
 * frequency. A root finder fills slots 1 to p of the caller's work area, each root is converted by
 * itself, and the pairs are then sorted in the output arrays. The one-frame and the group entry
 * differ in the solver they call and share the rest. Results are written even when the solver did
 * not converge, so callers judge them by the flag.
 */
#include "analysis/formants.hpp"

#include "analysis/lpc.hpp"

#include <cmath>
#include <utility>

namespace quelda {

namespace {

// With ln |z|^2 = 2 ln |z| no square root is needed. At fs = 8000 a root of radius 0.9 gives ln
// 0.81 = -0.2107, hence 268 Hz; a root outside the unit circle gives a negative bandwidth.
float bandwidth_of(double squared_radius, int fs) {
    return static_cast<float>(std::log(squared_radius) * static_cast<double>(-fs) / full_turn);
}

} // namespace

void root_to_formant(double re, double im, int fs, float& frequency, float& bandwidth) {
    const float x = static_cast<float>(re);
    const float y = static_cast<float>(im);
    const double xd = x;
    const double yd = y;
    const double half = fs / static_cast<double>(2.0F);
    const double quarter = fs / static_cast<double>(4.0F);
    // A root this near the real axis counts as real, and its y is left out of the bandwidth too.
    if (std::fabs(yd) < 1e-05) {
        if (x > 0.0F) {
            frequency = 0.0F;
            bandwidth = bandwidth_of(xd * xd, fs);
        } else if (x == 0.0F) {
            // The logarithm of 0 would make the bandwidth infinite.
            frequency = 0.0F;
            bandwidth = 0.0F;
        } else {
            frequency = static_cast<float>(half);
            bandwidth = bandwidth_of(xd * xd, fs);
        }
        return;
    }
    bandwidth = bandwidth_of(xd * xd + yd * yd, fs);
    // Dividing by so small an x is avoided: the angle is a quarter or three quarters of a turn.
    if (std::fabs(xd) <= 1e-10) {
        frequency = static_cast<float>(y > 0.0F ? quarter : quarter + half);
        return;
    }
    const float F0 = static_cast<float>(std::atan(yd / xd) * fs / full_turn);
    // The arctangent covers just the right half plane. At fs = 8000, z = -1 + i gives -1000 + 4000
    // = 3000 Hz, and z = 1 - i gives -1000 + 8000 = 7000 Hz.
    if (x < 0.0F) {
        frequency = static_cast<float>(F0 + half);
    } else if (y < 0.0F) {
        frequency = static_cast<float>(F0 + static_cast<double>(fs));
    } else {
        frequency = F0;
    }
}

namespace {

// The p roots in slots 1 .. p to formants, sorted by frequency.
void formants_of_roots(int p, const dcomplex* roots, float* freq, float* bw, int fs) {
    for (int i = 0; i < p; ++i) {
        root_to_formant(roots[i + 1].re, roots[i + 1].im, fs, freq[i], bw[i]);
    }
    if (p > 1) {
        // Selection sort; the first of equal minima wins, and a swap may carry an entry past
        // another of equal frequency.
        for (int i = 0; i < p - 1; ++i) {
            int m = i;
            for (int j = i + 1; j < p; ++j) {
                if (freq[j] < freq[m]) {
                    m = j;
                }
            }
            if (m != i) {
                std::swap(freq[i], freq[m]);
                std::swap(bw[i], bw[m]);
            }
        }
    }
}

} // namespace

bool find_formants(int p, const float* a, float* freq, float* bw, int fs, formant_work& work) {
    for (int i = 0; i <= p; ++i) {
        work.coefficients[i] = a[i];
    }
    const bool converged = dka(work.coefficients.data(), p, work.roots.data(), work.dka);
    formants_of_roots(p, work.roots.data(), freq, bw, fs);
    return converged;
}

void find_group_formants(int p, int count, float* const* freq, float* const* bw, int fs,
                         formant_group_work& work, vector_path path) {
    double* a[max_group_frames] = {};
    dcomplex* z[max_group_frames] = {};
    for (int f = 0; f < count; ++f) {
        a[f] = work.coefficients[f].data();
        z[f] = work.roots[f].data();
    }
    dka_group(a, p, z, count, work.converged.data(), path);
    for (int f = 0; f < count; ++f) {
        formants_of_roots(p, work.roots[f].data(), freq[f], bw[f], fs);
    }
}

} // namespace quelda
