// The whole run on a generated hour of speech at 10 kHz (36,000,000 samples), report only:
// pre-scan, 360,000 frame columns, analysis above the threshold and the report file, with
// the conditions of the bundled sample. The speech file is written once to a temporary
// directory and reused by every iteration; the directory is removed at exit.
// frames_per_second counts frame columns; realtime_factor is seconds of speech per second
// of wall time. whole_run_one_hour_on_workers/N runs it on N frame workers (0: the cores
// this process may use).

#include "quelda/display.hpp"
#include "quelda/error.hpp"
#include "quelda/sample_conditions.hpp"
#include "run/driver.hpp"
#include "speech_like.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Measures a complete run from files on disk to a written report, at a chosen number of jobs. The
// first benchmark to call files() creates the shared speech and conditions files, and later ones
// reuse them. whole_run_one_hour builds a request from those paths, calls quelda::run in the timed
// loop and turns the elapsed time into two rates. Failures while making the files, and fatal
// errors of the run, mark the benchmark as skipped with their message.
constexpr int fs = 10000;
constexpr std::int64_t one_hour = 3600LL * fs;
// Used for the frames_per_second counter alone. The run reads its conditions from the file, so the
// counter holds only while the two frame lengths agree.
constexpr int frame_length = 100;

// Owns the temporary directory and everything in it. The constructor sets the paths before it
// writes the files, since both writers open the paths held in the members.
struct bench_files {
    std::filesystem::path directory;
    std::string speech;
    std::string conditions;
    std::string report;

    bench_files() {
        std::string name = (std::filesystem::temp_directory_path() / "quelda-bench-XXXXXX");
        // mkdtemp replaces the X characters in place, so name must be writable, and directory can
        // be set only after the call.
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        directory = name;
        speech = (directory / "one_hour_10k.raw").string();
        conditions = (directory / "quelda.cfg").string();
        report = (directory / "one_hour_10k.txt").string();
        write_speech();
        write_conditions();
    }
    ~bench_files() {
        std::error_code ignored;
        // The overload taking an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::filesystem::remove_all(directory, ignored);
    }
    // A copy would name the same directory, and the first destructor to run would delete the files
    // under the other object.
    bench_files(const bench_files&) = delete;
    bench_files& operator=(const bench_files&) = delete;

  private:
    void write_speech() const {
        std::FILE* out = std::fopen(speech.c_str(), "wb");
        if (out == nullptr) {
            throw std::runtime_error("cannot write " + speech);
        }
        quelda::synth::speech_like source(fs, 36000);
        std::vector<std::int16_t> segment;
        std::vector<unsigned char> bytes;
        std::int64_t written = 0;
        while (written < one_hour) {
            segment.clear();
            source.next_segment(segment);
            // Cuts the last segment so that the file holds exactly one_hour samples: with 500
            // samples still to write, a segment of 800 gives 500.
            const std::int64_t take = std::min<std::int64_t>(
                static_cast<std::int64_t>(segment.size()), one_hour - written);
            bytes.resize(static_cast<std::size_t>(take) * 2);
            for (std::int64_t i = 0; i < take; ++i) {
                // Going through an unsigned value fixes the byte order on any host: -2 becomes
                // 0xFFFE and is stored as FE, then FF.
                const auto u = static_cast<std::uint16_t>(segment[static_cast<std::size_t>(i)]);
                bytes[static_cast<std::size_t>(2 * i)] = static_cast<unsigned char>(u & 0xff);
                bytes[static_cast<std::size_t>(2 * i + 1)] = static_cast<unsigned char>(u >> 8);
            }
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            written += take;
        }
        if (std::fclose(out) != 0) {
            throw std::runtime_error("cannot write " + speech);
        }
    }
    void write_conditions() const {
        std::FILE* out = std::fopen(conditions.c_str(), "w");
        if (out == nullptr) {
            throw std::runtime_error("cannot write " + conditions);
        }
        std::fwrite(quelda::sample_condition_text.data(), 1, quelda::sample_condition_text.size(),
                    out);
        std::fclose(out);
    }
};

const bench_files& files() {
    // Built on the first call and destroyed at exit. If the constructor throws, the object does
    // not count as made, and the next call tries again.
    static const bench_files made;
    return made;
}

void whole_run_one_hour(benchmark::State& bench, int jobs) {
    quelda::run_request request;
    request.jobs = jobs;
    try {
        // The first call writes the hour of speech, so it happens here, ahead of both the
        // benchmark loop and the clock started below.
        request.speech_file_name = files().speech;
    } catch (const std::exception& error) {
        bench.SkipWithError(error.what());
        return;
    }
    request.condition_file_name = files().conditions;
    request.outputs.push_back(quelda::output_named(quelda::output_kind::report, files().report));
    quelda::null_display screen;
    const auto start = std::chrono::steady_clock::now();
    try {
        for (auto _ : bench) {
            quelda::run(request, screen);
        }
    } catch (const quelda::fatal_error& error) {
        bench.SkipWithError(error.message().c_str());
        return;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double runs = static_cast<double>(bench.iterations());
    // kIsRate divides by the measured time, which is wall time because of UseRealTime. One run in
    // 2 s gives 360,000 / 2 = 180,000 frames per second, and a realtime factor of 3600 / 2 = 1800.
    bench.counters["frames_per_second"] = benchmark::Counter(
        runs * static_cast<double>(one_hour / frame_length), benchmark::Counter::kIsRate);
    bench.counters["realtime_factor"] = runs * static_cast<double>(one_hour) / fs / elapsed.count();
}

} // namespace

void whole_run_one_hour_on_one_job(benchmark::State& bench) {
    whole_run_one_hour(bench, 1);
}

void whole_run_one_hour_on_workers(benchmark::State& bench) {
    whole_run_one_hour(bench, static_cast<int>(bench.range(0)));
}

BENCHMARK(whole_run_one_hour_on_one_job)
    ->Name("whole_run_one_hour")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
// Wall time is needed here, as work done on other threads does not show in the main thread's CPU
// time.
BENCHMARK(whole_run_one_hour_on_workers)
    ->ArgName("jobs")
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
