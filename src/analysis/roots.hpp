// All n complex roots of z^n + a1 z^(n-1) + ... + an (after dividing by a0), by the
// Durand-Kerner iteration in doubles:
//   z_i <- z_i - P(z_i) / prod_{j != i} (z_i - z_j),  root by root, each stored at once,
// started from n points on the circle |z| = n max_k |a_k|^(1/k), angles
// (k - 1) 2 pi / n + pi / (2 n). At most 100 sweeps; converged when every correction has a
// modulus of at most 1e-10 (a float constant).
#pragma once

#include <array>

namespace quelda {

struct dcomplex {
    double re = 0.0;
    double im = 0.0;
};

// op 0 add, 1 subtract, 2 multiply, 3 divide (textbook form, unscaled); others return x.
dcomplex complex_arith(dcomplex x, int op, dcomplex y);
dcomplex complex_conj(dcomplex x);
double complex_abs(dcomplex x);

// x^(1/k) as exp(ln(x) / k); -1.0 for x = 0; a negative x ends the run.
double rad_root(double x, int k);

inline constexpr int max_degree = 19;

struct dka_work {
    std::array<dcomplex, max_degree + 1> correction{}; // delta_k at slot k
};

// a: a0 .. an, a1 .. an normalised in place. z: roots 1 .. n in slots 1 .. n.
// Returns false when the 100th sweep still failed the test.
bool dka(double* a, int n, dcomplex* z, dka_work& work);

} // namespace quelda
