// Recordings decoded in pieces side by side: the same samples for every job count, with or
// without the temporary store, and next to those of one unbroken resampling; a recording that
// changes after its single decode is noted.

#include "input/audio_source.hpp"
#include "input/open_source.hpp"
#include "input/resampler.hpp"
#include "output/frame_receiver.hpp"
#include "quelda/display.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "synthesiser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sndfile.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quelda {
namespace {

using testing::read_file;
using testing::small_tmpfs;
using testing::temp_folder;

// $TMPDIR set for the life of the object, then as it was.
class temporary_folder_set {
  public:
    // The old value is copied into a string of its own, since the pointer from getenv may no
    // longer hold once setenv has changed the same variable.
    explicit temporary_folder_set(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        // The 1 lets setenv replace a value that is already there; with 0 a TMPDIR set by the
        // caller would stay and the tests would decode into the wrong folder.
        setenv("TMPDIR", dir.c_str(), 1);
    }
    // Puts back exactly what the constructor found. A variable that was unset is removed again,
    // not left as an empty string, so later tests see the same environment as before.
    ~temporary_folder_set() {
        if (old_) {
            setenv("TMPDIR", old_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // A copy would restore the variable a second time, perhaps after other code had set it anew,
    // so copying is ruled out.
    temporary_folder_set(const temporary_folder_set&) = delete;
    temporary_folder_set& operator=(const temporary_folder_set&) = delete;

  private:
    // No value means that TMPDIR was not set; an empty string inside means that it was set but
    // empty. The destructor treats the two differently.
    std::optional<std::string> old_;
};

// Every sample the frames get, the pre-scan's count and peak checked against them. Behind the
// frames the counts are open: the samples are counted with holds_more_than, asked as the
// driver asks it, at every page of 300 frames of 160 samples.
std::vector<std::int16_t> delivered(const std::string& name, int rate, int jobs,
                                    bool behind = false) {
    input_options quiet;
    quiet.notes = nullptr;
    const auto source = open_source(name, quiet);
    sample_source::decode_settings decode;
    decode.jobs = jobs;
    decode.behind_frames = behind;
    // The settings go in before pre_scan, which depends on them: with behind_frames the scan comes
    // back with open counts, without it with the final count and peak.
    source->set_decode(decode);
    speech_scan scan = source->pre_scan(rate);
    std::vector<std::int16_t> x;
    std::vector<std::int16_t> frame(160);
    constexpr std::int64_t page = 300 * 160;
    if (behind) {
        // A count of -1 stands for "not known yet", and the peak stays 0 with it. A count of 0 or
        // more here would mean that the whole recording was decoded before the first frame.
        EXPECT_EQ(scan.sample_count, -1) << "open counts at once";
        EXPECT_EQ(scan.peak_magnitude, 0);
        std::int64_t pages = 0;
        // Asks for 0, 48000, 96000 and so on until the answer is no. With 100000 samples, 0, 48000
        // and 96000 are held and 144000 is not, so pages ends at 3; an empty recording leaves it
        // at 0.
        while (source->holds_more_than(pages * page)) {
            ++pages;
        }
        // The count: the least c that it does not hold more than, within the last page.
        std::int64_t lo = (pages - 1) * page;
        // Bisection between two known answers: the source holds more than lo and not more than hi.
        // For 100000 samples it starts at 96000 and 144000 and ends at 99999 and 100000, so hi is
        // the count. With no pages lo is negative, hence the guard on pages in the loop.
        std::int64_t hi = pages * page;
        while (pages > 0 && hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (source->holds_more_than(mid) ? lo : hi) = mid;
        }
        scan.sample_count = pages > 0 ? hi : 0;
        // The same question after the search must get the same answer, although larger and smaller
        // counts were asked in between.
        EXPECT_FALSE(source->holds_more_than(scan.sample_count)) << "asked again";
        // The samples that holds_more_than read ahead still come.
        bool end = false;
        while (!end) {
            end = source->read_frame(frame.data(), static_cast<int>(frame.size()));
            x.insert(x.end(), frame.begin(), frame.end());
        }
        // Frames come in whole blocks of 160, so x may run past the count by the filling of the
        // last block. 100001 samples need 626 frames, which is 100160 values; the excess may be
        // 160 at most.
        EXPECT_LE(scan.sample_count, static_cast<std::int64_t>(x.size()));
        EXPECT_GE(scan.sample_count + 160, static_cast<std::int64_t>(x.size()));
        // Cuts off the filling behind the last real sample, so that vectors from the two ways of
        // decoding can be compared directly.
        x.resize(static_cast<std::size_t>(scan.sample_count));
        std::int32_t peak = 0;
        for (const std::int16_t s : x) {
            peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
        }
        // The pre-scan left the peak at 0 here, so it is taken from the samples that came; the
        // checks shared by both ways below then find a count and a peak in either case.
        scan.peak_magnitude = peak;
    }
    bool end = false;
    // Behind the frames the source has already been read to its end above, so this loop is skipped
    // and x is left as it is.
    while (!end && !behind) {
        end = source->read_frame(frame.data(), static_cast<int>(frame.size()));
        x.insert(x.end(), frame.begin(), frame.end());
    }
    EXPECT_LE(scan.sample_count, static_cast<std::int64_t>(x.size()));
    // A negative count would turn into a huge size in the cast, so it is held at 0 first; the test
    // then fails on its comparisons and not on an impossible allocation.
    x.resize(static_cast<std::size_t>(std::max<std::int64_t>(scan.sample_count, 0)));
    std::int32_t peak = 0;
    for (const std::int16_t s : x) {
        // The sample is widened before abs, because -32768 has the magnitude 32768, which 16 bits
        // cannot hold.
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
    }
    EXPECT_EQ(scan.peak_magnitude, peak);
    // Asked after the last frame was read: nothing touched the file meanwhile, so a change
    // reported here would be a false alarm.
    EXPECT_FALSE(source->changed_since_pre_scan());
    return x;
}

// The samples of one unbroken resampling of mono (already mixed), rounded as the reader rounds.
std::vector<std::int16_t> unbroken(const std::vector<double>& mono, int from, int to) {
    std::vector<double> y;
    if (from == to) {
        // With equal rates the resampler is left out, so the samples reach the rounding below
        // unaltered.
        y = mono;
    } else {
        resampler r(from, to, "unbroken");
        std::vector<double> out(4096);
        std::size_t at = 0;
        for (;;) {
            std::size_t consumed = 0;
            const bool input = at < mono.size();
            // The resampler may take just part of the input when out is full, so at moves by what
            // it consumed. Once the input is used up it gets a null pointer and 0 samples, and
            // each further call brings out what it still holds back.
            const std::size_t made =
                r.process(input ? &mono[at] : nullptr, input ? mono.size() - at : 0, consumed,
                          out.data(), out.size());
            at += consumed;
            y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(made));
            // Both conditions are needed: a call that makes nothing while input remains is no end,
            // since the resampler may be filling up, and the end of the input is no end while a
            // tail still comes out.
            if (!input && made == 0) {
                break;
            }
        }
    }
    std::vector<std::int16_t> x(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The clamp stands before the cast
        // because a double outside the 16-bit range has no defined conversion; 32767.6 becomes
        // 32768 and then 32767.
        x[i] = static_cast<std::int16_t>(std::clamp(std::floor(y[i] + 0.5), -32768.0, 32767.0));
    }
    return x;
}

// Kinds of test signal that strain the decode differently: a synthesised voice, noise without
// repetition to lean on, and a tone whose peaks touch the 16-bit limits.
enum class signal { speech, noise, loud_tone };

// seconds of the signal at rate fs, on the 16-bit scale.
std::vector<double> make_signal(signal kind, int fs, double seconds) {
    const std::size_t n = static_cast<std::size_t>(seconds * fs);
    std::vector<double> x(n);
    if (kind == signal::speech) {
        synth::synthesis_parameters p = synth::sample_preset();
        p.fs = fs;
        const std::vector<std::int16_t> one = synth::synthesise(p);
        for (std::size_t i = 0; i < n; ++i) {
            // One synthesised utterance is repeated end to end to fill the length, so the signal
            // can be as long as a test needs at the cost of a single synthesis.
            x[i] = one[i % one.size()];
        }
    } else if (kind == signal::noise) {
        // The fixed seed makes the same noise in each run, so a failure can be repeated. The
        // generator relies on unsigned arithmetic wrapping at 2^32.
        std::uint32_t seed = 7;
        for (double& v : x) {
            seed = seed * 1664525U + 1013904223U;
            // The upper 16 bits are used, as the low bits of such a generator repeat after short
            // periods. Scaled by 0.9 the values stay within 29491 in magnitude, and whole numbers
            // survive being written to a 16-bit file.
            v = std::round(static_cast<double>(static_cast<std::int16_t>(seed >> 16)) * 0.9);
        }
    } else {
        // Near full scale, so that the resampler's overshoot meets the clipping.
        for (std::size_t i = 0; i < n; ++i) {
            x[i] =
                std::round(32767.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / fs));
        }
    }
    return x;
}

TEST(audio_pieces, rate_pairs_that_libsoxr_holds_roughly_are_read_in_one_stream) {
    // In lowest terms the pairs read in pieces are 441/100, 24/5, 441/320, 1/4, 3/1 and 2940/823.
    // The others share no factor at all: 3001/10000, 44101/10000, 48000/11111 and 1031/32000
    // cannot be reduced.
    const struct {
        int from;
        int to;
        bool in_pieces;
    } pairs[] = {{44100, 10000, true}, {48000, 10000, true},  {22050, 16000, true},
                 {8000, 32000, true},  {96000, 32000, true},  {44100, 12345, true},
                 {3001, 10000, false}, {44101, 10000, false}, {48000, 11111, false},
                 {1031, 32000, false}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(audio_source::pieces_meet_unbroken(pair.from, pair.to), pair.in_pieces)
            << pair.from << " to " << pair.to;
    }
}

TEST(audio_pieces, every_job_count_and_store_give_one_set_of_samples_next_to_the_unbroken) {
    // The lengths are chosen by frames, not by seconds: even the shortest row, 100 s at 8 kHz, has
    // 800000 frames, a little more than three pieces of 262144. A shorter row would test fewer
    // seams between pieces.
    const struct {
        const char* shows;
        signal kind;
        int from;
        int to;
        int format;
        int channels;
        double seconds; // several pieces of 2^18 frames
        bool exact;     // the same samples as the unbroken stream
    } rows[] = {
        {"speech, 44.1 kHz WAV stereo", signal::speech, 44100, 10000,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 21.0, false},
        {"speech, 48 kHz FLAC", signal::speech, 48000, 10000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1,
         20.0, false},
        {"noise, 22.05 kHz to 16 kHz", signal::noise, 22050, 16000,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 40.0, false},
        {"noise, 8 kHz up to 10 kHz, AIFF", signal::noise, 8000, 10000,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 100.0, false},
        {"a loud tone, 96 kHz float to 32 kHz", signal::loud_tone, 96000, 32000,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 9.0, false},
        // The resampler holds this ratio only roughly: one unbroken stream.
        {"a loud tone, 44101 Hz to 10 kHz, in one stream", signal::loud_tone, 44101, 10000,
         SF_FORMAT_W64 | SF_FORMAT_PCM_24, 1, 20.0, true},
        {"speech at the analysis rate, FLAC stereo", signal::speech, 10000, 10000,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 90.0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shows);
        temp_folder dir;
        const std::vector<double> mono = make_signal(row.kind, row.from, row.seconds);
        // Both channels the same: their mean is the signal.
        const bool is_float = (row.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
        std::vector<double> frames;
        for (const double v : mono) {
            for (int c = 0; c < row.channels; ++c) {
                // Float files hold full scale as 1.0, so the 16-bit values are divided by 32768
                // for them; integer files get the values as they are.
                frames.push_back(is_float ? v / 32768.0 : v);
            }
        }
        SF_INFO info{};
        info.samplerate = row.from;
        info.channels = row.channels;
        info.format = row.format;
        const std::string name = dir.file("in.audio");
        SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        if (is_float) {
            sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        } else {
            // With normalising on, a double of 1.0 would mean full scale and a sample of 12000
            // would lie far beyond it. Off, the doubles are taken as sample values of the file's
            // own width.
            sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        }
        std::vector<double> written = frames;
        if (!is_float && (row.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
            for (double& v : written) {
                v *= 256.0; // 24-bit data hold the 16-bit values x256
            }
        }
        // The length counts frames, not values: the 21 s stereo row passes 926100 frames, though
        // written holds 1852200 doubles.
        sf_writef_double(file, written.data(), static_cast<sf_count_t>(mono.size()));
        // The file must be closed before the first decode, so that its header and last block are
        // on disk.
        sf_close(file);

        if (row.from != row.to) {
            // Ties the table to the rule that the reader uses: rates that differ match the
            // unbroken stream exactly when they are not read in pieces. Equal rates involve no
            // resampling, so the question is not put for them.
            EXPECT_EQ(audio_source::pieces_meet_unbroken(row.from, row.to), !row.exact);
        }
        // One job with the usual temporary folder is the yardstick; the other ways are compared
        // with it sample by sample, and it alone is compared with the unbroken resampling.
        const std::vector<std::int16_t> one = delivered(name, row.to, 1);
        EXPECT_EQ(delivered(name, row.to, 3), one) << "3 jobs";
        EXPECT_EQ(delivered(name, row.to, 8), one) << "8 jobs";
        EXPECT_EQ(delivered(name, row.to, 1, true), one) << "behind the frames, 1 job";
        EXPECT_EQ(delivered(name, row.to, 3, true), one) << "behind the frames, 3 jobs";
        {
            // The folder does not exist, so no temporary file can be made in it. The block ends
            // the setting before the next case sets its own.
            const temporary_folder_set none(dir.file("no-such-folder"));
            EXPECT_EQ(delivered(name, row.to, 2), one) << "no store";
            EXPECT_EQ(delivered(name, row.to, 2, true), one) << "no store, behind the frames";
        }
        // Where the small file system cannot be mounted this case is skipped. It is declared
        // before the TMPDIR setting and so goes after it, which means that TMPDIR never names a
        // folder already unmounted.
        if (const small_tmpfs full(dir.file("full")); full.mounted()) {
            const temporary_folder_set small(dir.file("full"));
            EXPECT_EQ(delivered(name, row.to, 2), one) << "a store that fills up";
            EXPECT_EQ(delivered(name, row.to, 2, true), one)
                << "a store that fills up behind the frames";
        }
        const std::vector<std::int16_t> reference = unbroken(mono, row.from, row.to);
        // A fatal check, because the loop below indexes both vectors by the size of the first.
        ASSERT_EQ(one.size(), reference.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < one.size(); ++i) {
            if (one[i] != reference[i]) {
                ++differ;
                // The difference is computed as int, so two samples at opposite ends of the range
                // cannot overflow it.
                EXPECT_LE(std::abs(one[i] - reference[i]), 1) << "sample " << i;
            }
        }
        // A sample rounds apart only where its value lies within about 1e-11 of a half.
        EXPECT_LE(differ, row.exact ? 0 : one.size() / 100000) << differ << " of " << one.size();
    }
}

// Changes the recording right after the pre-scan: cut to its header's first bytes, or
// rewritten with other samples.
class recording_changer final : public frame_receiver {
  public:
    recording_changer(std::string name, bool cut) : name_(std::move(name)), cut_(cut) {}
    // Relies on the run calling begin when the pre-scan is done and the frames are still to come;
    // at any other moment the test would not show whether the frames depend on the file after its
    // decode.
    void begin(const run_description&) override {
        if (cut_) {
            std::filesystem::resize_file(name_, 3000);
            return;
        }
        std::string bytes = read_file(name_);
        // Starting at byte 100 leaves the front of the file as it was, so it still opens as the
        // same kind of recording. The odd step of 7 strikes low and high bytes of the 16-bit
        // samples in turn, and the exclusive or with 0x55 alters each byte it meets.
        for (std::size_t i = 100; i < bytes.size(); i += 7) {
            bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
        }
        // Opened for update, the file is overwritten in place and keeps its length, so this
        // change, unlike the cut, does not show in the size.
        std::FILE* f = std::fopen(name_.c_str(), "r+b");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void receive(const frame_record&) override {}
    void finish() override {}

  private:
    std::string name_;
    bool cut_;
};

TEST(audio_pieces, a_recording_that_changes_after_its_decode_keeps_its_frames_and_is_noted) {
    temp_folder dir;
    synth::synthesis_parameters p = synth::sample_preset();
    p.fs = 44100;
    const std::vector<std::int16_t> x = synth::synthesise(p);
    const std::string original = dir.file("original.wav");
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(original.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        sf_write_short(file, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(file);
    }
    const std::string conditions = dir.write("c.cfg", testing::conditions("10", "20"));
    // Runs one recording and returns its report and what went to stderr. Without a changer it
    // gives the undisturbed result that the changed recordings are measured against.
    const auto run_on = [&](const std::string& name, frame_receiver* changer) {
        run_request request;
        request.speech_file_name = name;
        request.condition_file_name = conditions;
        request.outputs.push_back(
            quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
        // Even with the notes switched off here, the note on a changed recording is expected on
        // stderr by the checks below.
        request.input.notes = nullptr;
        request.jobs = 2;
        if (changer != nullptr) {
            request.receivers.push_back(changer);
        }
        null_display screen;
        ::testing::internal::CaptureStderr();
        run(request, screen);
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::string report = read_file(dir.file("out.txt"));
        // The report is compared from the end of its "Result File:" line, as the lines above may
        // name files that differ between runs. Should that line be missing, substr throws and the
        // test fails instead of comparing something else.
        return std::pair{report.substr(report.find('\n', report.find("Result File:"))), err};
    };
    const std::string expected = run_on(original, nullptr).first;
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut short" : "rewritten");
        const std::string name = dir.file("in.wav");
        // Each pass needs a whole recording again: the first leaves in.wav cut to 3000 bytes, so
        // the copy must overwrite it.
        std::filesystem::copy_file(original, name,
                                   std::filesystem::copy_options::overwrite_existing);
        recording_changer changer(name, cut);
        const auto [report, err] = run_on(name, &changer);
        EXPECT_NE(err.find("in.wav changed while it was read"), std::string::npos) << err;
        EXPECT_EQ(report, expected) << "the frames are those decoded before the change";
    }
}

// The threads of this process now.
std::size_t threads_now() {
    // Linux lists one folder for each thread of the process there. Threads started by libraries
    // count too, which is what makes a count of 1 a strong statement.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// A recording decoded before its frames: one job decodes every piece on the run's own thread
// and makes no other (an emulated processor may run no second thread); with more jobs the
// run's own thread decodes pieces too. Either way the pre-scan tells its progress on that
// thread and gives the same samples.
TEST(audio_pieces, one_job_decodes_on_the_runs_own_thread_and_makes_no_other) {
    temp_folder dir;
    const std::vector<double> mono = make_signal(signal::speech, 44100, 20.0);
    const std::string name = dir.file("in.wav");
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_writef_double(file, mono.data(), static_cast<sf_count_t>(mono.size()));
        sf_close(file);
    }
    // 20 s at 44.1 kHz are 882000 frames. With fewer pieces the run with 3 jobs would have too
    // little to share out for the test to mean anything.
    ASSERT_GE(
        audio_source::plan_pieces(static_cast<std::int64_t>(mono.size()), 44100, 10000).count(), 3);
    // A thread left over from elsewhere would spoil the count of 1 expected below, so this is
    // checked before the first decode.
    ASSERT_EQ(threads_now(), 1U) << "the test begins on one thread";
    const std::thread::id own = std::this_thread::get_id();
    const std::vector<std::int16_t> one = delivered(name, 10000, 1);
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        input_options quiet;
        quiet.notes = nullptr;
        const auto source = open_source(name, quiet);
        sample_source::decode_settings decode;
        decode.jobs = jobs;
        int told = 0;
        bool elsewhere = false;
        std::size_t most_threads = 0;
        // Written without a lock, because the callback is expected on the thread that called
        // pre_scan. Once a call has come from another thread elsewhere stays true, whatever thread
        // the later calls come from.
        decode.progress = [&](double, double) {
            ++told;
            elsewhere = elsewhere || std::this_thread::get_id() != own;
            most_threads = std::max(most_threads, threads_now());
        };
        source->set_decode(decode);
        const speech_scan scan = source->pre_scan(10000);
        EXPECT_EQ(scan.sample_count, static_cast<std::int64_t>(one.size()));
        // Without at least one call the check on elsewhere below would pass while showing nothing.
        EXPECT_GT(told, 0);
        EXPECT_FALSE(elsewhere);
        if (jobs == 1) {
            EXPECT_EQ(most_threads, 1U) << "no thread but the run's own";
        }
    }
    EXPECT_EQ(delivered(name, 10000, 3), one);
}

// Counts the frames; says whether the run began them with open counts (the decode behind them).
class frame_counter final : public frame_receiver {
  public:
    // The flag is the answer that reads_scan gives the run: true asks for the counts before the
    // first frame, false lets the frames begin while the decode goes on.
    explicit frame_counter(bool reads_scan) : reads_scan_(reads_scan) {}
    // Taken at the start of the run, so it shows what was known then: -1 while the counts are
    // open, the number of samples after a full decode.
    void begin(const run_description& run) override { counted = run.state.sample_count; }
    bool reads_scan() const override { return reads_scan_; }
    void receive(const frame_record&) override { ++frames; }
    void finish() override {}
    std::int64_t counted = 0;
    std::int64_t frames = 0;

  private:
    bool reads_scan_;
};

// A recording of four pieces, whole, cut short in its third piece, or with frames of garbage
// there: the frames begin before the decode ends when no output reads the pre-scan, and give
// the same report, frames and notes as a run that decodes first, for every job count; a file
// that breaks keeps the frames before the break, with the note on where the decode ended.
TEST(audio_pieces, frames_begin_before_the_decode_ends_with_what_a_decode_first_gives) {
    temp_folder dir;
    const std::vector<double> mono = make_signal(signal::speech, 44100, 20.0);
    std::vector<double> stereo;
    for (const double v : mono) {
        // Two equal neighbours for each sample make interleaved stereo frames whose mean is the
        // mono signal.
        stereo.insert(stereo.end(), 2, v);
    }
    const std::pair<int, const char*> formats[] = {{SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "good.flac"},
                                                   {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "good.wav"}};
    for (const auto& [format, file_name] : formats) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = format;
        const std::string name = dir.file(file_name);
        SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_writef_double(file, stereo.data(), static_cast<sf_count_t>(mono.size()));
        sf_close(file);
    }
    const std::string flac = read_file(dir.file("good.flac"));
    // Two thirds of the way through the bytes falls roughly at frame 588000 of 882000, inside the
    // third piece, which runs from 524288 to 786432. Compressed bytes do not follow time evenly,
    // so the place is approximate.
    dir.write("cut.flac", flac.substr(0, flac.size() * 2 / 3 + 7));
    std::string garbage = flac;
    std::uint32_t seed = 3;
    // 4000 bytes are replaced and the length stays, with sound data again behind them; the decode
    // therefore meets damage in the middle and not an early end of file.
    for (std::size_t i = flac.size() * 2 / 3; i < flac.size() * 2 / 3 + 4000; ++i) {
        seed = seed * 1664525U + 1013904223U;
        garbage[i] = static_cast<char>(seed >> 24);
    }
    dir.write("garbage.flac", garbage);
    // 882000 frames are more than three pieces of 262144, so a fourth lies behind the break and
    // jobs working ahead can reach beyond it.
    ASSERT_GE(
        audio_source::plan_pieces(static_cast<std::int64_t>(mono.size()), 44100, 10000).count(), 4);

    const std::string conditions = dir.write("c.cfg", testing::conditions("10", "20"));
    struct outcome {
        std::string report;
        std::string notes;
        std::int64_t counted;
        std::int64_t frames;
    };
    // Runs one file and gathers what a user would see. decode_first is passed on as the counter's
    // reads_scan, the one setting by which the two kinds of run differ.
    const auto run_on = [&](const std::string& name, int jobs, bool decode_first) {
        run_request request;
        request.speech_file_name = dir.file(name);
        request.condition_file_name = conditions;
        request.outputs.push_back(output_named(output_kind::report, dir.file("out.txt")));
        request.jobs = jobs;
        frame_counter counter(decode_first);
        request.receivers.push_back(&counter);
        null_display screen;
        ::testing::internal::CaptureStderr();
        run(request, screen);
        const std::string notes = ::testing::internal::GetCapturedStderr();
        std::string report = read_file(dir.file("out.txt"));
        // The part up to the end of the "Speech File:" line is left out, as it names the recording
        // and the files compared have different names. The result file is called out.txt in each
        // run, so its name may stay.
        return outcome{report.substr(report.find('\n', report.find("Speech File:"))), notes,
                       counter.counted, counter.frames};
    };
    const outcome whole = run_on("good.flac", 2, true);
    // 20 s in 2000 frames is one frame every 10 ms; the bounds on the broken files below are
    // measured against this number.
    EXPECT_EQ(whole.frames, 2000);
    EXPECT_EQ(run_on("good.wav", 2, true).report, whole.report) << "WAV and FLAC";
    const std::string frame_lines = whole.report.substr(0, whole.report.find("\n   1 "));
    for (const char* name : {"good.flac", "good.wav", "cut.flac", "garbage.flac"}) {
        SCOPED_TRACE(name);
        const outcome first = run_on(name, 7, true);
        EXPECT_GT(first.counted, 0);
        // Searching backwards from position 0 tests the beginning of the name alone, so this picks
        // the cut and the garbage file.
        if (std::string(name).rfind("good", 0) != 0) {
            EXPECT_NE(first.notes.find(std::string(name) + ": the file ended early: "),
                      std::string::npos)
                << first.notes;
            EXPECT_NE(first.notes.find(" of the 882000 its header gives (Error : "),
                      std::string::npos)
                << first.notes;
            // The frames before the break are those of the whole file, but the last few,
            // which reach its end.
            EXPECT_GT(first.frames, 1000);
            EXPECT_LT(first.frames, 2000);
            // Finds the row by its number at the start of a line. With 1333 frames it is row 1328,
            // and the text before it, up to row 1327, must match the whole file's report.
            const std::size_t kept =
                first.report.find("\n" + std::to_string(first.frames - 5) + "  ");
            ASSERT_NE(kept, std::string::npos);
            EXPECT_EQ(first.report.substr(0, kept), whole.report.substr(0, kept));
        }
        for (const int jobs : {1, 2, 7}) {
            SCOPED_TRACE(jobs);
            const outcome behind = run_on(name, jobs, false);
            // One job is one thread: its decode comes first.
            if (jobs > 1) {
                EXPECT_EQ(behind.counted, -1) << "the frames began with open counts";
            } else {
                EXPECT_EQ(behind.counted, first.counted) << "one job decodes first";
            }
            // Frames, report and notes are compared separately, so a failure tells whether frames
            // were lost, values moved or the message changed.
            EXPECT_EQ(behind.frames, first.frames);
            EXPECT_EQ(behind.report, first.report);
            EXPECT_EQ(behind.notes, first.notes);
        }
    }
}

} // namespace
} // namespace quelda
