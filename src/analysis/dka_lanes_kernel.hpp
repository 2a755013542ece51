// The lane kernel behind dka_lanes_sse2, _avx2 and _avx512. Each of their files defines
// dka_lanes_target as the attribute that compiles for its extension alone, then includes
// this: the kernel is compiled inside that file only, and no code compiled for AVX2 or
// AVX-512 is shared with the rest of the program.
#pragma once

#include "analysis/dka_lanes.hpp"

#ifndef dka_lanes_target
#error "dka_lanes_target must name the extension's target attribute"
#endif

namespace quelda {

namespace {

// Lanes: V the vector of doubles, M the vector of 64-bit integers of a comparison,
// width the lanes of a vector, root(V) the lanes' correctly rounded square roots. sets
// vectors of lanes run side by side: their operations are independent of each other, so the
// processor overlaps the long chains of products of one set with those of the others.
template <class Lanes, int sets>
dka_lanes_target __attribute__((always_inline)) inline void
sweep_in_lanes(const dka_lane_job& job) {
    using V = typename Lanes::V;
    using M = typename Lanes::M;
    constexpr int width = Lanes::width;
    constexpr int lanes = sets * width;
    const int n = job.n;
    if (job.count <= 0 || n < 1) {
        return;
    }
    V a[max_degree + 1][sets];
    V zr[max_degree + 1][sets];
    V zi[max_degree + 1][sets];
    V cr[max_degree + 1][sets];
    V ci[max_degree + 1][sets];
    int frame[lanes];
    int sweeps[lanes];
    M active[sets] = {};
    const V one = V{} + 1.0;
    const V zero = V{};
    const V bound = V{} + dka_bound;

    // Lane l is lane l % width of set l / width.
    const auto load = [&](int l, int f) {
        frame[l] = f;
        sweeps[l] = 0;
        for (int k = 1; k <= n; ++k) {
            a[k][l / width][l % width] = job.a[f][k];
            zr[k][l / width][l % width] = job.z[f][k].re;
            zi[k][l / width][l % width] = job.z[f][k].im;
        }
    };
    int next = 0;
    for (int l = 0; l < lanes; ++l) {
        // A lane with no polynomial of its own sweeps a copy of the first one.
        const bool own = next < job.count;
        load(l, own ? next++ : 0);
        active[l / width][l % width] = own ? -1 : 0;
    }
    for (;;) {
        for (int i = 1; i <= n; ++i) {
            V wr[sets];
            V wi[sets];
            V pr[sets];
            V pi[sets];
            V qr[sets];
            V qi[sets];
#pragma GCC unroll 4
            for (int s = 0; s < sets; ++s) {
                wr[s] = zr[i][s];
                wi[s] = zi[i][s];
                pr[s] = one;
                pi[s] = zero;
                qr[s] = one;
                qi[s] = zero;
            }
            for (int j = 1; j <= n; ++j) {
#pragma GCC unroll 4
                for (int s = 0; s < sets; ++s) {
                    const V tr = pr[s] * wr[s] - pi[s] * wi[s];
                    const V ti = pr[s] * wi[s] + pi[s] * wr[s];
                    pr[s] = tr + a[j][s];
                    pi[s] = ti;
                }
                if (j != i) {
#pragma GCC unroll 4
                    for (int s = 0; s < sets; ++s) {
                        const V dr = wr[s] - zr[j][s];
                        const V di = wi[s] - zi[j][s];
                        const V ur = qr[s] * dr - qi[s] * di;
                        const V ui = qr[s] * di + qi[s] * dr;
                        qr[s] = ur;
                        qi[s] = ui;
                    }
                }
            }
#pragma GCC unroll 4
            for (int s = 0; s < sets; ++s) {
                const V d = qr[s] * qr[s] + qi[s] * qi[s];
                const V er = (pr[s] * qr[s] + pi[s] * qi[s]) / d;
                const V ei = (pi[s] * qr[s] - pr[s] * qi[s]) / d;
                cr[i][s] = er;
                ci[i][s] = ei;
                zr[i][s] = active[s] ? wr[s] - er : wr[s];
                zi[i][s] = active[s] ? wi[s] - ei : wi[s];
            }
        }
        // complex_abs: the square root of the real part of the correction times its
        // conjugate.
        M small[sets];
#pragma GCC unroll 4
        for (int s = 0; s < sets; ++s) {
            small[s] = active[s] == active[s];
            for (int k = 1; k <= n; ++k) {
                const V modulus = Lanes::root(cr[k][s] * cr[k][s] - ci[k][s] * -ci[k][s]);
                small[s] &= modulus <= bound;
            }
        }
        bool busy = false;
        for (int l = 0; l < lanes; ++l) {
            M& lane_active = active[l / width];
            const int e = l % width;
            if (lane_active[e] == 0) {
                continue;
            }
            ++sweeps[l];
            const bool converged = small[l / width][e] != 0;
            if (converged || sweeps[l] == dka_max_sweeps) {
                const int f = frame[l];
                for (int k = 1; k <= n; ++k) {
                    job.z[f][k] = {zr[k][l / width][e], zi[k][l / width][e]};
                }
                job.converged[f] = converged;
                if (next < job.count) {
                    load(l, next++);
                } else {
                    lane_active[e] = 0;
                }
            }
            busy = busy || lane_active[e] != 0;
        }
        if (!busy) {
            return;
        }
    }
}

} // namespace

} // namespace quelda
