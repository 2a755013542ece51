// Runs with tracks: the options, what they leave as it was (the report, standard output, the
// table's own columns), the tracks' bits for every worker count and against the trackers
// fed the whole signal at once, and the rows kept when a run is cut short.
#include "analysis/tracks.hpp"
#include "analysis/vector_sums.hpp"
#include "output/output_plan.hpp"
#include "output/table_columns.hpp"
#include "output/table_row.hpp"
#include "output/table_writer.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "table_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace quelda;
using namespace quelda::testing;

namespace {

// Checks tracks from the command line down to single table cells. Some tests start the quelda and
// quelda-batch binaries in a temporary folder and compare exit status, output text and files.
// Others call run() directly with a run_request, so that a receiver or a display can capture what
// the run hands out. Expected values come from a run without tracks, from the track functions
// driven by hand, or from figures worked out again from the written tables. The column and
// look-ahead tests need no run at all and call the table functions directly.
const std::string sample_file = std::string(QUELDA_SOURCE_DIR) + "/samples/vowels.raw";
const std::string sample_conditions_file = std::string(QUELDA_SOURCE_DIR) + "/samples/quelda.cfg";

// Reads the recording as raw 16-bit samples in the byte order of the machine. The size is halved
// with integer division, so an odd last byte would be dropped, and memcpy avoids reading the
// character buffer through a pointer of another type.
std::vector<std::int16_t> sample_speech() {
    const std::string bytes = quelda::testing::read_file(sample_file);
    std::vector<std::int16_t> x(bytes.size() / 2);
    std::memcpy(x.data(), bytes.data(), x.size() * 2);
    return x;
}

// Keeps every frame it gets, with its tracks.
class frame_keeper final : public frame_receiver {
  public:
    void begin(const run_description&) override {}
    // The record is copied into the vector, so it can be inspected after run() has returned.
    void receive(const frame_record& frame) override { frames.push_back(frame); }
    // Answers true so that this receiver asks for tracks itself, besides the request's own track
    // settings.
    bool wants_tracks() const override { return true; }
    void finish() override {}
    std::vector<frame_record> frames;
};

// Compares with exact equality, not a tolerance: a difference in the last bit of one float fails
// the test. This is what makes the comparison a check of the bits, and a NaN in either operand
// would also count as a difference.
bool same_tracks(const frame_tracks& a, const frame_tracks& b) {
    return a.has_tracks == b.has_tracks && a.voiced == b.voiced && a.f0_hz == b.f0_hz &&
           a.formant_hz == b.formant_hz && a.formant_bandwidth == b.formant_bandwidth &&
           a.voicing_strength == b.voicing_strength;
}

} // namespace

// quelda and quelda-batch take the three options through one parser: the same complaint,
// but for the program's name, and nothing made or emptied.
TEST(track_options, bad_settings_are_refused_before_any_file_is_touched) {
    temp_folder dir;
    dir.write_samples("speech.dat", std::vector<std::int16_t>(3000, 100));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    // The report file exists beforehand with known text, so a run that opened it for writing
    // before checking its options would be caught by the changed content.
    dir.write("out.txt", "kept");
    // This text and the next end just after an opening quote. A case appends the refused value and
    // the closing quote, so "300:100'" completes the first message.
    const std::string range_needs =
        "option '--pitch-range' needs MIN:MAX in Hz with 40 <= MIN < MAX <= 1000, not '";
    const std::string ceiling_needs =
        "option '--formant-ceiling' needs a whole number of Hz from 3000 to 8000, not '";
    const std::string tracks_needed =
        "options '--pitch-range' and '--formant-ceiling' need '--tracks'";
    // The values sit just outside the limits: 39 and 1001 for the pitch range, 2999 and 8001 for
    // the ceiling, and 100:100 because MIN must be strictly below MAX. The value nan is here
    // because it compares false with every number, so a check written as MIN < 40 would let it
    // through.
    const struct {
        const char* options;
        std::string message; // on standard error after "PROGRAM: ", before the pointer to --help
    } cases[] = {
        {"--tracks --pitch-range 300:100", range_needs + "300:100'"},
        {"--tracks --pitch-range 100:100", range_needs + "100:100'"},
        {"--tracks --pitch-range 39:600", range_needs + "39:600'"},
        {"--tracks --pitch-range 60:1001", range_needs + "60:1001'"},
        {"--tracks --pitch-range 60", range_needs + "60'"},
        {"--tracks --pitch-range 60:600x", range_needs + "60:600x'"},
        {"--tracks --pitch-range :600", range_needs + ":600'"},
        {"--tracks --pitch-range nan:600", range_needs + "nan:600'"},
        {"--tracks --formant-ceiling 0", ceiling_needs + "0'"},
        {"--tracks --formant-ceiling 2999", ceiling_needs + "2999'"},
        {"--tracks --formant-ceiling 8001", ceiling_needs + "8001'"},
        {"--tracks --formant-ceiling 5000.5", ceiling_needs + "5000.5'"},
        {"--pitch-range 60:600", tracks_needed},
        {"--formant-ceiling 5000", tracks_needed},
        {"--tracks=yes", "option '--tracks' takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        {
            // The table and the report are both named on this command line, so their state
            // afterwards shows whether the refusal came before the outputs were opened.
            const outcome r = run_program(dir, std::string("--no-display --table t.csv ") +
                                                   c.options + " speech.dat quelda.cfg out.txt");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The whole of standard error is compared, so a second complaint or an additional
            // warning would fail as well.
            EXPECT_EQ(r.err, "quelda: " + c.message + "; try 'quelda --help'\n");
            EXPECT_EQ(quelda::testing::read_file(dir.file("out.txt")), "kept");
            EXPECT_FALSE(std::filesystem::exists(dir.file("t.csv")));
        }
        {
            const outcome r =
                run_binary(dir, QUELDA_BATCH_BINARY,
                           std::string("--out out --table csv ") + c.options + " speech.dat");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "quelda-batch: " + c.message + "; try 'quelda-batch --help'\n");
            // The output folder is not made beforehand. Its absence shows that the batch stopped
            // before creating it.
            EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
        }
    }
    // The braced list holds copies of both help texts for as long as the loop runs, so the
    // reference stays valid although the outcomes they came from are temporaries.
    for (const std::string& help :
         {run_program(dir, "--help").out, run_binary(dir, QUELDA_BATCH_BINARY, "--help").out}) {
        for (const char* option :
             {"  --tracks ", "  --pitch-range MIN:MAX", "  --formant-ceiling HZ"}) {
            EXPECT_NE(help.find(option), std::string::npos) << option;
        }
    }
}

TEST(track_options, good_settings_are_taken) {
    temp_folder dir;
    dir.write_samples("speech.dat", std::vector<std::int16_t>(3000, 100));
    dir.write("quelda.cfg", conditions("10", "25.6"));
    // These settings show that both ends of the pitch range, 40 and 1000, and the lowest ceiling,
    // 3000, are included. They also cover a value joined with an equals sign, a fractional pitch
    // limit, and --tracks given after the option that depends on it.
    for (const char* options : {"--tracks", "--tracks --pitch-range 40:1000",
                                "--tracks --pitch-range=75.5:500 --formant-ceiling 5500",
                                "--formant-ceiling 3000 --tracks"}) {
        SCOPED_TRACE(options);
        const outcome r =
            run_program(dir, std::string("--no-display --table t.csv ") + options + " speech.dat");
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The report, standard output and the table's own columns are those of a run without
// tracks; the tables are the same bytes for every worker count and vector path.
TEST(track_runs, change_nothing_else_and_give_the_same_bytes_for_every_job_count_and_path) {
    temp_folder dir;
    std::filesystem::copy_file(sample_file, dir.file("speech.raw"));
    std::filesystem::copy_file(sample_conditions_file, dir.file("quelda.cfg"));
    const outcome plain = run_program(dir, "--no-display --jobs 1 --table plain.csv "
                                           "speech.raw quelda.cfg plain.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The tracked runs below write to this same report name, so the text has to be taken now,
    // before they replace it.
    const std::string plain_report = quelda::testing::read_file(dir.file("plain.txt"));
    const delimited_text plain_table =
        read_delimited(quelda::testing::read_file(dir.file("plain.csv")), ',');
    std::string first_tracks;
    // The counts go from one worker to more than the usual small powers of two, so frames are
    // shared out unevenly as well as evenly.
    std::vector<std::string> runs = {"--jobs 1", "--jobs 2", "--jobs 4", "--jobs 7"};
    for (const auto& [path, name] :
         {std::pair{vector_path::sse2, "sse2"}, std::pair{vector_path::avx2, "avx2"},
          std::pair{vector_path::avx512, "avx512"}}) {
        // A path the processor can't run is left out instead of failing, so the number of runs
        // depends on the machine.
        if (processor_runs(path)) {
            runs.push_back(std::string("--jobs 3 --vector-path ") + name);
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i]);
        const std::string table = "tracks-" + std::to_string(i) + ".csv";
        const outcome r = run_program(dir, "--no-display --tracks " + runs[i] + " --table " +
                                               table + " speech.raw quelda.cfg plain.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(quelda::testing::read_file(dir.file("plain.txt")), plain_report);
        const std::string text = quelda::testing::read_file(dir.file(table));
        // The first run, with one worker, sets the reference. Its own comparison below is
        // trivially true, and the later runs are measured against it.
        if (first_tracks.empty()) {
            first_tracks = text;
        }
        EXPECT_EQ(text, first_tracks);
        const delimited_text tracked = read_delimited(text, ',');
        ASSERT_EQ(tracked.rows.size(), plain_table.rows.size());
        // The track columns must come after the plain ones: the count grows by exactly
        // track_column_count, and the leading names and cells must equal those of the plain table.
        ASSERT_EQ(tracked.columns.size(), plain_table.columns.size() + track_column_count);
        EXPECT_TRUE(std::equal(plain_table.columns.begin(), plain_table.columns.end(),
                               tracked.columns.begin()));
        for (std::size_t i = 0; i < tracked.rows.size(); ++i) {
            const std::vector<std::string>& row = tracked.rows[i];
            // The cells are compared as text, so a value printed with another rounding would fail
            // even if the number behind it were the same.
            ASSERT_TRUE(
                std::equal(plain_table.rows[i].begin(), plain_table.rows[i].end(), row.begin()))
                << "row " << i;
        }
    }
    // The vowels are voiced and their tracks have F1 .. F3.
    const delimited_text tracked = read_delimited(first_tracks, ',');
    // Gives the index of a column by its name, as a signed distance, which is why the uses below
    // cast it before indexing a row.
    const auto at = [&](const char* name) {
        return std::find(tracked.columns.begin(), tracked.columns.end(), name) -
               tracked.columns.begin();
    };
    // Unvoiced rows have formants only next to voiced ones (a run grows by up to 30 ms).
    const auto voiced_row = [&](std::size_t i) {
        return tracked.rows[i][static_cast<std::size_t>(at("track_voiced"))] == "1";
    };
    int voiced = 0;
    for (std::size_t i = 0; i < tracked.rows.size(); ++i) {
        const std::vector<std::string>& row = tracked.rows[i];
        if (voiced_row(i)) {
            ++voiced;
            EXPECT_FALSE(row[static_cast<std::size_t>(at("track_f0_hz"))].empty());
            EXPECT_FALSE(row[static_cast<std::size_t>(at("track_f1_hz"))].empty());
        } else {
            // An unvoiced row leaves its F0 cell empty instead of writing a zero, so a reader
            // can't mistake it for a frequency.
            EXPECT_TRUE(row[static_cast<std::size_t>(at("track_f0_hz"))].empty());
            if (!row[static_cast<std::size_t>(at("track_f1_hz"))].empty()) {
                bool near = false;
                // Looks three rows each way, which is 30 ms at 10 ms a frame. The index is
                // unsigned, so the start is held at 0 near the top of the table: row 2 looks at
                // rows 0 to 5, where 2 - 3 would wrap to a huge number.
                for (std::size_t j = i > 3 ? i - 3 : 0; j <= i + 3 && j < tracked.rows.size();
                     ++j) {
                    near = near || voiced_row(j);
                }
                EXPECT_TRUE(near) << "row " << i;
            }
        }
    }
    EXPECT_GT(voiced, 200); // of 350 frames, 2.5 s of them vowels
}

// The run's tracks are those of the trackers fed the whole signal at once, with zeros
// outside it, at the frames' centres: whatever the frame, the window and the delay of the
// spans, also at the last frames, whose spans the run completes with zeros.
TEST(track_runs, equal_the_trackers_fed_the_whole_signal) {
    const std::vector<std::int16_t> x = sample_speech();
    // The pairs cover windows longer than the frame, up to 128 ms over 10 ms, and one shorter than
    // it, 25.6 ms in a frame of 64 ms. The distance from a frame's end to its window's centre
    // differs between them.
    const struct {
        const char* frame_ms;
        const char* window_ms;
        int jobs;
    } cases[] = {
        {"10", "25.6", 1}, {"10", "25.6", 3}, {"5", "40", 2},
        {"1", "25.6", 1},  {"64", "25.6", 2}, {"10", "128", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frame_ms) + " ms, " + c.window_ms + " ms");
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", x);
        request.condition_file_name = dir.write("c.cfg", conditions(c.frame_ms, c.window_ms));
        // The same default settings go to make_track_tables below. The two must agree, or the
        // expected tracks would be worked out for another pitch range or ceiling.
        request.tracks = track_settings{};
        request.jobs = c.jobs;
        request.warnings = nullptr;
        frame_keeper keeper;
        // The request holds a plain pointer, so the keeper has to outlive the call to run().
        request.receivers = {&keeper};
        null_display screen;
        run(request, screen);
        ASSERT_FALSE(keeper.frames.empty());

        // The lengths are read back from the condition file, so the frame and window in samples
        // are the ones the reader derives from the milliseconds and not a second calculation made
        // here.
        const analysis_condition condition = read_condition_file(dir.file("c.cfg"), nullptr);
        const int L = condition.frame_length;
        const int N = condition.window_length;
        // Both divisions drop their remainder. With L 100 and N 256, N / L is 2 and r is 1; with L
        // 640 and N 256, N / L is 0 and so is r.
        const int r = (N / L) / 2;
        auto tables = std::make_unique<track_tables>();
        make_track_tables(10000, L, N, track_settings{}, *tables);
        auto work = std::make_unique<track_work>();
        auto chain = std::make_unique<track_chain>();
        start_track_chain(*chain, *tables);
        // One span holds the samples from before the centre up to, but not including, centre +
        // after. It is filled afresh for each frame.
        std::vector<std::int16_t> span(static_cast<std::size_t>(tables->before + tables->after));
        track_frame_inputs inputs;
        std::vector<frame_tracks> expected;
        frame_tracks t;
        for (std::size_t f = 1; f <= keeper.frames.size(); ++f) {
            // The window of frame f ends at (f + r) * L, and its centre lies N / 2 samples
            // earlier. With L 100, N 256 and r 1, frame 1 has its centre at 2 * 100 - 128 = 72.
            // Frames count from 1, as frame_number does.
            const std::int64_t centre = (static_cast<std::int64_t>(f) + r) * L - N / 2;
            for (std::size_t i = 0; i < span.size(); ++i) {
                const std::int64_t n = centre - tables->before + static_cast<std::int64_t>(i);
                // The position n is signed because the first spans begin before the signal. With
                // the centre at 72 and more than 72 samples before it, the leading ones have a
                // negative n and become zeros, as do those past the last sample.
                span[i] = n >= 0 && n < static_cast<std::int64_t>(x.size())
                              ? x[static_cast<std::size_t>(n)]
                              : std::int16_t{0};
            }
            track_inputs_of(*tables, span.data(), *work, inputs);
            push_track_frame(*chain, inputs);
            // The chain may hold frames back while it looks ahead, so one push can release none or
            // several. The loop empties it before the next frame goes in.
            while (take_track_frame(*chain, t)) {
                expected.push_back(t);
            }
        }
        // Tells the chain that no more frames will come. The frames still held for their
        // look-ahead can then be decided, and the loop after this collects them; without it the
        // expected list could end short.
        finish_track_chain(*chain);
        while (take_track_frame(*chain, t)) {
            expected.push_back(t);
        }
        // Checked before the loop, which uses one index for both lists. Equal sizes also show that
        // the chain gave out one result per frame pushed.
        ASSERT_EQ(expected.size(), keeper.frames.size());
        int voiced = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(keeper.frames[i].frame_number, static_cast<std::int64_t>(i) + 1);
            ASSERT_TRUE(same_tracks(keeper.frames[i].tracks, expected[i])) << "frame " << i + 1;
            voiced += expected[i].voiced ? 1 : 0;
        }
        // Guards against a comparison that passes because both sides found nothing voiced.
        EXPECT_GT(voiced, 0);
    }
}

// A run cut short by an error or an interrupt gives every frame before it its tracks, the
// look-ahead decided with what was read, before the table ends with the message.
TEST(track_runs, a_run_cut_short_keeps_the_tracked_row_of_every_frame_before) {
    std::vector<std::int16_t> speech = sample_speech();
    speech.resize(15000);
    // A window of 8 ms (80 samples) with a largest lag of 125 stops at its first analysed
    // frame: silence first, then the vowel.
    std::vector<std::int16_t> stops(3000, 0);
    stops.insert(stops.end(), speech.begin() + 2000, speech.end());
    const struct {
        const char* name;
        std::vector<std::int16_t> samples;
        const char* window_ms;
        int interrupt_after; // columns; 0: never
        std::size_t rows;
    } cases[] = {
        {"an analysis error", stops, "8", 0, 37},
        {"an interrupt", speech, "25.6", 60, 60},
        {"an interrupt at the first frame", speech, "25.6", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With several workers, later frames may already be under way when the run stops. The row
        // count must still be the one a single worker gives.
        for (int jobs : {1, 3}) {
            temp_folder dir;
            run_request request;
            request.speech_file_name = dir.write_samples("speech.dat", c.samples);
            request.condition_file_name = dir.write("c.cfg", conditions("8", c.window_ms));
            request.outputs.push_back(output_named(output_kind::table, dir.file("t.csv")));
            request.tracks = track_settings{};
            request.jobs = jobs;
            request.warnings = nullptr;
            int asked = 0;
            if (c.interrupt_after > 0) {
                // The answer turns true on the question after interrupt_after: with 60, the first
                // 60 calls return false and call 61 returns true, which leaves 60 rows. The
                // counter is captured by reference, so it must live until run() ends.
                request.interrupted = [&] { return ++asked > c.interrupt_after; };
            }
            null_display screen;
            // An interrupt leaves run() by the same exception type as an analysis error. The table
            // is read only after that, so its rows must have been written out by then.
            EXPECT_THROW(run(request, screen), fatal_error);
            const delimited_text table =
                read_delimited(quelda::testing::read_file(dir.file("t.csv")), ',');
            ASSERT_EQ(table.rows.size(), c.rows);
            const auto voiced = static_cast<std::size_t>(
                std::find(table.columns.begin(), table.columns.end(), "track_voiced") -
                table.columns.begin());
            // If the column name were not found, the index would equal the number of columns.
            // Stopping here keeps the loop from reading past the end of a row.
            ASSERT_LT(voiced, table.columns.size());
            for (const std::vector<std::string>& row : table.rows) {
                // A row without its track cells would be too short for this index. An empty voiced
                // cell would fail the next check, since a decided frame carries 0 or 1.
                ASSERT_GT(row.size(), voiced);
                EXPECT_TRUE(row[voiced] == "0" || row[voiced] == "1") << row[0];
            }
        }
    }
}

TEST(track_columns, follow_the_others_only_with_tracks_in_fixed_decimals) {
    // Without tracks the list of names has to keep its plain length, so the columns from
    // table_column_count on belong to the tracks alone.
    EXPECT_EQ(table_columns(false).size(), static_cast<std::size_t>(table_column_count));
    const std::vector<std::string> names = table_columns(true);
    const std::vector<std::string> tracks(names.begin() + table_column_count, names.end());
    EXPECT_EQ(tracks, (std::vector<std::string>{"track_f0_hz", "track_voiced", "track_strength",
                                                "track_f1_hz", "track_f2_hz", "track_f3_hz",
                                                "track_f4_hz", "track_b1_hz", "track_b2_hz",
                                                "track_b3_hz", "track_b4_hz"}));
    frame_record frame;
    frame.tracks.has_tracks = true;
    frame.tracks.voiced = true;
    frame.tracks.f0_hz = 123.4565F;           // 123.456497...: rounds down
    frame.tracks.voicing_strength = 0.96875F; // 9687.5 ten-thousandths: upward
    // The first and third values lie halfway between two tenths and go up: 512.25 becomes 512.3,
    // where rounding halves to even would give 512.2. The fourth is zero, which stands for no
    // formant and gives an empty cell.
    frame.tracks.formant_hz = {512.25F, 1500.0F, 2499.25F, 0.0F};
    // The third bandwidth rounds to 0.0 and is still written, because its formant exists. The
    // fourth is 300 but its cell stays empty, because its formant is zero: the frequency decides
    // for both cells.
    frame.tracks.formant_bandwidth = {80.04F, 120.06F, 0.04F, 300.0F};
    table_layout layout;
    layout.fs = 10000;
    layout.L = 100;
    layout.N = 256;
    layout.tracks = true;
    table_row row;
    fill_table_row(frame, layout, row);
    ASSERT_EQ(row.count, all_table_column_count);
    // One buffer serves the cells in turn. Each text is copied into a string of its own before the
    // next call can write over it.
    cell_text_buffer buffer;
    std::vector<std::string> texts;
    for (int i = table_column_count; i < row.count; ++i) {
        texts.emplace_back(cell_text(row.cells[static_cast<std::size_t>(i)], buffer));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"123.456", "1", "0.9688", "512.3", "1500.0",
                                               "2499.3", "", "80.0", "120.1", "0.0", ""}));
    // The strength and the bandwidths are left as they were. The strength must still be printed
    // for an unvoiced frame, while the bandwidths must vanish together with their formants.
    frame.tracks.voiced = false;
    frame.tracks.f0_hz = 0.0F;
    frame.tracks.formant_hz = {};
    fill_table_row(frame, layout, row);
    texts.clear();
    for (int i = table_column_count; i < row.count; ++i) {
        texts.emplace_back(cell_text(row.cells[static_cast<std::size_t>(i)], buffer));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"", "0", "0.9688", "", "", "", "", "", "", "", ""}));
    // The integer counts units of the last decimal, so 12345 with 3 decimals is 12.345. The small
    // values check that the sign survives a whole part of zero, that zeros are filled in after the
    // point, and that no point appears without decimals.
    for (const auto& [scaled, decimals, text] :
         {std::tuple{12345, 3, "12.345"}, {-5, 1, "-0.5"}, {7, 0, "7"}, {5, 4, "0.0005"}}) {
        EXPECT_EQ(fixed_text(scaled, decimals, buffer), text);
    }
}

// quelda-batch --tracks: the summary's track columns are the figures of each input's table,
// and a resumed batch keeps them for the inputs it skips.
TEST(track_batch, the_summary_gives_each_inputs_figures_from_its_tracks) {
    temp_folder dir;
    std::filesystem::create_directories(dir.file("in"));
    std::filesystem::copy_file(sample_file, dir.file("in/a.raw"));
    std::vector<std::int16_t> part = sample_speech();
    part.resize(9001); // an odd count of frames
    dir.write_samples("in/b.raw", part);
    // The paths are in single quotes because the whole line goes through the shell, and standard
    // error is thrown away so that the batch doesn't write into the test's own output.
    const std::string command = std::string(QUELDA_BATCH_BINARY) + " --out '" + dir.file("out") +
                                "' --conditions '" + sample_conditions_file +
                                "' --table csv --tracks '" + dir.file("in") + "' 2>/dev/null";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "resumed");
        // The option is added after the redirection, which a shell accepts anywhere in a command,
        // so it still reaches the program as an argument. The second round uses the output folder
        // the first one left.
        ASSERT_EQ(std::system((command + (round == 0 ? "" : " --resume")).c_str()), 0);
        const delimited_text summary =
            read_delimited(quelda::testing::read_file(dir.file("out/summary.csv")), ',');
        const std::vector<std::string> tail(summary.columns.end() - 5, summary.columns.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"track_voiced_share", "track_median_f0_hz",
                                                  "track_mean_f1_hz", "track_mean_f2_hz",
                                                  "track_mean_f3_hz"}));
        ASSERT_EQ(summary.rows.size(), 2U);
        for (const std::vector<std::string>& row : summary.rows) {
            SCOPED_TRACE(row[0]);
            // On the second round the inputs count as skipped, yet the figures below are checked
            // again, so they must have been carried over from the first round.
            EXPECT_EQ(row[2], round == 0 ? "ok" : "skipped");
            // The name ends in a letter and ".raw", five characters in all, so the letter stands
            // five from the end. It also names the table the batch wrote for that input.
            const std::string stem = row[0].substr(row[0].size() - 5, 1); // "a" or "b"
            const delimited_text table =
                read_delimited(quelda::testing::read_file(dir.file("out/" + stem + ".csv")), ',');
            const auto at = [&](const char* name) {
                return static_cast<std::size_t>(
                    std::find(table.columns.begin(), table.columns.end(), name) -
                    table.columns.begin());
            };
            std::vector<double> f0;
            double f1 = 0;
            int f1_count = 0;
            for (const std::vector<std::string>& frame : table.rows) {
                if (frame[at("track_voiced")] == "1") {
                    f0.push_back(std::stod(frame[at("track_f0_hz")]));
                    // F1 is averaged over voiced frames that have one, with a count of its own. An
                    // unvoiced neighbour that carries formants is left out of the mean, and so is
                    // a voiced frame with an empty cell.
                    if (!frame[at("track_f1_hz")].empty()) {
                        f1 += std::stod(frame[at("track_f1_hz")]);
                        ++f1_count;
                    }
                }
            }
            ASSERT_FALSE(f0.empty());
            std::sort(f0.begin(), f0.end());
            // An odd count has one middle value; an even count takes the mean of the two in the
            // middle, so four values use indices 1 and 2. The list must be sorted before this.
            const double median = f0.size() % 2 == 1
                                      ? f0[f0.size() / 2]
                                      : (f0[f0.size() / 2 - 1] + f0[f0.size() / 2]) / 2;
            const double share = static_cast<double>(f0.size()) / table.rows.size();
            // The table's values are rounded to its decimals, the summary's to its own.
            EXPECT_NEAR(std::stod(row[11]), share, 0.00005);
            EXPECT_NEAR(std::stod(row[12]), median, 0.001);
            EXPECT_NEAR(std::stod(row[13]), f1 / f1_count, 0.1);
        }
    }
}

// The look-ahead, the spans' delay included, stays within a second of audio at every rate,
// frame and window the conditions allow, and at the widest pitch range.
TEST(track_tables, look_ahead_at_most_one_second_everywhere) {
    // One set of tables is filled again for each combination instead of being allocated each time.
    auto tables = std::make_unique<track_tables>();
    track_settings widest;
    widest.f0_min_hz = 40.0;
    widest.f0_max_hz = 1000.0;
    double most = 0.0;
    for (const int fs : {6400, 8000, 10000, 11025, 16000, 22050, 32000}) {
        for (int L = 10; L <= 640; L += 10) {
            for (const int N : {80, 256, 1280}) {
                make_track_tables(fs, L, N, widest, *tables);
                // The look-ahead and the delay are both counted in frames, so their sum times L is
                // in samples and dividing by fs gives seconds. At 6400 Hz with L 640 a frame lasts
                // 0.1 s, so the limit leaves room for ten frames in total.
                const double seconds =
                    static_cast<double>(track_lookahead_frames(*tables) + tables->delay) * L / fs;
                most = std::max(most, seconds);
                ASSERT_LE(seconds, 1.0) << fs << " Hz, L " << L << ", N " << N;
            }
        }
    }
    // A floor under the largest value shows that the sweep comes near its limit, and that the
    // check above does not pass merely because the figures are tiny.
    EXPECT_GT(most, 0.8); // the frames of 100 ms at 6400 Hz
}

namespace {

// The display calls of a run, one line each; plot_tracks on lines of their own.
class call_log final : public display {
  public:
    int open_screen() override {
        calls.emplace_back("open");
        return 9;
    }
    void start(const display_context& c) override {
        calls.push_back("start " + std::to_string(c.frames_per_page));
    }
    void draw_page_layout(std::int64_t g) override {
        calls.push_back("layout " + std::to_string(g));
    }
    void plot_envelope(int column, std::span<const std::int16_t> shown) override {
        // Folds the samples into one number that depends on their order: 1, 2 gives 33 and 2, 1
        // gives 63. The cast makes a negative sample a value from 32768 to 65535, and the unsigned
        // sum may wrap without harm.
        std::uint64_t sum = 0;
        for (const std::int16_t x : shown) {
            sum = sum * 31 + static_cast<std::uint16_t>(x);
        }
        calls.push_back("envelope " + std::to_string(column) + " " + std::to_string(sum));
    }
    void plot_frame_values(int column, const frame_result& r) override {
        calls.push_back("values " + std::to_string(column) + " " + std::to_string(r.pitch));
    }
    void plot_tracks(int column, const frame_tracks& t) override {
        // The sign records whether the tracks were present at the time of the call, so a column
        // plotted before its tracks were decided would show up as a minus.
        calls.push_back("tracks " + std::to_string(column) + (t.has_tracks ? " +" : " -"));
    }
    void finish_page(std::int64_t g, bool end) override {
        calls.push_back("finish " + std::to_string(g) + (end ? " end" : ""));
    }
    void close_screen() override { calls.emplace_back("close"); }
    bool shows_pages() const override { return true; }
    std::vector<std::string> calls;
};

} // namespace

// With tracks the display gets the calls it gets without them, in the same order, and
// plot_tracks for every column after its own values and before its page is finished.
TEST(track_runs, the_display_gets_each_column_with_its_tracks) {
    // Index 0 holds the calls of the run without tracks and index 1 those of the run with them.
    // Apart from that setting the two requests are alike.
    std::vector<call_log> logs(2);
    for (int tracks = 0; tracks < 2; ++tracks) {
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", sample_speech());
        request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
        if (tracks == 1) {
            request.tracks = track_settings{};
        }
        request.jobs = 2;
        request.warnings = nullptr;
        run(request, logs[static_cast<std::size_t>(tracks)]);
    }
    std::vector<std::string> without_tracks;
    int plotted = 0;
    const std::vector<std::string>& with = logs[1].calls;
    for (std::size_t i = 0; i < with.size(); ++i) {
        if (with[i].starts_with("tracks ")) {
            ++plotted;
            ASSERT_GT(i, 0U);
            // Cuts the column number out of the line: it starts after the 7 characters of "tracks
            // " and ends at the next space. For "tracks 12 +" that space is at index 9, which
            // leaves two characters, "12".
            const std::string column = with[i].substr(7, with[i].find(' ', 7) - 7);
            const std::string& before = with[i - 1];
            // The line before must name the same column. An envelope is accepted too, for a column
            // that was drawn without frame values.
            EXPECT_TRUE(before.starts_with("envelope " + column + " ") ||
                        before.starts_with("values " + column + " "))
                << before;
            EXPECT_TRUE(with[i].ends_with(" +"));
            ASSERT_LT(i + 1, with.size());
            // Only a new column or the end of the page may follow, so a column can't be given its
            // tracks twice in a row or get its values after them.
            EXPECT_TRUE(with[i + 1].starts_with("envelope ") || with[i + 1].starts_with("finish "))
                << with[i + 1];
        } else {
            without_tracks.push_back(with[i]);
        }
    }
    // With the plot_tracks lines taken out, the remaining calls must match in order and in
    // content, envelope sums and pitches included.
    EXPECT_EQ(without_tracks, logs[0].calls);
    EXPECT_EQ(plotted, 350);
    EXPECT_NE(std::find(logs[0].calls.begin(), logs[0].calls.end(), "finish 1 end"),
              logs[0].calls.end());
}
