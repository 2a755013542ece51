// The time to make one page: the layout and 300 frame columns of traces (w = 2, 100-sample
// frames, five formants each), drawn on the raster screen or as SVG elements, and the time
// to write the finished page as a PNG or an SVG file; the page drawn with tracks as well
// (argument 1: f0 and F1 .. F4 in every column, each joined to the one before).

#include "display/page_layout.hpp"
#include "display/png_pages.hpp"
#include "display/raster_screen.hpp"
#include "display/svg_pages.hpp"
#include "display/traces.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// Stands in for the key press at the end of a page: the wait returns at once, so finish_page can
// run inside a timed loop with nobody at the keyboard.
struct no_wait final : quelda::page_stop {
    void wait_for_key(std::int64_t) override {}
};

// One page of made-up input, the same on every run, filled once before timing starts. The three
// vectors run in parallel: index k is the same frame column in each, and their size must match the
// 300 columns the drawing loops take.
struct page_data {
    quelda::display_context run;
    std::vector<std::array<std::int16_t, 100>> frames;
    std::vector<quelda::frame_result> results;
    std::vector<quelda::frame_tracks> tracks;

    page_data() {
        run.speech_file_name = "vowels.raw";
        run.condition.sampling_frequency = 10000;
        run.condition.min_pitch = 80;
        run.condition.max_pitch = 400;
        run.condition.frame_length = 100;
        run.condition.window_length = 256;
        run.condition.pixels_per_frame = 2;
        run.condition.lpc_order = 10;
        run.frames_per_page = 300;
        run.peak_magnitude = 16000;
        frames.resize(300);
        results.resize(300);
        tracks.resize(300);
        for (int k = 0; k < 300; ++k) {
            // The sine's argument counts samples across the whole page (100 * k + i), so the wave
            // runs on unbroken from one frame to the next. The slow factor reaches only 0.01 * 299
            // = 2.99, just under pi, so the page holds a single swell that starts from an all-zero
            // frame 0. The product stays within 12000, below the peak_magnitude of 16000.
            for (int i = 0; i < 100; ++i) {
                frames[k][i] = static_cast<std::int16_t>(12000.0 * std::sin(0.3 * (100 * k + i)) *
                                                         std::sin(0.01 * k));
            }
            // Every 50th frame drops to 80, which equals min_pitch, so the values jump: frame 49
            // gives 129, frame 50 gives 80, frame 51 gives 131.
            results[k].pitch = static_cast<std::int16_t>(k % 50 == 0 ? 80 : 120 + k % 40);
            for (int f = 0; f < 5; ++f) {
                // The highest value is 500 + 3600 + 87 = 4187 Hz, still below half the sampling
                // frequency, 5000 Hz.
                results[k].formant_frequency[f] = 500.0F + 900.0F * f + 3.0F * (k % 30);
            }
            tracks[k].has_tracks = true;
            tracks[k].f0_hz = 120.5F + static_cast<float>(k % 40);
            for (int f = 0; f < 4; ++f) {
                // Starts 10 Hz above the matching formant_frequency, so the two sets of values
                // differ in every frame.
                tracks[k].formant_hz[f] = 510.0F + 900.0F * f + 3.0F * (k % 30);
            }
        }
    }
};

// Draws a whole page in order: layout, columns from left to right, then the finish. The trace
// state is made afresh here and passed through every column, so nothing carries over from the page
// before.
void draw_page(quelda::graphics_surface& screen, const page_data& data, std::int64_t g,
               bool with_tracks) {
    quelda::draw_page_layout(screen, data.run, 9, g);
    quelda::trace_state traces = quelda::start_traces(data.run.peak_magnitude);
    int x0 = 34;
    for (int k = 0; k < 300; ++k) {
        quelda::plot_envelope(screen, traces, 2, x0, data.frames[k]);
        quelda::plot_frame_values(screen, traces, data.run.condition, x0, data.results[k]);
        if (with_tracks) {
            quelda::plot_tracks(screen, traces, data.run.condition, x0, data.tracks[k]);
        }
        // The step equals pixels_per_frame and the width given to plot_envelope. The last column
        // starts at 34 + 2 * 299 = 632, inside the 640-pixel screen.
        x0 += 2;
    }
    no_wait stop;
    quelda::finish_page(screen, 9, g, false, stop);
}

void page_on_raster(benchmark::State& state) {
    const page_data data;
    auto screen = std::make_unique<quelda::raster_screen>();
    // Opened once, outside the loop, so the timing covers drawing only; each iteration draws over
    // the same screen.
    screen->open_screen({640, 480});
    for (auto _ : state) {
        draw_page(*screen, data, 1, state.range(0) != 0);
        benchmark::DoNotOptimize(screen->pixels().data());
    }
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(page_on_raster)->ArgName("tracks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void page_as_svg_elements(benchmark::State& state) {
    const page_data data;
    quelda::svg_pages svg(std::filesystem::temp_directory_path());
    svg.open_screen({640, 480});
    for (auto _ : state) {
        draw_page(svg, data, 1, state.range(0) != 0);
        benchmark::DoNotOptimize(svg.document().size());
    }
}
BENCHMARK(page_as_svg_elements)->ArgName("tracks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void png_page_file(benchmark::State& state) {
    const page_data data;
    auto screen = std::make_unique<quelda::raster_screen>();
    screen->open_screen({640, 480});
    // The page is drawn once, without tracks, before the loop, which then times write_png alone.
    quelda::draw_page_layout(*screen, data.run, 9, 1);
    quelda::trace_state traces = quelda::start_traces(data.run.peak_magnitude);
    for (int k = 0; k < 300; ++k) {
        quelda::plot_envelope(*screen, traces, 2, 34 + 2 * k, data.frames[k]);
        quelda::plot_frame_values(*screen, traces, data.run.condition, 34 + 2 * k, data.results[k]);
    }
    const auto file = std::filesystem::temp_directory_path() / "quelda-bench-page.png";
    for (auto _ : state) {
        // A non-empty result means failure. The loop must be left after SkipWithError.
        if (!quelda::write_png(file, *screen).empty()) {
            state.SkipWithError("cannot write the PNG page");
            break;
        }
    }
    // With an error code, file_size and remove do not throw if the file is missing, as it may be
    // after a failed write.
    std::error_code ignored;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file, ignored));
    std::filesystem::remove(file, ignored);
}
BENCHMARK(png_page_file)->Unit(benchmark::kMicrosecond);

void svg_page_file(benchmark::State& state) {
    const page_data data;
    // mkdtemp overwrites the six X's in place, so the name has to be a modifiable string. The
    // fresh folder keeps runs from sharing files.
    std::string name = (std::filesystem::temp_directory_path() / "quelda-bench-XXXXXX");
    const std::filesystem::path folder = mkdtemp(name.data());
    quelda::svg_pages svg(folder);
    svg.open({640, 480});
    svg.open_screen({640, 480});
    quelda::draw_page_layout(svg, data.run, 9, 1);
    quelda::trace_state traces = quelda::start_traces(data.run.peak_magnitude);
    for (int k = 0; k < 300; ++k) {
        quelda::plot_envelope(svg, traces, 2, 34 + 2 * k, data.frames[k]);
        quelda::plot_frame_values(svg, traces, data.run.condition, 34 + 2 * k, data.results[k]);
    }
    for (auto _ : state) {
        svg.page_at_prompt(1);
    }
    std::error_code ignored;
    // The size is read after the loop and before the folder is removed with all its contents.
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(folder / "page-002.svg", ignored));
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(svg_page_file)->Unit(benchmark::kMicrosecond);

} // namespace
