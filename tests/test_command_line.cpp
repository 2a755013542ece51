// The program as a user runs it: its standard output, standard error and exit status.

#include "display/display_factory.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace quelda {
namespace {

using testing::conditions;
using testing::outcome;
using testing::read_file;
using testing::run_program;
using testing::temp_folder;

// The rows run one after another in a single folder, so a file that one row writes is still there
// for the next. Standard output is compared as text; for standard error a row says only whether it
// stays empty. speech.dat and quelda.cfg are usable, so a row fails through its own arguments or
// through another file it names.
TEST(program, messages_and_exit_status) {
    temp_folder dir;
    dir.write_samples("speech.dat", std::vector<std::int16_t>(1000, 500));
    // The row that gives no condition file still ends with status 0, because the program falls
    // back to quelda.cfg in the folder it runs in.
    dir.write("quelda.cfg", conditions("10", "25.6"));
    // One value is too few, so the row naming bad.cfg gets the fixed message on standard output
    // and further text on standard error.
    dir.write("bad.cfg", "fs=10000\n");
    // An existing file of no bytes must count as a recording without samples, status 0, whereas
    // the absent none.mp3 is an open error, status 1.
    dir.write("empty.mp3", "");
    const struct {
        const char* name;
        // An empty option value is written '' as in a shell; an empty string here means a call
        // without arguments.
        std::string arguments;
        std::string out; // exact, or a prefix when prefix is set
        // Set for the help and version rows, whose text after the first word or two is not
        // compared.
        bool prefix;
        int status;
        // True also catches a stray warning on a run that succeeds. Rows for files that cannot be
        // opened set it too, since their message goes to standard output; false asks for some text
        // and leaves its wording open.
        bool err_empty;
    } cases[] = {
        {"no argument", "",
         std::string("\nUsage: ") + QUELDA_BINARY + " data_file [condition_file] [out_file]", false,
         0, true},
        {"help", "--help", "Usage: ", true, 0, true},
        {"version", "--version", "quelda ", true, 0, true},
        {"unknown option", "--colour speech.dat", "", false, 1, false},
        {"missing option value", "speech.dat --pages", "", false, 1, false},
        {"empty option value", "speech.dat --svg ''", "", false, 1, false},
        {"arguments after the third are ignored", "--no-display speech.dat quelda.cfg out.txt d",
         "", false, 0, true},
        {"a single dash starts a file name", "--no-display -speech.dat",
         "** Error to open -speech.dat **", false, 1, true},
        {"missing speech file", "--no-display none.dat", "** Error to open none.dat **", false, 1,
         true},
        {"condition error, explained on standard error", "--no-display speech.dat bad.cfg",
         "** Not enough data in file **", false, 1, false},
        {"default condition file", "--no-display speech.dat", "", false, 0, true},
        {"options after the files", "speech.dat quelda.cfg out.txt --no-display", "", false, 0,
         true},
        {"a vector path every x86-64 processor runs", "--no-display --vector-path sse2 speech.dat",
         "", false, 0, true},
        {"unknown vector path", "--no-display --vector-path neon speech.dat", "", false, 1, false},
        {"-- ends the options", "--no-display -- --speech.dat", "** Error to open --speech.dat **",
         false, 1, true},
        {"--raw", "--no-display --raw speech.dat", "", false, 0, true},
        {"--raw takes no value", "--raw=yes speech.dat", "", false, 1, false},
        {"--channel 1 of raw samples", "--no-display --channel 1 speech.dat", "", false, 0, true},
        {"--channel 0", "--channel 0 speech.dat", "", false, 1, false},
        {"--channel that is no number", "--channel=two speech.dat", "", false, 1, false},
        {"--channel with more after the number", "--channel 2x speech.dat", "", false, 1, false},
        {"--channel without its number", "speech.dat --channel", "", false, 1, false},
        {"a missing .mp3 file", "--no-display none.mp3", "** Error to open none.mp3 **", false, 1,
         true},
        {"an empty .mp3 file is no samples", "--no-display empty.mp3", "", false, 0, true},
        {"jobs", "--no-display --jobs 3 speech.dat", "", false, 0, true},
        {"jobs as --jobs=N", "--no-display --jobs=1 speech.dat", "", false, 0, true},
        {"jobs 0", "--no-display --jobs 0 speech.dat", "", false, 1, false},
        {"negative jobs", "--no-display --jobs -2 speech.dat", "", false, 1, false},
        {"jobs not a number", "--no-display --jobs many speech.dat", "", false, 1, false},
        {"jobs with a fraction", "--no-display --jobs 2.5 speech.dat", "", false, 1, false},
        {"jobs past the limit", "--no-display --jobs 1025 speech.dat", "", false, 1, false},
        {"keep-going", "--no-display --keep-going speech.dat", "", false, 0, true},
        {"keep-going takes no value", "--no-display --keep-going=1 speech.dat", "", false, 1,
         false},
        {"--duration without --live", "--duration 2 speech.dat", "", false, 1, false},
        {"--record without --live", "--record take.wav speech.dat", "", false, 1, false},
        {"--device without --live", "--device mic speech.dat", "", false, 1, false},
        {"--latency without --live", "--latency speech.dat", "", false, 1, false},
        {"--live with --raw", "--live --raw quelda.cfg", "", false, 1, false},
        {"--live with --channel", "--live --channel 1 quelda.cfg", "", false, 1, false},
        {"--duration 0", "--live --duration 0", "", false, 1, false},
        {"--duration below 0", "--live --duration=-1", "", false, 1, false},
        {"--duration that is no number", "--live --duration 2s", "", false, 1, false},
        {"--duration that is not a number at all", "--live --duration nan", "", false, 1, false},
        {"--duration beyond a day", "--live --duration 86401", "", false, 1, false},
        {"--live takes no value", "--live=yes", "", false, 1, false},
        {"--live with --jobs", "--live --jobs 2", "", false, 1, false},
        {"--html-no-audio without --html", "--no-display --html-no-audio speech.dat", "", false, 1,
         false},
        {"--live with --html", "--live --html page.html", "", false, 1, false},
        {"--html that is the speech file", "--no-display --html speech.dat speech.dat", "", false,
         1, false},
        {"--html that is the table", "--no-display --table t.csv --html t.csv speech.dat", "",
         false, 1, false},
    };
    for (const auto& c : cases) {
        // The rows share the expectations below, so the row's name is what identifies a failure.
        SCOPED_TRACE(c.name);
        const outcome r = run_program(dir, c.arguments);
        if (c.prefix) {
            // substr clamps its length, so an output shorter than the prefix comes back whole and
            // fails the comparison instead of throwing. For the version row the first 7 characters
            // must be "quelda ".
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.empty(), c.err_empty) << r.err;
    }
}

// Pages asked for in files while --no-display turns them off: one message, status 1, and
// no file or folder touched.
TEST(program, no_display_refuses_pages_in_files) {
    temp_folder dir;
    dir.write_samples("speech.dat", std::vector<std::int16_t>(1000, 500));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    const struct {
        const char* arguments;
        // The option that the message must name. With both options given, as in the third row, it
        // is --pages.
        const char* option;
    } cases[] = {
        {"--no-display --pages p speech.dat quelda.cfg out.txt", "--pages"},
        {"--svg s --no-display speech.dat quelda.cfg out.txt", "--svg"},
        {"--no-display --pages p --svg s speech.dat quelda.cfg out.txt", "--pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const outcome r = run_program(dir, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The whole text is compared, so a second message after the first would fail here.
        EXPECT_EQ(r.err, std::string("quelda: option '") + c.option +
                             "' writes the pages that '--no-display' turns off; try 'quelda "
                             "--help'\n");
        // p and s are the page folders and out.txt is the report. The missing report shows that
        // the run is refused before its result file is created.
        for (const char* file : {"p", "s", "out.txt"}) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(file))) << file;
        }
    }
}

// No speech.dat is written into this folder, so the count has to be refused on its own account.
// The rejected text is quoted back in the message, along with the range 1 to 1024.
TEST(program, a_bad_job_count_is_named_in_its_message) {
    temp_folder dir;
    const outcome r = run_program(dir, "--jobs x speech.dat");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quelda: option '--jobs' needs a whole number from 1 to 1024, not 'x'; try "
                     "'quelda --help'\n");
}

TEST(program, report_is_written_whole_with_the_file_names_as_typed) {
    temp_folder dir;
    dir.write_samples("speech.dat", std::vector<std::int16_t>(1000, 500));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    const outcome r = run_program(dir, "--no-display speech.dat quelda.cfg out.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string report = read_file(dir.file("out.txt"));
    // The names appear just as they were given on the command line, without the folder, although
    // the files lie in a temporary one.
    const std::string head = "QUELDA analysis result \n\nSpeech File: speech.dat \n"
                             "Result File: out.txt \n";
    // The comparison stops at the end of head, so what follows the two file names is free to
    // change without touching this test.
    EXPECT_EQ(report.substr(0, head.size()), head);
}

} // namespace
} // namespace quelda

namespace quelda {
namespace {

// The expected refusal exists only in a build without the window, so other builds skip the test
// rather than fail it.
TEST(program, a_build_without_sdl2_refuses_live_runs) {
    if (window_built()) {
        GTEST_SKIP() << "this build captures through SDL2 (the live test runs it)";
    }
    testing::temp_folder dir;
    dir.write("quelda.cfg", testing::conditions("10", "25.6"));
    // Both ways of reaching a capture device must be refused, the live run itself and the mere
    // listing of devices.
    for (const char* arguments : {"--live quelda.cfg out.txt", "--list-devices"}) {
        SCOPED_TRACE(arguments);
        const testing::outcome r = testing::run_program(dir, arguments);
        EXPECT_EQ(r.status, 1);
        // The two calls may word their messages differently as long as each contains "no SDL2".
        EXPECT_NE(r.err.find("no SDL2"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
} // namespace quelda
