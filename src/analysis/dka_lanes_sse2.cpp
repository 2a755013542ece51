// The two-lane sweeps: SSE2, part of every x86-64 processor.

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define dka_lanes_target
#include "analysis/dka_lanes_kernel.hpp"

namespace quelda {

namespace {

struct sse2_lanes {
    using V = double __attribute__((vector_size(16)));
    using M = long long __attribute__((vector_size(16)));
    static constexpr int width = 2;
    static V root(V x) {
#if defined(__SSE2__)
        return _mm_sqrt_pd(x);
#else
        return V{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
    }
};

} // namespace

void dka_lanes_sse2(const dka_lane_job& job) {
    // Two vectors of lanes side by side once there are polynomials for more than one (more
    // spill the sums out of the registers).
    if (job.count > sse2_lanes::width) {
        sweep_in_lanes<sse2_lanes, 2>(job);
    } else {
        sweep_in_lanes<sse2_lanes, 1>(job);
    }
}

} // namespace quelda
