// The eight-lane sweeps, compiled for AVX-512F alone (no fused multiply-add) and only called
// where the processor runs it.

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define dka_lanes_target __attribute__((target("avx512f")))
#include "analysis/dka_lanes_kernel.hpp"

namespace quelda {

namespace {

struct avx512_lanes {
    using V = __m512d;
    using M = long long __attribute__((vector_size(64)));
    static constexpr int width = 8;
    dka_lanes_target __attribute__((always_inline)) static inline V root(V x) {
        // Every lane; the masked form, whose other operand is x, spares GCC 12's warning
        // about the undefined one of _mm512_sqrt_pd.
        return _mm512_mask_sqrt_pd(x, 0xFF, x);
    }
};

} // namespace

dka_lanes_target void dka_lanes_avx512(const dka_lane_job& job) {
    // Two vectors of lanes side by side once there are polynomials for more than one (more
    // do not pay).
    if (job.count > avx512_lanes::width) {
        sweep_in_lanes<avx512_lanes, 2>(job);
    } else {
        sweep_in_lanes<avx512_lanes, 1>(job);
    }
}

} // namespace quelda

#else

#include "analysis/dka_lanes.hpp"

#include <cstdlib>

namespace quelda {

// Never called: processor_runs(vector_path::avx512) is false on other processors.
void dka_lanes_avx512(const dka_lane_job&) {
    std::abort();
}

} // namespace quelda

#endif
