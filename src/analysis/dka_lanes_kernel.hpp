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
// width the lanes, root(V) the lanes' correctly rounded square roots.
template <class Lanes>
dka_lanes_target __attribute__((always_inline)) inline void
sweep_in_lanes(const dka_lane_job& job) {
    using V = typename Lanes::V;
    using M = typename Lanes::M;
    constexpr int width = Lanes::width;
    const int n = job.n;
    if (job.count <= 0 || n < 1) {
        return;
    }
    V a[max_degree + 1];
    V zr[max_degree + 1];
    V zi[max_degree + 1];
    V cr[max_degree + 1];
    V ci[max_degree + 1];
    int frame[width];
    int sweeps[width];
    M active{};
    const V one = V{} + 1.0;
    const V zero = V{};
    const V bound = V{} + dka_bound;

    int next = 0;
    for (int l = 0; l < width; ++l) {
        // A lane with no polynomial of its own sweeps a copy of the first one.
        const bool own = next < job.count;
        const int f = own ? next++ : 0;
        frame[l] = f;
        sweeps[l] = 0;
        active[l] = own ? -1 : 0;
        for (int k = 1; k <= n; ++k) {
            a[k][l] = job.a[f][k];
            zr[k][l] = job.z[f][k].re;
            zi[k][l] = job.z[f][k].im;
        }
    }
    for (;;) {
        for (int i = 1; i <= n; ++i) {
            const V wr = zr[i];
            const V wi = zi[i];
            V pr = one;
            V pi = zero;
            V qr = one;
            V qi = zero;
            for (int j = 1; j <= n; ++j) {
                const V tr = pr * wr - pi * wi;
                const V ti = pr * wi + pi * wr;
                pr = tr + a[j];
                pi = ti;
                if (j != i) {
                    const V dr = wr - zr[j];
                    const V di = wi - zi[j];
                    const V ur = qr * dr - qi * di;
                    const V ui = qr * di + qi * dr;
                    qr = ur;
                    qi = ui;
                }
            }
            const V d = qr * qr + qi * qi;
            const V er = (pr * qr + pi * qi) / d;
            const V ei = (pi * qr - pr * qi) / d;
            cr[i] = er;
            ci[i] = ei;
            zr[i] = active ? wr - er : wr;
            zi[i] = active ? wi - ei : wi;
        }
        // complex_abs: the square root of the real part of the correction times its
        // conjugate.
        M small = active == active;
        for (int k = 1; k <= n; ++k) {
            const V modulus = Lanes::root(cr[k] * cr[k] - ci[k] * -ci[k]);
            small &= modulus <= bound;
        }
        bool busy = false;
        for (int l = 0; l < width; ++l) {
            if (active[l] == 0) {
                continue;
            }
            ++sweeps[l];
            if (small[l] != 0 || sweeps[l] == dka_max_sweeps) {
                const int f = frame[l];
                for (int k = 1; k <= n; ++k) {
                    job.z[f][k] = {zr[k][l], zi[k][l]};
                }
                job.converged[f] = small[l] != 0;
                if (next < job.count) {
                    const int g = next++;
                    frame[l] = g;
                    sweeps[l] = 0;
                    for (int k = 1; k <= n; ++k) {
                        a[k][l] = job.a[g][k];
                        zr[k][l] = job.z[g][k].re;
                        zi[k][l] = job.z[g][k].im;
                    }
                } else {
                    active[l] = 0;
                }
            }
            busy = busy || active[l] != 0;
        }
        if (!busy) {
            return;
        }
    }
}

} // namespace

} // namespace quelda
