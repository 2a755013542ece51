/*
 * Drives run() from a request to a finished report and checks what reached the display and the
 * output file. A typical test writes samples and a condition file into a temporary folder, fills a
 * run_request, passes a recording_display and then compares its log with the records parsed back
 * from the report. The later tests cover failures, which arrive as fatal_error, and check what the
 * report holds at that point. The last part replaces the speech file by a source that does not
 * know its length and expects the same pages and records as from a file. Sample counts are chosen
 * around multiples of the frame and the page, since that is where the end of data is decided.
 */
#include "input/memory_source.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace quelda {
namespace {

using testing::conditions;
using testing::read_file;
using testing::temp_folder;

// Logs what the driver asks of the display.
class recording_display final : public display {
  public:
    int open_screen() override {
        log << "open;";
        return 9;
    }
    // The context is assigned to a member so that the tests can read the frame count, page count
    // and peak after run() has returned.
    void start(const display_context& c) override {
        context = c;
        log << "start;";
    }
    // Opens a new counter for the page. plot_envelope increments the last counter, so this must
    // come before the first column of a page; with no counter there, columns.back() would be
    // undefined.
    void draw_page_layout(std::int64_t g) override {
        log << "page " << g << ";";
        columns.push_back(0);
    }
    // Keeps only the first sample of what is shown, which is enough to identify a frame in signals
    // of constant frames. An empty span is recorded as 0 and so looks the same as a silent one.
    void plot_envelope(int column, std::span<const std::int16_t> shown) override {
        places.push_back(column);
        shown_first.push_back(shown.empty() ? 0 : shown[0]);
        ++columns.back();
    }
    // Counts calls only. A column can be drawn without this call, so the count may stay below the
    // number of columns.
    void plot_frame_values(int, const frame_result&) override { ++analysed; }
    void finish_page(std::int64_t g, bool end_of_data) override {
        log << "finish " << g << (end_of_data ? " end" : "") << ";";
    }
    void close_screen() override { log << "close;"; }
    bool shows_pages() const override { return true; }

    std::ostringstream log;
    display_context context;
    // One entry per page: the number of columns plotted on it.
    std::vector<int> columns;
    // Runs on over the pages without a break, so with full pages of 300 columns index 300 is the
    // first column of the second page.
    std::vector<int> places; // each column's place on its page
    std::vector<std::int16_t> shown_first;
    int analysed = 0;
};

// Frame records of a report: the frame numbers and amplitudes of its record lines.
struct records {
    std::vector<int> frames;
    std::vector<int> amplitudes;
};

// Skips everything up to the heading line that starts with the dB unit, then takes the lines in
// pairs: the first of each pair gives frame and amplitude, the second is passed over. A repeated
// heading line is skipped without disturbing the pairing. A report without that heading gives
// empty lists.
records records_of(const std::string& report) {
    records r;
    std::istringstream in(report);
    std::string line;
    bool in_records = false;
    bool first_line = true;
    while (std::getline(in, line)) {
        if (line.rfind("       (dB)", 0) == 0) {
            in_records = true;
            continue;
        }
        if (!in_records) {
            continue;
        }
        // Both numbers start at 0, so a line that does not parse still adds an entry and shows up
        // as a wrong count or value in the comparison.
        if (first_line) {
            int frame = 0;
            int amplitude = 0;
            std::istringstream(line) >> frame >> amplitude;
            r.frames.push_back(frame);
            r.amplitudes.push_back(amplitude);
        }
        first_line = !first_line;
    }
    return r;
}

// A sine with a period of about 31 samples plus a repeatable disturbance between -30 and 30, so
// equal arguments give equal samples. With the default amplitude the values stay within 3030, well
// inside 16 bits. The product i * 7919 fits a 32-bit int up to i = 271181; a much longer signal
// would need a wider type.
std::vector<std::int16_t> tone(int count, int amplitude = 3000) {
    std::vector<std::int16_t> x(count);
    for (int i = 0; i < count; ++i) {
        x[i] = static_cast<std::int16_t>(amplitude * std::sin(i * 0.2) + (i * 7919 % 61) - 30);
    }
    return x;
}

// Separates what the file holds from what is drawn: frame_count and page_count are what the
// display is told at the start, while columns is what is plotted by the time the data ends.
struct column_case {
    const char* name;
    const char* frame_ms;
    const char* window_ms;
    int samples;
    int columns;
    int last_amplitude; // -1: not checked
    // A short last frame counts as a whole one: 1050 samples in frames of 100 give 11.
    std::int64_t frame_count;
    std::int64_t page_count;
};

TEST(run, columns_shown_and_reported) {
    // Frames are 100 samples. With a 20 ms window one frame is read ahead, so column k reads frame
    // k + 1: for 1050 samples column 10 gets the short frame 11 and is the last. With a 10 ms
    // window nothing is read ahead, and 1000 samples need an eleventh column to find the end. The
    // expected last amplitude is 0 where that final read brings no samples.
    const column_case cases[] = {
        {"a short last frame ends the data", "10", "20", 1050, 10, -1, 11, 1},
        {"exact frames: the column after the last reads nothing", "10", "20", 1000, 10, 0, 10, 1},
        {"no read-ahead, exact frames", "10", "10", 1000, 11, 0, 10, 1},
        {"the short frame ends the first page", "10", "20", 30050, 300, -1, 301, 2},
        {"read-ahead past the end gives zeros", "10", "128", 250, 1, 0, 3, 1},
        {"one sample more", "10", "20", 1001, 10, -1, 11, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", tone(c.samples));
        // A minimum pitch of 130 Hz keeps the largest lag (77) inside the shortest window.
        request.condition_file_name =
            dir.write("c.cfg", conditions(c.frame_ms, c.window_ms, 2, 0, 10, 130));
        request.outputs.push_back(
            quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
        recording_display screen;
        run(request, screen);
        EXPECT_EQ(screen.context.frame_count, c.frame_count);
        // For 30050 samples this is 2, although one page is drawn: column 300 already reads the
        // short frame 301, which ends the data.
        EXPECT_EQ(screen.context.page_count, c.page_count);
        ASSERT_EQ(screen.columns.size(), 1U);
        EXPECT_EQ(screen.columns[0], c.columns);
        EXPECT_EQ(screen.log.str(), "open;start;page 0;finish 0 end;close;");
        const records r = records_of(read_file(request.outputs.front().path));
        // Fatal on a mismatch, because back() below needs at least one record.
        ASSERT_EQ(static_cast<int>(r.frames.size()), c.columns);
        // Records are numbered from 1, so the last number equals the number of columns.
        EXPECT_EQ(r.frames.back(), c.columns);
        if (c.last_amplitude >= 0) {
            EXPECT_EQ(r.amplitudes.back(), c.last_amplitude);
        }
    }
}

TEST(run, samples_in_memory_give_the_report_of_the_same_samples_in_a_file) {
    struct memory_case {
        const char* name;
        const char* window_ms;
        int samples;
    };
    const memory_case cases[] = {
        {"no samples", "20", 0},
        {"exact frames", "20", 1000},
        {"a short last frame", "20", 1050},
        {"no read-ahead, exact frames", "10", 1000},
        {"read-ahead past the end", "128", 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::vector<std::int16_t> x = tone(c.samples);
        const std::string cfg = dir.write("c.cfg", conditions("10", c.window_ms, 2, 0, 10, 130));
        run_request from_file;
        from_file.speech_file_name = dir.write_samples("speech.dat", x);
        from_file.condition_file_name = cfg;
        from_file.outputs.push_back(
            quelda::output_named(quelda::output_kind::report, dir.file("file.txt")));
        recording_display file_screen;
        run(from_file, file_screen);
        // Read before the second run, which writes to the same path and replaces this report.
        const std::string file_report = read_file(from_file.outputs.front().path);

        memory_source samples(x);
        run_request from_memory;
        // The reports are compared as whole texts, so a different name would count as a difference
        // wherever the report mentions it.
        from_memory.speech_file_name = from_file.speech_file_name;
        from_memory.condition = read_condition_file(cfg);
        // No file is written under this name. With the condition already supplied, run() must not
        // try to open it; a missing condition file would end the run with an error.
        from_memory.condition_file_name = dir.file("never-read.cfg");
        // The request holds only the address, so the source has to outlive the call to run().
        from_memory.source = &samples;
        from_memory.outputs = from_file.outputs;
        recording_display memory_screen;
        run(from_memory, memory_screen);
        EXPECT_EQ(read_file(from_memory.outputs.front().path), file_report);
        EXPECT_EQ(memory_screen.log.str(), file_screen.log.str());
        EXPECT_EQ(memory_screen.shown_first, file_screen.shown_first);
    }
}

// 65000 samples are 650 full frames. With one frame read ahead, column 650 is the one that finds
// no more data, which gives pages of 300, 300 and 50 columns.
TEST(run, frame_numbers_run_on_across_pages) {
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", tone(100 * 650));
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
    recording_display screen;
    run(request, screen);
    EXPECT_EQ(screen.log.str(),
              "open;start;page 0;finish 0;page 1;finish 1;page 2;finish 2 end;close;");
    EXPECT_EQ(screen.columns, (std::vector<int>{300, 300, 50}));
    EXPECT_EQ(screen.places[0], 0);
    EXPECT_EQ(screen.places[299], 299);
    EXPECT_EQ(screen.places[300], 0) << "each page starts at the left edge";
    const records r = records_of(read_file(request.outputs.front().path));
    ASSERT_EQ(r.frames.size(), 650U);
    // Index 300 is the first record of the second page: its place on the screen restarts at 0
    // while its frame number goes on to 301.
    EXPECT_EQ(r.frames[300], 301);
    EXPECT_GT(screen.analysed, 600);
}

// A sample takes two bytes, so a single byte holds none and must behave like an empty file: the
// screen opens and closes without a page, and the report ends with its heading.
TEST(run, empty_and_one_byte_files_draw_no_page) {
    for (const std::string& bytes : {std::string(), std::string(1, 'x')}) {
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write("speech.dat", bytes);
        request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
        request.outputs.push_back(
            quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
        recording_display screen;
        run(request, screen);
        EXPECT_EQ(screen.log.str(), "open;start;close;");
        const std::string report = read_file(request.outputs.front().path);
        // The expected text is 43 characters long including the newline. A shorter report makes
        // the subtraction wrap around, and substr then throws instead of comparing.
        EXPECT_EQ(report.substr(report.size() - 43),
                  "            B1    B2    B3    B4    B5(Hz)\n");
    }
}

TEST(run, peak_magnitude_of_the_pre_scan) {
    const struct {
        std::vector<std::int16_t> samples;
        std::string trailing;
        // Wider than a sample, because the magnitude of -32768 is 32768, one more than 16 signed
        // bits can hold.
        std::int32_t peak;
    } cases[] = {
        {{-32768, 20000, 5}, "", 32768},
        {{0, 0, 0}, "", 0},
        {{-5, 3}, "", 5},
        // The trailing odd byte is no sample: 0x7F would be a large one.
        {{-5, 3}, "\x7F", 5},
    };
    for (const auto& c : cases) {
        temp_folder dir;
        run_request request;
        const std::string name = dir.write_samples("speech.dat", c.samples);
        // Append mode keeps the samples already written. The temporary stream is destroyed at the
        // end of the statement, which flushes and closes the file before run() opens it.
        std::ofstream(name, std::ios::binary | std::ios::app) << c.trailing;
        request.speech_file_name = name;
        request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
        recording_display screen;
        run(request, screen);
        EXPECT_EQ(screen.context.peak_magnitude, c.peak);
    }
}

TEST(run, shown_frame_is_the_one_read_ahead_of_the_window_end) {
    // Frames of constant value f for file frame f; N = 3 L shows the middle third.
    std::vector<std::int16_t> x;
    for (int f = 1; f <= 5; ++f) {
        x.insert(x.end(), 100, static_cast<std::int16_t>(f));
    }
    // The windows are 300, 100 and 80 samples against frames of 100. Only the first reads a frame
    // ahead, so its column 5 already meets the end; the other two need a sixth column, which reads
    // nothing and shows 0.
    const struct {
        const char* window_ms;
        std::vector<std::int16_t> first_shown;
    } cases[] = {
        {"30", {1, 2, 3, 4, 5}},    // read_ahead 1: column k shows file frame k
        {"10", {1, 2, 3, 4, 5, 0}}, // the frame read last
        {"8", {1, 2, 3, 4, 5, 0}},  // frame longer than the window: the frame read last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_ms);
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", x);
        request.condition_file_name =
            dir.write("c.cfg", conditions("10", c.window_ms, 2, 0, 10, 130));
        recording_display screen;
        run(request, screen);
        EXPECT_EQ(screen.shown_first, c.first_shown);
    }
}

// The signal is a constant 3000, so a threshold of 2999 lets frames through and 32767 does not.
// The value 40000 lies above the magnitude of any 16-bit sample and must be accepted as a
// threshold that blocks everything.
TEST(run, amplitude_threshold_decides_what_is_analysed) {
    const struct {
        int threshold;
        bool analysed;
    } cases[] = {{0, true}, {2999, true}, {40000, false}, {32767, false}};
    for (const auto& c : cases) {
        temp_folder dir;
        run_request request;
        request.speech_file_name =
            dir.write_samples("speech.dat", std::vector<std::int16_t>(1000, 3000));
        request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6", 2, c.threshold));
        recording_display screen;
        run(request, screen);
        EXPECT_EQ(screen.analysed > 0, c.analysed) << c.threshold;
    }
}

// Fixes the order of the start-up steps: the speech file is opened first, then the result file is
// created, then the conditions are read. A missing speech file therefore leaves no result file,
// while a bad condition file leaves an empty one. The cases share a folder, so each uses its own
// result name to keep the existence checks independent.
TEST(run, start_up_failures_in_order) {
    temp_folder dir;
    const std::string speech = dir.write_samples("speech.dat", tone(1000));
    const std::string good = dir.write("c.cfg", conditions("10", "25.6"));
    const std::string bad = dir.write("bad.cfg", "fs=100\n");
    const struct {
        const char* name;
        std::string speech, condition, result;
        std::string message;
        bool result_created;
    } cases[] = {
        {"missing speech file", dir.file("none.dat"), good, dir.file("r1.txt"),
         "** Error to open " + dir.file("none.dat") + " **", false},
        {"speech file is a folder", dir.path().string(), good, dir.file("r2.txt"),
         "** Error to open " + dir.path().string() + " **", false},
        {"result file in a missing folder", speech, good, dir.file("no/r.txt"),
         "** Error to open " + dir.file("no/r.txt") + " **", false},
        {"condition error leaves the result file empty", speech, bad, dir.file("r3.txt"),
         "** Illegal file data #1 **", true},
        {"missing condition file", speech, dir.file("none.cfg"), dir.file("r4.txt"),
         "** Error to open configuration file:" + dir.file("none.cfg") + " **", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_request request;
        request.speech_file_name = c.speech;
        request.condition_file_name = c.condition;
        request.outputs.push_back(quelda::output_named(quelda::output_kind::report, c.result));
        recording_display screen;
        try {
            run(request, screen);
            // FAIL returns from the test function rather than throwing, so the handler below does
            // not see it and the remaining cases are not run.
            FAIL() << "no error";
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status(), 1);
        }
        EXPECT_EQ(screen.log.str(), "") << "the screen is not opened";
        EXPECT_EQ(std::filesystem::exists(c.result), c.result_created);
        // file_size throws for a path that does not exist, so it is asked only where a file is
        // expected.
        if (c.result_created) {
            EXPECT_EQ(std::filesystem::file_size(c.result), 0U);
        }
    }
}

// Naming an input as the result must be refused before the result is opened for writing, since
// opening would truncate it. The first path reaches the speech file through an extra "/./", so
// comparing the names as strings would not be enough.
TEST(run, the_speech_and_condition_files_are_never_emptied) {
    temp_folder dir;
    const std::vector<std::int16_t> x = tone(1000);
    const std::string speech = dir.write_samples("speech.dat", x);
    const std::string cfg = dir.write("c.cfg", conditions("10", "25.6"));
    const std::string speech_bytes = read_file(speech);
    const std::string cfg_bytes = read_file(cfg);
    // The same files under other names, too.
    for (const std::string& result : {dir.path().string() + "/./speech.dat", cfg}) {
        run_request request;
        request.speech_file_name = speech;
        request.condition_file_name = cfg;
        request.outputs.push_back(quelda::output_named(quelda::output_kind::report, result));
        recording_display screen;
        try {
            run(request, screen);
            FAIL() << result;
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.message(), "** Error to open " + result + " **");
        }
    }
    // Compared after both attempts, against bytes read before the first one.
    EXPECT_EQ(read_file(speech), speech_bytes);
    EXPECT_EQ(read_file(cfg), cfg_bytes);
}

TEST(run, an_analysis_error_keeps_the_report_written_so_far) {
    // Window 8 ms (80 samples) with a largest lag of 125: the first analysed frame stops.
    std::vector<std::int16_t> x(100, 0);
    const std::vector<std::int16_t> loud = tone(900);
    x.insert(x.end(), loud.begin(), loud.end());
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", x);
    request.condition_file_name = dir.write("c.cfg", conditions("8", "8"));
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
    recording_display screen;
    try {
        run(request, screen);
        FAIL() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "** Error!  ww[i] <= 0.0 **");
    }
    const records r = records_of(read_file(request.outputs.front().path));
    EXPECT_EQ(r.frames, (std::vector<int>{1}));
}

TEST(run, an_interruption_ends_the_run_and_keeps_the_report) {
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", tone(10000));
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
    int asked = 0;
    // Answers false five times and true on the sixth call. Five records are then expected, so
    // run() has to ask once before each column; an additional call elsewhere would change the
    // count. Uninterrupted, the 10000 samples would give 100 columns.
    request.interrupted = [&asked] { return ++asked > 5; };
    recording_display screen;
    try {
        run(request, screen);
        FAIL() << "no interruption";
    } catch (const fatal_error& e) {
        // The status differs from the 1 of the other errors, so a caller can tell an interruption
        // from a failure.
        EXPECT_EQ(e.status(), 130);
        EXPECT_EQ(e.where(), fatal_error::channel::standard_error);
    }
    EXPECT_EQ(records_of(read_file(request.outputs.front().path)).frames.size(), 5U);
}

// On Linux /dev/full can be opened but refuses written data for lack of space. Opening the output
// therefore succeeds, and the failure has to be noticed from the writing itself.
TEST(run, a_failed_report_write_is_an_error_after_the_last_page) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", tone(1000));
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
    request.outputs.push_back(quelda::output_named(quelda::output_kind::report, "/dev/full"));
    recording_display screen;
    try {
        run(request, screen);
        FAIL() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "** Error to write /dev/full **");
        EXPECT_EQ(e.status(), 1);
    }
    // Unlike a start-up failure, this one must not cut the display short: the page is finished and
    // the screen closed before the error is raised.
    EXPECT_EQ(screen.log.str(), "open;start;page 0;finish 0 end;close;");
}

} // namespace
} // namespace quelda

namespace quelda {
namespace {

// Samples from memory with open counts, as a capture without a duration gives them; the
// reads end as a file's do.
class open_count_source final : public sample_source {
  public:
    explicit open_count_source(std::vector<std::int16_t> x) : x_(std::move(x)) {}
    // The count of -1 means that the length is not known; the tests below expect to find it
    // unchanged in the display context.
    speech_scan pre_scan(int) override { return {-1, 32767}; }
    // Fills the frame completely whatever is left, padding with zeros, and returns true once fewer
    // than L samples were available. With 1050 samples and L = 100 the eleventh call copies 50,
    // pads 50 and returns true; with 1000 it returns a frame of zeros and true.
    bool read_frame(std::int16_t* frame, int L) override {
        const auto wanted = static_cast<std::size_t>(L);
        const std::size_t got = std::min(wanted, x_.size() - next_);
        std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(next_), got, frame);
        std::fill(frame + got, frame + wanted, std::int16_t{0});
        next_ += got;
        return got < wanted;
    }
    // Compares with the total, not with what is still unread, so the answer does not depend on
    // earlier reads. With 30000 samples and a count of 30000 it is false, which tells a full last
    // page from one with more to come.
    bool holds_more_than(std::int64_t count) override {
        return static_cast<std::int64_t>(x_.size()) > count;
    }
    source_info info() const override { return {10000, 1}; }

  private:
    std::vector<std::int16_t> x_;
    // Never exceeds the size of x_, because read_frame advances it by the number of samples
    // copied. The unsigned subtraction there relies on this.
    std::size_t next_ = 0;
};

// Runs each signal twice, once from a file of known length and once with open counts, and expects
// the same page log, column counts and records. The lengths end inside a frame, on a frame and on
// a page, with windows that do and do not read ahead.
TEST(run, open_counts_end_as_the_file_of_the_samples) {
    const struct {
        const char* name;
        const char* window_ms;
        int samples;
    } cases[] = {
        {"a short last frame", "25.6", 1050},
        {"exact frames, with read-ahead", "25.6", 1000},
        {"a short frame at the end of a page", "25.6", 30050},
        {"two pages and a bit", "25.6", 65000},
        {"exact frames without read-ahead", "19", 1000},
        // The file's page count is that of its frames: no page of one zero-filled frame.
        {"whole pages without read-ahead", "19", 30000},
        {"whole pages with read-ahead", "25.6", 60000},
        {"no sample at all", "25.6", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::vector<std::int16_t> x = tone(c.samples);
        run_request file_run;
        file_run.speech_file_name = dir.write_samples("speech.dat", x);
        file_run.condition_file_name =
            dir.write("c.cfg", conditions("10", c.window_ms, 2, 0, 10, 130));
        file_run.outputs.push_back(
            quelda::output_named(quelda::output_kind::report, dir.file("file.txt")));
        recording_display file_screen;
        run(file_run, file_screen);

        // A new source for each case, since its read position only moves forward.
        open_count_source source(x);
        // The copy keeps the condition file, so the two runs differ only in source, name and
        // output path. Separate output paths let both reports be read at the end.
        run_request open_run = file_run;
        open_run.source = &source;
        open_run.speech_file_name = "(live: test)";
        open_run.outputs = {
            quelda::output_named(quelda::output_kind::report, dir.file("open.txt"))};
        recording_display screen;
        run(open_run, screen);
        EXPECT_EQ(screen.context.frame_count, -1);
        EXPECT_EQ(screen.context.page_count, -1);
        EXPECT_EQ(screen.log.str(), file_screen.log.str()) << "the same pages and prompts";
        EXPECT_EQ(screen.columns, file_screen.columns);
        const records file_records = records_of(read_file(dir.file("file.txt")));
        const records open_records = records_of(read_file(dir.file("open.txt")));
        // Only the records are compared, not the whole reports, as the two runs have different
        // speech names and counts.
        EXPECT_EQ(open_records.frames, file_records.frames);
        EXPECT_EQ(open_records.amplitudes, file_records.amplitudes);
    }
}

} // namespace
} // namespace quelda
