// The tables of a run: the text of their numbers, the rows of the writer, the refused names,
// and runs that end early or cannot write.
#include "output/json_table.hpp"
#include "output/table_row.hpp"
#include "output/table_writer.hpp"
#include "quelda/error.hpp"
#include "run/command_line.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "table_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>

namespace quelda {
namespace {

using testing::conditions;
using testing::json_parser;
using testing::json_value;
using testing::outcome;
using testing::read_file;
using testing::run_program;
using testing::temp_folder;

std::string text_of(float value) {
    cell_text_buffer buffer;
    // The text is copied into a string before the buffer that shortest_text works with goes out of
    // scope.
    return std::string(shortest_text(value, buffer));
}

// The significant digits of a number's text: no sign, point, exponent, leading or trailing
// zeros.
int significant_digits(const std::string& text) {
    std::string digits;
    // The text is cut at the e so that exponent digits are not counted; without an e, find gives
    // npos and substr keeps the whole. For "-0.0120" the digits are 00120, and from the first to
    // the last nonzero digit there are 2.
    for (const char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        // A zero has no nonzero digit but is still written with one, which agrees with what
        // fewest_digits gives for it.
        return 1;
    }
    return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

// The fewest significant digits with which value reads back to itself.
int fewest_digits(float value) {
    // The %e form has one digit before the point, so digits - 1 is the precision. Nine digits are
    // enough for a finite float, which ends the loop. A NaN equals nothing and would keep it
    // running, so the value must not be one.
    for (int digits = 1;; ++digits) {
        std::array<char, 64> text{};
        std::snprintf(text.data(), text.size(), "%.*e", digits - 1, static_cast<double>(value));
        if (std::strtof(text.data(), nullptr) == value) {
            return digits;
        }
    }
}

TEST(table_text, a_float_has_the_fewest_digits_that_read_back_to_it) {
    // The shorter of the plain and the exponent form is expected: 512 rather than 5.12e+02, but
    // 1e-05 rather than 0.00001. The smallest denormal needs a single digit, while a third needs
    // eight.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1F, "0.1"},
        {1.0F / 3.0F, "0.33333334"},
        {35.26856F, "35.26856"},
        {512.0F, "512"},
        {16777216.0F, "16777216"},
        {-0.0F, "-0"},
        {FLT_MAX, "3.4028235e+38"},
        {FLT_TRUE_MIN, "1e-45"},
        {1e-5F, "1e-05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.value), c.text);
    }
    // Every finite float reads back to its own bits, and one digit fewer would not do.
    std::mt19937 bits(20261220);
    // Counts the finite values alone, so infinities and NaNs, about one pattern in 256, do not
    // shorten the test.
    int checked = 0;
    while (checked < 200000) {
        // The generator's result type may be wider than 32 bits, and std::bit_cast needs both
        // sides to have the same size, so the value is narrowed first.
        const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
        if (!std::isfinite(value)) {
            continue;
        }
        ++checked;
        const std::string text = text_of(value);
        // Comparing bits also catches a lost sign of zero, which == on floats would let pass.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)),
                  std::bit_cast<std::uint32_t>(value))
            << text;
        const int fewest = fewest_digits(value);
        if (text.find_first_of(".e") == std::string::npos) {
            // A whole number written out in full: chosen only where it is no longer than
            // the fewest digits as d.ddde+XX.
            const std::size_t scientific = (value < 0 ? 1 : 0) + fewest + (fewest > 1 ? 1 : 0) + 4;
            // The digits are not compared here because a whole number can show more than it needs:
            // 1073741824 has ten, though 1.0737418e+09 with eight reads back to the same float.
            // The full form takes 10 characters against 13 and is therefore preferred.
            ASSERT_LE(text.size(), scientific) << text;
        } else {
            ASSERT_EQ(significant_digits(text), fewest) << text;
        }
    }
}

TEST(table_text, time_is_the_window_centre_in_microseconds_halves_upward) {
    // The expected times follow ((frame + read_ahead) * L - N / 2) / fs, where N / 2 keeps its
    // half sample. For the odd window this is (10 - 12.5) / 10000 = -0.00025 s. Halves go toward
    // plus infinity, so 62.5 and -62.5 become 63 and -62. The last case has a frame number beyond
    // 32 bits.
    const struct {
        const char* name;
        std::int64_t frame;
        int read_ahead, L, N, fs;
        const char* text;
    } cases[] = {
        {"the sample's first frame: (200 - 128) / 10000", 1, 1, 100, 256, 10000, "0.007200"},
        {"the next frame is one frame later", 2, 1, 100, 256, 10000, "0.017200"},
        {"no read-ahead, half a window before the frame's end", 1, 0, 100, 640, 10000, "-0.022000"},
        {"an odd window: half a sample", 1, 0, 10, 25, 10000, "-0.000250"},
        {"15.625 us rounds to 16", 1, 0, 1, 1, 32000, "0.000016"},
        {"62.5 us rounds upward to 63", 1, 0, 1, 1, 8000, "0.000063"},
        {"-62.5 us rounds upward to -62", 1, 0, 1, 3, 8000, "-0.000062"},
        {"-0.4 us is 0, with no sign", 1, 0, 1, 3, 1250000, "0.000000"},
        {"-78.125 us is -78", 1, 0, 1, 3, 6400, "-0.000078"},
        {"frame longer than the window", 3, 0, 640, 80, 6400, "0.293750"},
        {"four years at 32000 Hz", 6'249'999'999, 1, 640, 1280, 32000, "124999999.980000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cell_text_buffer buffer;
        const std::int64_t us = window_centre_microseconds(c.frame, c.read_ahead, c.L, c.N, c.fs);
        EXPECT_EQ(seconds_text(us, buffer), c.text);
    }
}

run_description description_of(const analysis_condition& c) {
    run_state state;
    // Both divisions are whole-number ones: a window of 256 samples over frames of 100 gives 2,
    // then 1 frame of read-ahead. The time column depends on this value.
    state.read_ahead = (c.window_length / c.frame_length) / 2;
    return {"speech.dat", c, state, {0, 1}};
}

TEST(table_writer, rows_by_the_kind_of_frame) {
    analysis_condition c = testing::sample_conditions();
    // Order 4 has two formant pairs. The table keeps its columns for seven, so the cells of the
    // other five pairs must come out empty.
    c.lpc_order = 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    frame_record quiet;
    // This record is left unanalysed. Its row then has empty cells for voiced, f0 and converged,
    // which have no answer, while the pitch, the coefficients and the formants of the order stay
    // as 0.
    quiet.frame_number = 1;
    quiet.result.amplitude = 5;
    quiet.result.amplitude_db = 13.9794F;
    frame_record voiced;
    voiced.frame_number = 2;
    voiced.analysed = true;
    voiced.voiced = true;
    // The result lists all frequencies and then all bandwidths, but the row pairs them: 512.25,
    // 60.5, 1481, 90. The pitch of 125 is repeated as f0 because the frame is voiced.
    voiced.result = {1234, 61.8272F, 125, 0.755F, -0.859F, {512.25F, 1481.0F}, {60.5F, 90.0F}};
    frame_record unvoiced_not_converged;
    unvoiced_not_converged.frame_number = 3;
    unvoiced_not_converged.analysed = true;
    unvoiced_not_converged.converged = false;
    // The pitch of 80 is written, but f0 stays empty because the frame is not voiced. NaN and both
    // infinities become empty cells too, so of the two formant pairs only the frequency 0 is left
    // to see.
    unvoiced_not_converged.result = {300, 49.542423F, 80, 0.25F, 0.5F, {nan, 0.0F}, {inf, -inf}};
    const std::string csv =
        "frame,time_s,amplitude,amplitude_db,analysed,voiced,pitch_hz,f0_hz,"
        "c_max,k1,converged,f1_hz,b1_hz,f2_hz,b2_hz,f3_hz,b3_hz,f4_hz,b4_hz,f5_hz,b5_hz,"
        "f6_hz,b6_hz,f7_hz,b7_hz\n"
        "1,0.007200,5,13.9794,0,,0,,0,0,,0,0,0,0,,,,,,,,,,\n"
        "2,0.017200,1234,61.8272,1,1,125,125,0.755,-0.859,1,512.25,60.5,1481,90,,,,,,,,,,\n"
        "3,0.027200,300,49.542423,1,0,80,,0.25,0.5,0,,,0,,,,,,,,,,,\n";
    temp_folder dir;
    for (const char* name : {"t.csv", "t.tsv", "t.json"}) {
        SCOPED_TRACE(name);
        {
            table_writer table(dir.file(name), table_format_for(name));
            // begin comes first, then one receive for each frame in order, then finish. The block
            // closes around the writer, so it is gone before the file is read.
            table.begin(description_of(c));
            table.receive(quiet);
            table.receive(voiced);
            table.receive(unvoiced_not_converged);
            table.finish();
        }
        const std::string text = read_file(dir.file(name));
        // name is a plain pointer, so one side is made a std::string to compare characters rather
        // than addresses.
        if (name == std::string("t.csv")) {
            EXPECT_EQ(text, csv);
        } else if (name == std::string("t.tsv")) {
            std::string tabs = csv;
            // Swapping the separators gives the whole TSV text because no cell of these rows holds
            // a comma or a tab.
            std::replace(tabs.begin(), tabs.end(), ',', '\t');
            EXPECT_EQ(text, tabs);
        } else {
            const json_value document = json_parser::parse(text);
            // The JSON rows are turned into the form of the delimited reader, with null as an
            // empty cell, so one expected text serves for all three formats.
            const testing::delimited_text rows = testing::json_rows(document);
            EXPECT_EQ(rows.columns, testing::read_delimited(csv, ',').columns);
            EXPECT_EQ(rows.rows, testing::read_delimited(csv, ',').rows) << "null is empty";
            // The raw text is searched as well, since the comparison above cannot tell null from
            // an empty cell. It also fixes one line to a row, the six decimals of the time and the
            // closing brackets.
            EXPECT_NE(text.find("\n    [3,0.027200,300,49.542423,1,0,80,null,0.25,0.5,0,null,"
                                "null,0,null,null,null,null,null,null,null,null,null,null,"
                                "null]\n  ]\n}\n"),
                      std::string::npos)
                << text;
        }
    }
}

TEST(json_table, the_head_holds_the_run_and_its_nine_conditions) {
    temp_folder dir;
    const analysis_condition c = testing::sample_conditions();
    run_description run = description_of(c);
    // The source rate and the channel count differ from the analysis values here, so a mix-up of
    // 48000 with the 10000 Hz of the conditions would show.
    run.source = {48000, 2};
    {
        table_writer table(dir.file("t.json"), table_format_for("t.json"));
        // No frame is received between begin and finish, so the list of frames must be present and
        // empty.
        table.begin(run);
        table.finish();
    }
    const json_value d = json_parser::parse(read_file(dir.file("t.json")));
    const std::vector<std::string> members = {"quelda_version", "speech_file", "sample_rate_hz",
                                              "source_rate_hz", "channels",    "conditions",
                                              "columns",        "frames"};
    // The count is asserted before the names are indexed. It also shows that a run without a
    // failure has no error member.
    ASSERT_EQ(d.names.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(d.names[i], members[i]);
    }
    const std::string version = version_text(); // "quelda 0.1.0\n"
    // The first 7 characters, the program's name and a space, and the final line feed are cut off:
    // of 13 characters, 13 - 8 = 5 remain.
    EXPECT_EQ(d["quelda_version"].text, version.substr(7, version.size() - 8));
    EXPECT_EQ(d["speech_file"].text, "speech.dat");
    EXPECT_EQ(d["sample_rate_hz"].text, "10000");
    EXPECT_EQ(d["source_rate_hz"].text, "48000");
    EXPECT_EQ(d["channels"].text, "2");
    // The values are compared as the text of the numbers, so the threshold must be written as 0.8
    // and not as a longer decimal.
    const struct {
        const char* name;
        const char* value;
        const char* unit; // null: none
    } nine[] = {
        {"Sample Freq", "10000", "Hz"},     {"Min. Pitch", "80", "Hz"},
        {"Max. Pitch", "400", "Hz"},        {"Frame Length", "100", "samples"},
        {"WindowLength", "256", "samples"}, {"Pixels/Frame", "2", "pixels"},
        {"Voiced Thres", "0.8", nullptr},   {"Ampl. Thres", "100", "RMS"},
        {"LPC Order", "10", nullptr},
    };
    const json_value& conditions = d["conditions"];
    ASSERT_EQ(conditions.names.size(), 9U);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(nine[i].name);
        EXPECT_EQ(conditions.names[i], nine[i].name);
        const json_value& entry = conditions.values[i];
        EXPECT_EQ(entry["value"].text, nine[i].value);
        if (nine[i].unit != nullptr) {
            EXPECT_EQ(entry["unit"].text, nine[i].unit);
        } else {
            // A condition without a unit still has the unit member, holding null, so a reader
            // finds the same members in each entry.
            EXPECT_EQ(entry["unit"].what, json_value::kind::null);
        }
    }
    // Eleven columns come before the formants, and seven pairs add fourteen: 11 + 14 = 25, though
    // order 10 fills five pairs.
    EXPECT_EQ(d["columns"].items.size(), 25U) << "seven formant pairs at every order";
    EXPECT_EQ(d["frames"].items.size(), 0U);
}

std::string json_string_of(const std::string& text) {
    temp_folder dir;
    std::FILE* out = std::fopen(dir.file("s.json").c_str(), "w");
    write_json_string(out, text);
    // The stream is buffered, so it has to be closed before the file is read back.
    std::fclose(out);
    return read_file(dir.file("s.json"));
}

TEST(json_table, strings_are_escaped_and_kept_valid) {
    // Each byte that is not part of valid UTF-8 becomes its own replacement character: a sequence
    // cut after two bytes gives two, a surrogate three. The byte 0x7f passes as it is, since JSON
    // asks for escapes only below 0x20. The stray byte's literal is split in two because a hex
    // escape would otherwise take the b as another digit.
    const struct {
        const char* name;
        std::string text;
        std::string json;
        std::string read_back;
    } cases[] = {
        {"plain", "speech.dat", "\"speech.dat\"", "speech.dat"},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"control characters", "a\nb\tc\x01\x1f\x7f", "\"a\\nb\\tc\\u0001\\u001f\x7f\"",
         "a\nb\tc\x01\x1f\x7f"},
        {"valid UTF-8 as it is", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
         "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4\"",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4"},
        {"a stray byte",
         "a\xff"
         "b",
         "\"a\\ufffdb\"",
         "a\xef\xbf\xbd"
         "b"},
        {"a cut sequence at the end", "a\xe2\x82", "\"a\\ufffd\\ufffd\"",
         "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"an overlong form", "\xc0\xaf", "\"\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = json_string_of(c.text);
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(json_parser::parse(json).text, c.read_back);
    }
}

TEST(tables, refused_names_touch_no_file) {
    temp_folder dir;
    // The speech and condition files have endings that a table may have, so the check of the
    // ending lets them pass and the refusal must come from the check for the same file.
    const std::string speech = dir.write_samples("speech.csv", std::vector<std::int16_t>(500, 9));
    const std::string cfg = dir.write("c.json", conditions("10", "25.6"));
    const std::string speech_bytes = read_file(speech);
    const std::string cfg_bytes = read_file(cfg);
    // The paths with /./ name the same file in other letters, so comparing the strings would not
    // be enough. In the last case neither name exists yet, so the comparison cannot depend on
    // finding a file. An empty result means that no report is asked for.
    const struct {
        const char* name;
        std::string speech, table, result;
        std::string message;
    } cases[] = {
        {"another ending, before the speech file is opened", dir.file("none.dat"),
         dir.file("t.txt"), dir.file("r1.txt"),
         "quelda: the table file " + dir.file("t.txt") +
             " must end in .csv, .tsv or .json, which names its format\n"},
        {"no ending", speech, dir.file("t"), "",
         "quelda: the table file " + dir.file("t") +
             " must end in .csv, .tsv or .json, which names its format\n"},
        {"an ending in the middle", speech, dir.file("t.csv.old"), "",
         "quelda: the table file " + dir.file("t.csv.old") +
             " must end in .csv, .tsv or .json, which names its format\n"},
        {"a hidden file's name is no ending", speech, dir.file(".csv"), "",
         "quelda: the table file " + dir.file(".csv") +
             " must end in .csv, .tsv or .json, which names its format\n"},
        {"the speech file under another name", speech, dir.path().string() + "/./speech.csv", "",
         "quelda: the table file " + dir.path().string() + "/./speech.csv is the speech file " +
             speech + "; it is not overwritten\n"},
        {"the condition file", speech, cfg, "",
         "quelda: the table file " + cfg + " is the condition file " + cfg +
             "; it is not overwritten\n"},
        {"the report, not yet created", speech, dir.path().string() + "/./r.tsv", dir.file("r.tsv"),
         "quelda: the table file " + dir.path().string() + "/./r.tsv is the report file " +
             dir.file("r.tsv") + "; it is not overwritten\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_request request;
        request.speech_file_name = c.speech;
        request.condition_file_name = cfg;
        // The report goes into the outputs before the table, so a refusal that came too late would
        // leave a report behind for the checks after the loop.
        if (!c.result.empty()) {
            request.outputs.push_back(quelda::output_named(quelda::output_kind::report, c.result));
        }
        request.outputs.push_back(quelda::output_named(quelda::output_kind::table, c.table));
        null_display screen;
        try {
            run(request, screen);
            FAIL() << "no error";
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status(), 1);
            // The refusal is meant for standard error, which the message's own program prefix and
            // line feed fit.
            EXPECT_EQ(e.where(), fatal_error::channel::standard_error);
        }
    }
    // One folder serves all the cases, so these checks cover the whole list: no output was
    // created, and both inputs still have the bytes they had before.
    EXPECT_FALSE(std::filesystem::exists(dir.file("r1.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.tsv"))) << "a refusal made the report";
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
    EXPECT_EQ(read_file(speech), speech_bytes);
    EXPECT_EQ(read_file(cfg), cfg_bytes);
}

TEST(tables, endings_in_capitals_are_the_same_formats) {
    for (const char* name : {"t.CSV", "t.Tsv", "t.JSON"}) {
        // The lookup gives a null pointer when it finds no format, so anything else means that the
        // ending was recognised.
        EXPECT_NE(table_format_for(name), nullptr) << name;
    }
}

TEST(tables, created_right_after_the_report) {
    temp_folder dir;
    const std::string speech = dir.write_samples("speech.dat", std::vector<std::int16_t>(500, 9));
    const std::string good = dir.write("c.cfg", conditions("10", "25.6"));
    // This condition file opens but its first value is refused, so the error comes when the
    // outputs have already been created.
    const std::string bad = dir.write("bad.cfg", "fs=100\n");
    const auto column_line = [](bool tracks, char separator) {
        std::string line;
        for (const std::string& name : table_columns(tracks)) {
            // The separator goes before each name except the first, which is known by the line
            // being still empty.
            line += (line.empty() ? "" : std::string(1, separator)) + name;
        }
        return line + "\n";
    };
    // The outputs are created in order, the report first. If the report fails, no table appears;
    // if the table fails, the report is already there. A condition error comes later still, when a
    // delimited table already has its column line and a JSON table must be closed with its error.
    const struct {
        const char* name;
        std::string condition, result, table;
        bool tracks;
        std::string message;
        bool result_created, table_created;
        std::string table_end; // the created table's last bytes (the whole of a delimited one)
    } cases[] = {
        {"a table that cannot be created, after the report is", good, dir.file("r1.txt"),
         dir.file("no/t.csv"), false, "** Error to open " + dir.file("no/t.csv") + " **", true,
         false, ""},
        {"a report that cannot be created comes first", good, dir.file("no/r.txt"),
         dir.file("t2.csv"), false, "** Error to open " + dir.file("no/r.txt") + " **", false,
         false, ""},
        {"a condition error leaves a CSV table its column line", bad, dir.file("r3.txt"),
         dir.file("t3.csv"), false, "** Illegal file data #1 **", true, true,
         column_line(false, ',')},
        {"a condition error leaves a TSV table with tracks its column line", bad,
         dir.file("r5.txt"), dir.file("t5.tsv"), true, "** Illegal file data #1 **", true, true,
         column_line(true, '\t')},
        {"a condition error leaves a JSON table a document with its error", bad, dir.file("r4.txt"),
         dir.file("t4.json"), false, "** Illegal file data #1 **", true, true,
         "\",\n  \"frames\": [],\n  \"error\": \"** Illegal file data #1 **\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_request request;
        request.speech_file_name = speech;
        request.condition_file_name = c.condition;
        if (c.tracks) {
            // Default track settings are enough: having them at all is what changes the columns.
            request.tracks = track_settings{};
        }
        request.outputs.push_back(quelda::output_named(quelda::output_kind::report, c.result));
        request.outputs.push_back(quelda::output_named(quelda::output_kind::table, c.table));
        null_display screen;
        try {
            run(request, screen);
            FAIL() << "no error";
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status(), 1);
        }
        EXPECT_EQ(std::filesystem::exists(c.result), c.result_created);
        EXPECT_EQ(std::filesystem::exists(c.table), c.table_created);
        if (c.table_created) {
            const std::string table = read_file(c.table);
            if (!c.table.ends_with(".json")) {
                // A delimited table holds nothing but its column line here, so the whole file is
                // compared. The JSON head holds the version and the path of the temporary folder,
                // so only its start and its end are.
                EXPECT_EQ(table, c.table_end);
            } else {
                EXPECT_EQ(table.rfind("{\n  \"quelda_version\": \"", 0), 0U) << table;
                EXPECT_TRUE(table.ends_with(c.table_end)) << table;
            }
        }
    }
}

std::vector<std::int16_t> tone(int count) {
    std::vector<std::int16_t> x(count);
    for (int i = 0; i < count; ++i) {
        // A sine with a period of about 31 samples, roughly 318 Hz at 10000 Hz and so inside the
        // pitch range of 80 to 400. The remainder modulo 61 adds a repeatable disturbance from -30
        // to 30 without a random generator.
        x[i] = static_cast<std::int16_t>(3000 * std::sin(i * 0.2) + (i * 7919 % 61) - 30);
    }
    return x;
}

// Debian's Python reads the document as JSON; skipped where it is missing.
void expect_python_reads(const std::string& file) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        return;
    }
    // The path stands in single quotes for the shell, so it must not contain one itself. The
    // script reads strictly as UTF-8, so a bad byte fails as surely as a syntax error, and either
    // gives a nonzero status.
    const std::string command =
        "/usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1], "
        "encoding=\"utf-8\"))' '" +
        file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << file;
}

TEST(tables, a_run_cut_short_keeps_its_rows_and_a_valid_document) {
    // Window 8 ms (80 samples) with a largest lag of 125: the first analysed frame stops.
    std::vector<std::int16_t> stops(100, 0);
    // The 100 zeros cover the first frame of 80 samples, which gives a row without being analysed.
    // The second frame reaches into the loud part and meets the error, so exactly one row is kept.
    const std::vector<std::int16_t> loud = tone(900);
    stops.insert(stops.end(), loud.begin(), loud.end());
    const struct {
        const char* name;
        std::vector<std::int16_t> samples;
        std::string window_ms;
        int interrupt_after; // columns; 0: never
        std::string message;
        std::size_t rows;
    } cases[] = {
        {"an analysis error", stops, "8", 0, "** Error!  ww[i] <= 0.0 **", 1},
        {"an interrupt", tone(10000), "25.6", 5,
         "quelda: interrupted; the report holds every frame so far\n", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", c.samples);
        request.condition_file_name = dir.write("c.cfg", conditions("8", c.window_ms));
        request.outputs.push_back(
            quelda::output_named(quelda::output_kind::table, dir.file("t.json")));
        // This second table is handed to the run as a receiver instead of an output. It still
        // exists when its file is read below, so its rows must reach the file by the end of the
        // run and not in its destructor.
        table_writer csv(dir.file("t.csv"), table_format_for("t.csv"));
        request.receivers = {&csv};
        int asked = 0;
        if (c.interrupt_after > 0) {
            // The first five calls answer no and the sixth yes, so five rows are complete when the
            // run stops. The lambda refers to asked and c, which both outlive the call of run.
            request.interrupted = [&] { return ++asked > c.interrupt_after; };
        }
        null_display screen;
        try {
            run(request, screen);
            FAIL() << "no error";
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        const std::string text = read_file(dir.file("t.json"));
        const json_value document = json_parser::parse(text);
        // The error is known last and comes after the frames, so the rows already written need no
        // change and the document can still be closed.
        EXPECT_EQ(document.names.back(), "error");
        EXPECT_EQ(document["error"].text, c.message);
        EXPECT_EQ(document["frames"].items.size(), c.rows);
        const testing::delimited_text rows =
            testing::read_delimited(read_file(dir.file("t.csv")), ',');
        // Both tables must have kept the same rows, whichever way they were attached to the run.
        EXPECT_EQ(rows.rows, testing::json_rows(document).rows);
        expect_python_reads(dir.file("t.json"));
    }
}

TEST(tables, a_file_name_of_any_bytes_stays_valid_json) {
    temp_folder dir;
    // A file name on Linux may hold any byte except a slash and a zero. This one mixes what JSON
    // must escape, two bytes that are never valid UTF-8 and one valid accented letter.
    const std::string name = "a \"quoted\" \\ name\twith\x01 bytes \xff\xfe and \xc3\xa9.dat";
    dir.write_samples(name, tone(1000));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    run_request request;
    request.speech_file_name = dir.file(name);
    request.condition_file_name = dir.file("quelda.cfg");
    request.outputs.push_back(quelda::output_named(quelda::output_kind::table, dir.file("t.json")));
    null_display screen;
    // No error is expected here: an odd name must not stop the run. It is made readable in the
    // table alone, while the file itself is opened under its real bytes.
    run(request, screen);
    const json_value document = json_parser::parse(read_file(dir.file("t.json")));
    EXPECT_EQ(document["speech_file"].text,
              dir.file("a \"quoted\" \\ name\twith\x01 bytes \xef\xbf\xbd\xef\xbf\xbd and "
                       "\xc3\xa9.dat"));
    expect_python_reads(dir.file("t.json"));
}

TEST(program, tables_with_and_without_the_report_and_pages) {
    temp_folder dir;
    // At 100 samples a frame, 3000 samples make 30 frames, the count that the line totals below
    // rest on.
    dir.write_samples("speech.dat", tone(3000));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    // The option is given with a space and with an equals sign, before and after the file names.
    // The first case names no condition file and relies on the quelda.cfg in the folder.
    const struct {
        const char* name;
        std::string arguments;
        const char* table;
    } cases[] = {
        {"no report, no pages", "--no-display --table t1.csv speech.dat", "t1.csv"},
        {"with the report", "--table=t2.tsv --no-display speech.dat quelda.cfg out.txt", "t2.tsv"},
        {"with SVG pages", "--svg pages speech.dat quelda.cfg --table t3.json", "t3.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome r = run_program(dir, c.arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string text = read_file(dir.file(c.table));
        // A delimited table has its column line and 30 rows. The JSON one has 19 lines up to the
        // first row, one line for each frame, and two that close the list and the document.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  std::string(c.table).ends_with(".json") ? 19 + 30 + 2 : 1 + 30);
    }
    // The folder is shared by the cases, so the page made by the third one is still there.
    EXPECT_TRUE(std::filesystem::exists(dir.file("pages/page-001.svg")));
    const outcome help = run_program(dir, "--help");
    EXPECT_NE(help.out.find("  --table FILE "), std::string::npos);
    const outcome refused = run_program(dir, "--no-display --table t.txt speech.dat");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "quelda: the table file t.txt must end in .csv, .tsv or .json, which "
                           "names its format\n");
    // The option stands last with no file name after it, which must be an error.
    EXPECT_EQ(run_program(dir, "--no-display speech.dat --table").status, 1);
}

TEST(program, a_table_that_cannot_be_written_is_an_error_at_the_end) {
    // Opening this device succeeds but writing to it fails as on a full disk, which tests the
    // errors of writing apart from those of creating.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    temp_folder dir;
    dir.write_samples("speech.dat", tone(3000));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    // The links give the device names with the endings the program asks for; a table called
    // /dev/full would be refused for its name.
    std::filesystem::create_symlink("/dev/full", dir.file("full.csv"));
    std::filesystem::create_symlink("/dev/full", dir.file("full.txt"));
    const struct {
        const char* name;
        std::string arguments;
        std::string out;
        std::string whole; // a file written whole all the same
    } cases[] = {
        {"the table", "--no-display speech.dat quelda.cfg out.txt --table full.csv",
         "** Error to write full.csv **", "out.txt"},
        {"the report, with a table beside it",
         "--no-display speech.dat quelda.cfg full.txt --table t.json",
         "** Error to write full.txt **", "t.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome r = run_program(dir, c.arguments);
        EXPECT_EQ(r.status, 1);
        // A failed write is reported on standard output and leaves standard error empty, unlike a
        // refused table name.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        const std::string whole = read_file(dir.file(c.whole));
        if (c.whole == "out.txt") {
            EXPECT_NE(whole.find("\n  30     "), std::string::npos) << "the last frame's record";
            // A record ends with a space after its last bandwidth and then a line feed, so this
            // ending shows that the final record was not cut.
            EXPECT_TRUE(whole.ends_with(" \n"));
        } else {
            // The last member is a string, here the error, and the brace after it shows that the
            // document was closed.
            EXPECT_TRUE(whole.ends_with("\"\n}\n"));
        }
    }
    // The report ended with its error, which the table then holds.
    const json_value document = json_parser::parse(read_file(dir.file("t.json")));
    // The report's failure did not cost the table any row: the 30 frames are there, followed by
    // the error.
    EXPECT_EQ(document["frames"].items.size(), 30U);
    EXPECT_EQ(document["error"].text, "** Error to write full.txt **");
}

} // namespace
} // namespace quelda
