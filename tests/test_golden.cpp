// Whole reports on small inputs, compared byte for byte with reviewed files in tests/golden.
// A change that alters a report must alter its file in the same commit: run the tests with
// QUELDA_UPDATE_GOLDEN=1 to rewrite them, and review the difference.
// With QUELDA_GOLDEN_INPUTS=DIR the inputs of each case are also left in DIR/NAME/ as
// speech.dat and c.cfg, so that another build (another compiler, another processor) can run
// "quelda --no-display speech.dat c.cfg out.txt" there and be compared with the same file.

#include "output/table_writer.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "table_reader.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

namespace quelda {
namespace {

using testing::delimited_text;
using testing::json_parser;
using testing::json_value;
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
        {"bundled_sample", read_file(samples + "quelda.cfg"),
         testing::read_samples(samples + "vowels.raw")},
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

// The report of one case, with the temporary folder's name taken out.
std::string report_of(const golden_case& c, vector_path path, int jobs = 1) {
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", c.samples);
    request.condition_file_name = dir.write("c.cfg", c.conditions);
    // The report names the result file as typed: keep the name the same on every run.
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
    request.vectors = path;
    request.jobs = jobs;
    null_display screen;
    std::string ending;
    try {
        run(request, screen);
    } catch (const fatal_error& e) {
        ending = "(ended: " + e.message() + ")\n";
    }
    std::string report = read_file(request.outputs.front().path) + ending;
    const std::string prefix = dir.path().string() + "/";
    for (auto at = report.find(prefix); at != std::string::npos; at = report.find(prefix)) {
        report.erase(at, prefix.size());
    }
    return report;
}

std::string golden_file(const golden_case& c) {
    return std::string(QUELDA_SOURCE_DIR) + "/tests/golden/" + c.name + ".txt";
}

// Every report, on every path of the lane-parallel sums that this processor runs, with any
// number of frame workers.
TEST(golden, reports_match_their_reviewed_files) {
    const bool update = std::getenv("QUELDA_UPDATE_GOLDEN") != nullptr;
    const char* inputs = std::getenv("QUELDA_GOLDEN_INPUTS");
    for (const auto& c : golden_cases()) {
        if (inputs != nullptr) {
            temp_folder dir;
            dir.write_samples("speech.dat", c.samples);
            dir.write("c.cfg", c.conditions);
            const std::filesystem::path kept = std::filesystem::path(inputs) / c.name;
            std::filesystem::create_directories(kept);
            for (const char* name : {"speech.dat", "c.cfg"}) {
                std::filesystem::copy_file(dir.path() / name, kept / name,
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
        for (const vector_path path : {vector_path::sse2, vector_path::avx2, vector_path::avx512}) {
            if (!processor_runs(path)) {
                continue;
            }
            // One frame worker, several, and the cores this process may use.
            for (const int jobs : {1, 2, 7, 0}) {
                SCOPED_TRACE(std::string(c.name) + " on " + vector_path_name(path) + ", jobs " +
                             std::to_string(jobs));
                const std::string report = report_of(c, path, jobs);
                if (update && path == vector_path::sse2 && jobs == 1) {
                    std::ofstream(golden_file(c), std::ios::binary) << report;
                }
                EXPECT_EQ(report, read_file(golden_file(c)));
            }
        }
    }
}

// The report's records as their whitespace-separated fields: the first line (frame,
// amplitude, pitch, C_MAX, k1, frequencies) and the second (dB, bandwidths) of each frame.
std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>
report_records(const std::string& report) {
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> records;
    std::istringstream in(report.substr(report.find("       (dB)")));
    std::string line;
    std::getline(in, line);
    std::string second;
    while (std::getline(in, line) && std::getline(in, second)) {
        std::istringstream a(line);
        std::istringstream b(second);
        std::vector<std::string> first_fields;
        std::vector<std::string> second_fields;
        for (std::string field; a >> field;) {
            first_fields.push_back(field);
        }
        for (std::string field; b >> field;) {
            second_fields.push_back(field);
        }
        records.emplace_back(first_fields, second_fields);
    }
    return records;
}

// A table cell as the report prints its value: the float it reads back to, with format.
std::string as_printed(const std::string& cell, const char* format) {
    if (cell.empty()) {
        return "not finite";
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format,
                  static_cast<double>(std::strtof(cell.c_str(), nullptr)));
    std::string s = text.data();
    return s.substr(s.find_first_not_of(' '));
}

// The report's text of a value; a value that is not finite has no cell in the table.
std::string printed(const std::string& field) {
    return field.find_first_of("0123456789") == std::string::npos ? "not finite" : field;
}

// time_s is ((frame + r) L - N/2) / fs in microseconds, halves upward: with u the cell in
// microseconds and t2 = 2 (frame + r) L - N, -fs < 2 fs u - 10^6 t2 <= fs.
void expect_time(const std::string& cell, std::int64_t frame, const analysis_condition& c) {
    const std::size_t point = cell.find('.');
    ASSERT_NE(point, std::string::npos) << cell;
    ASSERT_EQ(cell.size() - point, 7U) << "six decimals: " << cell;
    const bool negative = cell[0] == '-';
    std::int64_t u = std::stoll(cell.substr(negative ? 1 : 0, point)) * 1'000'000 +
                     std::stoll(cell.substr(point + 1));
    u = negative ? -u : u;
    const std::int64_t r = (c.window_length / c.frame_length) / 2;
    const std::int64_t t2 = 2 * (frame + r) * c.frame_length - c.window_length;
    const std::int64_t d = 2 * c.sampling_frequency * u - 1'000'000 * t2;
    EXPECT_TRUE(-c.sampling_frequency < d && d <= c.sampling_frequency)
        << cell << " frame " << frame;
}

// Every row of the table holds what the report prints of its frame, value for value.
void expect_table_holds_the_report(const delimited_text& table, const std::string& report,
                                   const analysis_condition& c) {
    const int entries = c.lpc_order / 2;
    std::vector<std::string> columns = {"frame",    "time_s", "amplitude", "amplitude_db",
                                        "analysed", "voiced", "pitch_hz",  "f0_hz",
                                        "c_max",    "k1",     "converged"};
    // The seven formant pairs of the largest order at every order, empty beyond p/2.
    for (int i = 1; i <= max_lpc_order / 2; ++i) {
        const std::string n = std::to_string(i);
        columns.push_back(std::string("f").append(n).append("_hz"));
        columns.push_back(std::string("b").append(n).append("_hz"));
    }
    ASSERT_EQ(table.columns, columns);
    const auto records = report_records(report);
    ASSERT_EQ(table.rows.size(), records.size());
    for (std::size_t n = 0; n < records.size(); ++n) {
        SCOPED_TRACE("record " + std::to_string(n + 1));
        const std::vector<std::string>& row = table.rows[n];
        const auto& [first, second] = records[n];
        ASSERT_EQ(first.size(), 5U + entries);
        ASSERT_EQ(second.size(), 1U + entries);
        EXPECT_EQ(row[0], first[0]);
        expect_time(row[1], static_cast<std::int64_t>(n + 1), c);
        EXPECT_EQ(row[2], first[1]);
        EXPECT_EQ(as_printed(row[3], "%4.1f"), printed(second[0]));
        const bool analysed = std::stoi(row[2]) > c.amplitude_threshold;
        EXPECT_EQ(row[4], analysed ? "1" : "0");
        EXPECT_EQ(row[6], first[2]);
        if (analysed) {
            ASSERT_TRUE(row[5] == "1" || row[5] == "0") << row[5];
            const bool voiced = row[5] == "1";
            // An unvoiced frame has the minimum pitch; f0 is the pitch of a voiced frame.
            EXPECT_EQ(row[7], voiced ? first[2] : "");
            if (!voiced) {
                EXPECT_EQ(row[6], std::to_string(c.min_pitch));
            }
            EXPECT_TRUE(row[10] == "1" || row[10] == "0") << row[10];
        } else {
            EXPECT_EQ(row[5], "");
            EXPECT_EQ(row[6], "0");
            EXPECT_EQ(row[7], "");
            EXPECT_EQ(row[10], "");
        }
        EXPECT_EQ(as_printed(row[8], "%6.3f"), printed(first[3]));
        EXPECT_EQ(as_printed(row[9], "%6.3f"), printed(first[4]));
        for (int i = 0; i < entries; ++i) {
            EXPECT_EQ(as_printed(row[11 + 2 * i], "%5.0f"), printed(first[5 + i]));
            EXPECT_EQ(as_printed(row[12 + 2 * i], "%5.0f"), printed(second[1 + i]));
        }
        for (int i = entries; i < max_lpc_order / 2; ++i) {
            EXPECT_EQ(row[11 + 2 * i], "");
            EXPECT_EQ(row[12 + 2 * i], "");
        }
    }
}

TEST(golden, tables_hold_what_the_reports_print) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", c.samples);
        request.condition_file_name = dir.write("c.cfg", c.conditions);
        request.outputs.push_back(
            quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
        request.outputs.push_back(
            quelda::output_named(quelda::output_kind::table, dir.file("t.json")));
        // The same run's CSV and TSV as well.
        table_writer csv(dir.file("t.csv"), table_format_for("t.csv"));
        table_writer tsv(dir.file("t.tsv"), table_format_for("t.tsv"));
        request.receivers = {&csv, &tsv};
        null_display screen;
        run(request, screen);

        std::string report = read_file(request.outputs.front().path);
        const std::string golden =
            read_file(std::string(QUELDA_SOURCE_DIR) + "/tests/golden/" + c.name + ".txt");
        const std::string prefix = dir.path().string() + "/";
        for (auto at = report.find(prefix); at != std::string::npos; at = report.find(prefix)) {
            report.erase(at, prefix.size());
        }
        EXPECT_EQ(report, golden) << "a table changes nothing in the report";

        const std::string csv_text = read_file(dir.file("t.csv"));
        std::string tsv_as_csv = read_file(dir.file("t.tsv"));
        std::replace(tsv_as_csv.begin(), tsv_as_csv.end(), '\t', ',');
        EXPECT_EQ(tsv_as_csv, csv_text);
        const delimited_text table = testing::read_delimited(csv_text, ',');
        const json_value document = json_parser::parse(read_file(dir.file("t.json")));
        EXPECT_FALSE(document.has("error"));
        const delimited_text json_table = testing::json_rows(document);
        EXPECT_EQ(json_table.columns, table.columns);
        EXPECT_EQ(json_table.rows, table.rows);

        const analysis_condition condition = read_condition_file(*request.condition_file_name);
        EXPECT_EQ(document["sample_rate_hz"].text, std::to_string(condition.sampling_frequency));
        EXPECT_EQ(document["conditions"]["LPC Order"]["value"].text,
                  std::to_string(condition.lpc_order));
        expect_table_holds_the_report(table, report, condition);
    }
}

// A process whose numeric locale writes decimal commas (as a host program may set it) still
// gets the same reports. The locale is compiled into a temporary folder; without localedef
// the test is skipped.
TEST(golden, reports_do_not_follow_the_process_locale) {
    temp_folder locales;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + locales.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "localedef could not make the de_DE.UTF-8 locale";
    }
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    if (!set) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale did not load";
    }
    char comma[16];
    std::snprintf(comma, sizeof comma, "%.1f", 2.5);
    EXPECT_STREQ(comma, "2,5");
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report_of(c, vector_path::sse2), read_file(golden_file(c)));
    }
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace
} // namespace quelda
