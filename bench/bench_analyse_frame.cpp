// analyse_frame on speech-like windows, at the sample conditions and at the largest ones.
// Each iteration analyses the next of a few hundred windows whose frame is above the
// amplitude threshold, as the run would, or (the _groups_ cases) the next group of them
// with analyse_frames. items_per_second is frames per second;
// realtime_factor is how many seconds of speech per second that is when every frame is
// analysed (wall time).

#include "analysis/analyse_frame.hpp"
#include "analysis/frame_buffer.hpp"
#include "quelda/error.hpp"
#include "speech_like.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace {

struct frame_case {
    std::int16_t fs;
    std::int16_t L;
    std::int16_t N;
    std::int16_t p;
    std::int16_t min_pitch;
    std::int16_t max_pitch;
};

// group 0: analyse_frame one frame at a time; otherwise analyse_frames on groups of it.
void analyse_frames(benchmark::State& bench, frame_case c, quelda::vector_path vectors,
                    int group = 0) {
    quelda::analysis_condition condition;
    condition.sampling_frequency = c.fs;
    condition.min_pitch = c.min_pitch;
    condition.max_pitch = c.max_pitch;
    condition.frame_length = c.L;
    condition.window_length = c.N;
    condition.amplitude_threshold = 100;
    condition.lpc_order = c.p;

    const std::vector<std::int16_t> signal =
        quelda::synth::speech_like_signal(c.fs, static_cast<std::size_t>(c.fs) * 8, 20261220);
    // The start of every window whose last L samples (the frame read last) would be analysed.
    std::vector<std::size_t> starts;
    for (std::size_t end = c.N; end <= signal.size(); end += c.L) {
        const std::int16_t* frame = signal.data() + end - c.L;
        if (quelda::frame_amplitude(frame, c.L) > condition.amplitude_threshold) {
            starts.push_back(end - c.N);
        }
    }

    auto state = std::make_unique<quelda::analysis_state>();
    if (!quelda::processor_runs(vectors)) {
        bench.SkipWithError("this processor does not run the path");
        return;
    }
    state->vectors = vectors;
    quelda::frame_result result;
    quelda::frame_record records[quelda::max_group_frames];
    quelda::frame_record* record_slots[quelda::max_group_frames];
    const std::int16_t* buffers[quelda::max_group_frames];
    for (int k = 0; k < quelda::max_group_frames; ++k) {
        record_slots[k] = &records[k];
    }
    std::size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        for (auto _ : bench) {
            if (group == 0) {
                benchmark::DoNotOptimize(
                    quelda::analyse_frame(signal.data() + starts[next], condition, *state, result));
                next = next + 1 == starts.size() ? 0 : next + 1;
            } else {
                for (int k = 0; k < group; ++k) {
                    buffers[k] = signal.data() + starts[next];
                    next = next + 1 == starts.size() ? 0 : next + 1;
                }
                std::exception_ptr failure;
                benchmark::DoNotOptimize(quelda::analyse_frames(buffers, group, condition, *state,
                                                                record_slots, failure));
                if (failure) {
                    std::rethrow_exception(failure);
                }
            }
            benchmark::ClobberMemory();
        }
    } catch (const quelda::fatal_error& error) {
        bench.SkipWithError(error.message().c_str());
        return;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const std::int64_t frames = static_cast<std::int64_t>(bench.iterations()) * std::max(group, 1);
    bench.SetItemsProcessed(frames);
    bench.counters["realtime_factor"] = static_cast<double>(frames) * c.L / c.fs / elapsed.count();
}

} // namespace

constexpr frame_case sample_conditions{10000, 100, 256, 10, 80, 400};
constexpr frame_case largest_conditions{32000, 320, 1280, 14, 80, 500};

// fs 10000, L 100 (10 ms), N 256 (25.6 ms), p 10, pitch 80-400 Hz; the processor's widest
// lanes, then each path forced.
BENCHMARK_CAPTURE(analyse_frames, sample_conditions, sample_conditions,
                  quelda::fastest_vector_path());
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_sse2, sample_conditions,
                  quelda::vector_path::sse2);
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_avx2, sample_conditions,
                  quelda::vector_path::avx2);
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_avx512, sample_conditions,
                  quelda::vector_path::avx512);
// fs 32000, L 320 (10 ms), N 1280 (40 ms), p 14, pitch 80-500 Hz.
BENCHMARK_CAPTURE(analyse_frames, largest_conditions, largest_conditions,
                  quelda::fastest_vector_path());
BENCHMARK_CAPTURE(analyse_frames, largest_conditions_sse2, largest_conditions,
                  quelda::vector_path::sse2);
BENCHMARK_CAPTURE(analyse_frames, largest_conditions_avx2, largest_conditions,
                  quelda::vector_path::avx2);
BENCHMARK_CAPTURE(analyse_frames, largest_conditions_avx512, largest_conditions,
                  quelda::vector_path::avx512);

// Groups of 8 and 16 frames, their root finders side by side in the lanes.
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_groups_8, sample_conditions,
                  quelda::fastest_vector_path(), 8);
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_groups_16, sample_conditions,
                  quelda::fastest_vector_path(), 16);
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_groups_8_sse2, sample_conditions,
                  quelda::vector_path::sse2, 8);
BENCHMARK_CAPTURE(analyse_frames, sample_conditions_groups_8_avx2, sample_conditions,
                  quelda::vector_path::avx2, 8);
BENCHMARK_CAPTURE(analyse_frames, largest_conditions_groups_8, largest_conditions,
                  quelda::fastest_vector_path(), 8);
BENCHMARK_CAPTURE(analyse_frames, largest_conditions_groups_16, largest_conditions,
                  quelda::fastest_vector_path(), 16);
