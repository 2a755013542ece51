// Runs on several frame workers: every job count gives the same report, pages, messages and
// counts as one job, and a run that ends early (an interrupt, an analysis error, a failed
// read) ends at the same frame, keeping exactly the frames before it.

#include "quelda/error.hpp"
#include "run/driver.hpp"
#include "run/frame_pipeline.hpp"
#include "run/usable_cores.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>

namespace quelda {
namespace {

using testing::conditions;
using testing::outcome;
using testing::read_file;
using testing::run_program;
using testing::temp_folder;

// A quarter period of a sine of 3000 over 64 samples, rounded. The noise-free periodic
// signal it makes drives the prediction error vvv to zero or below in some frames.
constexpr std::array<std::int16_t, 17> quarter_sine = {
    0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871, 2942, 2986, 3000};

// The period is 64 samples: the table rises over 0..16, is read backwards over 17..31, and the
// second half repeats the first with its sign turned. For n = 20, q is 20 and index 12 gives 2772;
// for n = 40, q is 8 and the value is -2121.
std::vector<std::int16_t> periodic_sine(int count) {
    std::vector<std::int16_t> x(count);
    for (int n = 0; n < count; ++n) {
        const int m = n % 64;
        const int q = m % 32;
        const std::int16_t v = quarter_sine[q <= 16 ? q : 32 - q];
        x[n] = static_cast<std::int16_t>(m < 32 ? v : -v);
    }
    return x;
}

// An impulse of 30000 every 7 samples: at order 12 the root finder does not converge.
std::vector<std::int16_t> impulses(int count) {
    std::vector<std::int16_t> x(count);
    for (int n = 0; n < count; ++n) {
        x[n] = n % 7 == 0 ? 30000 : 0;
    }
    return x;
}

// A sine of 0.2 radian per sample plus an integer ripple of -30..30 that repeats every 61 samples.
// The product i * 7919 is computed in int, so count must stay below about 271000; the longest
// signal used here, 200000 samples, reaches about 1.58e9. The amplitude plus 30 must also fit 16
// bits.
std::vector<std::int16_t> tone(int count, int amplitude = 3000) {
    std::vector<std::int16_t> x(count);
    for (int i = 0; i < count; ++i) {
        x[i] = static_cast<std::int16_t>(amplitude * std::sin(i * 0.2) + (i * 7919 % 61) - 30);
    }
    return x;
}

// Every part starts again at its own sample 0, so the phase may jump where two parts meet.
std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts) {
    std::vector<std::int16_t> x;
    for (const auto& part : parts) {
        x.insert(x.end(), part.begin(), part.end());
    }
    return x;
}

// Everything the driver asks of the display, with the values it shows.
class logging_display final : public display {
  public:
    int open_screen() override {
        log << "open\n";
        return 9;
    }
    void start(const display_context& c) override {
        log << "start " << c.frame_count << " " << c.page_count << "\n";
    }
    void draw_page_layout(std::int64_t g) override { log << "page " << g << "\n"; }
    void plot_envelope(int column, std::span<const std::int16_t> shown) override {
        // The samples are folded into one number that depends on their order as well as their
        // values: 1, 2 gives 33 and 2, 1 gives 63. The cast maps negative samples to 0..65535, and
        // the unsigned sum wraps without harm, so long envelopes still log as one short line.
        std::uint64_t sum = 0;
        for (const std::int16_t s : shown) {
            sum = sum * 31 + static_cast<std::uint16_t>(s);
        }
        log << "envelope " << column << " " << shown.size() << " " << sum << "\n";
    }
    void plot_frame_values(int column, const frame_result& r) override {
        log << "values " << column << " " << r.pitch << " " << r.formant_frequency[0] << " "
            << r.formant_frequency[4] << "\n";
    }
    void finish_page(std::int64_t g, bool end_of_data) override {
        log << "finish " << g << " " << end_of_data << "\n";
    }
    void close_screen() override { log << "close\n"; }
    bool shows_pages() const override { return true; }

    std::ostringstream log;
};

// Samples from memory, whose read number fail_at (from 1) throws.
class failing_source final : public sample_source {
  public:
    // The count starts at 1, so a fail_at of 0 would never throw.
    failing_source(std::vector<std::int16_t> x, int fail_at)
        : x_(std::move(x)), fail_at_(fail_at) {}
    // The scan takes its count from the vector and moves neither reads_ nor at_, so it does not
    // use up one of the reads that fail_at counts.
    speech_scan pre_scan(int) override { return {static_cast<std::int64_t>(x_.size()), 3000}; }
    bool read_frame(std::int16_t* frame, int L) override {
        // The count goes up before the comparison, and the throw comes before any sample is taken,
        // so the failing read leaves frame and at_ untouched.
        if (++reads_ == fail_at_) {
            throw fatal_error("** Error to read the samples **");
        }
        // A short last frame is filled up with zeros and returns true. When the samples end
        // exactly on a frame boundary, the last full frame still returns false and the next read
        // gives all zeros and true: 50000 samples in frames of 100 make 500 full reads, and read
        // 501 reports the end.
        int delivered = 0;
        for (; delivered < L && at_ < x_.size(); ++delivered) {
            frame[delivered] = x_[at_++];
        }
        for (int i = delivered; i < L; ++i) {
            frame[i] = 0;
        }
        return delivered < L;
    }
    source_info info() const override { return {}; }

  private:
    std::vector<std::int16_t> x_;
    int fail_at_;
    int reads_ = 0;
    std::size_t at_ = 0;
};

// All that one run leaves behind, copied into memory so that the next run can write to the same
// file names before the two are compared.
struct run_output {
    std::string report;
    std::string table; // when the run writes one
    std::string pages;
    std::string ending; // the message of the error that ended the run
    run_totals totals;

    // The counts are compared one by one, next to the texts. When a run throws, its counts were
    // never returned, so two such runs are told apart by their texts and their ending.
    bool operator==(const run_output& o) const {
        return report == o.report && table == o.table && pages == o.pages && ending == o.ending &&
               totals.frames == o.totals.frames && totals.voiced_frames == o.totals.voiced_frames &&
               totals.vvv_skipped == o.totals.vvv_skipped;
    }
};

// Takes the request by value: the job count and the report added here stay out of the caller's
// request, which can be used again for the next run.
run_output run_with(run_request request, int jobs, const std::string& report_name) {
    request.jobs = jobs;
    // The report goes in front, so a table given by the caller stays last and is found with back()
    // below.
    request.outputs.insert(request.outputs.begin(),
                           quelda::output_named(quelda::output_kind::report, report_name));
    logging_display screen;
    run_output out;
    // Only fatal_error is an expected ending. The files and the log are read in either case, since
    // the tests also compare what a run wrote before it ended.
    try {
        out.totals = run(request, screen);
    } catch (const fatal_error& e) {
        out.ending = e.message();
    }
    out.report = read_file(report_name);
    if (request.outputs.size() > 1) {
        out.table = read_file(request.outputs.back().path);
    }
    out.pages = screen.log.str();
    return out;
}

// The report's bytes up to the end of frame K's two lines.
std::string first_frames(const std::string& report, int K) {
    // The loop passes 2K + 1 line ends: one for the heading line itself, then two for each frame.
    // K = 0 keeps everything up to and including the heading, and K = 2 passes five line ends. A
    // report without the heading comes back whole.
    std::size_t at = report.find("       (dB)");
    for (int lines = 0; lines < 2 * K + 1 && at != std::string::npos; ++lines) {
        at = report.find('\n', at) + 1;
    }
    return report.substr(0, at);
}

// Counts the heading once, then every line end from there on. With 3 frames that is 1 + 7 = 8, and
// (8 - 1) / 2 gives 3; a report without the heading gives 0. The search starts at at + 1 so that
// it leaves the line end just counted.
int reported_frames(const std::string& report) {
    int lines = 0;
    for (std::size_t at = report.find("       (dB)"); at != std::string::npos;
         at = report.find('\n', at + 1)) {
        ++lines;
    }
    return (lines - 1) / 2;
}

// A job count of 0 stands for the cores this process may use.
constexpr int job_counts[] = {2, 7, 0};

// The one-job run is the reference for each case and each table format, and the runs with more
// jobs must match it in full.
TEST(frame_pipeline, every_job_count_gives_what_one_job_gives) {
    const struct {
        const char* name;
        std::string conditions;
        std::vector<std::int16_t> samples;
        bool keep_going;
        const char* ending; // of the one-job run
    } cases[] = {
        {"three pages, with quiet frames", conditions("10", "25.6", 2, 1000),
         joined({tone(20000), tone(20000, 500), tone(25000)}), false, ""},
        {"frames that do not converge", conditions("10", "25.6", 2, 0, 12),
         joined({tone(3000), impulses(2000), tone(4000), impulses(700)}), false, ""},
        {"frame longer than the window", conditions("20", "12.8", 4), tone(30000), false, ""},
        {"read-ahead past the end", conditions("10", "128"), tone(2500), false, ""},
        {"vvv <= 0 ends the run on the first page", conditions("10", "25.6"),
         joined({tone(4000), periodic_sine(4000)}), false, "** Error!  vvv <= 0.0 **"},
        {"vvv <= 0 ends the run on the second page", conditions("10", "25.6"),
         joined({tone(33000), periodic_sine(4000), tone(9000)}), false, "** Error!  vvv <= 0.0 **"},
        {"vvv <= 0 kept going", conditions("10", "25.6"),
         joined({tone(33000), periodic_sine(20000), tone(9000)}), true, ""},
        {"no frame at all", conditions("10", "25.6"), {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        run_request request;
        request.speech_file_name = dir.write_samples("speech.dat", c.samples);
        request.condition_file_name = dir.write("c.cfg", c.conditions);
        request.keep_going = c.keep_going;
        // The workers make the report's lines and the table's rows; one job leaves them to
        // the report and the table.
        for (const char* table : {"out.csv", "out.json"}) {
            SCOPED_TRACE(table);
            // The assignment replaces the table of the round before, so run_with finds exactly one
            // output besides its report.
            request.outputs = {quelda::output_named(quelda::output_kind::table, dir.file(table))};
            const run_output one = run_with(request, 1, dir.file("out.txt"));
            // The reference is checked first: if a signal no longer caused its error, all job
            // counts would still agree and the case would test nothing.
            EXPECT_EQ(one.ending, c.ending);
            for (const int jobs : job_counts) {
                SCOPED_TRACE(jobs);
                // The report contains its own file name, so every run must write to the same one
                // for the bytes to be equal.
                const run_output many = run_with(request, jobs, dir.file("out.txt"));
                // This comparison also covers the ending and the counts. The three after it repeat
                // the texts so that a failure shows where they differ.
                EXPECT_TRUE(many == one);
                EXPECT_EQ(many.report, one.report);
                EXPECT_EQ(many.table, one.table);
                EXPECT_EQ(many.pages, one.pages);
            }
        }
    }
}

// A receiver whose maker makes "frame N\n" ahead, except for every third frame, whose text
// does not fit: the receiver makes that one itself when it is received.
class counting_receiver final : public frame_receiver, private frame_text_maker {
  public:
    void begin(const run_description&) override {}
    // Reached for the frames whose text was not made ahead; made_ahead stays as it is, which lets
    // the test tell the two routes apart.
    void receive(const frame_record& frame) override { text += text_of(frame); }
    void finish() override {}
    const frame_text_maker* text_maker() const override { return this; }
    // A result of 0 means that no text was made. The text is copied without a closing zero, so its
    // length is known only from the result. Nothing but the frame is read and no member is
    // changed, so calls for different frames do not depend on each other.
    std::size_t make_text(const frame_record& frame, char* out,
                          std::size_t capacity) const noexcept override {
        const std::string made = text_of(frame);
        return frame.frame_number % 3 == 0 || made.size() > capacity ? 0 : made.copy(out, capacity);
    }
    // The text is built again from the frame it arrives with, so a text handed over with the wrong
    // frame fails here.
    void receive_made(const frame_record& frame, std::string_view made) override {
        EXPECT_EQ(made, text_of(frame));
        text += made;
        ++made_ahead;
    }

    std::string text;
    int made_ahead = 0;

  private:
    // Both routes use this one function, so a frame adds the same bytes to text whether it was
    // made ahead or not.
    static std::string text_of(const frame_record& frame) {
        return "frame " + std::to_string(frame.frame_number) + " " +
               std::to_string(frame.result.amplitude) + " " + std::to_string(frame.result.pitch) +
               (frame.analysed ? " analysed" : "") + "\n";
    }
};

// The 12000 samples make 120 frames of 100 samples. The last 3000 samples stay within 80 in size,
// so the run holds loud frames and quiet ones.
TEST(frame_pipeline, texts_made_ahead_or_not_are_received_in_frame_order) {
    temp_folder dir;
    run_request request;
    request.speech_file_name =
        dir.write_samples("speech.dat", joined({tone(9000), tone(3000, 50)}));
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6", 2, 1000));
    // More receivers with makers than the workers make texts for: the last goes without.
    std::array<counting_receiver, max_text_makers + 1> receivers;
    for (counting_receiver& receiver : receivers) {
        request.receivers.push_back(&receiver);
    }
    for (const int jobs : {1, 7}) {
        SCOPED_TRACE(jobs);
        request.jobs = jobs;
        // The receivers are shared by both runs, as request holds pointers to them, so what the
        // first run collected has to be cleared.
        for (counting_receiver& receiver : receivers) {
            receiver.text.clear();
            receiver.made_ahead = 0;
        }
        logging_display screen;
        EXPECT_EQ(run(request, screen).frames, 120);
        for (std::size_t r = 0; r < receivers.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(receivers[r].text, receivers[0].text);
            // Of 120 frames, the 40 whose number divides by 3 are declined, which leaves 80 made
            // ahead. With one job nothing is made ahead, and the receiver at index max_text_makers
            // gets every frame through receive.
            EXPECT_EQ(receivers[r].made_ahead, jobs > 1 && r < max_text_makers ? 80 : 0);
        }
        // Equal texts could also be equally empty, so the first and last frames are looked up. The
        // space after the number keeps "frame 1 " from matching frame 12.
        EXPECT_NE(receivers[0].text.find("frame 1 "), std::string::npos);
        EXPECT_NE(receivers[0].text.find("frame 120 "), std::string::npos);
        EXPECT_NE(receivers[0].text.find(" analysed\n"), std::string::npos);
    }
}

TEST(frame_pipeline, an_interrupt_at_a_random_frame_keeps_exactly_the_frames_before_it) {
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", tone(200000));
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
    const run_output whole = run_with(request, 1, dir.file("out.txt"));
    ASSERT_EQ(whole.totals.frames, 2000);
    // The seed differs on each run of the test; the trace prints it with a failure, so that the
    // same frames can be tried again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> frame(0, 1999);
    for (int round = 0; round < 8; ++round) {
        // The first two rounds take the ends of the range, an interrupt before frame 1 and one
        // before frame 2000; the other six are random.
        const int K = round == 0 ? 0 : round == 1 ? 1999 : frame(random);
        for (const int jobs : {1, 3, 7}) {
            SCOPED_TRACE("K " + std::to_string(K) + ", jobs " + std::to_string(jobs));
            // Starts at 0 for each run. run_with copies the request, but the copied function still
            // refers to this variable, which outlives the run.
            int asked = 0;
            // Asked before each frame: true before frame K + 1.
            request.interrupted = [&asked, K] { return ++asked > K; };
            const run_output cut = run_with(request, jobs, dir.file("out.txt"));
            EXPECT_EQ(cut.ending, "quelda: interrupted; the report holds every frame so far\n");
            EXPECT_EQ(cut.report, first_frames(whole.report, K));
            // Counts the frames by a second method, because first_frames would return the whole
            // report if the heading were not found.
            EXPECT_EQ(reported_frames(cut.report), K);
        }
    }
}

TEST(frame_pipeline, a_failed_read_ends_every_run_at_the_same_frame) {
    // Window 30 ms: the first frame reads one frame ahead.
    for (const int fail_at : {1, 2, 3, 170, 301}) {
        // Frame n needs read n + 1, so a failure at read 170 leaves 168 whole frames. Reads 1 and
        // 2 both belong to frame 1, and a failure at either leaves none.
        SCOPED_TRACE(fail_at);
        temp_folder dir;
        run_request request;
        request.speech_file_name = "memory";
        request.condition_file_name = dir.write("c.cfg", conditions("10", "30"));
        run_output outputs[2];
        for (const int i : {0, 1}) {
            // Each run gets a new source, since a source keeps its position and its count of
            // reads. The 50000 samples make 500 frames, so read 301 fails well before the end.
            failing_source source(tone(50000), fail_at);
            request.source = &source;
            outputs[i] = run_with(request, i == 0 ? 1 : 7, dir.file("out.txt"));
        }
        EXPECT_EQ(outputs[0].ending, "** Error to read the samples **");
        EXPECT_EQ(reported_frames(outputs[0].report), fail_at <= 2 ? 0 : fail_at - 2);
        EXPECT_TRUE(outputs[1] == outputs[0]);
    }
}

TEST(frame_pipeline, keep_going_reports_a_frame_with_vvv_at_or_below_zero_as_not_analysed) {
    temp_folder dir;
    run_request request;
    request.speech_file_name = dir.write_samples("speech.dat", periodic_sine(6400));
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6"));
    const run_output stopped = run_with(request, 1, dir.file("out.txt"));
    EXPECT_EQ(stopped.ending, "** Error!  vvv <= 0.0 **");
    // The stopped report ends with the last good frame, so the frame that stopped the run is the
    // next one.
    const int K = reported_frames(stopped.report) + 1; // the frame that stopped the run
    request.keep_going = true;
    const run_output kept = run_with(request, 1, dir.file("out.txt"));
    EXPECT_EQ(kept.ending, "");
    EXPECT_EQ(kept.totals.frames, 64);
    // More than one skipped frame shows that the run went on after the first and met the condition
    // again.
    EXPECT_GT(kept.totals.vvv_skipped, 1);
    EXPECT_EQ(first_frames(kept.report, K - 1), stopped.report);
    // Frame K as a frame under the amplitude threshold: no pitch, C_MAX, k1 or formants.
    const std::string lines = first_frames(kept.report, K).substr(stopped.report.size());
    int frame = 0;
    int amplitude = 0;
    // The amplitude is the one value of the line not known beforehand, so it is read from the
    // report and put into the expected text.
    ASSERT_EQ(std::sscanf(lines.c_str(), "%d %d", &frame, &amplitude), 2);
    EXPECT_EQ(frame, K);
    EXPECT_GT(amplitude, 100);
    char expected[100] = {};
    std::snprintf(expected, sizeof expected,
                  "%4d  %5d    0   0.000   0.000     0     0     0     0     0 \n", K, amplitude);
    // Only the first of the frame's two lines is compared, with its column widths and the space
    // before the line end.
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), expected);
    // Frame 1 is drawn at column 34 and each later frame two columns further, so frame 3 would log
    // "values 38 ". The closing space keeps column 34 from matching 340.
    EXPECT_EQ(kept.pages.find("values " + std::to_string(34 + 2 * (K - 1)) + " "),
              std::string::npos)
        << "nothing plotted for frame K";
}

TEST(frame_pipeline, the_program_prints_the_same_bytes_for_every_job_count) {
    temp_folder dir;
    const std::string source = QUELDA_SOURCE_DIR;
    // The files are copied into the folder so that the arguments can name them without a path,
    // next to those written below.
    std::filesystem::copy_file(source + "/samples/vowels.raw", dir.file("vowels.raw"));
    std::filesystem::copy_file(source + "/samples/quelda.cfg", dir.file("quelda.cfg"));
    dir.write_samples("mixed.dat", joined({tone(3000), impulses(2000), tone(4000), impulses(900)}));
    dir.write("p12.cfg", conditions("10", "25.6", 2, 0, 12));
    dir.write_samples("sine.dat", joined({tone(2000), periodic_sine(4000), tone(2000)}));
    dir.write("p10.cfg", conditions("10", "25.6"));
    const struct {
        const char* name;
        std::string arguments;
        const char* report; // read back when not empty
    } cases[] = {
        {"the bundled sample", "vowels.raw quelda.cfg out.txt", "out.txt"},
        // The report goes to standard output, between the warnings, as it is written.
        {"warnings between report lines", "mixed.dat p12.cfg /dev/stdout", ""},
        {"vvv <= 0 ends the run", "sine.dat p10.cfg out.txt", "out.txt"},
        {"vvv <= 0 kept going", "--keep-going sine.dat p10.cfg out.txt", "out.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome one = run_program(dir, "--no-display --jobs 1 " + c.arguments);
        // Read before the other runs start, because they write to the same out.txt. An empty name
        // means that the report is already part of the captured output.
        const std::string report = *c.report ? read_file(dir.file(c.report)) : "";
        // The empty string leaves the option out, which tests the program's own choice of job
        // count.
        for (const std::string jobs : {"--jobs 2 ", "--jobs 7 ", ""}) {
            SCOPED_TRACE(jobs);
            const outcome many = run_program(dir, "--no-display " + jobs + c.arguments);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
            EXPECT_EQ(many.status, one.status);
            if (*c.report) {
                EXPECT_EQ(read_file(dir.file(c.report)), report);
            }
        }
    }
    // The cases above compare runs only with each other. From here on the expected text itself is
    // checked, so that equal but wrong outputs do not pass.
    const outcome mixed = run_program(dir, "--no-display mixed.dat p12.cfg /dev/stdout");
    EXPECT_NE(mixed.out.find("*** NOT CONVERGED ***\n"), std::string::npos);
    // No report file is named here, and the error message is all that standard output holds,
    // without a line end.
    const outcome stopped = run_program(dir, "--no-display sine.dat p10.cfg");
    EXPECT_EQ(stopped.out, "** Error!  vvv <= 0.0 **");
    EXPECT_EQ(stopped.status, 1);
    const outcome kept = run_program(dir, "--no-display --keep-going sine.dat p10.cfg");
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.out, "");
    // One line per frame, in frame order.
    std::istringstream lines(kept.err);
    std::string line;
    int last = 0;
    int count = 0;
    while (std::getline(lines, line)) {
        int frame = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "*** frame %d: vvv <= 0.0, not analysed ***", &frame),
                  1)
            << line;
        // sscanf returns 1 as soon as the number is read, even if the words after it differ, so
        // the whole line is compared as well.
        EXPECT_EQ(line, "*** frame " + std::to_string(frame) + ": vvv <= 0.0, not analysed ***");
        // Strictly rising numbers rule out a frame reported twice; gaps are expected, as only the
        // skipped frames have a line.
        EXPECT_GT(frame, last);
        last = frame;
        ++count;
    }
    EXPECT_GT(count, 1);
    // getline also accepts a last line without a line end, so that is checked on its own.
    EXPECT_EQ(kept.err.back(), '\n');
}

// Each case builds a folder tree with cpu.max files holding a quota and a period, and asks for the
// cores of one path in it. 150000 over 100000 is 1.5 and counts as 2, 5000 over 100000 counts as
// 1, and 0 means no quota was found. A limit on /a also holds for /a/b, even when /a/b has no
// file.
TEST(usable_cores, the_smallest_quota_on_the_path_rounded_up) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // folder, cpu.max
        std::string cgroup;
        int cores;
    } cases[] = {
        {"no cpu.max anywhere", {}, "/a/b", 0},
        {"no quota", {{"/a/b", "max 100000\n"}}, "/a/b", 0},
        {"whole cores", {{"/a/b", "400000 100000\n"}}, "/a/b", 4},
        {"a part of a core counts as a core", {{"/a/b", "150000 100000\n"}}, "/a/b", 2},
        {"less than one core", {{"/a", "5000 100000\n"}}, "/a/b", 1},
        {"the smaller of two levels",
         {{"/a", "200000 100000"}, {"/a/b", "600000 100000"}},
         "/a/b",
         2},
        {"the root's own", {{"", "300000 100000"}}, "/", 3},
        {"unreadable values are no quota",
         {{"/a/b", "lots 100000\n"}, {"/a", "100000 0\n"}},
         "/a/b",
         0},
        {"not a path", {{"/a", "100000 100000\n"}}, "a", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder root;
        for (const auto& [folder, text] : c.files) {
            std::filesystem::create_directories(root.path().string() + folder);
            // The leading slash is cut off to make the name relative to the temporary folder. The
            // root's own entry is an empty string, which has no first character to cut, so it is
            // handled apart.
            root.write(folder.empty() ? "cpu.max" : folder.substr(1) + "/cpu.max", text);
        }
        EXPECT_EQ(cgroup_quota_cores(root.path().string(), c.cgroup), c.cores);
    }
    // The real value depends on the machine that runs the test, so only the lower bound is
    // checked.
    EXPECT_GE(usable_cores(), 1);
}

} // namespace
} // namespace quelda
