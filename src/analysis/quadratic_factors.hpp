// The complex roots of a real polynomial z^n + c1 z^(n-1) + ... + cn, found as quadratic
// factors z^2 - r z - s by Bairstow's iteration in doubles, each factor divided out before
// the next:
//   b_n = c_0, b_k = c_(n-k) + r b_(k+1) + s b_(k+2)        (the quotient's synthetic division,
//   d_k = b_k + r d_(k+1) + s d_(k+2)                         indices of the ascending form)
//   [d_2 d_3; d_1 d_2] [dr; ds] = -[b_1; b_0]
// each factor from the caller's starting factors in turn (those of a nearby polynomial), then
// from fixed ones, at most 40 steps from each; a factor is kept when
// |dr| + |ds| <= 1e-13 (1 + |r| + |s|). A complex pair has
//   re = r / 2, im = sqrt(-(r^2 + 4 s)) / 2, |z|^2 = -s.
// Only +, -, *, / and sqrt in a fixed order: the same bits on every build.
#pragma once

#include <array>
#include <span>

namespace quelda {

inline constexpr int max_factor_degree = 24;

struct complex_pair {
    double re = 0.0; // the root with im > 0; its conjugate is the other
    double im = 0.0;
};

struct quadratic_factor {
    double r = 0.0; // z^2 - r z - s
    double s = 0.0;
};

struct quadratic_factor_work {
    // The factors found, in the order found; a last linear one is not among them.
    std::array<quadratic_factor, max_factor_degree / 2> factors{};
    int factor_count = 0;
    std::array<double, max_factor_degree + 1> c{}; // the polynomial being divided down
    std::array<double, max_factor_degree + 1> b{};
    std::array<double, max_factor_degree + 1> d{};
};

// c: c0 = 1, c1 .. cn, n at most max_factor_degree. Writes the complex pairs (im > 0) to
// pairs and returns their count; real roots are left out. Returns -1 when a factor did not
// converge from any starting point (the pairs found so far are dropped).
// starts: factors to try first, in turn, before the fixed ones (each tried once at most).
int complex_roots(const double* c, int n, complex_pair* pairs, quadratic_factor_work& work,
                  std::span<const quadratic_factor> starts = {});

// complex_roots of several polynomials of one degree n, side by side: polynomial i is c[i],
// its pairs go to pairs[i], its factors to works[i], its starts are starts[i] and its count
// (or -1) to counts[i]. Each runs complex_roots's own iteration, every value in its order, so
// each gives the same bits; their steps are interleaved, root_lanes at a time, so that one's
// divisions run while another's wait on the step before (each step of one waits for the one
// before it). A polynomial's next factor is searched once each of its lanes' has been found.
inline constexpr int root_lanes = 4;
void complex_roots_side_by_side(int count, const double* const* c, int n,
                                complex_pair* const* pairs, quadratic_factor_work* const* works,
                                const std::span<const quadratic_factor>* starts, int* counts);

} // namespace quelda
