// Audio files in: which reader a file gets, the one conversion to 16 bits, the same report
// from every container, files that lie or break, and resampling that gives the same samples
// under every libsoxr engine.

#include "input/audio_format.hpp"
#include "input/open_source.hpp"
#include "input/resampler.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/error.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "synthesiser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sndfile.h>

namespace quelda {
namespace {

using testing::outcome;
using testing::read_file;
using testing::run_program;
using testing::temp_folder;

// The path is compiled in through a macro; the bundled samples, their conditions and the golden
// report are found under it.
const std::string source_dir = QUELDA_SOURCE_DIR;

std::vector<std::int16_t> bundled_samples() {
    return testing::read_samples(source_dir + "/samples/vowels.raw");
}

// An audio file written by libsndfile from interleaved frames: ints on the 32-bit scale
// (sf_write_int keeps the top bits of each for the file's depth) or floats.
void write_audio(const std::string& path, int format, int rate, int channels,
                 const std::vector<int>& ints, const std::vector<float>& floats = {}) {
    // The counts passed to libsndfile below are single values, not frames, so the vector's length
    // has to be a multiple of the channel count.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE returns from this function alone, which is why it returns void; the calling test
    // goes on after the failure is recorded.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // An empty float vector selects the ints. With both empty, zero ints are written and the file
    // is a header without frames, as empty.wav needs.
    if (floats.empty()) {
        sf_write_int(file, ints.data(), static_cast<sf_count_t>(ints.size()));
    } else {
        sf_write_float(file, floats.data(), static_cast<sf_count_t>(floats.size()));
    }
    sf_close(file);
}

std::vector<int> on_int_scale(const std::vector<std::int16_t>& x) {
    std::vector<int> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The shift is done on an unsigned value so that negative samples move their bits without
        // a signed shift: -1 becomes 0xFFFF0000, which is -65536.
        v[i] = static_cast<int>(static_cast<unsigned>(x[i]) << 16);
    }
    return v;
}

std::vector<float> on_float_scale(const std::vector<std::int16_t>& x) {
    std::vector<float> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Dividing by a power of two is exact in a float, so scaling by 32768 gives the sample
        // back: 16384 becomes 0.5 and -32768 becomes -1.0.
        v[i] = static_cast<float>(x[i]) / 32768.0F;
    }
    return v;
}

// The report without its "Speech File:" line.
std::string without_speech_line(const std::string& report) {
    std::string kept;
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        // The end lies just past the newline, so a kept line keeps its newline. A last line
        // without one runs to the end of the report.
        end = end == std::string::npos ? report.size() : end + 1;
        // The prefix is 12 characters long. This line has to go before reports are compared, since
        // the runs read files of different names.
        if (report.compare(at, 12, "Speech File:") != 0) {
            kept.append(report, at, end - at);
        }
        at = end;
    }
    return kept;
}

// Everything the frame loop gets from a file at the analysis rate, read L samples at a time.
std::vector<std::int16_t> delivered(const std::string& name, int rate,
                                    const input_options& options = {}, int L = 100) {
    // The caller's other options, such as the channel, stay in force; only the notes are turned
    // off.
    input_options quiet = options;
    quiet.notes = nullptr;
    const auto source = open_source(name, quiet);
    const speech_scan scan = source->pre_scan(rate);
    std::vector<std::int16_t> x;
    std::vector<std::int16_t> frame(static_cast<std::size_t>(L));
    bool end = false;
    while (!end) {
        end = source->read_frame(frame.data(), L);
        x.insert(x.end(), frame.begin(), frame.end());
    }
    // resize would fill a shortfall with zeros, so the frames must be shown to cover the scan's
    // count before the surplus is cut.
    EXPECT_GE(x.size(), static_cast<std::size_t>(scan.sample_count));
    x.resize(static_cast<std::size_t>(scan.sample_count));
    return x;
}

TEST(audio_format, the_reader_is_chosen_by_the_first_bytes_and_the_name) {
    // A row gives the file's first bytes, its name and the --raw flag. No file is opened: the
    // choice is made from these three alone.
    struct row {
        const char* shows;
        std::string head;
        const char* name;
        bool force_raw;
        container expected;
    };
    // The length is given because the GUID ends in two zero bytes, which a plain C string would
    // lose.
    const std::string guid("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
    // The rows fix an order of precedence. The --raw flag and the names .raw and .pcm win over a
    // magic word, and a magic word wins over the name .mp3. The case of the extension does not
    // matter, as song.MP3 and a.PCM show.
    const std::vector<row> rows = {
        {"RIFF is WAV", "RIFF\x24\0\0\0WAVE", "a.dat", false, container::wav},
        {"RIFX is WAV", "RIFX", "a", false, container::wav},
        {"RF64", "RF64", "a", false, container::rf64},
        {"BW64", "BW64", "a", false, container::bw64},
        {"the W64 GUID", guid, "a", false, container::w64},
        {"riff without the GUID is raw", "riff\x01\x02", "a", false, container::raw},
        {"FORM is AIFF", "FORM", "a", false, container::aiff},
        {"fLaC", "fLaC", "a", false, container::flac},
        {"OggS", "OggS", "a", false, container::ogg},
        {".snd", ".snd", "a", false, container::au},
        {"caff", "caff", "a", false, container::caf},
        {"ID3", "ID3\x04", "a", false, container::id3},
        {"a name ending in .mp3", "\xFF\xFB\x90", "song.MP3", false, container::mpeg},
        {"a magic word before the .mp3 name", "fLaC", "a.mp3", false, container::flac},
        {"samples that begin with -1", "\xFF\xFF\x00\x01", "a.dat", false, container::raw},
        {"text", "hello, world", "a.txt", false, container::raw},
        {"a file shorter than a magic word", "RIF", "a", false, container::raw},
        {"an empty file", "", "a", false, container::raw},
        {".raw forces raw", "RIFF", "a.raw", false, container::raw},
        {".pcm forces raw", "fLaC", "a.PCM", false, container::raw},
        {"--raw forces raw", "RIFF", "a.wav", true, container::raw},
        {"--raw forces raw for .mp3", "ID3", "a.mp3", true, container::raw},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        const std::span<const unsigned char> head(
            reinterpret_cast<const unsigned char*>(r.head.data()), r.head.size());
        EXPECT_EQ(detect_container(head, r.name, r.force_raw), r.expected);
    }
}

// One conversion to 16 bits, last: halves upward, clipped, never dithered.
TEST(audio_input, samples_are_scaled_mixed_and_rounded_once) {
    struct row {
        const char* shows;
        int format;
        int channels;
        std::vector<int> ints;
        std::vector<float> floats;
        std::vector<std::int16_t> expected;
        // Zero means the mean of the channels. Other numbers count from 1, so 2 picks 7 and -7 out
        // of the frames (100, 7, -100) and (100, -7, -100).
        int channel = 0;
    };
    // One step of the 16-bit scale, as a float.
    const float q = 1.0F / 32768.0F;
    // Halves go towards plus infinity: 0.5 gives 1, -0.5 gives 0, 1.5 gives 2 and -1.5 gives -1.
    // In the 24-bit row 383 / 256 is 1.496 and gives 1, while 384 / 256 is 1.5 and gives 2; the
    // largest value would round to 32768 and is clipped to 32767. For three channels the sum is
    // divided once: 5 / 3 gives 2, 1 / 3 gives 0 and -2 / 3 gives -1. A NaN becomes 0.
    const std::vector<row> rows = {
        {"16-bit samples unchanged",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         1,
         on_int_scale({-32768, -1, 0, 1, 32767}),
         {},
         {-32768, -1, 0, 1, 32767}},
        {"8-bit samples x256",
         SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         1,
         {-128 << 24, -1 << 24, 0, 1 << 24, 127 << 24},
         {},
         {-32768, -256, 0, 256, 32512}},
        {"24-bit samples /256, halves upward",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         1,
         {128 << 8, 383 << 8, 384 << 8, -128 * 256, -129 * 256, 0x7FFFFF00},
         {},
         {1, 1, 2, 0, -1, 32767}},
        {"32-bit samples /65536",
         SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         1,
         {32768, 32767, -32768, -32769, std::numeric_limits<int>::min()},
         {},
         {1, 0, 0, -1, -32768}},
        {"floats x32768, halves upward, clipped",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         1,
         {},
         {0.5F * q, -0.5F * q, 1.5F * q, -1.5F * q, 1.0F, -1.0F, 2.0F, -2.0F,
          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()},
         {1, 0, 2, -1, 32767, -32768, 32767, -32768, 0, 32767}},
        {"the mean of two channels, halves upward",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         2,
         on_int_scale({1, 2, -1, -2, 32767, 32767, -32768, -32768}),
         {},
         {2, -1, 32767, -32768}},
        {"the mean of three channels rounds once",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         3,
         on_int_scale({1, 2, 2, 1, 0, 0, -1, -1, 0}),
         {},
         {2, 0, -1}},
        {"the mean of float channels",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         2,
         {},
         {1.0F * q, 2.0F * q, 0.25F * q, 0.25F * q},
         {2, 0}},
        {"--channel 2 takes that channel alone",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         3,
         on_int_scale({100, 7, -100, 100, -7, -100}),
         {},
         {7, -7},
         2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        temp_folder dir;
        const std::string name = dir.file("x.wav");
        // The file is at the rate asked for below, so no resampling comes between the stored
        // values and the rounding under test.
        write_audio(name, r.format, 10000, r.channels, r.ints, r.floats);
        input_options options;
        options.channel = r.channel;
        EXPECT_EQ(delivered(name, 10000, options), r.expected);
    }
}

// The same recording in every container and depth gives the same report as its raw samples.
TEST(audio_input, every_container_gives_the_report_of_the_raw_samples) {
    const std::vector<std::int16_t> x = bundled_samples();
    const std::vector<int> ints = on_int_scale(x);
    std::vector<int> stereo;  // noise in channel 1, the speech in channel 2
    std::vector<int> doubled; // the speech in both channels
    // The seed is fixed and unsigned arithmetic wraps, so the noise is the same in every run.
    std::uint32_t seed = 7;
    for (const int v : ints) {
        seed = seed * 1664525U + 1013904223U;
        // Clearing the low 16 bits puts the noise on the same 16-bit grid as the speech. Taking
        // channel 1, or the mean, in place of channel 2 would bring this noise into the analysis.
        stereo.push_back(static_cast<int>(seed & 0xFFFF0000U));
        stereo.push_back(v);
        // The mean of two equal values is the value itself, so this file must match without a
        // --channel option.
        doubled.push_back(v);
        doubled.push_back(v);
    }
    // The data pointers refer to the vectors above. A raw case has none, and a float case is
    // written from the 16-bit samples instead of through its pointer.
    struct file_case {
        const char* name;
        int format; // 0: raw samples
        int channels;
        const std::vector<int>* data;
        bool as_float;
        const char* options;
    };
    const std::vector<file_case> files = {
        {"speech.bin", 0, 1, nullptr, false, ""},
        {"speech.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech-ex.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech-24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, &ints, false, ""},
        {"speech.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, &ints, false, ""},
        {"speech-24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, &ints, false, ""},
        {"speech-32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, &ints, false, ""},
        {"speech-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, &ints, true, ""},
        {"speech-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, &stereo, false, "--channel 2"},
        {"speech-both.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, &doubled, false, ""},
    };
    temp_folder dir;
    // This file gives the reference report; speech.bin below holds the same samples under another
    // name and goes through the comparison like the rest.
    dir.write_samples("speech.dat", x);
    for (const file_case& f : files) {
        if (f.format == 0) {
            dir.write_samples(f.name, x);
        } else if (f.as_float) {
            // The ints argument is left empty: write_audio picks the floats because they are not
            // empty.
            write_audio(dir.file(f.name), f.format, 10000, f.channels, {}, on_float_scale(x));
        } else {
            write_audio(dir.file(f.name), f.format, 10000, f.channels, *f.data);
        }
    }
    // Several sets of conditions, so that agreement does not hang on one way of cutting the
    // samples into frames.
    const std::vector<std::string> condition_sets = {
        read_file(source_dir + "/samples/quelda.cfg"),
        testing::conditions("20", "51.2", 5, 0, 12),
        testing::conditions("10", "12.5", 4, 50, 8, 90, 300),
    };
    for (std::size_t c = 0; c < condition_sets.size(); ++c) {
        SCOPED_TRACE("condition set " + std::to_string(c + 1));
        // c.cfg is overwritten for each set, and both the reference run and the runs compared with
        // it read this same file.
        dir.write("c.cfg", condition_sets[c]);
        const outcome raw = run_program(dir, "--no-display speech.dat c.cfg out.txt");
        // Without a good reference run the comparisons below would mean nothing, so the test stops
        // here.
        ASSERT_EQ(raw.status, 0) << raw.out;
        const std::string expected = without_speech_line(read_file(dir.file("out.txt")));
        for (const file_case& f : files) {
            SCOPED_TRACE(f.name);
            // All runs write out.txt. Removing the old one keeps a run that writes nothing from
            // passing on the report of the run before it.
            std::remove(dir.file("out.txt").c_str());
            const outcome r = run_program(dir, std::string("--no-display ") + f.options + " " +
                                                   f.name + " c.cfg out.txt");
            EXPECT_EQ(r.status, 0) << r.out;
            // Standard output has to match as well, not just the report file.
            EXPECT_EQ(r.out, raw.out);
            // Comparing inside EXPECT_TRUE keeps a failure to one line, where EXPECT_EQ would
            // print both reports.
            EXPECT_TRUE(without_speech_line(read_file(dir.file("out.txt"))) == expected)
                << "the report differs from the raw samples'";
        }
    }
}

TEST(audio_input, the_source_says_its_rate_and_channels) {
    temp_folder dir;
    // 200 zeros in two channels are 100 frames; only the header matters here.
    write_audio(dir.file("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                std::vector<int>(200, 0));
    input_options quiet;
    quiet.notes = nullptr;
    const auto audio = open_source(dir.file("s.wav"), quiet);
    EXPECT_EQ(audio->info().source_rate_hz, 44100);
    EXPECT_EQ(audio->info().channels, 2);
    const auto raw = open_source(dir.write_samples("s.dat", {1, 2, 3}), quiet);
    // Raw samples carry no header, so their rate is unknown and reads as 0 until the scan is told
    // the analysis rate, which they then take as their own.
    EXPECT_EQ(raw->info().source_rate_hz, 0);
    raw->pre_scan(10000);
    EXPECT_EQ(raw->info().source_rate_hz, 10000);
    EXPECT_EQ(raw->info().channels, 1);
}

// A read longer than any frame (as the tools make) gives the samples a frame at a time give,
// from a raw file as from an audio file.
TEST(audio_input, a_read_of_any_length_gives_the_same_samples) {
    temp_folder dir;
    const std::vector<std::int16_t> x = bundled_samples();
    const std::string raw = source_dir + "/samples/vowels.raw";
    const std::string wav = dir.file("s.wav");
    write_audio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000, 1, on_int_scale(x));
    for (const std::string& name : {raw, wav}) {
        SCOPED_TRACE(name);
        // One sample at a time, the longest frame, one sample beyond it, and two far longer reads.
        // Whatever a last read holds past the sample count is cut off in delivered().
        for (const int L : {1, max_frame_length, max_frame_length + 1, 4096, 100000}) {
            SCOPED_TRACE(L);
            EXPECT_EQ(delivered(name, 10000, {}, L), x);
        }
    }
}

// A WAV file's bytes with its data chunk's length and its rate patched.
std::string patched_wav(const std::string& bytes, std::int64_t data_length, std::int64_t rate) {
    // A negative argument leaves its field as it is. Both chunk names must occur in the bytes, and
    // the first occurrence is the one used.
    std::string b = bytes;
    auto put32 = [&b](std::size_t at, std::int64_t v) {
        // WAV numbers are little-endian, lowest byte first: 10000, which is 0x2710, is stored as
        // 10 27 00 00.
        for (int i = 0; i < 4; ++i) {
            b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    if (data_length >= 0) {
        // A chunk's length follows its four-letter name.
        put32(b.find("data") + 4, data_length);
    }
    if (rate >= 0) {
        // The rate comes after the name (4 bytes), the chunk length (4), the format tag (2) and
        // the channel count (2), so it starts 12 bytes from the name.
        put32(b.find("fmt ") + 12, rate);
    }
    return b;
}

// Files that lie or break: each gives the analysis of what decodes (with a note) or one
// message with status 1; never a crash, a hang or a read out of bounds (the sanitizer build
// runs this too).
TEST(audio_input, bad_files_give_what_decodes_or_one_message) {
    temp_folder dir;
    const std::vector<std::int16_t> x = bundled_samples();
    write_audio(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000, 1, on_int_scale(x));
    write_audio(dir.file("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10000, 1,
                on_int_scale(x));
    const std::string wav = read_file(dir.file("good.wav"));
    const std::string flac = read_file(dir.file("good.flac"));
    const std::size_t data_bytes = 2 * x.size();
    std::vector<int> eight;
    for (const int v : on_int_scale(x)) {
        // All eight channels of a frame hold the same sample, so both the mean and channel 8 alone
        // must give the report of x.
        eight.insert(eight.end(), 8, v);
    }
    write_audio(dir.file("eight.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000, 8, eight);
    write_audio(dir.file("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000, 1, {});
    // The raw counterpart of empty.wav: its report is compared with that of a raw file of no
    // samples.
    const std::vector<std::int16_t> nothing;
    // MPEG audio has no rate of 10000 Hz, so the samples are stored as if taken at 11025 Hz and
    // get resampled when read. Ogg Opus is likewise limited to certain rates, hence the 16000
    // below.
    write_audio(dir.file("speech.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 11025, 1,
                on_int_scale(x));
    write_audio(dir.file("speech.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 10000, 1,
                on_int_scale(x));
    write_audio(dir.file("speech.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, 16000, 1, on_int_scale(x));
    const std::string mp3 = read_file(dir.file("speech.mp3"));
    write_audio(dir.file("speech.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 10000, 1,
                on_int_scale(x));
    // Only the four-letter magic word differs from the RF64 file, so this reaches the reader as
    // BW64 with an otherwise well-formed body.
    const std::string bw64 = "BW64" + read_file(dir.file("speech.rf64")).substr(4);
    std::string mp3_damaged = mp3;
    std::uint32_t seed = 99;
    // The first third stays whole, so there are good frames to recognise and decode; after it
    // every seventh byte is replaced.
    for (std::size_t i = mp3.size() / 3; i < mp3.size(); i += 7) {
        seed = seed * 1664525U + 1013904223U;
        mp3_damaged[i] = static_cast<char>(seed >> 24);
    }
    std::string flac_garbage = flac;
    // The stream's header and first quarter survive; every byte after that is noise. The seed runs
    // on from the MP3 loop, so the order of the two loops fixes the bytes.
    for (std::size_t i = flac.size() / 4; i < flac.size(); ++i) {
        seed = seed * 1664525U + 1013904223U;
        flac_garbage[i] = static_cast<char>(seed >> 24);
    }
    // Two 0xFF bytes make one sample of -1. Being a whole sample, they leave the 16-bit samples
    // that follow them aligned.
    const std::string head = std::string(1, '\xFF') + '\xFF';
    // This matches a data length of a third of the bytes, whatever the remainder: 10 samples are
    // 20 bytes, 20 / 3 is 6 bytes or 3 samples, and 10 / 3 is 3 as well.
    std::vector<std::int16_t> first_third(x.begin(), x.begin() + static_cast<long>(x.size() / 3));

    // A null same_as means that there is no raw twin to compare with, as for lossy, resampled or
    // damaged files; such a row checks the status, the messages and that a report was written.
    struct row {
        const char* shows;
        const char* name;
        std::string bytes;
        const char* options;
        int status;
        const char* out;                          // what standard output holds ("" nothing)
        const char* err;                          // a note standard error holds ("" none)
        const std::vector<std::int16_t>* same_as; // the raw samples the report equals
    };
    // The note counts the file's samples and gives their time, not analysis frames.
    char long_note[200];
    // A row keeps only a pointer to this text, so the buffer has to live as long as the table.
    std::snprintf(long_note, sizeof long_note,
                  "long.wav: the file ended early: its header gives more data than the file "
                  "holds; analysing the %zu samples there are (%.3f s at 10000 Hz)\n",
                  x.size(), static_cast<double>(x.size()) / 10000.0);
    // The file contents are held in the rows as strings, so writing a row's file later cannot
    // disturb another row, even where names repeat, as with eight.wav. The ID3 tag in front of the
    // MP3 is built by hand: its ten-byte header ends in the length 0x10, and 16 bytes of padding
    // follow to match.
    const std::vector<row> rows = {
        {"a header longer than the data", "long.wav",
         patched_wav(wav, static_cast<std::int64_t>(3 * data_bytes), -1), "", 0, "", long_note, &x},
        {"a header shorter than the data: the header's samples", "short.wav",
         patched_wav(wav, static_cast<std::int64_t>(data_bytes / 3), -1), "", 0, "", "",
         &first_third},
        {"a header cut short", "cut.wav", wav.substr(0, 30), "", 1,
         "** Error to open cut.wav: ", "", nullptr},
        {"a FLAC cut in the middle of a frame", "cut.flac", flac.substr(0, flac.size() / 2 + 7), "",
         0, "", "cut.flac: the file ended early", nullptr},
        {"a FLAC whose frames are garbage", "garbage.flac", flac_garbage, "", 0, "",
         "garbage.flac: the file ended early", nullptr},
        {"an MP3", "speech.mp3", mp3, "", 0, "", "speech.mp3: resampled from 11025 Hz to 10000 Hz",
         nullptr},
        {"an MP3 with damaged frames: no decoder notes", "damaged.mp3", mp3_damaged, "", 0, "",
         "damaged.mp3: resampled from 11025 Hz to 10000 Hz", nullptr},
        {"an MP3 behind an ID3 tag, whatever its name", "tagged.dat",
         std::string("ID3\x03\0\0\0\0\0\x10", 10) + std::string(16, '\0') + mp3, "", 0, "",
         "tagged.dat: resampled from 11025 Hz to 10000 Hz", nullptr},
        {"an Ogg Vorbis file", "speech.ogg", read_file(dir.file("speech.ogg")), "", 0, "", "",
         nullptr},
        {"an Ogg Opus file", "speech.opus", read_file(dir.file("speech.opus")), "", 0, "",
         "speech.opus: resampled from 16000 Hz to 10000 Hz", nullptr},
        {"BW64, which libsndfile does not read", "speech.bw64", bw64, "", 1,
         "** Error to open speech.bw64: libsndfile cannot read it as BW64: ", "", nullptr},
        {"a rate of 0", "zero.wav", patched_wav(wav, -1, 0), "", 1,
         "** Error to open zero.wav: ", "", nullptr},
        {"an absurd rate", "huge.wav", patched_wav(wav, -1, 0x7FFFFFFF), "", 1,
         "** Error to open huge.wav: its rate of 2147483647 Hz is outside", "", nullptr},
        {"eight channels are mixed", "eight.wav", read_file(dir.file("eight.wav")), "", 0, "",
         "eight.wav: 8 channels: analysing their mean", &x},
        {"eight channels, channel 8", "eight.wav", read_file(dir.file("eight.wav")), "--channel 8",
         0, "", "eight.wav: 8 channels: analysing channel 8", &x},
        {"a channel beyond the file's", "eight.wav", read_file(dir.file("eight.wav")),
         "--channel 9", 1, "** Error to open eight.wav: --channel 9 asked, the file has 8 channels",
         "", nullptr},
        {"a channel beyond a mono file's", "good.wav", wav, "--channel 2", 1,
         "** Error to open good.wav: --channel 2 asked, the file has 1 channel **", "", nullptr},
        {"RIFF that is not WAVE", "movie.avi", "RIFF\x10\0\0\0AVI LIST" + std::string(64, '\0'), "",
         1, "** Error to open movie.avi: ", "", nullptr},
        {"ID3 before nothing", "tag.mp3", "ID3\x03" + std::string(40, '\x01'), "", 1,
         "** Error to open tag.mp3: ", "", nullptr},
        {"a .mp3 that is text", "text.mp3", "this is no MPEG audio at all\n", "", 1,
         "** Error to open text.mp3: ", "", nullptr},
        {"a WAV of 0 frames: as an empty raw file", "empty.wav", read_file(dir.file("empty.wav")),
         "", 0, "", "", &nothing},
        {"raw samples that begin with 0xFFFF", "ffff.dat", head + wav.substr(44), "", 0, "", "",
         nullptr},
        {"raw samples that are text", "text.dat", std::string(3000, 'q'), "", 0, "", "", nullptr},
        {"--raw reads a WAV as samples", "good.wav", wav, "--raw", 0, "", "", nullptr},
        {"a channel beyond raw samples' one", "text.dat", std::string(3000, 'q'), "--channel 2", 1,
         "** Error to open text.dat: --channel 2 asked, raw samples have 1 channel **", "",
         nullptr},
    };
    dir.write("c.cfg", read_file(source_dir + "/samples/quelda.cfg"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        std::string same;
        // The reference report is made and read into memory first, since the run under test writes
        // the same out.txt.
        if (r.same_as != nullptr) {
            dir.write_samples("same.dat", *r.same_as);
            ASSERT_EQ(run_program(dir, "--no-display same.dat c.cfg out.txt").status, 0);
            same = without_speech_line(read_file(dir.file("out.txt")));
        }
        dir.write(r.name, r.bytes);
        // Without this a run that writes no report would be judged by the reference report just
        // made.
        std::remove(dir.file("out.txt").c_str());
        const outcome o = run_program(dir, std::string("--no-display ") + r.options + " " + r.name +
                                               " c.cfg out.txt");
        EXPECT_EQ(o.status, r.status) << o.out << o.err;
        // An empty expectation is a demand for silence on standard output, not a check left out.
        if (*r.out == '\0') {
            EXPECT_EQ(o.out, "");
        } else {
            // rfind from position 0 can match only at the start, so this tests for a prefix. With
            // the two checks below the output is one line that begins as expected and ends in the
            // closing stars.
            EXPECT_EQ(o.out.rfind(r.out, 0), 0U) << o.out;
            EXPECT_EQ(o.out.find('\n'), std::string::npos) << "one message: " << o.out;
            EXPECT_EQ(o.out.substr(o.out.size() - 3), " **");
        }
        // Only quelda's own notes: never a decoder's.
        EXPECT_EQ(o.err.find("Note:"), std::string::npos) << o.err;
        // A fatal message goes to standard output, and no note may come with it on standard error.
        if (r.status != 0) {
            EXPECT_EQ(o.err, "");
        }
        if (*r.err != '\0') {
            EXPECT_NE(o.err.find(r.err), std::string::npos) << o.err;
        } else {
            // Other notes are allowed here; only the one about a file that ended early would be
            // wrong for these rows.
            EXPECT_EQ(o.err.find("ended early"), std::string::npos) << o.err;
        }
        if (r.status == 0) {
            const std::string report = without_speech_line(read_file(dir.file("out.txt")));
            // Shows that a report was really written, which a status of 0 alone does not prove.
            EXPECT_NE(report.find("LPC Order"), std::string::npos);
            if (r.same_as != nullptr) {
                EXPECT_TRUE(report == same) << "the report differs from its raw samples'";
            }
        }
    }
}

// The bundled sample at 48 kHz: the samples of the resampled file at 10 kHz.
std::string write_48k_sample(const temp_folder& dir) {
    synth::synthesis_parameters p = synth::sample_preset();
    // Only the rate differs from the preset, so the recording is made directly at 48 kHz and no
    // other resampler has touched it.
    p.fs = 48000;
    const std::vector<std::int16_t> x = synth::synthesise(p);
    write_audio(dir.file("vowels-48k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1,
                on_int_scale(x));
    return dir.file("vowels-48k.wav");
}

// libsoxr picks its engine when a resampler is made, from the processor or from
// SOXR_USE_SIMD / SOXR_USE_SIMD64: in child processes under each setting, the 16-bit samples
// must be the same.
TEST(resampling, the_samples_are_the_same_under_every_engine) {
    temp_folder dir;
    const std::string name = write_48k_sample(dir);
    // The bundled samples are just labelled 44100 Hz. The speech is sped up by that, which does
    // not matter: only equality between engines is tested.
    write_audio(dir.file("44k1.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                on_int_scale(bundled_samples()));
    const bool avx = __builtin_cpu_supports("avx");
    // The empty setting comes first and leaves the choice to libsoxr, so its samples become the
    // reference for the other settings.
    std::vector<std::string> settings = {"", "SOXR_USE_SIMD=0", "SOXR_USE_SIMD64=0"};
    if (avx) {
        // Asking for SIMD on a processor without AVX would stop on an illegal instruction.
        settings.push_back("SOXR_USE_SIMD=1");
        settings.push_back("SOXR_USE_SIMD64=1");
    }
    // From 48000 Hz the ratios are 4.8 and exactly 3; from 44100 Hz they are 4.41 and about 6.89.
    // Whole and fractional steps are both covered.
    for (const auto& [file, rate] :
         {std::pair{name, 10000}, std::pair{name, 16000}, std::pair{dir.file("44k1.wav"), 10000},
          std::pair{dir.file("44k1.wav"), 6400}}) {
        SCOPED_TRACE(file + " at " + std::to_string(rate));
        std::set<std::string> engines;
        std::string first;
        for (const std::string& setting : settings) {
            SCOPED_TRACE(setting);
            const std::string out = dir.file("dump.raw");
            // env first drops the three variables, so that nothing set outside the test leaks in,
            // and then applies the one setting. The command goes through a shell, hence the quotes
            // around the paths.
            const std::string command =
                "env -u SOXR_USE_SIMD -u SOXR_USE_SIMD32 -u SOXR_USE_SIMD64 " + setting + " " +
                QUELDA_SOURCE_DUMP + " '" + file + "' " + std::to_string(rate) + " '" + out + "'";
            std::FILE* pipe = popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            std::array<char, 64> engine{};
            // The child prints the engine's name as its first line; fgets keeps the newline, which
            // is why the name is looked up as "cr64\n" below.
            const bool named = std::fgets(engine.data(), engine.size(), pipe) != nullptr;
            // pclose waits for the child, so the dump is complete before it is read. The name is
            // checked only afterwards, so the pipe is closed in either case.
            ASSERT_EQ(pclose(pipe), 0);
            ASSERT_TRUE(named);
            engines.insert(std::string(engine.data()));
            const std::string samples = read_file(out);
            // Guards the comparison: empty or nearly empty dumps would agree with one another.
            // 1000 bytes are 500 samples.
            EXPECT_GT(samples.size(), 1000U);
            if (first.empty()) {
                first = samples;
            } else {
                EXPECT_TRUE(samples == first) << "the samples differ from the default engine's";
            }
        }
        // Both 64-bit engines ran: the scalar one, and the SIMD one where there is AVX.
        EXPECT_TRUE(engines.count("cr64\n") == 1);
        // With AVX the settings must have brought up two different engines; otherwise equal
        // samples would say nothing about the SIMD one.
        EXPECT_EQ(engines.size(), avx ? 2U : 1U);
    }
}

// The programs pin the scalar engine, whatever the environment asks for.
TEST(resampling, the_pinned_engine_is_the_scalar_one_whatever_the_environment_says) {
    // Asks for the SIMD engine, so that the pin has something to override. The pin has to come
    // before the resampler is made, because that is when the engine is picked.
    setenv("SOXR_USE_SIMD64", "1", 1);
    pin_scalar_resampler_engine();
    const resampler r(48000, 10000, "x.wav");
    EXPECT_STREQ(r.engine(), "cr64");
    // The environment belongs to the whole process: left set, these would carry over to later
    // tests and to the programs they start.
    unsetenv("SOXR_USE_SIMD");
    unsetenv("SOXR_USE_SIMD32");
    unsetenv("SOXR_USE_SIMD64");
}

TEST(resampling, a_48k_recording_analysed_at_10k_matches_its_reviewed_report) {
    temp_folder dir;
    // The analysis is run inside the test process here; the program itself is run at the end for
    // its note.
    run_request request;
    request.speech_file_name = write_48k_sample(dir);
    request.condition_file_name = dir.write("c.cfg", read_file(source_dir + "/samples/quelda.cfg"));
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, dir.file("out.txt")));
    request.input.notes = nullptr;
    null_display screen;
    run(request, screen);
    std::string report = read_file(request.outputs.front().path);
    const std::string prefix = dir.path().string() + "/";
    // The folder differs from run to run and would keep the report from matching the golden file,
    // so its path is removed wherever it occurs. Each pass shortens the text, so the search ends.
    for (auto at = report.find(prefix); at != std::string::npos; at = report.find(prefix)) {
        report.erase(at, prefix.size());
    }
    const std::string golden = source_dir + "/tests/golden/resampled_48000_to_10000.txt";
    // With the variable set the golden file is rewritten first, and the check below then passes
    // against the new text. The temporary stream is closed at the end of the statement, before the
    // file is read back.
    if (std::getenv("QUELDA_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << report;
    }
    EXPECT_TRUE(report == read_file(golden)) << "differs from " << golden;
    // The note says so.
    const outcome o = run_program(dir, "--no-display vowels-48k.wav c.cfg out2.txt");
    EXPECT_EQ(o.status, 0);
    // The whole of standard error is compared, so any further note would fail the test.
    EXPECT_EQ(o.err, "quelda: vowels-48k.wav: resampled from 48000 Hz to 10000 Hz\n");
}

// samples/vowels.wav holds the samples of samples/vowels.raw: 16-bit mono at 10000 Hz.
// QUELDA_UPDATE_GOLDEN=1 makes it again.
TEST(bundled_sample, the_wav_holds_the_raw_samples) {
    const std::string wav = source_dir + "/samples/vowels.wav";
    const std::vector<std::int16_t> x = bundled_samples();
    // The file is rewritten before the checks, so a new file goes through them as well.
    if (std::getenv("QUELDA_UPDATE_GOLDEN") != nullptr) {
        write_audio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000, 1, on_int_scale(x));
    }
    // The structure is zeroed because libsndfile wants a format of 0 when it opens such a file for
    // reading; it then fills in what the header says. The copy stays valid after the file is
    // closed.
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 10000);
    EXPECT_EQ(info.channels, 1);
    // The file is at the rate asked for, so nothing is resampled and the samples must match one
    // for one.
    EXPECT_EQ(delivered(wav, 10000), x);
}

} // namespace
} // namespace quelda
