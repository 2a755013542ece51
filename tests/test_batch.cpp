// The batch's own pieces: summary rows through CSV and back, shards, the mapping of inputs
// to outputs and the command line's refusals.
#include "batch/batch_command_line.hpp"
#include "batch/batch_run.hpp"
#include "batch/fingerprint.hpp"
#include "batch/inputs.hpp"
#include "batch/summary.hpp"
#include "quelda/error.hpp"
#include "run/command_line.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>

namespace quelda::batch {
namespace {

// A row with a message is an error row, one without is ok. The numbers are all different, so two
// columns exchanged on the way through CSV would show.
summary_row row_named(const std::string& input, const std::string& message = "") {
    summary_row row;
    row.input = input;
    row.conditions = "quelda.cfg";
    row.status = message.empty() ? "ok" : "error";
    row.message = message;
    row.frames = 300;
    row.voiced_frames = 228;
    row.not_converged_frames = 1;
    row.vvv_skipped_frames = 2;
    row.audio_seconds = 3;
    // 0.125 is exact in binary, so no rounding in the text can blur the comparison.
    row.wall_seconds = 0.125;
    row.fingerprint = "0123456789abcdef";
    return row;
}

TEST(summary_rows, come_back_from_csv_whatever_the_names_hold) {
    const std::vector<summary_row> rows = {
        row_named("plain.raw"),
        row_named("with, comma.raw"),
        row_named("with \"quotes\".wav"),
        row_named("line\nend.raw"),
        row_named("ünï cödé/ñame.flac", "** Error to open ünï cödé/ñame.flac **"),
    };
    // The header goes first, as in a summary file; the rows follow in the order in which they must
    // come back.
    std::string text = summary_header;
    for (const summary_row& row : rows) {
        text += csv_record(row);
    }
    const std::vector<summary_row> back = parse_rows(text, "summary.csv");
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Both rows are written out again and compared as text, which covers each column that a
        // record holds without naming them one by one.
        EXPECT_EQ(csv_record(back[i]), csv_record(rows[i])) << rows[i].input;
    }
}

TEST(summary_rows, a_row_torn_by_a_crash_is_dropped_and_garbage_refused) {
    const std::string whole = csv_record(row_named("a.raw"));
    const std::string torn = csv_record(row_named("b.raw")).substr(0, 20);
    // The torn row is cut after 20 characters and has no line end, as a write that stopped half
    // way would leave it. The garbage below does end its line, so it counts as complete and is
    // refused. Neither text has a header, as in a journal.
    EXPECT_EQ(parse_rows(whole + torn, "journal").size(), 1U);
    EXPECT_THROW(parse_rows("not,a,row\n", "journal"), fatal_error);
}

TEST(summary_store, folds_the_journal_and_resumes_from_both) {
    const testing::temp_folder dir;
    const std::filesystem::path file = dir.path() / "summary.csv";
    {
        // The block closes this store before the file is opened again below; while it lives, a
        // second store on the same file is refused.
        summary_store store(file, {"a.raw", "b.raw"}, false);
        // The rows are recorded against the order of the inputs, so that the order checked after
        // the resume cannot come from the recording.
        store.record(row_named("b.raw"));
        store.record(row_named("a.raw", "** Error to open a.raw **"));
        // Two runs never write one summary.
        EXPECT_THROW(summary_store(file, {"a.raw"}, true), fatal_error);
    }
    // Unfolded rows are in the journal, folded ones in the summary: a resume sees both, in
    // the inputs' order.
    const std::vector<summary_row> rows = read_summary(file);
    ASSERT_EQ(rows.size(), 2U);
    summary_store resumed(file, {"a.raw", "b.raw"}, true);
    EXPECT_EQ(resumed.previous("a.raw")->status, "error");
    EXPECT_EQ(resumed.previous("b.raw")->status, "ok");
    // After the resume the summary holds the header and both rows in the order of the inputs,
    // a.raw first, and the journal is empty: a row is not kept in two places.
    EXPECT_EQ(testing::read_file(file.string()),
              summary_header + csv_record(row_named("a.raw", "** Error to open a.raw **")) +
                  csv_record(row_named("b.raw")));
    EXPECT_EQ(testing::read_file(file.string() + ".journal"), "");
    summary_store fresh(dir.path() / "other.csv", {"a.raw"}, false);
    // A store on a new file knows no earlier result, even for a name that the other summary holds.
    EXPECT_FALSE(fresh.previous("a.raw"));
}

TEST(shards, are_disjoint_cover_the_list_and_differ_by_one_at_most) {
    for (const int count : {0, 1, 2, 7, 10, 101}) {
        std::vector<batch_input> inputs(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Keys from 1000 to 1100 have four digits each, so their order as text is also their
            // order as numbers.
            inputs[static_cast<std::size_t>(i)].key = std::to_string(1000 + i);
        }
        // 200 shards are more than the longest list has inputs, so some are empty. 7 inputs in 3
        // shards must come out as two of 2 and one of 3.
        for (const int n : {1, 2, 3, 10, 200}) {
            std::vector<std::string> joined;
            std::size_t smallest = inputs.size();
            std::size_t largest = 0;
            // Shards are numbered from 1. Joined in that order they must give the list itself,
            // which shows at once that nothing is lost, doubled or moved.
            for (int k = 1; k <= n; ++k) {
                const auto part = shard_of(inputs, k, n);
                smallest = std::min(smallest, part.size());
                largest = std::max(largest, part.size());
                for (const batch_input& in : part) {
                    joined.push_back(in.key);
                }
            }
            // A fatal check, as the loop below indexes the inputs by the size of the joined list.
            ASSERT_EQ(joined.size(), inputs.size()) << count << " in " << n;
            for (std::size_t i = 0; i < joined.size(); ++i) {
                EXPECT_EQ(joined[i], inputs[i].key);
            }
            EXPECT_LE(largest - smallest, 1U);
        }
    }
}

TEST(inputs, map_below_their_common_root_and_clashes_are_refused) {
    const testing::temp_folder dir;
    std::filesystem::create_directories(dir.path() / "corpus/a");
    std::filesystem::create_directories(dir.path() / "corpus/b");
    const std::string root = (dir.path() / "corpus").string();
    // The inputs are given with b before a and come back sorted by key. The key is the path below
    // the common root with its ending, the output stem the same path without it: a/y.raw and
    // out/a/y. Each input keeps its own condition file through the sorting.
    const auto mapped =
        map_inputs({{root + "/b/x.wav", "m.cfg"}, {root + "/a/y.raw", "f.cfg"}}, "out", false);
    ASSERT_EQ(mapped.size(), 2U);
    EXPECT_EQ(mapped[0].key, "a/y.raw");
    EXPECT_EQ(mapped[0].out_stem, std::filesystem::path("out/a/y"));
    EXPECT_EQ(mapped[0].condition_file_name, "f.cfg");
    EXPECT_EQ(mapped[1].out_stem, std::filesystem::path("out/b/x"));

    // The first two names reach one file by different paths. y.raw and y.wav lose their endings
    // and would both write out/a/y. With pages, a.raw needs the folder out/a, where the outputs of
    // a/y.raw go.
    const struct {
        const char* what;
        std::vector<input_spec> inputs;
        bool pages;
    } refused[] = {
        {"one file twice", {{root + "/a/y.raw", ""}, {root + "/b/../a/y.raw", ""}}, false},
        {"two inputs, one output", {{root + "/a/y.raw", ""}, {root + "/a/y.wav", ""}}, false},
        {"a page folder holding outputs", {{root + "/a.raw", ""}, {root + "/a/y.raw", ""}}, true},
    };
    for (const auto& c : refused) {
        EXPECT_THROW(map_inputs(c.inputs, "out", c.pages), fatal_error) << c.what;
    }
    // The same two inputs are accepted without pages, so it is the page folder that clashes and
    // not the names.
    EXPECT_NO_THROW(map_inputs(refused[2].inputs, "out", false));
}

TEST(inputs, a_list_keeps_names_and_skips_blank_lines) {
    // Holds a name with a space, Windows line ends, an empty line, a line of blanks and a tab, a
    // condition file after a tab, and a last line without an end.
    std::istringstream list("a b.raw\r\n\r\n \t \nc.wav\tfemale.cfg\r\nünï.raw");
    std::vector<input_spec> inputs;
    add_list(list, "list", "quelda.cfg", inputs);
    ASSERT_EQ(inputs.size(), 3U);
    EXPECT_EQ(inputs[0].name, "a b.raw");
    EXPECT_EQ(inputs[0].condition_file_name, "quelda.cfg");
    EXPECT_EQ(inputs[1].name, "c.wav");
    EXPECT_EQ(inputs[1].condition_file_name, "female.cfg");
    EXPECT_EQ(inputs[2].name, "ünï.raw");
    // A tab promises a condition file; with nothing behind it the line is refused and the default
    // is not used in its place.
    std::istringstream bad("a.raw\t\n");
    EXPECT_THROW(add_list(bad, "list", "quelda.cfg", inputs), fatal_error);
}

TEST(batch_command_line, refuses_bad_values) {
    // A shard is written k/n with k from 1 to n and nothing before or after the numbers, and jobs
    // start at 1. The remaining cases leave out something needed or give something that does not
    // belong.
    const struct {
        const char* what;
        std::vector<const char*> args;
    } cases[] = {
        {"shard 0/3", {"--out", "o", "--shard", "0/3", "x"}},
        {"shard 4/3", {"--out", "o", "--shard", "4/3", "x"}},
        {"shard a/b", {"--out", "o", "--shard", "a/b", "x"}},
        {"shard 1/", {"--out", "o", "--shard", "1/", "x"}},
        {"shard 1/3x", {"--out", "o", "--shard", "1/3x", "x"}},
        {"jobs 0", {"--out", "o", "--jobs", "0", "x"}},
        {"jobs -2", {"--out", "o", "--jobs", "-2", "x"}},
        {"no --out", {"x"}},
        {"no input", {"--out", "o"}},
        {"a value on a switch", {"--out", "o", "--resume=yes", "x"}},
        {"merging with inputs", {"--merge-summaries", "o", "x"}},
    };
    for (const auto& c : cases) {
        // Parsing takes the arguments as main gets them, so the program's name stands first.
        std::vector<const char*> argv = {"quelda-batch"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_THROW(parse_batch_command_line(static_cast<int>(argv.size()), argv.data()),
                     fatal_error)
            << c.what;
    }
    const char* good[] = {"quelda-batch", "--out", "o", "--shard", "2/3", "--jobs", "4", "-"};
    const batch_options options = parse_batch_command_line(8, good);
    EXPECT_EQ(options.shard_k, 2);
    EXPECT_EQ(options.shard_n, 3);
    EXPECT_EQ(options.jobs, 4);
    // A single dash is kept as a path and not refused as an unknown option.
    EXPECT_EQ(options.paths, std::vector<std::string>{"-"});
}

TEST(batch_command_line, help_names_every_ending_a_folder_is_searched_for) {
    const std::string help = batch_help_text("quelda-batch");
    for (const char* ending :
         {".wav", ".flac", ".ogg",  ".opus", ".mp3",  ".aif", ".aiff", ".aifc", ".au",  ".snd",
          ".caf", ".w64",  ".rf64", ".sph",  ".nist", ".voc", ".xi",   ".wve",  ".raw", ".pcm"}) {
        EXPECT_TRUE(is_speech_file_name(std::string("s01") + ending)) << ending;
        // The ending must be followed by a comma or a closing bracket. Otherwise .aif would be
        // found inside .aiff, and an ending missing from the help would pass.
        const bool listed = help.find(std::string(ending) + ",") != std::string::npos ||
                            help.find(std::string(ending) + ")") != std::string::npos;
        EXPECT_TRUE(listed) << ending;
    }
}

// Each help's options read as one table: every line that goes on with an option's text starts
// at the same column, also in the lines of the options that quelda and quelda-batch share.
TEST(batch_command_line, help_continues_every_option_at_one_column) {
    const struct {
        const char* program;
        std::string help;
        std::size_t column;
    } cases[] = {
        {"quelda", help_text("quelda"), 20},
        {"quelda-batch", batch_help_text("quelda-batch"), 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::istringstream lines(c.help.substr(c.help.find("\nOptions:\n")));
        std::string line;
        // The text cut out begins with the line break before "Options:", so two lines are skipped:
        // an empty one and the heading. The table then runs to the next empty line.
        std::getline(lines, line);
        std::getline(lines, line);
        while (std::getline(lines, line) && !line.empty()) {
            // A line with three blanks or more in front carries on an option's text; the options
            // themselves stand behind two.
            if (line.rfind("   ", 0) == 0) {
                EXPECT_EQ(line.find_first_not_of(' '), c.column) << line;
            }
        }
    }
    // The batch's --tracks says what the summary gains, before the next option.
    const std::string help = batch_help_text("quelda-batch");
    const std::size_t tracks = help.find("  --tracks ");
    ASSERT_NE(tracks, std::string::npos);
    // Searching from the position of --tracks keeps a mention elsewhere in the help from counting;
    // the words must come before the next option begins.
    EXPECT_LT(help.find("summary gains", tracks), help.find("  --pitch-range", tracks));
}

TEST(fingerprint, is_fnv1a_64_and_changes_with_what_changes_outputs) {
    // Empty input leaves the hash at its starting value, which FNV-1a fixes for 64 bits.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL); // the published test vector
    const testing::temp_folder dir;
    const std::string input = dir.write("x.raw", "abcd");
    const std::string a = fingerprint(input, "00", "report=1");
    EXPECT_EQ(a, fingerprint(input, "00", "report=1"));
    EXPECT_NE(a, fingerprint(input, "01", "report=1"));
    EXPECT_NE(a, fingerprint(input, "00", "report=0"));
    // The file keeps its name and gains one byte, so the fingerprint must follow the recording's
    // content and not just its path.
    dir.write("x.raw", "abcde");
    EXPECT_NE(a, fingerprint(input, "00", "report=1"));
}

} // namespace
} // namespace quelda::batch

namespace quelda::batch {
namespace {

// The report without its "Result File:" line, which names the output folder.
std::string report_body(const std::string& file) {
    std::string text = testing::read_file(file);
    const auto line = text.find("Result File: ");
    // Erases up to the line break but not the break itself. A text without the line comes back
    // whole.
    return line == std::string::npos ? text : text.erase(line, text.find('\n', line) - line);
}

// Several files at a time, each on frame workers, give what one file at a time on one worker
// gives; the ThreadSanitizer build runs this too.
TEST(batch_run, files_at_a_time_and_frame_workers_give_the_outputs_of_one) {
    const testing::temp_folder dir;
    const std::string source = QUELDA_SOURCE_DIR;
    const std::string vowels = testing::read_file(source + "/samples/vowels.raw");
    std::filesystem::create_directories(dir.path() / "corpus/m");
    std::filesystem::create_directories(dir.path() / "corpus/f");
    // Even numbers go to the folder m and odd ones to f: /m/v0, /f/v1, /m/v2. The leading slash
    // lets the name be put straight behind a folder.
    auto name_of = [](int i) { return std::string(i % 2 ? "/f/v" : "/m/v") + std::to_string(i); };
    for (int i = 0; i < 6; ++i) {
        // Each file a different length, so that they finish in no set order.
        dir.write("corpus" + name_of(i) + ".raw", vowels.substr(0, 20000 + 6000 * i));
    }
    const std::string conditions =
        dir.write("quelda.cfg", testing::read_file(source + "/samples/quelda.cfg"));
    // Takes the batch's own messages. Declared before the environment that borrows the pointer, it
    // stays open for both runs and is closed at the end of the test.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> null(std::fopen("/dev/null", "w"), std::fclose);
    batch_environment environment;
    environment.out = null.get();
    for (const int jobs : {1, 4}) {
        batch_options options;
        // Each job count writes to a folder of its own, out1 and out4, so neither run finds the
        // other's results.
        options.out_dir = dir.file("out" + std::to_string(jobs));
        options.conditions = conditions;
        options.paths = {dir.file("corpus")};
        options.table = "csv";
        options.jobs = jobs;
        EXPECT_EQ(run_batch(options, environment), 0);
    }
    for (int i = 0; i < 6; ++i) {
        const std::string name = name_of(i);
        ASSERT_TRUE(std::filesystem::is_regular_file(dir.file("out4") + name + ".txt")) << name;
        // Makes sure that there is a report to compare; two empty texts would be equal as well.
        EXPECT_NE(report_body(dir.file("out4") + name + ".txt").find("Speech File: "),
                  std::string::npos);
        EXPECT_EQ(report_body(dir.file("out4") + name + ".txt"),
                  report_body(dir.file("out1") + name + ".txt"))
            << name;
        // The tables are compared whole, while the reports are compared without the line that
        // names the output folder.
        EXPECT_EQ(testing::read_file(dir.file("out4") + name + ".csv"),
                  testing::read_file(dir.file("out1") + name + ".csv"))
            << name;
    }
    // With four jobs the rows are recorded as the files finish; all six must still be in the
    // summary.
    EXPECT_EQ(read_summary(dir.path() / "out4/summary.csv").size(), 6U);
}

} // namespace
} // namespace quelda::batch
