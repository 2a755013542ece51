// The time to write one table row (an analysed, voiced frame with five formant entries) as
// CSV and as JSON, through the file's buffer: the cost of --table beside the analysis of a
// frame.

#include "output/table_writer.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

void table_rows(benchmark::State& state, const std::string& ending) {
    const auto file = std::filesystem::temp_directory_path() / ("quelda-bench-table" + ending);
    quelda::run_description run;
    run.speech_file_name = "speech.dat";
    run.condition = {10000, 80, 400, 100, 256, 2, 0.8F, 0.8, 100, 10};
    run.state.read_ahead = 1;
    quelda::frame_record frame;
    frame.analysed = true;
    frame.voiced = true;
    frame.result = {1234,
                    61.82725F,
                    125,
                    0.75512344F,
                    -0.85914326F,
                    {0.0F, 512.3721F, 1481.0483F, 2490.127F, 3410.6638F},
                    {0.31415927F, 60.17263F, 90.55129F, 150.80612F, 200.0331F}};
    {
        quelda::table_writer table(file.string(), quelda::table_format_for(file.string()));
        table.begin(run);
        for (auto _ : state) {
            ++frame.frame_number;
            table.receive(frame);
        }
        table.finish();
    }
    std::error_code ignored;
    state.counters["bytes_per_row"] =
        static_cast<double>(std::filesystem::file_size(file, ignored)) /
        static_cast<double>(state.iterations());
    std::filesystem::remove(file, ignored);
}
BENCHMARK_CAPTURE(table_rows, csv, std::string(".csv"));
BENCHMARK_CAPTURE(table_rows, json, std::string(".json"));

} // namespace
