// Whole reports on small inputs, compared byte for byte with reviewed files in tests/golden.
// A change that alters a report must alter its file in the same commit: run the tests with
// QUELDA_UPDATE_GOLDEN=1 to rewrite them, and review the difference. QUELDA_GOLDEN_INPUTS=DIR
// also leaves each case's speech.dat and c.cfg in DIR/<case>/, for the Python module's tests.

#include "quelda/error.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quelda {
namespace {

using testing::read_file;
using testing::temp_folder;

// A voice made with integers only, so that the input is the same on every machine: pulses
// every period samples through two fixed-point resonators, with noise from a linear
// congruential generator.
std::vector<std::int16_t> integer_voice(int count, int period, int gain, int noise, int r1 = 15800,
                                        int c1 = 30500, int r2 = 14500, int c2 = 22000) {
    std::vector<std::int16_t> x(count);
    std::int64_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    std::uint32_t seed = 12345;
    for (int n = 0; n < count; ++n) {
        const std::int64_t pulse = (n % period == 0) ? gain : 0;
        // y = pulse + 2 r cos(theta) y[n-1] - r^2 y[n-2], in Q14
        const std::int64_t a0 = pulse + (c1 * a1 - (r1 * r1 >> 14) * a2) / 16384;
        a2 = a1;
        a1 = a0;
        const std::int64_t b0 = a0 + (c2 * b1 - (r2 * r2 >> 14) * b2) / 16384;
        b2 = b1;
        b1 = b0;
        seed = seed * 1664525U + 1013904223U;
        const std::int64_t v =
            b0 / 8 + (static_cast<std::int64_t>(seed >> 16) % (2 * noise + 1)) - noise;
        x[n] = static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
    }
    return x;
}

std::vector<std::int16_t> square_wave(int count, int half_period) {
    std::vector<std::int16_t> x(count);
    for (int n = 0; n < count; ++n) {
        x[n] = (n / half_period) % 2 == 0 ? 32767 : -32768;
    }
    return x;
}

std::vector<std::int16_t> lcg_noise(int count, int amplitude) {
    std::vector<std::int16_t> x(count);
    std::uint32_t seed = 987654321;
    for (int n = 0; n < count; ++n) {
        seed = seed * 1103515245U + 12345U;
        x[n] = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % (2 * amplitude + 1) -
                                         amplitude);
    }
    return x;
}

struct golden_case {
    const char* name;
    std::string conditions;
    std::vector<std::int16_t> samples;
};

std::vector<std::int16_t> samples_of(const std::string& name) {
    const std::string bytes = read_file(name);
    std::vector<std::int16_t> x(bytes.size() / 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        x[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
    }
    return x;
}

std::string cfg(int fs, int min_pitch, int max_pitch, const char* frame_ms, const char* window_ms,
                const char* rest) {
    return "Sample Freq = " + std::to_string(fs) + "\nMin. Pitch = " + std::to_string(min_pitch) +
           "\nMax. Pitch = " + std::to_string(max_pitch) + "\nFrame Length = " + frame_ms +
           "\nWindowLength = " + window_ms + "\n" + rest;
}

std::vector<golden_case> golden_cases() {
    std::vector<std::int16_t> quiet_then_voice(3000, 0);
    const auto voice = integer_voice(6000, 83, 9000, 40);
    quiet_then_voice.insert(quiet_then_voice.end(), voice.begin(), voice.end());
    const std::string samples = std::string(QUELDA_SOURCE_DIR) + "/samples/";
    return {
        {"bundled_sample", read_file(samples + "quelda.cfg"), samples_of(samples + "vowels.raw")},
        {"sample_conditions", cfg(10000, 80, 400, "10", "25.6", "w=2\nv=0.8\na=100\np=10\n"),
         quiet_then_voice},
        {"fs6400_order14_small_lags", cfg(6400, 80, 500, "10", "30", "w=1\nv=0.5\na=0\np=14\n"),
         integer_voice(6400, 50, 9000, 30)},
        {"fs32000_largest_window", cfg(32000, 80, 500, "10", "40", "w=10\nv=0.8\na=0\np=14\n"),
         integer_voice(32000, 213, 12000, 60, 16100, 31700, 15900, 30000)},
        {"odd_order_nine", cfg(11025, 90, 300, "10", "20", "w=3\nv=0.7\na=50\np=9\n"),
         integer_voice(11025, 92, 8000, 25)},
        {"order_zero", cfg(8000, 100, 400, "10", "20", "w=2\nv=0.3\na=0\np=0\n"),
         integer_voice(4000, 64, 8000, 25)},
        {"order_one", cfg(8000, 100, 400, "10", "20", "w=2\nv=0.3\na=0\np=1\n"),
         integer_voice(4000, 64, 8000, 25)},
        {"frame_longer_than_window", cfg(6400, 90, 400, "100", "12.5", "w=4\nv=0.8\na=0\np=8\n"),
         integer_voice(12800, 60, 8000, 30)},
        {"clipped_square", cfg(10000, 80, 400, "10", "25.6", ""), square_wave(3000, 40)},
        {"noise", cfg(10000, 80, 400, "20", "51.2", "w=5\nv=0.8\na=0\np=12\n"),
         lcg_noise(8000, 3000)},
        {"silence", cfg(10000, 80, 400, "10", "25.6", "w=2\nv=0.8\na=0\np=10\n"),
         std::vector<std::int16_t>(1234, 0)},
    };
}

TEST(golden, reports_match_their_reviewed_files) {
    const bool update = std::getenv("QUELDA_UPDATE_GOLDEN") != nullptr;
    const char* inputs = std::getenv("QUELDA_GOLDEN_INPUTS");
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", c.samples);
        request.condition_file_name = dir.write("c.cfg", c.conditions);
        // The report names the result file as typed: keep the name the same on every run.
        request.result_file_name = dir.file("out.txt");
        if (inputs != nullptr) {
            const std::filesystem::path to = std::filesystem::path(inputs) / c.name;
            std::filesystem::create_directories(to);
            for (const char* name : {"speech.dat", "c.cfg"}) {
                std::filesystem::copy_file(dir.file(name), to / name,
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
        null_display screen;
        std::string ending;
        try {
            run(request, screen);
        } catch (const fatal_error& e) {
            ending = "(ended: " + e.message() + ")\n";
        }
        std::string report = read_file(*request.result_file_name) + ending;
        const std::string prefix = dir.path().string() + "/";
        for (auto at = report.find(prefix); at != std::string::npos; at = report.find(prefix)) {
            report.erase(at, prefix.size());
        }
        const std::string golden =
            std::string(QUELDA_SOURCE_DIR) + "/tests/golden/" + c.name + ".txt";
        if (update) {
            std::ofstream(golden, std::ios::binary) << report;
        }
        EXPECT_EQ(report, read_file(golden));
    }
}

} // namespace
} // namespace quelda
