// TextGrids: those Praat wrote, read back exactly in every format and encoding; the same
// text with other line ends and byte-order marks; a table of malformed files, each with its
// message; and runs that refuse a TextGrid before they create any file.
#include "input/textgrid.hpp"
#include "quelda/display.hpp"
#include "quelda/error.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "table_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace quelda {
namespace {

using testing::outcome;
using testing::read_file;
using testing::run_program;
using testing::temp_folder;

// Where the TextGrids that Praat wrote are: the repository's, or those Praat has just
// written again (the textgrid_praat test).
std::string fixture(const std::string& name) {
    // The environment variable wins over the source folder built into the program, so one binary
    // can check both sets. getenv returns null when the variable is not set, hence the test before
    // the string is made.
    const char* dir = std::getenv("QUELDA_TEXTGRID_FIXTURES");
    return std::string(dir != nullptr ? dir : QUELDA_SOURCE_DIR "/tests/textgrid") + "/" + name;
}

// The grid of make_fixtures.praat; the third word is "" in ASCII, else not ASCII.
textgrid expected_grid(bool ascii) {
    // The expected values are written out by hand, not read from a fixture, so a mistake in the
    // reader cannot hide by appearing on both sides of the comparison.
    textgrid g{0, 2.5, {}};
    // The labels are chosen for what a reader can get wrong: doubled quotes, a line end inside a
    // text, and characters of two and four UTF-8 bytes. The four-byte one needs a surrogate pair
    // in UTF-16.
    g.tiers.push_back({"words",
                       false,
                       0,
                       2.5,
                       {{0, 0.7, "he said \"hi\", ok"},
                        {0.7, 1.3, "two\nlines"},
                        {1.3, 2.5, ascii ? "" : "\xc3\xa9t\xc3\xa9 \xca\x83 \xf0\x9f\x98\x80"}}});
    // The boundary 0.123456789 has nine decimals and is compared exactly, so a reader that rounds
    // or goes through float fails here. The empty label of the first interval must stay an item of
    // its own and not be dropped.
    g.tiers.push_back({"phones",
                       false,
                       0,
                       2.5,
                       {{0, 0.1, ""}, {0.1, 0.123456789, "a"}, {0.123456789, 2.5, "b"}}});
    // A point is held as an item whose start and end are the same time, so both kinds of tier
    // share one item type and the flag alone tells them apart.
    g.tiers.push_back({"bells", true, 0, 2.5, {{0.5, 0.5, "ding"}, {1.75, 1.75, ""}}});
    return g;
}

// Compares every time with EXPECT_EQ, with no tolerance. The two ASSERTs on sizes guard the
// indexing after them: on a mismatch they return from this function, which is why it returns void,
// and the calling test goes on.
void expect_same(const textgrid& got, const textgrid& want) {
    EXPECT_EQ(got.xmin, want.xmin);
    EXPECT_EQ(got.xmax, want.xmax);
    ASSERT_EQ(got.tiers.size(), want.tiers.size());
    for (std::size_t t = 0; t < want.tiers.size(); ++t) {
        const textgrid_tier& a = got.tiers[t];
        const textgrid_tier& b = want.tiers[t];
        // Adds the expected tier's name to each failure below, since the index that is streamed
        // out tells only the item within its tier.
        SCOPED_TRACE(b.name);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.points, b.points);
        EXPECT_EQ(a.xmin, b.xmin);
        EXPECT_EQ(a.xmax, b.xmax);
        ASSERT_EQ(a.items.size(), b.items.size());
        for (std::size_t i = 0; i < b.items.size(); ++i) {
            EXPECT_EQ(a.items[i].start_s, b.items[i].start_s) << i;
            EXPECT_EQ(a.items[i].end_s, b.items[i].end_s) << i;
            EXPECT_EQ(a.items[i].label, b.items[i].label) << i;
        }
    }
}

TEST(textgrid, those_praat_wrote_read_back_exactly) {
    // The flag picks the expected grid: the fixtures in ASCII have an empty third word, because
    // that encoding cannot hold the characters the others have there.
    const struct {
        const char* file;
        bool ascii;
    } cases[] = {
        {"ascii_long.TextGrid", true},   {"ascii_short.TextGrid", true},
        {"utf16_long.TextGrid", false},  {"utf16_short.TextGrid", false},
        {"utf8_long.TextGrid", false},   {"utf8_short.TextGrid", false},
        {"ascii_binary.TextGrid", true}, {"utf16_binary.TextGrid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expect_same(read_textgrid(fixture(c.file)), expected_grid(c.ascii));
    }
}

// The UTF-8 text as UTF-16 with its byte-order mark.
std::string utf16(const std::string& utf8, bool big) {
    // The mark is U+FEFF in the byte order asked for. The text that follows is first decoded into
    // code points, then each is written as one or two 16-bit units.
    std::string out = big ? "\xfe\xff" : "\xff\xfe";
    std::u32string code_points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the sequence. The input must be well-formed UTF-8:
        // nothing here checks continuation bytes or that the sequence ends within the string, so
        // malformed cases are made from the result and not passed in.
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For c3 a9 that is 0xC3 & 0x1F = 3, and the loop then gives (3 << 6) |
        // 0x29 = 0xE9.
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        code_points.push_back(cp);
        i += length;
    }
    // Appends one 16-bit unit in the chosen byte order. The braces make a string of two
    // characters; with parentheses the two chars would be taken as a count and a fill character.
    const auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += big ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (const char32_t cp : code_points) {
        // Code points from 0x10000 up do not fit one unit. For U+1F600 the offset is 0xF600: its
        // high bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Replaces each occurrence and returns the changed copy. The search goes on after the text just
// put in, so replacing "\n" by "\r\n" does not find its own line feed again. The text to find must
// not be empty, or the loop would not end; if it does not occur, the text comes back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(textgrid, line_ends_and_byte_order_marks_change_nothing) {
    // Only the UTF-8 fixtures serve as sources, because utf16 decodes UTF-8 and replaced works on
    // single bytes.
    for (const char* file : {"utf8_long.TextGrid", "utf8_short.TextGrid"}) {
        SCOPED_TRACE(file);
        const std::string text = read_file(fixture(file));
        // A label's own line end is kept as it is written.
        textgrid crlf_grid = expected_grid(false);
        // This is the one label with a line end inside it, so the only expected value that changes
        // when the line ends of the whole file do.
        crlf_grid.tiers[0].items[1].label = "two\r\nlines";
        textgrid cr_grid = expected_grid(false);
        cr_grid.tiers[0].items[1].label = "two\rlines";
        // Each case carries its own expected grid. The last one joins both changes, so that line
        // ends are also met as 16-bit units and not only as single bytes.
        const struct {
            const char* name;
            std::string bytes;
            textgrid want;
        } cases[] = {
            {"CRLF", replaced(text, "\n", "\r\n"), crlf_grid},
            {"CR", replaced(text, "\n", "\r"), cr_grid},
            {"UTF-8 with its mark", "\xef\xbb\xbf" + text, expected_grid(false)},
            {"UTF-16 big-endian", utf16(text, true), expected_grid(false)},
            {"UTF-16 little-endian", utf16(text, false), expected_grid(false)},
            {"UTF-16 little-endian, CRLF", utf16(replaced(text, "\n", "\r\n"), false), crlf_grid},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The bytes are parsed from memory; the name passed along is that of no file the test
            // makes.
            expect_same(parse_textgrid(c.bytes, "t.TextGrid"), c.want);
        }
    }
}

// A short TextGrid of one interval tier with the given intervals, then the rest.
std::string short_grid(const std::string& intervals, const std::string& count) {
    return "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n0\n3\n<exists>\n1\n"
           "\"IntervalTier\"\n\"words\"\n0\n3\n" +
           count + "\n" + intervals;
}

TEST(textgrid, a_malformed_file_is_refused_with_its_line) {
    const std::string ok = read_file(fixture("ascii_long.TextGrid"));
    const std::string head = "quelda: bad.TextGrid, line ";
    // Messages are given without the file name. Text files are located by line from 1, binary ones
    // by byte from 0: "ooBinaryFile" fills bytes 0 to 11, so a wrong class is reported at byte 12.
    // Strings that hold NUL bytes are built with an explicit length, since a plain literal would
    // end at the first NUL. In the lone surrogate case the bytes 00 d8 41 00 are the unit 0xD800
    // followed by 0x0041, which is not a low surrogate.
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty", "", "1: not a Praat text file: there is no file type \"ooTextFile\""},
        {"a tier cut short", ok.substr(0, ok.find("text = \"two")),
         "22: the file ends before the text of interval 2 of tier 1 (\"words\")"},
        {"a text cut short", ok.substr(0, ok.find("lines\"")),
         "22: the file ends inside the text that begins here"},
        {"an interval that ends before it starts", short_grid("0\n1\n\"a\"\n1\n0.5\n\"b\"\n", "2"),
         "18: interval 2 of tier 1 (\"words\") does not end after it starts"},
        {"an interval of no duration", short_grid("0\n0\n\"a\"\n", "1"),
         "15: interval 1 of tier 1 (\"words\") does not end after it starts"},
        {"overlapping intervals", short_grid("0\n1\n\"a\"\n0.9\n2\n\"b\"\n", "2"),
         "18: interval 2 of tier 1 (\"words\") starts before the interval ahead of it ends"},
        {"points out of order", replaced(ok, "number = 1.75", "number = 0.25"),
         "57: point 2 of tier 3 (\"bells\") comes before the point ahead of it (at 0.500000 s)"},
        {"a count of intervals that says more",
         replaced(ok, "intervals: size = 3", "intervals: size = 4"),
         "29: the start of interval 4 of tier 1 (\"words\") is not a number: found the text "
         "\"IntervalTier\""},
        {"a count of intervals that says fewer", short_grid("0\n1\n\"a\"\n1\n3\n\"b\"\n", "1"),
         "16: more than the 1 tiers that the file counts, or more items in its last tier than "
         "it counts"},
        {"a count of tiers that says more", replaced(ok, "size = 3 \nitem", "size = 4 \nitem"),
         "57: the file ends before the class of tier 4"},
        {"a count that is not whole", short_grid("0\n1\n\"a\"\n", "1.5"),
         "12: the count of intervals of tier 1 (\"words\") is not a count: found \"1.5\""},
        {"a time that is not a number", short_grid("0\n1x\n\"a\"\n", "1"),
         "14: the end of interval 1 of tier 1 (\"words\") is not a number: found \"1x\""},
        {"a byte that is not UTF-8", replaced(ok, "\"two", "\"\xe9two"),
         "22: a byte that is not UTF-8 (a TextGrid is UTF-8, or UTF-16 with its byte-order "
         "mark)"},
        {"UTF-16 without its mark", utf16(ok, true).substr(2),
         "1: a NUL byte (a UTF-16 TextGrid needs its byte-order mark)"},
        {"UTF-16 of an odd length", utf16(ok, false) + "x", "1: UTF-16 of an odd number of bytes"},
        {"UTF-16 with a lone surrogate",
         utf16(ok.substr(0, 200), false) + std::string("\x00\xd8\x41\x00", 4),
         "13: bad UTF-16: a high surrogate without its low one"},
        {"another Praat object", replaced(ok, "\"TextGrid\"", "\"Pitch 1\""),
         "2: not a TextGrid: the object class is \"Pitch 1\""},
        {"not a Praat file", "hello",
         "1: not a Praat text file: there is no file type \"ooTextFile\""},
        {"a binary TextGrid cut short", read_file(fixture("utf16_binary.TextGrid")).substr(0, 170),
         "byte 159: the file ends inside the text of interval 3 of tier 1 (\"words\")"},
        {"a binary TextGrid of another class", "ooBinaryFile\x05Pitch",
         "byte 12: not a TextGrid: the object class is \"Pitch\""},
        {"a binary TextGrid with a bad flag",
         replaced(read_file(fixture("ascii_binary.TextGrid")),
                  std::string("\x40\x04\0\0\0\0\0\0\x01", 9),
                  std::string("\x40\x04\0\0\0\0\0\0\x07", 9)),
         "byte 37: the flag of tiers is 7, not 0 or 1"},
        {"a name with a line end, shown on one line",
         replaced(replaced(ok, "\"words\"", "\"wo\nrds\x01\""), "xmax = 1.3 ", "xmax = 0.5 "),
         "24: interval 2 of tier 1 (\"wo\\nrds\\x01\") does not end after it starts"},
        {"a TextGrid that ends before it starts",
         replaced(ok, "xmax = 2.5 \ntiers", "xmax = -1 \ntiers"),
         "5: the TextGrid ends before it starts"},
        {"a tier that ends before it starts",
         replaced(ok, "xmax = 2.5 \n        points: size = 2",
                  "xmax = -1 \n        points: size = 2"),
         "50: tier 3 (\"bells\") ends before it starts"},
        {"a tier of another class", replaced(ok, "\"TextTier\"", "\"PointTier\""),
         "47: tier 3 is of class \"PointTier\", not \"IntervalTier\" or \"TextTier\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_textgrid(c.bytes, "bad.TextGrid");
            // Reached only when the parser returns without throwing, which would otherwise let a
            // malformed file pass unnoticed.
            ADD_FAILURE() << "read";
        } catch (const fatal_error& error) {
            // A binary file's place is a byte.
            EXPECT_EQ(error.message(),
                      (c.message.starts_with("byte ") ? "quelda: bad.TextGrid, " + c.message
                                                      : head + c.message) +
                          "\n");
            EXPECT_EQ(error.status(), 1);
            EXPECT_EQ(error.where(), fatal_error::channel::standard_error);
        }
    }
}

TEST(textgrid, tiers_are_chosen_by_name) {
    const textgrid grid = expected_grid(true);
    // Reduces the chosen tiers to their names, so that a failure prints readable lists and the
    // order of the result is checked as well.
    const auto names = [&](const std::vector<std::string>& wanted) {
        std::vector<std::string> out;
        for (const textgrid_tier* tier : chosen_tiers(grid, wanted, "t.TextGrid")) {
            out.push_back(tier->name);
        }
        return out;
    };
    // With no names wanted, the interval tiers are chosen and the point tier "bells" is left out.
    // When named, as on the next line, a point tier is chosen too, and the result follows the
    // order of the request, not that of the file.
    EXPECT_EQ(names({}), (std::vector<std::string>{"words", "phones"}));
    EXPECT_EQ(names({"bells", "words"}), (std::vector<std::string>{"bells", "words"}));
    try {
        // One good name does not save the request: the unknown one makes the whole call throw, and
        // the message lists the tiers there are, the point tier among them.
        names({"words", "syllables"});
        ADD_FAILURE() << "chosen";
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.message(), "quelda: t.TextGrid has no tier \"syllables\"; its tiers are "
                                   "\"words\", \"phones\", \"bells\"\n");
        EXPECT_EQ(error.status(), 1);
    }
}

TEST(textgrid, a_run_refuses_a_bad_textgrid_before_it_creates_any_file) {
    temp_folder dir;
    std::vector<std::int16_t> x(3000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // A repeatable signal with no random source. The remainder is 0 to 2000, so the samples
        // lie between -1000 and 1000: for i = 1, 7919 % 2001 = 1916 gives 916. The cast comes
        // before the subtraction, which is then done in signed arithmetic.
        x[i] = static_cast<std::int16_t>((i * 7919) % 2001) - 1000;
    }
    dir.write_samples("speech.dat", x);
    dir.write("quelda.cfg", testing::conditions("10", "25.6"));
    dir.write("bad.TextGrid", short_grid("0\n1\n\"a\"\n0.5\n2\n\"b\"\n", "2"));
    std::filesystem::copy_file(fixture("ascii_long.TextGrid"), dir.file("good.TextGrid"));
    std::filesystem::create_directory(dir.file("folder.TextGrid"));
    dir.write("plain.txt", "notes\n");
    // Asks for a table, an intervals file, a Praat folder and a report at once, so that a refusal
    // that comes too late for even one of them leaves something behind. The leading space
    // separates it from the options put before it.
    const std::string outputs = " --table t.csv --intervals i.csv --praat praat speech.dat "
                                "quelda.cfg out.txt";
    // Each case has a single reason to be refused. /dev/zero has no end, so a program that tried
    // to read it whole would not come back with a message.
    const struct {
        const char* name;
        std::string arguments;
        std::string message;
    } cases[] = {
        {"a malformed TextGrid", "--no-display --textgrid bad.TextGrid" + outputs,
         "quelda: bad.TextGrid, line 18: interval 2 of tier 1 (\"words\") starts before the "
         "interval ahead of it ends\n"},
        {"a TextGrid that is not there", "--no-display --textgrid none.TextGrid" + outputs,
         "quelda: cannot open the TextGrid none.TextGrid: it is not there\n"},
        {"a folder as the TextGrid", "--no-display --textgrid folder.TextGrid" + outputs,
         "quelda: cannot read the TextGrid folder.TextGrid: it is a folder, not a file\n"},
        {"a device as the TextGrid", "--no-display --textgrid /dev/zero" + outputs,
         "quelda: cannot read the TextGrid /dev/zero: it is not a file or a pipe\n"},
        {"a file as the folder for Praat's files", "--no-display --praat plain.txt speech.dat",
         "quelda: cannot make the folder plain.txt for Praat's files: Not a directory\n"},
        {"a tier that is not there", "--no-display --textgrid good.TextGrid --tier Words" + outputs,
         "quelda: good.TextGrid has no tier \"Words\"; its tiers are \"words\", \"phones\", "
         "\"bells\"\n"},
        {"an intervals file of no known format",
         "--no-display --textgrid good.TextGrid --intervals i.txt speech.dat quelda.cfg out.txt",
         "quelda: the intervals file i.txt must end in .csv, .tsv or .json, which names its "
         "format\n"},
        {"intervals without a TextGrid", "--no-display --intervals i.csv speech.dat",
         "quelda: option '--intervals' needs '--textgrid'; try 'quelda --help'\n"},
        {"a tier without a TextGrid", "--no-display --tier words --praat p speech.dat",
         "quelda: option '--tier' needs '--textgrid'; try 'quelda --help'\n"},
        {"a TextGrid for nothing", "--no-display --textgrid good.TextGrid speech.dat",
         "quelda: option '--textgrid' needs '--intervals', '--praat' or '--html'; try 'quelda "
         "--help'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases run in the same folder. That works because no run may create anything, so
        // whatever is found below was made by the case just run.
        const outcome r = run_program(dir, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        // The names cover each output the cases ask for, with i.txt for the case whose format is
        // unknown. The Praat folder must not exist either, not even empty.
        for (const char* file : {"t.csv", "i.csv", "i.txt", "praat", "out.txt"}) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(file))) << file;
        }
    }
    // The recording gets a name that ends in .csv because the same name is then given as the
    // intervals file; with another ending the run could be refused for its format, and the clash
    // would not be tested.
    std::filesystem::copy_file(dir.file("speech.dat"), dir.file("s.csv"));
    const outcome refused =
        run_program(dir, "--no-display --textgrid good.TextGrid --intervals s.csv s.csv");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "quelda: the intervals file s.csv is the speech file s.csv; it is not overwritten\n");
    // Compares the contents, since a file that had been opened for writing would still exist but
    // be cut to nothing.
    EXPECT_EQ(read_file(dir.file("s.csv")), read_file(dir.file("speech.dat")));
    // Praat's files beside the recording would replace its own TextGrid.
    std::filesystem::copy_file(dir.file("good.TextGrid"), dir.file("speech.TextGrid"));
    // The folder "." makes the output path ./speech.TextGrid while the input is named
    // speech.TextGrid, so the clash must be seen although the two names are spelled differently.
    const outcome beside =
        run_program(dir, "--no-display --textgrid speech.TextGrid --praat . speech.dat");
    EXPECT_EQ(beside.status, 1);
    EXPECT_EQ(beside.err, "quelda: the Praat file ./speech.TextGrid is the TextGrid file "
                          "speech.TextGrid; it is not overwritten\n");
    EXPECT_EQ(read_file(dir.file("speech.TextGrid")), read_file(dir.file("good.TextGrid")));
    // The PitchTier clashes with nothing, yet it must not appear: one clash refuses the whole set
    // of Praat's files before the first is written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("speech.PitchTier")));
}

TEST(textgrid, a_run_cut_short_keeps_whole_intervals_and_files_praat_opens) {
    temp_folder dir;
    std::vector<std::int16_t> x(10000); // 1 s, 100 frames of 10 ms
    for (std::size_t i = 0; i < x.size(); ++i) {
        // A sine of amplitude 3000, which fits 16 bits. At 0.2 radians a sample and 10000 samples
        // a second it is a tone of about 318 Hz.
        x[i] = static_cast<std::int16_t>(3000 * std::sin(static_cast<double>(i) * 0.2));
    }
    // The run is called directly and not through run_program, because the test has to supply its
    // own interrupted function and stop at a known frame.
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", x);
    request.condition_file_name = dir.write("c.cfg", testing::conditions("10", "25.6"));
    // The intervals end at 0.1, 0.5 and 3 s. A stop after 30 frames of 10 ms, at 0.3 s, falls
    // inside "b", and the end of the grid lies well past the one second of sound.
    request.textgrid_file_name = dir.write(
        "in.TextGrid", short_grid("0\n0.1\n\"a\"\n0.1\n0.5\n\"b\"\n0.5\n3\n\"c\"\n", "3"));
    request.outputs = {quelda::output_named(quelda::output_kind::intervals, dir.file("i.json")),
                       quelda::output_named(quelda::output_kind::praat_folder, dir.file("praat"))};
    int asked = 0;
    // Answers false to the first 30 calls and true from the 31st on, which lets 30 frames through.
    // The counter is captured by reference, so it must live until the run has ended.
    request.interrupted = [&] { return ++asked > 30; };
    null_display screen;
    // An interruption leaves run as an exception. The checks after it show that the outputs were
    // nevertheless completed by then.
    EXPECT_THROW(run(request, screen), fatal_error);

    const testing::json_value document = testing::json_parser::parse(read_file(dir.file("i.json")));
    EXPECT_EQ(document["error"].text, "quelda: interrupted; the report holds every frame so far\n");
    ASSERT_EQ(document["intervals"].items.size(), 1U); // "a" only: "b" was not measured whole
    // The label is the third value of an interval, after its tier and index, as in the head of the
    // CSV form.
    EXPECT_EQ(document["intervals"].items[0].items[2].text, "a");

    // The files hold the 30 frames, their counts and end filled in: Praat's TextGrid reads
    // back with the input's tier after the voicing's.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("praat")),
                            std::filesystem::directory_iterator()),
              3);
    const std::string formant = read_file(dir.file("praat/speech.Formant"));
    // The line end before and the space after the number keep the search from matching a longer
    // name or a count such as 300.
    EXPECT_NE(formant.find("\nnx = 30 "), std::string::npos);
    EXPECT_NE(formant.find("frames [30]:"), std::string::npos);
    EXPECT_EQ(formant.find("frames [31]:"), std::string::npos);
    const textgrid grid = read_textgrid(dir.file("praat/speech.TextGrid"));
    ASSERT_EQ(grid.tiers.size(), 2U);
    EXPECT_EQ(grid.tiers[0].name, "voiced");
    // The end is that of the input TextGrid, 3 s, and neither the 0.3 s analysed nor the 1 s
    // recorded. The last interval of the voicing tier has to reach it too, as the next check
    // shows.
    EXPECT_EQ(grid.xmax, 3);
    EXPECT_EQ(grid.tiers[0].items.back().end_s, 3);
    // The expected grid is the input with the run's own "voiced" tier put in front. That tier is
    // thus compared with itself; what is really tested is that the input's tier and the grid's
    // bounds came through unchanged, with "b" and "c" included although they were not measured
    // whole.
    expect_same(grid, [&] {
        textgrid both = read_textgrid(*request.textgrid_file_name);
        both.tiers.insert(both.tiers.begin(), grid.tiers[0]);
        return both;
    }());
}

// With --tracks the intervals are measured on the tracks and say so; without, on the frames.
// Each interval's voiced frames and f0 mean are those of the frame table's columns it names.
TEST(textgrid, intervals_measure_the_tracks_with_tracks) {
    temp_folder dir;
    std::vector<std::int16_t> x(10000); // 1 s: 150 Hz and its second harmonic
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / 10000;
        // The peaks add up to at most 9000, so the cast to 16 bits cannot overflow.
        x[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 150 * t) +
                                         3000 * std::sin(2 * M_PI * 300 * t));
    }
    dir.write_samples("speech.dat", x);
    dir.write("c.cfg", testing::conditions("10", "25.6"));
    // The third interval has an empty label. It is there to be left out: the intervals file must
    // hold two rows, not three.
    dir.write("in.TextGrid", short_grid("0\n0.1\n\"a\"\n0.1\n0.7\n\"b\"\n0.7\n3\n\"\"\n", "3"));
    const struct {
        const char* option;
        const char* source;
        const char* voiced_column; // of the frame table: 1 when voiced
        const char* f0_column;
    } cases[] = {{"", "frames", "voiced", "f0_hz"},
                 {"--tracks ", "tracks", "track_voiced", "track_f0_hz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Both passes write the same file names, so the tables are read back before the next run
        // replaces them.
        const outcome o = run_program(dir, std::string("--no-display ") + c.option +
                                               "--textgrid in.TextGrid --intervals i.csv "
                                               "--table t.csv speech.dat c.cfg r.txt");
        // Stops the test when the run fails, because the tables read next might then not be there,
        // and shows what the program printed.
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const testing::delimited_text frames =
            testing::read_delimited(read_file(dir.file("t.csv")), ',');
        const testing::delimited_text intervals =
            testing::read_delimited(read_file(dir.file("i.csv")), ',');
        // Finds a column by its name in the head, so the test does not depend on the order in
        // which the program writes its columns.
        const auto column = [](const testing::delimited_text& table, const std::string& name) {
            const auto at = std::find(table.columns.begin(), table.columns.end(), name);
            EXPECT_NE(at, table.columns.end()) << name;
            return static_cast<std::size_t>(at - table.columns.begin());
        };
        ASSERT_EQ(intervals.rows.size(), 2U);
        for (const auto& row : intervals.rows) {
            SCOPED_TRACE(row[column(intervals, "label")]);
            EXPECT_EQ(row[column(intervals, "source")], c.source);
            const double start = std::stod(row[column(intervals, "start_s")]);
            const double end = std::stod(row[column(intervals, "end_s")]);
            std::int64_t voiced = 0;
            double sum = 0;
            for (const auto& frame : frames.rows) {
                const double t = std::stod(frame[column(frames, "time_s")]);
                // An interval holds its start but not its end: a frame at 0.1 s counts for "b" and
                // not for "a", so no frame is counted twice where two intervals meet.
                if (t >= start && t < end && frame[column(frames, c.voiced_column)] == "1") {
                    ++voiced;
                    sum += std::stod(frame[column(frames, c.f0_column)]);
                }
            }
            EXPECT_EQ(std::stoll(row[column(intervals, "voiced_frames")]), voiced);
            const std::string& mean = row[column(intervals, "f0_mean_hz")];
            // Without voiced frames there is no mean, and the field must be empty rather than 0.
            // Taking this case apart also keeps the division below from dividing by zero.
            if (voiced == 0) { // the frames' analysis calls this tone unvoiced, the tracks not
                EXPECT_EQ(std::string_view(c.source), "frames");
                EXPECT_EQ(mean, "");
            } else { // the frame table writes the tracks' f0 in fixed decimals
                EXPECT_NEAR(std::stod(mean), sum / static_cast<double>(voiced), 1e-3);
            }
        }
    }
}

TEST(textgrid, a_run_that_ends_before_it_begins_leaves_tables_with_their_heads) {
    temp_folder dir;
    dir.write_samples("speech.dat", std::vector<std::int16_t>(3000));
    dir.write("short.cfg", "Sample Freq = 10000\nMin. Pitch = 80\n");
    std::filesystem::copy_file(fixture("ascii_long.TextGrid"), dir.file("good.TextGrid"));
    const outcome csv =
        run_program(dir, "--no-display --textgrid good.TextGrid --intervals i.csv speech.dat "
                         "short.cfg");
    EXPECT_EQ(csv.status, 1);
    // The 22 characters are the start of the head line, up to "start" in the name of the fourth
    // column.
    EXPECT_EQ(read_file(dir.file("i.csv")).substr(0, 22), "tier,index,label,start");
    // The first line end is the last byte of the file, so there is a head and no row. An empty
    // file would pass this check alone, as npos equals 0 - 1 in size_t; the check above rules that
    // out.
    EXPECT_EQ(read_file(dir.file("i.csv")).find("\n"), read_file(dir.file("i.csv")).size() - 1);

    const outcome json =
        run_program(dir, "--no-display --textgrid good.TextGrid --intervals i.json speech.dat "
                         "short.cfg");
    EXPECT_EQ(json.status, 1);
    const testing::json_value document = testing::json_parser::parse(read_file(dir.file("i.json")));
    // In JSON the reason for the stop is stored in the document itself, which must still parse and
    // hold an empty list of intervals.
    EXPECT_EQ(document["error"].text, "** Not enough data in file **");
    EXPECT_EQ(document["textgrid_file"].text, "good.TextGrid");
    EXPECT_TRUE(document["intervals"].items.empty());
}

} // namespace
} // namespace quelda
