// What quelda says beyond its own messages, through the real programs: the
// explanations on standard error after a condition file's errors and an analysis error, the
// notes on what is read otherwise than it looks (a decimal comma, a label of another
// position, a line cut into chunks, a line beginning with "#", a recording's name on bare
// samples), the containers known by long magic words, the line end on a terminal, -h, and
// the same explanations in quelda-batch's summary.

#include "batch/summary.hpp"
#include "run/conditions.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <pty.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelda {
namespace {

using testing::read_file;
using testing::temp_folder;

// The bundled sample's samples.
std::vector<std::int16_t> vowels() {
    return testing::read_samples(QUELDA_SOURCE_DIR "/samples/vowels.raw");
}

// A noise-free periodic sine (period 64 samples, peak 3000): vvv comes out at or below zero
// in its 7th frame under the sample's conditions.
std::vector<std::int16_t> periodic_sine(std::size_t n) {
    // The first quarter of the wave, with both its ends (index 0 to 16). The rest follows by
    // symmetry, and the integer table gives the same samples on every machine, which matters
    // because the test expects the error in one exact frame.
    constexpr int quarter[] = {0,    294,  585,  871,  1148, 1414, 1667, 1903, 2121,
                               2319, 2494, 2646, 2772, 2871, 2942, 2986, 3000};
    std::vector<std::int16_t> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // m is the place in the period and q the place in its half; q past 16 runs back down the
        // table, and the second half is negated. For i = 40, m = 40 and q = 8, so the sample is
        // -2121.
        const std::size_t m = i % 64;
        const std::size_t q = m % 32;
        const int v = quarter[q <= 16 ? q : 32 - q];
        x[i] = static_cast<std::int16_t>(m < 32 ? v : -v);
    }
    return x;
}

// The bundled sample's conditions without its comments: line n holds value n.
std::string cfg(const std::map<int, std::string>& changed = {}, int values = 9) {
    // The order of these lines is what counts, as the values are taken by position. With fewer
    // than nine values the text stops early: cfg({}, 4) ends after Frame Length.
    const char* lines[] = {"Sample Freq  = 10000", "Min. Pitch   = 80",   "Max. Pitch   = 400",
                           "Frame Length = 10",    "WindowLength = 25.6", "Pixels/Frame = 2",
                           "Voiced Thres = 0.8",   "Ampl. Thres  = 100",  "LPC Order    = 10"};
    std::string text;
    for (int n = 1; n <= values; ++n) {
        // The key is the line number from 1, and the replacement stands for the whole line, label
        // included. A key above the number of values has no effect.
        const auto change = changed.find(n);
        text += (change == changed.end() ? std::string(lines[n - 1]) : change->second) + "\n";
    }
    return text;
}

// Writes samples as an audio file through libsndfile.
void write_audio(const std::string& name, int format, int rate,
                 const std::vector<std::int16_t>& x) {
    SF_INFO info{};
    // libsndfile needs the rate, channels and format filled in before it opens a file for writing.
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper; the test that called it goes on, with the failure
    // recorded.
    ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_write_short(file, x.data(), static_cast<sf_count_t>(x.size())),
              static_cast<sf_count_t>(x.size()));
    sf_close(file);
}

// A NIST SPHERE header of 1024 bytes saying that its samples are shorten-compressed, and
// bytes after it.
std::string shorten_sphere() {
    std::string header = "NIST_1A\n   1024\nsample_count -i 5000\nsample_n_bytes -i 2\n"
                         "channel_count -i 1\nsample_byte_format -s2 01\nsample_rate -i 10000\n"
                         "sample_coding -s26 pcm,embedded-shorten-v2.00\nend_head\n";
    // Padded to the 1024 bytes that the header declares as its own length, so that the sample data
    // begins exactly where a reader looks for it.
    header.resize(1024, ' ');
    // Filler only: i * 37 cut to one byte, so i = 7 gives 259 - 256 = 3. The refusal is expected
    // from the header's sample_coding, so these bytes need not be a real compressed stream.
    for (int i = 0; i < 5000; ++i) {
        header.push_back(static_cast<char>(i * 37));
    }
    return header;
}

// What one shell command left behind. The status is the exit status, or -1 when the shell itself
// did not exit normally.
struct shell_outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// A shell command in dir; $Q is quelda, $B quelda-batch. Standard output and error go to
// files, standard input is empty unless the command says otherwise.
shell_outcome shell(const temp_folder& dir, const std::string& command) {
    // The command stands between single quotes, so it must not contain one itself. The quotes also
    // keep the outer shell from expanding $Q and $B; the inner sh does that, from the variables
    // env sets. The display variables are removed so that no run depends on the desktop of the
    // machine. The redirections belong to the inner sh, so in a pipeline such as "cat quelda.cfg |
    // $Q ..." quelda still reads the pipe, and the status is that of quelda, the last command.
    const std::string line = "cd '" + dir.path().string() +
                             "' && env -u DISPLAY -u WAYLAND_DISPLAY Q='" QUELDA_BINARY
                             "' B='" QUELDA_BATCH_BINARY "' sh -c '" +
                             command + "' </dev/null >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    // Both files are written anew by each command, so their contents are copied out here, before
    // the next call replaces them.
    return {read_file(dir.file("stdout.txt")), read_file(dir.file("stderr.txt")),
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A report without its "Speech File:" line, so that runs of one input under two names
// compare.
std::string without_speech_line(const std::string& report) {
    // Cuts from the label up to the line end and keeps the line end, so the number of lines stays
    // the same. A report without the label comes back unchanged, and a label on an unfinished last
    // line is cut to the end of the text.
    const auto at = report.find("Speech File:");
    if (at == std::string::npos) {
        return report;
    }
    const auto end = report.find('\n', at);
    return report.substr(0, at) + report.substr(end == std::string::npos ? report.size() : end);
}

// The path of the installed sample is asked of the program's own function, so the expected text
// follows the place the build was set up for.
const std::string not_there_explanation =
    "quelda: quelda.cfg is not there; a sample condition file is installed as " +
    bundled_condition_file() +
    " (samples/quelda.cfg in the source tree), and quelda --help shows the format\n";

// The time is the frame number times the frame length: 7 * 10 ms = 0.07 s. The text ends with a
// line end, which the batch test cuts off because a summary message has none.
const std::string vvv_explanation =
    "quelda: frame 7 (0.07 s): the prediction error came out at or below zero; --keep-going "
    "reports such frames as not analysed and goes on\n";

// One row of the table below, filled by position, so a new field belongs at the end, with a
// default, or every row changes its meaning. When same_as is given, out and status are not used:
// the reference run supplies both. The err text is compared in either case.
struct message_case {
    const char* what;
    std::string conditions; // quelda.cfg; none when empty
    std::string command;    // the run
    // A run that must give the same standard output, report and status, with nothing on
    // standard error; or, when empty, the expected standard output and status below (the
    // report is then created and stays empty, or is not created when the speech file is
    // refused first).
    std::string same_as;
    std::string reference_conditions; // quelda.cfg of that run
    std::string out;
    int status = 0;
    std::string err; // exactly
    // The report keeps the frames before the error (their values are checked elsewhere).
    bool report_kept = false;
};

// Gives each test a temporary folder of its own with the same inputs. Tests and rows may write
// over quelda.cfg and out.txt there, but the speech files made in SetUp are shared by all rows of
// a test and must stay as they are.
class messages : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto x = vowels();
        // The same bare samples under several names: two that promise a container they do not
        // have, two that promise nothing, and one that looks like an option. As the samples are
        // equal, every such file must give the report of s.raw under the same conditions, apart
        // from its "Speech File:" line.
        dir_.write_samples("s.raw", x);
        dir_.write_samples("fake.wav", x);
        dir_.write_samples("fake.FLAC", x);
        dir_.write_samples("s.pcm", x);
        dir_.write_samples("s.dat", x);
        dir_.write_samples("-h", x);
        dir_.write_samples("sine.raw", periodic_sine(6400));
        // This one has a real header around the same samples, so decoding it must lead to the
        // report of s.raw as well.
        write_audio(dir_.file("s.sph"), SF_FORMAT_NIST | SF_FORMAT_PCM_16, 10000, x);
        dir_.write("shorten.sph", shorten_sphere());
        // A folder to be named where a condition file is expected.
        std::filesystem::create_directory(dir_.file("conditions"));
    }
    temp_folder dir_;
};

TEST_F(messages, say_what_the_message_leaves_to_guess) {
    // Many rows use this command both as the run and as its reference. Only the conditions differ
    // then, which shows that the odd spelling is read as the plain one.
    const std::string run = "$Q --no-display s.raw quelda.cfg out.txt";
    // The part before the note is 18 + 61 = 79 characters, exactly one piece. "note = 12"
    // therefore becomes a line of its own and the 9th value, and the LPC Order line after it is no
    // longer needed. That is why the reference has LPC Order = 12.
    const std::string long_line = "Ampl. Thres  = 100" + std::string(61, ' ') + "note = 12";
    const message_case cases[] = {
        {"a decimal comma: the number before it, noted", cfg({{5, "WindowLength = 25,6"}}), run,
         run, cfg({{5, "WindowLength = 25"}}), "", 0,
         "quelda: quelda.cfg line 5: \"25,6\" is read as 25; the decimal mark is \".\"\n"},
        {"a label of another position: taken by position, noted", cfg({{6, "LPC Order = 8"}}), run,
         run, cfg({{6, "Pixels/Frame = 8"}}), "", 0,
         "quelda: quelda.cfg line 6 says \"LPC Order\" but the 6th value is Pixels/Frame\n"},
        {"a label in other case and spacing", cfg({{2, " max.PITCH=80"}}), run, run, cfg(), "", 0,
         "quelda: quelda.cfg line 2 says \"max.PITCH\" but the 2nd value is Min. Pitch\n"},
        {"a line past 79 characters: its remainder is a line of its own, noted",
         cfg({{8, long_line}}), run, run, cfg({{9, "LPC Order = 12"}}), "", 0,
         "quelda: quelda.cfg line 8 is longer than 78 characters: it is read in pieces of 79, "
         "and each piece after the first is read as a line of its own\n"},
        {"a leading byte-order mark is skipped", "\xEF\xBB\xBF" + cfg(), run, run, cfg(), "", 0,
         ""},
        {"a line beginning with # is a value line, noted, and what follows shifts",
         "# fs = 10000\n" + cfg(), run, "", "", "** Illegal file data #2 **", 1,
         "quelda: quelda.cfg line 1: \"# fs = 10000\" is read as the 1st value, Sample Freq; "
         "comments begin with \"/\"\n"
         "quelda: quelda.cfg line 2 says \"Sample Freq\" but the 2nd value is Min. Pitch\n"
         "quelda: quelda.cfg line 2: Min. Pitch = 10000 is out of range (80 to 500 Hz)\n"},
        {"a line beginning with # and without =", "# male speech\n" + cfg(), run, "", "",
         "** Illegal file data #1 **", 1,
         "quelda: quelda.cfg line 1: \"# male speech\" is read as the 1st value, Sample Freq, "
         "but has no \"=\" before it; comments begin with \"/\"\n"},
        {"a line without =", cfg({{4, "Frame Length 10"}}), run, "", "",
         "** Illegal file data #4 **", 1,
         "quelda: quelda.cfg line 4: \"Frame Length 10\" is read as the 4th value, Frame "
         "Length, but has no \"=\" before it\n"},
        {"Max. Pitch above its range", cfg({{3, "Max. Pitch   = 600"}}), run, "", "",
         "** Illegal file data #3 **", 1,
         "quelda: quelda.cfg line 3: Max. Pitch = 600 is out of range (above Min. Pitch, at "
         "most 500 Hz)\n"},
        {"Max. Pitch not above Min. Pitch", cfg({{3, "Max. Pitch   = 80"}}), run, "", "",
         "** Illegal file data #3 **", 1,
         "quelda: quelda.cfg line 3: Max. Pitch = 80 is out of range (above Min. Pitch, at "
         "most 500 Hz)\n"},
        {"a sample frequency with a thousands comma", cfg({{1, "Sample Freq = 10,000"}}), run, "",
         "", "** Illegal file data #1 **", 1,
         "quelda: quelda.cfg line 1: \"10,000\" is read as 10; the decimal mark is \".\"\n"
         "quelda: quelda.cfg line 1: Sample Freq = 10 is out of range (6400 to 32000 Hz)\n"},
        {"a frame length of 0.95 ms is 9 samples", cfg({{4, "Frame Length = 0.95"}}), run, "", "",
         "** Illegal file data #4 **", 1,
         "quelda: quelda.cfg line 4: Frame Length = 0.95 ms (9 samples at 10000 Hz) is out of "
         "range (10 to 640 samples)\n"},
        {"a window of 128.05 ms is 1281 samples", cfg({{5, "WindowLength = 128.05"}}), run, "", "",
         "** Illegal file data #5 **", 1,
         "quelda: quelda.cfg line 5: WindowLength = 128.05 ms (1281 samples at 10000 Hz) is out "
         "of range (80 to 1280 samples)\n"},
        {"Pixels/Frame empty", cfg({{6, "Pixels/Frame ="}}), run, "", "",
         "** Illegal file data #6 **", 1,
         "quelda: quelda.cfg line 6: Pixels/Frame = 0 is out of range (1 to 10)\n"},
        {"Voiced Thres above 1.5", cfg({{7, "Voiced Thres = 1.51"}}), run, "", "",
         "** Illegal file data #7 **", 1,
         "quelda: quelda.cfg line 7: Voiced Thres = 1.51 is out of range (0.0 to 1.5)\n"},
        {"Ampl. Thres below 0", cfg({{8, "Ampl. Thres = -1"}}), run, "", "",
         "** Illegal file data #8 **", 1,
         "quelda: quelda.cfg line 8: Ampl. Thres = -1 is out of range (0 or more)\n"},
        {"LPC Order above 14", "/ comment\n\n" + cfg({{9, "LPC Order = 15"}}), run, "", "",
         "** Illegal file data #9 **", 1,
         "quelda: quelda.cfg line 11: LPC Order = 15 is out of range (0 to 14)\n"},
        {"four values: the first missing one named", cfg({}, 4) + "/ end\n", run, "", "",
         "** Not enough data in file **", 1,
         "quelda: quelda.cfg ends before the 5th value, WindowLength (the first five values "
         "are required)\n"},
        {"no quelda.cfg: where the sample is, and --help", "", "$Q --no-display s.raw", "", "",
         "** Error to open configuration file:quelda.cfg **", 1, not_there_explanation},
        {"a folder", "", "$Q --no-display s.raw conditions out.txt", "", "",
         "** Error to open configuration file:conditions **", 1,
         "quelda: conditions is a folder, not a condition file\n"},
        {"/dev/zero", "", "$Q --no-display s.raw /dev/zero out.txt", "", "",
         "** Error to open configuration file:/dev/zero **", 1,
         "quelda: /dev/zero is not a regular file or a pipe: a condition file is a few lines of "
         "text\n"},
        {"a pipe is read", cfg(), "cat quelda.cfg | $Q --no-display s.raw /dev/stdin out.txt", run,
         cfg(), "", 0, ""},
        {"an endless pipe is read up to a bound", "",
         "yes / | $Q --no-display s.raw /dev/stdin out.txt", "", "",
         "** Error to open configuration file:/dev/stdin **", 1,
         "quelda: /dev/stdin stops after 1048576 bytes without all its values; a condition file "
         "is a few lines of text\n"},
        {"vvv <= 0: the frame, its time and --keep-going", cfg(),
         "$Q --no-display sine.raw quelda.cfg out.txt", "", "", "** Error!  vvv <= 0.0 **", 1,
         vvv_explanation, true},
        {"a recording's name on bare samples", cfg(), "$Q --no-display fake.wav quelda.cfg out.txt",
         "$Q --no-display --raw fake.wav quelda.cfg out.txt", cfg(), "", 0,
         "quelda: fake.wav: no audio header found; read as bare 16-bit samples at 10000 Hz\n"},
        {"... at the analysis rate", cfg({{1, "Sample Freq = 16000"}}),
         "$Q --no-display fake.FLAC quelda.cfg out.txt",
         "$Q --no-display --raw fake.FLAC quelda.cfg out.txt", cfg({{1, "Sample Freq = 16000"}}),
         "", 0,
         "quelda: fake.FLAC: no audio header found; read as bare 16-bit samples at 16000 Hz\n"},
        {"--raw: no note", cfg(), "$Q --no-display --raw fake.wav quelda.cfg out.txt", run, cfg(),
         "", 0, ""},
        {".pcm: no note", cfg(), "$Q --no-display s.pcm quelda.cfg out.txt", run, cfg(), "", 0, ""},
        {"another name: no note", cfg(), "$Q --no-display s.dat quelda.cfg out.txt", run, cfg(), "",
         0, ""},
        {"NIST SPHERE is decoded", cfg(), "$Q --no-display s.sph quelda.cfg out.txt", run, cfg(),
         "", 0, ""},
        {"NIST SPHERE with shorten compression is refused with the reason", cfg(),
         "$Q --no-display shorten.sph quelda.cfg out.txt", "", "",
         "** Error to open shorten.sph: its NIST SPHERE samples are shorten-compressed "
         "(sample_coding pcm,embedded-shorten-v2.00), which libsndfile cannot read; sph2pipe "
         "decompresses them **",
         1, ""},
        {"-h is --help", "", "$Q -h", "$Q --help", "", "", 0, ""},
        {"a speech file named -h, as ./-h", cfg(), "$Q --no-display ./-h quelda.cfg out.txt", run,
         cfg(), "", 0, ""},
        {"a speech file named -h, after --", cfg(), "$Q --no-display -- -h quelda.cfg out.txt", run,
         cfg(), "", 0, ""},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row may run without writing one of these files, so leftovers of the row before would
        // decide its result. Removing a file that does not exist is no error here.
        std::filesystem::remove(dir_.file("quelda.cfg"));
        std::filesystem::remove(dir_.file("out.txt"));
        std::string expected_out = c.out;
        // Holds three different expectations: no value means that out.txt must not exist, an empty
        // string that it was created and stays empty, and other text is the reference's report. A
        // refused speech file, as with shorten.sph, gives the first; an error in the conditions of
        // a run that names out.txt gives the second.
        std::optional<std::string> expected_report;
        int expected_status = c.status;
        if (!c.same_as.empty()) {
            // The --help reference needs no conditions, and then no quelda.cfg is written for it.
            if (!c.reference_conditions.empty()) {
                dir_.write("quelda.cfg", c.reference_conditions);
            }
            const shell_outcome reference = shell(dir_, c.same_as);
            // The reference has to be silent, or the row would compare one noted reading with
            // another instead of with the plain one.
            EXPECT_EQ(reference.err, "") << "the reference run says something";
            expected_out = reference.out;
            expected_status = reference.status;
            // A reference that writes no report, such as --help, leaves the expectation without a
            // value, so the run itself must not create one either.
            if (std::filesystem::exists(dir_.file("out.txt"))) {
                expected_report = without_speech_line(read_file(dir_.file("out.txt")));
            }
            // Cleared again between the two runs: a report left by the reference would pass for
            // the run's own, and its conditions would serve a row that is meant to have none.
            std::filesystem::remove(dir_.file("quelda.cfg"));
            std::filesystem::remove(dir_.file("out.txt"));
        } else if (c.command.find("out.txt") != std::string::npos &&
                   (c.out.rfind("** Error to open configuration", 0) == 0 ||
                    c.out.rfind("** Error to open ", 0) != 0)) {
            // Created before the conditions are read, and empty; a speech file refused comes
            // before it.
            expected_report = "";
        }
        // Empty conditions mean that there is no quelda.cfg at all, so a row cannot ask for an
        // empty file this way.
        if (!c.conditions.empty()) {
            dir_.write("quelda.cfg", c.conditions);
        }
        const shell_outcome r = shell(dir_, c.command);
        EXPECT_EQ(r.out, expected_out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, expected_status);
        // Asked first, because the sine row also gets an empty expected report above, which does
        // not hold for it. The error is in frame 7, so the line of frame 6 is the last that must
        // be there.
        if (c.report_kept) {
            EXPECT_NE(read_file(dir_.file("out.txt")).find("\n   6 "), std::string::npos);
        } else if (expected_report) {
            // Both sides lose the line with the file name, since a row may read fake.wav where its
            // reference read s.raw.
            EXPECT_EQ(without_speech_line(read_file(dir_.file("out.txt"))), *expected_report);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir_.file("out.txt")));
        }
    }
}

// The containers known by magic words of 7 bytes or more are decoded: each gives the report
// and the notes of the same samples in a WAV file at the same rate and in the same coding.
TEST_F(messages, containers_with_long_magic_words_are_decoded) {
    const auto x = vowels();
    const struct {
        const char* name;
        int format;
        // A-law loses precision, so the .wve samples are compared with a WAV in A-law too; a
        // 16-bit WAV would hold other values and give another report.
        int wav_format; // the same samples as WAV
        int rate;
    } cases[] = {
        {"s.sph", SF_FORMAT_NIST | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, 10000},
        {"s.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, 10000},
        {"s.mat", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, 16000},
        {"s.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, SF_FORMAT_PCM_16, 44100},
        {"s.wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, SF_FORMAT_ALAW, 8000},
        // Under a name that says nothing, as TIMIT's ".WAV" does not.
        {"timit.WAV", SF_FORMAT_NIST | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, 16000},
    };
    dir_.write("quelda.cfg", cfg());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_audio(dir_.file(c.name), c.format, c.rate, x);
        // Opening the file again shows that libsndfile can read what it wrote, and gives the rate
        // a reader sees. The WAV is made at that rate and not at the one asked for, because a
        // container need not keep it.
        SF_INFO info{};
        SNDFILE* written = sf_open(dir_.file(c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(written, nullptr);
        sf_close(written);
        write_audio(dir_.file("same.wav"), SF_FORMAT_WAV | c.wav_format, info.samplerate, x);
        const shell_outcome wav = shell(dir_, "$Q --no-display same.wav quelda.cfg out.txt");
        // Read before the next run, which writes its report to the same out.txt.
        const std::string wav_report = without_speech_line(read_file(dir_.file("out.txt")));
        const shell_outcome r =
            shell(dir_, "$Q --no-display " + std::string(c.name) + " quelda.cfg out.txt");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.status, wav.status);
        EXPECT_EQ(r.out, wav.out);
        std::string wav_err = wav.err;
        // Notes may name the input, so the WAV's name (8 characters) is exchanged for the
        // container's before comparing. Only the first mention is changed, and a run without notes
        // stays as it is.
        if (const auto at = wav_err.find("same.wav"); at != std::string::npos) {
            wav_err.replace(at, 8, c.name);
        }
        EXPECT_EQ(r.err, wav_err);
        EXPECT_EQ(without_speech_line(read_file(dir_.file("out.txt"))), wav_report);
        // Two empty reports would be equal as well; the size shows that there was something to
        // compare.
        EXPECT_GT(wav_report.size(), 2000U) << "frames were reported";
    }
}

// On a terminal a message ends with a line end, so that the prompt does not run on behind
// it; on a file or a pipe (the cases above) the bytes are as they always were.
TEST_F(messages, a_message_on_a_terminal_ends_with_a_line_end) {
    dir_.write("max.cfg", cfg({{3, "Max. Pitch   = 600"}}));
    // The program's path is part of the expected usage line, so it must be started under exactly
    // that name. Standard output and standard error both go to the terminal, so shown holds the
    // two together in the order they were written.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string shown; // as the terminal gets it: "\n" becomes "\r\n"
        int status;
    } cases[] = {
        {"the usage line",
         {},
         "\r\nUsage: " QUELDA_BINARY " data_file [condition_file] [out_file]\r\n",
         0},
        {"an error", {"--no-display", "missing.raw"}, "** Error to open missing.raw **\r\n", 1},
        {"an error and its explanation",
         {"--no-display", "s.raw", "max.cfg"},
         "** Illegal file data #3 **\r\nquelda: max.cfg line 3: Max. Pitch = 600 is out of "
         "range (above Min. Pitch, at most 500 Hz)\r\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int terminal = -1;
        // forkpty returns in both processes. The child has the new terminal as its standard input,
        // output and error, which is what makes the program see a terminal; the parent keeps the
        // other end.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        // The child is a copy of the test program and must not return into the test. Every way out
        // is execv or _exit, which skips the exit handlers and unwritten buffers inherited from
        // the parent. The codes 126 and 127 match no expected status, so a failed start shows as a
        // wrong status.
        if (pid == 0) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (chdir(dir_.path().c_str()) != 0) {
                _exit(126);
            }
            // execv wants an array of char pointers closed by a null one. The pointers lead into
            // c.args, which stays alive until the program is replaced.
            std::vector<char*> argv{const_cast<char*>(QUELDA_BINARY)};
            for (const std::string& a : c.args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(QUELDA_BINARY, argv.data());
            _exit(127);
        }
        std::string shown;
        char buffer[4096];
        // Read to the end before waiting for the program: if it wrote more than the terminal can
        // hold, it would block while the test waited for it to exit. A read may bring only part of
        // the text, so the pieces are joined, and an interrupted read is tried again.
        for (;;) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n > 0) {
                shown.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break; // EIO once the program has ended and closed the terminal
            }
        }
        int status = 0;
        // Collects the child, so that no finished process is left over and its exit status can be
        // checked.
        waitpid(pid, &status, 0);
        close(terminal);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
    }
}

// quelda-batch's summary row carries what quelda prints: the message, then its explanation;
// the notes of an input that ran.
TEST_F(messages, the_batch_summary_says_the_same) {
    const auto x = vowels();
    dir_.write("quelda.cfg", cfg());
    dir_.write("max.cfg", cfg({{3, "Max. Pitch   = 600"}}));
    dir_.write("comma.cfg", cfg({{5, "WindowLength = 25,6"}}));
    std::filesystem::create_directories(dir_.file("in"));
    dir_.write_samples("in/bad.raw", x);
    dir_.write_samples("in/comma.raw", x);
    dir_.write_samples("in/fake.wav", x);
    dir_.write_samples("in/sine.raw", periodic_sine(6400));
    write_audio(dir_.file("in/s.sph"), SF_FORMAT_NIST | SF_FORMAT_PCM_16, 10000, x);
    dir_.write("in/shorten.sph", shorten_sphere());
    // A tab sets off the condition file of an input. The lines without one are run under
    // quelda.cfg, as the note on fake.wav with its 10000 Hz shows.
    dir_.write("list.txt", "in/bad.raw\tmax.cfg\nin/comma.raw\tcomma.cfg\nin/fake.wav\n"
                           "in/sine.raw\nin/s.sph\nin/shorten.sph\n");
    const shell_outcome r = shell(dir_, "$B --out o --list list.txt");
    // Three of the six inputs fail (bad.raw, sine.raw and shorten.sph) while the others run, and
    // the batch as a whole ends with 2.
    EXPECT_EQ(r.status, 2);
    const std::vector<batch::summary_row> rows = batch::read_summary(dir_.path() / "o/summary.csv");
    // Looked up by input, so the test does not depend on the order of the rows.
    std::map<std::string, batch::summary_row> by_input;
    for (const auto& row : rows) {
        by_input[row.input] = row;
    }
    // The message holds the same lines as the single program's output and notes, joined by a line
    // end but without one after the last. The frames of a failed input are those finished before
    // the error: 6 for sine.raw, which stops in frame 7, and 0 where the analysis never began.
    const struct {
        const char* input;
        const char* status;
        std::string message;
        std::int64_t frames;
    } expected[] = {
        {"in/bad.raw", "error",
         "** Illegal file data #3 **\nquelda: max.cfg line 3: Max. Pitch = 600 is out of range "
         "(above Min. Pitch, at most 500 Hz)",
         0},
        {"in/comma.raw", "ok",
         "quelda: comma.cfg line 5: \"25,6\" is read as 25; the decimal mark is \".\"", 350},
        {"in/fake.wav", "ok",
         "quelda: in/fake.wav: no audio header found; read as bare 16-bit samples at 10000 Hz",
         350},
        {"in/sine.raw", "error",
         "** Error!  vvv <= 0.0 **\n" + vvv_explanation.substr(0, vvv_explanation.size() - 1), 6},
        {"in/s.sph", "ok", "", 350},
        {"in/shorten.sph", "error",
         "** Error to open in/shorten.sph: its NIST SPHERE samples are shorten-compressed "
         "(sample_coding pcm,embedded-shorten-v2.00), which libsndfile cannot read; sph2pipe "
         "decompresses them **",
         0},
    };
    // Counted on the rows themselves and not on the map, where two rows for one input would fall
    // together and hide a duplicate.
    EXPECT_EQ(rows.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.input);
        const auto row = by_input.find(e.input);
        // Has to stop the test here, since the lines below read through the iterator.
        ASSERT_NE(row, by_input.end());
        EXPECT_EQ(row->second.status, e.status);
        EXPECT_EQ(row->second.message, e.message);
        EXPECT_EQ(row->second.frames, e.frames);
    }
}

} // namespace
} // namespace quelda
