// The formant tracks on speech-like frames: the per-frame stage (every ceiling's LPC and
// roots) and the serial tracking stage (the dynamic programme of every ceiling and the
// ceiling choice), at 10 and 16 kHz with 10 ms frames. items_per_second is frames per
// second; the time per iteration is one frame's.

#include "analysis/formant_tracker.hpp"
#include "speech_like.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

struct frames_of {
    std::unique_ptr<quelda::formant_analysis_tables> tables =
        std::make_unique<quelda::formant_analysis_tables>();
    std::vector<std::int16_t> signal;
    std::vector<std::size_t> starts; // each frame's W + 1 samples
    std::vector<quelda::formant_candidates> candidates;
};

frames_of make_frames(int fs, int ceilings) {
    frames_of f;
    const std::span<const int> all(quelda::default_formant_ceilings);
    if (ceilings == 1) {
        const int one[] = {5000};
        quelda::make_formant_analysis_tables(fs, one, *f.tables);
    } else {
        quelda::make_formant_analysis_tables(fs, all, *f.tables);
    }
    f.signal = quelda::synth::speech_like_signal(fs, static_cast<std::size_t>(fs) * 8, 20261220);
    const auto W = static_cast<std::size_t>(f.tables->window_length);
    for (std::size_t s = 0; s + W + 1 <= f.signal.size(); s += static_cast<std::size_t>(fs / 100)) {
        f.starts.push_back(s);
    }
    auto work = std::make_unique<quelda::formant_analysis_work>();
    f.candidates.resize(f.starts.size());
    for (std::size_t i = 0; i < f.starts.size(); ++i) {
        quelda::analyse_formant_candidates(std::span(f.signal).subspan(f.starts[i], W + 1),
                                           *f.tables, *work, f.candidates[i]);
    }
    return f;
}

void formant_candidates(benchmark::State& bench, int fs, int ceilings) {
    const frames_of f = make_frames(fs, ceilings);
    auto work = std::make_unique<quelda::formant_analysis_work>();
    quelda::formant_candidates out;
    const auto W = static_cast<std::size_t>(f.tables->window_length);
    std::size_t i = 0;
    for (auto _ : bench) {
        quelda::analyse_formant_candidates(std::span(f.signal).subspan(f.starts[i], W + 1),
                                           *f.tables, *work, out);
        benchmark::DoNotOptimize(out);
        i = i + 1 == f.starts.size() ? 0 : i + 1;
    }
    bench.SetItemsProcessed(bench.iterations());
}

// The same frames a group of max_formant_group at a time, as the workers make them (the
// root searches of the group side by side); the time per iteration is still one frame's.
void formant_candidate_groups(benchmark::State& bench, int fs, int ceilings) {
    const frames_of f = make_frames(fs, ceilings);
    auto work = std::make_unique<quelda::formant_lpc_group_work>();
    constexpr int group = quelda::max_formant_group;
    std::array<quelda::formant_candidates, group> out{};
    std::array<quelda::formant_candidates*, group> outs{};
    std::array<const std::int16_t*, group> x{};
    for (int k = 0; k < group; ++k) {
        outs[static_cast<std::size_t>(k)] = &out[static_cast<std::size_t>(k)];
    }
    std::size_t i = 0;
    for (auto _ : bench) {
        for (int k = 0; k < group; ++k) {
            x[static_cast<std::size_t>(k)] = f.signal.data() + f.starts[i];
            i = i + 1 == f.starts.size() ? 0 : i + 1;
        }
        quelda::analyse_formant_group(group, x.data(), *f.tables, *work, outs.data());
        benchmark::DoNotOptimize(out);
    }
    bench.SetItemsProcessed(bench.iterations() * group);
}

void formant_tracking(benchmark::State& bench, int fs, int ceilings) {
    const frames_of f = make_frames(fs, ceilings);
    auto tracker = std::make_unique<quelda::formant_tracker>();
    quelda::start_formant_tracker(*tracker, *f.tables, fs / 100);
    quelda::formant_track_value v;
    std::size_t i = 0;
    for (auto _ : bench) {
        // Every frame voiced: the dearest case.
        quelda::push_formant_frame(*tracker, f.candidates[i], true);
        quelda::take_formant_frame(*tracker, v);
        benchmark::DoNotOptimize(v);
        i = i + 1 == f.candidates.size() ? 0 : i + 1;
    }
    bench.SetItemsProcessed(bench.iterations());
}

BENCHMARK_CAPTURE(formant_candidates, fs10000_5_ceilings, 10000, 5);
BENCHMARK_CAPTURE(formant_candidates, fs10000_1_ceiling, 10000, 1);
BENCHMARK_CAPTURE(formant_candidates, fs16000_5_ceilings, 16000, 5);
BENCHMARK_CAPTURE(formant_candidate_groups, fs10000_5_ceilings, 10000, 5);
BENCHMARK_CAPTURE(formant_candidate_groups, fs16000_5_ceilings, 16000, 5);
BENCHMARK_CAPTURE(formant_tracking, fs10000_5_ceilings, 10000, 5);
BENCHMARK_CAPTURE(formant_tracking, fs10000_1_ceiling, 10000, 1);
BENCHMARK_CAPTURE(formant_tracking, fs16000_5_ceilings, 16000, 5);

} // namespace
