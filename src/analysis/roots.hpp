// All n complex roots of z^n + a1 z^(n-1) + ... + an (after dividing by a0), by the
// Durand-Kerner iteration in doubles:
//   z_i <- z_i - P(z_i) / prod_{j != i} (z_i - z_j),  root by root, each stored at once,
// started from n points on the circle |z| = n max_k |a_k|^(1/k), angles
// (k - 1) 2 pi / n + pi / (2 n). At most 100 sweeps; converged when every correction has a
// modulus of at most 1e-10 (a float constant).
#pragma once

#include "analysis/vector_sums.hpp"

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
inline constexpr int dka_max_sweeps = 100;
// The convergence bound on every correction's modulus.
inline constexpr double dka_bound = static_cast<double>(1e-10F);

struct dka_work {
    std::array<dcomplex, max_degree + 1> correction{}; // delta_k at slot k
};

// a: a0 .. an, a1 .. an normalised in place. z: roots 1 .. n in slots 1 .. n.
// Returns false when the 100th sweep still failed the test.
bool dka(double* a, int n, dcomplex* z, dka_work& work);

// dka in its two steps. dka_start normalises a and puts the starting points in z; it returns
// false when no sweep is needed (n < 1, or every a_k 0 and so every root 0). dka_sweeps
// then iterates from the points in z.
bool dka_start(double* a, int n, dcomplex* z);
bool dka_sweeps(const double* a, int n, dcomplex* z, dka_work& work);

// The most polynomials whose sweeps share the lanes; dka_group takes more a group at a time.
inline constexpr int max_group_frames = 16;

// dka of count polynomials of one degree n: a[f] and z[f]
// as for dka, converged[f] what dka returns. Each polynomial gets the same roots, bit for bit,
// as from dka; the sweeps of up to 2 (SSE2), 4 (AVX2) or 8 (AVX-512) polynomials run side by
// side in the lanes of vector registers, a lane taking the next polynomial as soon as its
// own has converged or run out of sweeps.
void dka_group(double* const* a, int n, dcomplex* const* z, int count, bool* converged,
               vector_path path);

} // namespace quelda
