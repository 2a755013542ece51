// dka alone, on the predictors of speech-like frames at the sample conditions (p 10) and the
// largest ones (p 14): each iteration finds the roots of the next of a few hundred
// predictors, as the formant stage would. items_per_second is root findings per second.

#include "analysis/analyse_frame.hpp"
#include "analysis/frame_buffer.hpp"
#include "analysis/roots.hpp"
#include "speech_like.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using predictor = std::array<double, quelda::max_degree + 1>;

// Times the polynomial root search by itself, one predictor at a time or in groups, on predictors
// made before timing starts. speech_predictors steps a window of N samples along four seconds of
// signal by L and keeps a predictor where the newest L samples exceed the amplitude threshold, so
// quiet frames add nothing. Both benchmarks then cycle through that set, which must hold at least
// one entry because an index is read before it is wrapped. With N 256 and L 100, 40,000 samples
// give at most 398 windows.
std::vector<predictor> speech_predictors(int fs, int L, int N, int p) {
    quelda::analysis_condition condition;
    // The condition's fields are 16 bits wide; the highest rate registered below, 32000, still
    // fits under 32767.
    condition.sampling_frequency = static_cast<std::int16_t>(fs);
    condition.min_pitch = 80;
    condition.max_pitch = 400;
    condition.frame_length = static_cast<std::int16_t>(L);
    condition.window_length = static_cast<std::int16_t>(N);
    condition.amplitude_threshold = 100;
    condition.lpc_order = static_cast<std::int16_t>(p);
    const std::vector<std::int16_t> signal =
        quelda::synth::speech_like_signal(fs, static_cast<std::size_t>(fs) * 4, 20261220);
    auto state = std::make_unique<quelda::analysis_state>();
    quelda::frame_result result;
    std::vector<predictor> found;
    for (std::size_t end = N; end <= signal.size(); end += L) {
        if (quelda::frame_amplitude(signal.data() + end - L, L) > condition.amplitude_threshold) {
            quelda::analyse_frame(signal.data() + end - N, condition, *state, result);
            // Zeroed first, so the entries above order p stay 0. The p + 1 coefficients are copied
            // out because state is used again for the next window.
            predictor a{};
            for (int i = 0; i <= p; ++i) {
                a[i] = state->lpc.predictor[i];
            }
            found.push_back(a);
        }
    }
    return found;
}

void find_roots(benchmark::State& bench, int fs, int L, int N, int p) {
    const std::vector<predictor> predictors = speech_predictors(fs, L, N, p);
    std::array<quelda::dcomplex, quelda::max_degree + 1> z{};
    quelda::dka_work work;
    std::size_t next = 0;
    for (auto _ : bench) {
        // dka gets a writable pointer, so it works on a copy and the stored set stays the same for
        // later passes. The copy is part of the measured time.
        predictor a = predictors[next];
        benchmark::DoNotOptimize(quelda::dka(a.data(), p, z.data(), work));
        benchmark::ClobberMemory();
        next = next + 1 == predictors.size() ? 0 : next + 1;
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}

// dka_group on groups of `size` predictors in turn, on one lane path; items_per_second is
// still root findings (polynomials) per second.
void find_roots_in_groups(benchmark::State& bench, int fs, int L, int N, int p, int size,
                          quelda::vector_path path) {
    // Checked before the signal is made, so a path the processor lacks is reported as skipped and
    // its instructions are not run.
    if (!quelda::processor_runs(path)) {
        bench.SkipWithError("this processor does not run the path");
        return;
    }
    const std::vector<predictor> predictors = speech_predictors(fs, L, N, p);
    std::array<predictor, quelda::max_group_frames> a{};
    std::array<std::array<quelda::dcomplex, quelda::max_degree + 1>, quelda::max_group_frames> z{};
    double* as[quelda::max_group_frames];
    quelda::dcomplex* zs[quelda::max_group_frames];
    bool converged[quelda::max_group_frames];
    // The pointers are set once: a and z stay in place and only their contents change between
    // groups. size must not exceed max_group_frames.
    for (int k = 0; k < size; ++k) {
        as[k] = a[k].data();
        zs[k] = z[k].data();
    }
    std::size_t next = 0;
    for (auto _ : bench) {
        // The index wraps inside a group, so every group is full. With 10 predictors and size 8,
        // the second group takes 8, 9 and then 0 to 5.
        for (int k = 0; k < size; ++k) {
            a[k] = predictors[next];
            next = next + 1 == predictors.size() ? 0 : next + 1;
        }
        quelda::dka_group(as, p, zs, size, converged, path);
        benchmark::DoNotOptimize(converged);
        benchmark::ClobberMemory();
    }
    // One iteration solves size polynomials: 1000 iterations at size 16 count as 16,000 items,
    // which compares directly with find_roots.
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * size);
}

} // namespace

BENCHMARK_CAPTURE(find_roots, sample_conditions, 10000, 100, 256, 10);
BENCHMARK_CAPTURE(find_roots, largest_conditions, 32000, 320, 1280, 14);
BENCHMARK_CAPTURE(find_roots_in_groups, sample_conditions_8_sse2, 10000, 100, 256, 10, 8,
                  quelda::vector_path::sse2);
BENCHMARK_CAPTURE(find_roots_in_groups, sample_conditions_8_avx2, 10000, 100, 256, 10, 8,
                  quelda::vector_path::avx2);
BENCHMARK_CAPTURE(find_roots_in_groups, sample_conditions_8_avx512, 10000, 100, 256, 10, 8,
                  quelda::vector_path::avx512);
BENCHMARK_CAPTURE(find_roots_in_groups, sample_conditions_16_avx2, 10000, 100, 256, 10, 16,
                  quelda::vector_path::avx2);
BENCHMARK_CAPTURE(find_roots_in_groups, sample_conditions_16_avx512, 10000, 100, 256, 10, 16,
                  quelda::vector_path::avx512);
BENCHMARK_CAPTURE(find_roots_in_groups, largest_conditions_8_avx512, 32000, 320, 1280, 14, 8,
                  quelda::vector_path::avx512);
BENCHMARK_CAPTURE(find_roots_in_groups, largest_conditions_16_avx512, 32000, 320, 1280, 14, 16,
                  quelda::vector_path::avx512);
