// The sweeps of dka in vector lanes, one polynomial a lane. Each lane does exactly the
// operations of dka_sweeps in the same order, in the same IEEE doubles (products, sums,
// differences, quotients and square roots each rounded on their own, no fused multiply-add),
// so each lane's roots are those of dka_sweeps bit for bit. A lane whose polynomial has
// converged or run out of sweeps hands its roots back and takes the next polynomial; a lane
// with none left keeps its last values unchanged, as does every lane between a handing back
// and the next sweep.
#pragma once

#include "analysis/roots.hpp"

namespace quelda {

// The polynomials that need sweeps: a[f] normalised, z[f] holding the starting points.
struct dka_lane_job {
    int n = 0;
    int count = 0;
    const double* const* a = nullptr;
    dcomplex* const* z = nullptr;
    bool* converged = nullptr;
};

void dka_lanes_sse2(const dka_lane_job& job);
void dka_lanes_avx2(const dka_lane_job& job);
void dka_lanes_avx512(const dka_lane_job& job);

} // namespace quelda
