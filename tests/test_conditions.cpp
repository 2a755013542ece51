/*
 * Feeds condition texts to the reader and checks either the values it returns or the exact message
 * it ends with. Most tests build a text from the required lines or from five given values, and
 * pass it through one helper that turns a thrown error into a plain result. Values are recognised
 * by their position in the file, not by their labels, and the number in an error message is that
 * position. The last tests call the integer parser and the function that opens a file by name
 * directly.
 */
#include "quelda/error.hpp"
#include "run/conditions.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace quelda {
namespace {

// These are values 1 to 5, in the order the reader expects. Tests append optional lines to this
// text, so an appended line is value 6 or later. At 10000 Hz the lengths of 10 and 25.6 ms become
// 100 and 256 samples.
const std::string required = "Sample Freq  = 10000\n"
                             "Min. Pitch   = 80\n"
                             "Max. Pitch   = 400\n"
                             "Frame Length = 10\n"
                             "WindowLength = 25.6\n";

// The conditions of a file's text, or the message it ends with.
struct outcome {
    // Empty when the read failed, so a test must assert it before dereferencing.
    std::optional<analysis_condition> condition;
    // Stays empty on success, which makes a wrongly accepted text fail a comparison with an
    // expected message.
    std::string message;
};

// Gives the reader a stream over the text in memory, so no file is needed. Only fatal_error is
// caught; another exception would end the calling test.
outcome read_text(const std::string& text) {
    // Mode "r" never writes to the buffer, which is why the const may be cast away. The explicit
    // size lets a NUL byte inside the text reach the reader.
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    outcome result;
    try {
        result.condition = read_conditions(file);
    } catch (const fatal_error& e) {
        result.message = e.message();
        EXPECT_EQ(e.status(), 1);
        // The cause agrees with the message: callers act on the cause alone.
        if (e.cause() == fatal_error::cause::condition_value) {
            // Rebuilding the message from the number proves that the two cannot drift apart.
            EXPECT_EQ(e.message(), illegal_value_message(e.number()));
        } else {
            EXPECT_EQ(e.cause(), fatal_error::cause::condition_missing);
            EXPECT_EQ(e.message(), "** Not enough data in file **");
        }
    }
    // Reached after success and after a caught error alike; the reader must leave the stream open,
    // or it would be closed twice.
    std::fclose(file);
    return result;
}

// The labels differ from those in the required lines on purpose of no value: the reader ignores
// them. The argument rest follows the window line and so starts at value 6.
std::string with_values(const std::string& fs, const std::string& min_pitch,
                        const std::string& max_pitch, const std::string& frame,
                        const std::string& window, const std::string& rest = "") {
    return "fs=" + fs + "\nmin=" + min_pitch + "\nmax=" + max_pitch + "\nframe=" + frame +
           "\nwindow=" + window + "\n" + rest;
}

TEST(read_conditions, the_example_file) {
    const outcome r = read_text("/ conditions for male speech\n" + required +
                                "/ optional\nPixels/Frame = 2\nVoiced Thres = 0.8\n"
                                "Ampl. Thres  = 100\nLPC Order    = 10\n");
    ASSERT_TRUE(r.condition) << r.message;
    const analysis_condition& c = *r.condition;
    EXPECT_EQ(c.sampling_frequency, 10000);
    EXPECT_EQ(c.min_pitch, 80);
    EXPECT_EQ(c.max_pitch, 400);
    EXPECT_EQ(c.frame_length, 100);
    EXPECT_EQ(c.window_length, 256);
    EXPECT_EQ(c.pixels_per_frame, 2);
    // The threshold is kept twice, as a float and as a double. 0.8F and 0.8 are different numbers,
    // so each field is compared with a literal of its own type.
    EXPECT_EQ(c.voiced_threshold, 0.8F);
    EXPECT_EQ(c.voicing_threshold, 0.8);
    EXPECT_EQ(c.amplitude_threshold, 100);
    EXPECT_EQ(c.lpc_order, 10);
}

// Without optional lines the values are 2, 0.8, 0 and 10. A line with nothing after its equals
// sign is not a missing line: it reads as 0, so "p=" gives order 0 and not the default 10.
TEST(read_conditions, defaults_and_optional_lines) {
    const struct {
        const char* name;
        std::string rest;
        int pixels;
        float voiced;
        double voicing;
        int amplitude;
        int order;
    } cases[] = {
        {"required only", "", 2, 0.8F, 0.8, 0, 10},
        {"seven values", "w=3\nv=0.5\n", 3, 0.5F, 0.5, 0, 10},
        {"comments between and after", "/x\nw=4\n/y\n/z\n", 4, 0.8F, 0.8, 0, 10},
        {"empty value texts", "w=1\nv=\na=\np=\n", 1, 0.0F, 0.0, 0, 0},
        {"empty lines are skipped", "\n\nw=5\n   \n\t\nv=0.25\n", 5, 0.25F, 0.25, 0, 10},
        {"threshold kept as the double", "w=2\nv=0.7\n", 2, 0.7F, 0.7, 0, 10},
        {"large amplitude threshold", "w=2\nv=1\na=40000\np=14\n", 2, 1.0F, 1.0, 40000, 14},
        {"saturated amplitude threshold", "w=2\nv=1\na=99999999999999\np=0\n", 2, 1.0F, 1.0,
         2147483647, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome r = read_text(required + c.rest);
        ASSERT_TRUE(r.condition) << r.message;
        EXPECT_EQ(r.condition->pixels_per_frame, c.pixels);
        EXPECT_EQ(r.condition->voiced_threshold, c.voiced);
        EXPECT_EQ(r.condition->voicing_threshold, c.voicing);
        EXPECT_EQ(r.condition->amplitude_threshold, c.amplitude);
        EXPECT_EQ(r.condition->lpc_order, c.order);
    }
}

// Lengths are rounded to the nearest sample: 20 ms at 11025 Hz is 220.5 and becomes 221. The
// limits apply before rounding: 0.95 ms is 9.5 samples and is refused, although it would round to
// the 10 samples that 1 ms gives.
TEST(read_conditions, lengths_in_milliseconds) {
    const struct {
        const char* fs;
        const char* ms;
        bool window;
        int samples; // 0: refused
    } cases[] = {
        {"10000", "10", false, 100},  {"10000", "64", false, 640},  {"10000", "64.1", false, 0},
        {"10000", "1", false, 10},    {"10000", "0.95", false, 0},  {"11025", "10", false, 110},
        {"11025", "20", false, 221},  {"10000", "8", true, 80},     {"10000", "128", true, 1280},
        {"10000", "7.95", true, 0},   {"10000", "128.05", true, 0}, {"10000", "25.6", true, 256},
        {"10000", "1e400", false, 0}, {"10000", "nan", false, 0},   {"10000", "-inf", true, 0},
        {"10000", "-0", false, 0},    {"10000", "1e30", true, 0},   {"10000", "3.4e35", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fs) + " Hz " + c.ms + " ms");
        // The other length keeps a legal value, so a refusal can come only from the one under
        // test.
        const std::string text = c.window ? with_values(c.fs, "80", "400", "10", c.ms)
                                          : with_values(c.fs, "80", "400", c.ms, "25.6");
        const outcome r = read_text(text);
        if (c.samples == 0) {
            EXPECT_EQ(r.message,
                      c.window ? "** Illegal file data #5 **" : "** Illegal file data #4 **");
        } else {
            ASSERT_TRUE(r.condition) << r.message;
            EXPECT_EQ(c.window ? r.condition->window_length : r.condition->frame_length, c.samples);
        }
    }
}

// Comments do not count as values, so the number in a message can be smaller than the line number.
// A line without an equals sign does count: after fs and min, "max 400" is refused as value 3.
TEST(read_conditions, every_failure_message) {
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"four values", "/a\n/b\nfs=10000\nmin=80\nmax=400\nframe=10\n/c\n",
         "** Not enough data in file **"},
        {"only comments", "/a\n/b\n", "** Not enough data in file **"},
        {"empty file", "", "** Not enough data in file **"},
        {"fs 6399", with_values("6399", "80", "400", "10", "25.6"), "** Illegal file data #1 **"},
        {"fs 32001", with_values("32001", "80", "400", "10", "25.6"), "** Illegal file data #1 **"},
        {"fs 70000", with_values("70000", "80", "400", "10", "25.6"), "** Illegal file data #1 **"},
        {"fs saturated", with_values("99999999999999999999", "80", "400", "10", "25.6"),
         "** Illegal file data #1 **"},
        {"min pitch 79", with_values("10000", "79", "400", "10", "25.6"),
         "** Illegal file data #2 **"},
        {"max equal to min", with_values("10000", "100", "100", "10", "25.6"),
         "** Illegal file data #3 **"},
        {"max 501", with_values("10000", "80", "501", "10", "25.6"), "** Illegal file data #3 **"},
        {"pixels 0", required + "w=0\n", "** Illegal file data #6 **"},
        {"pixels empty", required + "w=\n", "** Illegal file data #6 **"},
        {"pixels 11", required + "w=11\n", "** Illegal file data #6 **"},
        {"voiced 1.51", required + "w=2\nv=1.51\n", "** Illegal file data #7 **"},
        {"voiced -0.1", required + "w=2\nv=-0.1\n", "** Illegal file data #7 **"},
        {"voiced nan", required + "w=2\nv=nan\n", "** Illegal file data #7 **"},
        {"voiced infinite", required + "w=2\nv=1e400\n", "** Illegal file data #7 **"},
        {"amplitude -1", required + "w=2\nv=1\na=-1\n", "** Illegal file data #8 **"},
        {"order 15", required + "w=2\nv=1\na=0\np=15\n", "** Illegal file data #9 **"},
        {"order -1", required + "w=2\nv=1\na=0\np=-1\n", "** Illegal file data #9 **"},
        {"a line without =", "fs=10000\nmin=80\nmax 400\n", "** Illegal file data #3 **"},
        {"a NUL byte without =", std::string("fs=10000\n\0\n", 11), "** Illegal file data #2 **"},
        {"the value after the first =", with_values("10000", "80", "400", "10", "b = 5"),
         "** Illegal file data #5 **"},
        {"a blank before / is no comment", "fs=10000\n /x\n", "** Illegal file data #2 **"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_text(c.text).message, c.message);
    }
}

TEST(read_conditions, long_lines_are_read_in_chunks_of_79) {
    // A comment of 100 characters leaves a remainder that is a line of its own.
    const std::string long_comment = "/" + std::string(77, 'x') + "=9999" + std::string(17, 'y');
    // The first chunk of 79 takes the slash, the 77 x and the equals sign. What remains starts
    // with 9999 and has no equals sign, so it is refused as value 1. A chunk of 78 would leave
    // "=9999", a legal sampling frequency.
    const outcome r = read_text(long_comment + "\n" + required);
    EXPECT_EQ(r.message, "** Illegal file data #1 **") << "the remainder =9999... is value 1";
    // A value line of 78 characters before its line end is one chunk; 79 is two, and the
    // remainder, a line end only, is skipped.
    const std::string padded = "fs" + std::string(70, ' ') + "=10000";
    ASSERT_EQ(padded.size(), 78U);
    EXPECT_TRUE(read_text(padded + "\nmin=80\nmax=400\nframe=10\nwindow=25.6\n").condition);
    // The added blank fills the chunk to 79 characters, so the line end arrives alone in the next
    // one.
    EXPECT_TRUE(read_text(padded + " \nmin=80\nmax=400\nframe=10\nwindow=25.6\n").condition);
    // A value text of any length within its chunk is read whole.
    const outcome spaced = read_text("fs=" + std::string(60, ' ') +
                                     "10000\nmin=80\nmax=400\n"
                                     "frame=10\nwindow=25.6\n");
    ASSERT_TRUE(spaced.condition) << spaced.message;
    EXPECT_EQ(spaced.condition->sampling_frequency, 10000);
}

TEST(integer_value, reads_as_atol_does_and_saturates) {
    const struct {
        const char* text;
        // Digits are read after optional blanks and a sign, up to the first other character;
        // without digits the value is 0. The lowest value is spelled -2147483647 - 1 because
        // 2147483648 does not fit an int.
        std::int32_t value;
    } cases[] = {
        {" 10000\n", 10000},
        {"10000 Hz", 10000},
        {"+12abc", 12},
        {"-0", 0},
        {"b = 5", 0},
        {"", 0},
        {"\t-42\n", -42},
        {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
        {"- 5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integer_value(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(read_condition_file, missing_file_and_directory) {
    // On Linux a directory can be opened for reading and fails only when read, so /tmp checks that
    // it is still reported as an open error.
    for (const std::string& name : {std::string("/nonexistent/quelda.cfg"), std::string("/tmp")}) {
        try {
            read_condition_file(name);
            FAIL() << name;
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), "** Error to open configuration file:" + name + " **");
            EXPECT_EQ(e.cause(), fatal_error::cause::condition_open);
        }
    }
}

} // namespace
} // namespace quelda
