// The f0 track's cost per frame on the speech-like signal: the candidate stage alone (what a
// frame worker adds), and the path stage alone (the serial part), at 10 ms frames, 60-600 Hz.
// items_per_second is frames per second; compare with analyse_frames/sample_conditions in
// the same run (the machine is shared: only ratios within one run mean much).

#include "analysis/f0_candidates.hpp"
#include "analysis/f0_path.hpp"
#include "speech_like.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

void f0_candidates(benchmark::State& bench, int fs) {
    const quelda::f0_tables tables = quelda::make_f0_tables(fs, 60.0, 600.0);
    const std::vector<std::int16_t> signal =
        quelda::synth::speech_like_signal(fs, static_cast<std::size_t>(fs) * 8, 20261220);
    auto scratch = std::make_unique<quelda::f0_scratch>();
    quelda::f0_frame_candidates out;
    const std::size_t L = static_cast<std::size_t>(fs / 100);
    std::size_t centre = static_cast<std::size_t>(tables.before);
    for (auto _ : bench) {
        quelda::f0_frame_candidates_of(tables, signal.data() + centre - tables.before, *scratch,
                                       out);
        benchmark::DoNotOptimize(out);
        centre += L;
        if (centre + static_cast<std::size_t>(tables.after) > signal.size()) {
            centre = static_cast<std::size_t>(tables.before);
        }
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}

void f0_path(benchmark::State& bench, int fs) {
    const quelda::f0_tables tables = quelda::make_f0_tables(fs, 60.0, 600.0);
    const std::vector<std::int16_t> signal =
        quelda::synth::speech_like_signal(fs, static_cast<std::size_t>(fs) * 8, 20261220);
    auto scratch = std::make_unique<quelda::f0_scratch>();
    std::vector<quelda::f0_frame_candidates> frames;
    const std::size_t L = static_cast<std::size_t>(fs / 100);
    for (std::size_t c = static_cast<std::size_t>(tables.before);
         c + static_cast<std::size_t>(tables.after) <= signal.size(); c += L) {
        frames.emplace_back();
        quelda::f0_frame_candidates_of(tables, signal.data() + c - tables.before, *scratch,
                                       frames.back());
    }
    auto path = std::make_unique<quelda::f0_path>();
    quelda::f0_path_start(*path, tables, 25);
    quelda::f0_track_value value;
    std::size_t next = 0;
    for (auto _ : bench) {
        quelda::f0_path_push(*path, frames[next]);
        while (quelda::f0_path_take(*path, value)) {
            benchmark::DoNotOptimize(value);
        }
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}

} // namespace

BENCHMARK_CAPTURE(f0_candidates, fs_10000, 10000);
BENCHMARK_CAPTURE(f0_candidates, fs_16000, 16000);
BENCHMARK_CAPTURE(f0_path, fs_10000, 10000);
BENCHMARK_CAPTURE(f0_path, fs_16000, 16000);
