// The four-lane sweeps, compiled for AVX2 alone (no fused multiply-add) and only called
// where the processor runs it.

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define dka_lanes_target __attribute__((target("avx2")))
#include "analysis/dka_lanes_kernel.hpp"

namespace quelda {

namespace {

struct avx2_lanes {
    using V = __m256d;
    using M = long long __attribute__((vector_size(32)));
    static constexpr int width = 4;
    dka_lanes_target __attribute__((always_inline)) static inline V root(V x) {
        return _mm256_sqrt_pd(x);
    }
};

} // namespace

dka_lanes_target void dka_lanes_avx2(const dka_lane_job& job) {
    // Two vectors of lanes side by side once there are polynomials for more than one (more
    // spill the sums out of the registers).
    if (job.count > avx2_lanes::width) {
        sweep_in_lanes<avx2_lanes, 2>(job);
    } else {
        sweep_in_lanes<avx2_lanes, 1>(job);
    }
}

} // namespace quelda

#else

#include "analysis/dka_lanes.hpp"

#include <cstdlib>

namespace quelda {

// Never called: processor_runs(vector_path::avx2) is false on other processors.
void dka_lanes_avx2(const dka_lane_job&) {
    std::abort();
}

} // namespace quelda

#endif
