// dka_group against dka, bit for bit, on every lane path this processor runs.
#include "analysis/analyse_frame.hpp"
#include "analysis/frame_buffer.hpp"
#include "analysis/roots.hpp"
#include "speech_like.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using quelda::dcomplex;
using quelda::max_degree;
using quelda::max_group_frames;
using quelda::vector_path;
using polynomial = std::array<double, max_degree + 1>;

// Leaves out the paths this processor lacks, since running their instructions would stop the
// program. On a smaller processor the tests pass with fewer paths compared.
std::vector<vector_path> paths_here() {
    std::vector<vector_path> paths;
    for (const vector_path path : {vector_path::sse2, vector_path::avx2, vector_path::avx512}) {
        if (quelda::processor_runs(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// The predictors of the analysed frames of a few seconds of speech-like signal.
std::vector<polynomial> speech_predictors(int p, std::uint64_t seed) {
    quelda::analysis_condition condition;
    condition.sampling_frequency = 10000;
    condition.min_pitch = 80;
    condition.max_pitch = 400;
    condition.frame_length = 100;
    condition.window_length = 256;
    condition.amplitude_threshold = 100;
    condition.lpc_order = static_cast<std::int16_t>(p);
    const std::vector<std::int16_t> signal = quelda::synth::speech_like_signal(10000, 30000, seed);
    auto state = std::make_unique<quelda::analysis_state>();
    quelda::frame_result result;
    std::vector<polynomial> found;
    // The windows end at samples 256, 356, 456 and so on: each is 256 long and overlaps the one
    // before by 156.
    for (std::size_t end = 256; end <= signal.size(); end += 100) {
        // Frames at or below the amplitude threshold are skipped, so a predictor is read from the
        // state just after analyse_frame has run for that frame.
        if (quelda::frame_amplitude(signal.data() + end - 100, 100) > 100) {
            quelda::analyse_frame(signal.data() + end - 256, condition, *state, result);
            // Zeroed, so the coefficients above order p are 0 and not left over from anything.
            polynomial a{};
            for (int i = 0; i <= p; ++i) {
                a[i] = state->lpc.predictor[i];
            }
            found.push_back(a);
        }
    }
    return found;
}

// Runs dka on each polynomial and dka_group on groups of the given sizes in turn, and
// compares roots and results bit for bit.
void expect_same_as_dka(const std::vector<polynomial>& polynomials, int n,
                        const std::vector<int>& group_sizes) {
    const std::size_t count = polynomials.size();
    // dka works on the coefficients in place, so it gets a copy, as does every path below. The
    // copies are compared afterwards too.
    std::vector<polynomial> a_one(polynomials);
    std::vector<std::array<dcomplex, max_degree + 1>> z_one(count);
    std::vector<char> converged_one(count);
    quelda::dka_work work;
    for (std::size_t f = 0; f < count; ++f) {
        converged_one[f] = quelda::dka(a_one[f].data(), n, z_one[f].data(), work);
    }
    for (const vector_path path : paths_here()) {
        SCOPED_TRACE(quelda::vector_path_name(path));
        std::vector<polynomial> a(polynomials);
        std::vector<std::array<dcomplex, max_degree + 1>> z(count);
        std::size_t f = 0;
        for (std::size_t g = 0; f < count; ++g) {
            // The sizes are used in rotation and the last group is cut to what is left: with 2
            // polynomials remaining, a size of 8 becomes 2.
            const int size =
                std::min<int>(group_sizes[g % group_sizes.size()], static_cast<int>(count - f));
            std::vector<double*> as(static_cast<std::size_t>(size));
            std::vector<dcomplex*> zs(static_cast<std::size_t>(size));
            // dka_group writes through a pointer to bool, which the packed std::vector<bool>
            // cannot provide.
            std::unique_ptr<bool[]> converged(new bool[static_cast<std::size_t>(size)]);
            for (int k = 0; k < size; ++k) {
                as[k] = a[f + k].data();
                zs[k] = z[f + k].data();
            }
            quelda::dka_group(as.data(), n, zs.data(), size, converged.get(), path);
            for (int k = 0; k < size; ++k) {
                SCOPED_TRACE("polynomial " + std::to_string(f + k));
                EXPECT_EQ(converged[k], converged_one[f + k] != 0);
                for (int i = 0; i <= n; ++i) {
                    // Comparing bits tells 0.0 from -0.0 and lets equal NaNs match; with == a NaN
                    // would differ even from itself.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(a[f + k][i]),
                              std::bit_cast<std::uint64_t>(a_one[f + k][i]));
                }
                // The roots are numbered from 1 to n, so element 0 is not compared.
                for (int i = 1; i <= n; ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(z[f + k][i].re),
                              std::bit_cast<std::uint64_t>(z_one[f + k][i].re));
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(z[f + k][i].im),
                              std::bit_cast<std::uint64_t>(z_one[f + k][i].im));
                }
            }
            f += static_cast<std::size_t>(size);
        }
    }
}

TEST(dka_group, speech_predictors_of_every_order_give_the_roots_of_dka) {
    for (const int p : {1, 2, 3, 9, 10, 14}) {
        SCOPED_TRACE("order " + std::to_string(p));
        const std::vector<polynomial> predictors = speech_predictors(p, 20261220 + p);
        // Makes sure that enough frames were loud enough; an empty list would pass without testing
        // anything.
        ASSERT_GT(predictors.size(), 150U);
        // The vector paths hold 2, 4 or 8 doubles, so the sizes include groups that fill the lanes
        // exactly, groups that leave some empty and single polynomials.
        expect_same_as_dka(predictors, p, {max_group_frames, 8, 5, 1, 16, 3, 4, 2, 40});
    }
}

TEST(dka_group, random_polynomials_some_of_which_run_out_of_sweeps) {
    // The fixed seed gives the same polynomials on every run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> coefficient(-4.0, 4.0);
    for (const int n : {2, 5, 8, 13, max_degree}) {
        SCOPED_TRACE("degree " + std::to_string(n));
        std::vector<polynomial> polynomials(200);
        for (polynomial& a : polynomials) {
            // Lies between 0.5 and 1.5, so the leading coefficient cannot come near 0 and the
            // degree stays n.
            a[0] = 1.0 + coefficient(generator) / 8.0;
            for (int i = 1; i <= n; ++i) {
                a[i] = coefficient(generator);
            }
        }
        expect_same_as_dka(polynomials, n, {max_group_frames, 7, 8, 3});
    }
}

TEST(dka_group, edge_cases_mixed_into_groups) {
    // A triple root runs out of sweeps; zero coefficients need none (every root 0); a NaN
    // sweeps to the end; the rest converge after different numbers of sweeps.
    const polynomial triple = {1, -3, 3, -1};
    const polynomial zeros = {1, 0, 0, 0};
    const polynomial scaled_zeros = {2, 0, 0, 0};
    // The roots are 1, 2 and 3.
    const polynomial plain = {1, -6, 11, -6};
    const polynomial scaled = {4, 1, -2, 0.5};
    const polynomial not_a_number = {1, NAN, 1, 1};
    // Dividing the last coefficient by the first would give 1e600, beyond the range of a double,
    // so both versions must treat the overflow alike.
    const polynomial huge = {1e-300, 1, 1, 1e300};
    const std::vector<polynomial> polynomials = {
        plain,  triple, zeros, scaled, triple, not_a_number, plain,  scaled_zeros, huge,
        scaled, triple, plain, zeros,  zeros,  triple,       scaled, plain,        huge};
    // Neighbours in a group finish at different sweeps, so a lane that is done, or holds a NaN,
    // must not change the results of the others.
    expect_same_as_dka(polynomials, 3, {max_group_frames, 1, 2, 4, 8, 3});
}

// With degree 0 there are no roots to find: both entries count as converged, and neither
// coefficients nor roots are written.
TEST(dka_group, degree_zero_and_an_empty_group) {
    for (const vector_path path : paths_here()) {
        polynomial a = {2.0};
        std::array<dcomplex, max_degree + 1> z{};
        // A marker that would show a stray write to the first root.
        z[1] = {5, 5};
        double* as[] = {a.data(), a.data()};
        dcomplex* zs[] = {z.data(), z.data()};
        bool converged[] = {false, false};
        quelda::dka_group(as, 0, zs, 2, converged, path);
        EXPECT_TRUE(converged[0]);
        EXPECT_TRUE(converged[1]);
        EXPECT_EQ(z[1].re, 5.0);
        EXPECT_EQ(a[0], 2.0);
        // A group of size 0 with a real degree has nothing to work on; the call just has to
        // return.
        quelda::dka_group(as, 3, zs, 0, converged, path);
    }
}

} // namespace
