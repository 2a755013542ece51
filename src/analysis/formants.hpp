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

} // namespace quelda
