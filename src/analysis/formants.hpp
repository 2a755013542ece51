// Formants from the roots z = x + iy of a0 z^p + a1 z^(p-1) + ... + ap (the poles of 1/A(z)):
//   F = fs theta / 2 pi, theta the angle of z in [0, 2 pi)   (0 or fs/2 for a real root)
//   B = -(fs / 2 pi) ln |z|^2                                 (x alone for a real root)
// all p pairs sorted by ascending frequency; the first p/2 are the formants.
#pragma once

#include "analysis/roots.hpp"

#include <array>

namespace quelda {

struct formant_work {
    std::array<double, max_degree + 1> coefficients{};
    std::array<dcomplex, max_degree + 1> roots{};
    dka_work dka{};
};

// One root's frequency and bandwidth in Hz.
void root_to_formant(double re, double im, int fs, float& frequency, float& bandwidth);

// Returns false when the root finder did not converge.
bool find_formants(int p, const float* a, float* freq, float* bw, int fs, formant_work& work);

// The formants of several frames at once, their roots found side by side by dka_group.
struct formant_group_work {
    // Frame f's predictor a0 .. ap, put here by the caller.
    std::array<std::array<double, max_degree + 1>, max_group_frames> coefficients{};
    std::array<std::array<dcomplex, max_degree + 1>, max_group_frames> roots{};
    std::array<bool, max_group_frames> converged{}; // what find_formants would return
};

// For frames 0 .. count - 1 (at most max_group_frames), the same formants bit for bit as
// find_formants gives each: freq[f] and bw[f] hold p values.
void find_group_formants(int p, int count, float* const* freq, float* const* bw, int fs,
                         formant_group_work& work, vector_path path);

} // namespace quelda
