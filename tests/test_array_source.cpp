// Samples held in memory at their own rate give exactly the samples of the audio file of the
// same values, and name themselves "(array)".

#include "input/array_source.hpp"
#include "input/open_source.hpp"
#include "quelda/error.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sndfile.h>
#include <vector>

namespace quelda {
namespace {

using testing::temp_folder;

// Everything the frame loop gets from a source at the analysis rate.
std::vector<std::int16_t> delivered(sample_source& source, int rate) {
    // The scan comes first: it takes the analysis rate, and its sample count is needed below to
    // cut the padding off the last frame.
    const speech_scan scan = source.pre_scan(rate);
    std::vector<std::int16_t> x;
    std::vector<std::int16_t> frame(100);
    bool end = false;
    while (!end) {
        // The frame that comes back with the end flag still holds samples, so it is appended
        // before the loop stops.
        end = source.read_frame(frame.data(), 100);
        x.insert(x.end(), frame.begin(), frame.end());
    }
    // Whole frames were appended: 250 samples arrive as at least 300 values, and the tail past 250
    // is dropped here.
    x.resize(static_cast<std::size_t>(scan.sample_count));
    return x;
}

// T is std::int16_t or double; a float vector would not compile against sf_write_double. Each call
// in one folder overwrites the same x.wav, so a source opened on it has to be read before the next
// call.
template <typename T>
std::string write_wav(const temp_folder& dir, const std::vector<T>& x, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    const std::string path = dir.file("x.wav");
    if constexpr (std::is_same_v<T, std::int16_t>) {
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        sf_write_short(file, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(file);
    } else {
        info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        sf_write_double(file, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(file);
    }
    return path;
}

// Needs n of at least 14, because elements 10 to 13 are overwritten. The two amplitudes add up to
// 1.1, so the tone itself can pass full scale too.
std::vector<double> tone(int n, int rate) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = 0.7 * std::sin(i * 2 * 3.14159 * 440 / rate) +
                                         0.4 * std::sin(i * 2 * 3.14159 * 1700 / rate);
    }
    // Halves, both signs, and values beyond full scale.
    x[10] = 0.5 / 32768;
    // Times 32768 these two are 0.5 and -0.5, exactly between two 16-bit values, where a
    // difference in rounding would show.
    x[11] = -0.5 / 32768;
    x[12] = 1.5;
    x[13] = -2.0;
    return x;
}

TEST(array_source, gives_the_samples_of_the_file_of_the_same_values) {
    input_options quiet;
    quiet.notes = nullptr;
    // 10000 is the analysis rate itself, so nothing is resampled; the other two rates go through
    // the resampler. The tone lasts half a second at each: 5000, 11025 and 24000 samples.
    for (const int rate : {10000, 22050, 48000}) {
        SCOPED_TRACE(rate);
        temp_folder dir;
        const std::vector<double> x = tone(rate / 2, rate);
        std::vector<float> xf(x.begin(), x.end());
        std::vector<std::int16_t> x16(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The clamp keeps the product within -30000 to 29700, which fits 16 bits: 1.5 becomes
            // 29700 and -2.0 becomes -30000.
            x16[i] = static_cast<std::int16_t>(std::lround(std::clamp(x[i], -1.0, 0.99) * 30000));
        }
        // Widening a float to double is exact, so the file holds the very values the float source
        // is given.
        const std::vector<double> xf_wide(xf.begin(), xf.end());

        array_source doubles(std::span<const double>(x), rate, quiet);
        const auto double_file = open_source(write_wav(dir, x, rate), quiet);
        EXPECT_EQ(delivered(doubles, 10000), delivered(*double_file, 10000));

        array_source floats(std::span<const float>(xf), rate, quiet);
        const auto float_file = open_source(write_wav(dir, xf_wide, rate), quiet);
        EXPECT_EQ(delivered(floats, 10000), delivered(*float_file, 10000));

        array_source shorts(std::span<const std::int16_t>(x16), rate, quiet);
        const auto short_file = open_source(write_wav(dir, x16, rate), quiet);
        const std::vector<std::int16_t> from_file = delivered(*short_file, 10000);
        EXPECT_EQ(delivered(shorts, 10000), from_file);
        if (rate == 10000) {
            EXPECT_EQ(from_file, x16) << "16-bit samples at the analysis rate are unchanged";
        }
    }
}

TEST(array_source, names_itself_in_messages_and_notes) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* notes = open_memstream(&text, &size);
    input_options options;
    options.notes = notes;
    const std::vector<double> x = tone(4800, 48000);
    array_source resampled(std::span<const double>(x), 48000, options);
    resampled.pre_scan(10000);
    // open_memstream sets text and size when the stream is flushed or closed, so the close comes
    // before they are read. The buffer is then the caller's to free.
    std::fclose(notes);
    EXPECT_EQ(std::string(text, size), "quelda: (array): resampled from 48000 Hz to 10000 Hz\n");
    std::free(text);
    try {
        // The constructor itself must refuse the rate, before any scan or read.
        array_source slow(std::span<const double>(x), 500, options);
        FAIL() << "a rate of 500 Hz taken";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "** Error to open (array): its rate of 500 Hz is outside 1000 to "
                               "768000 Hz **");
    }
}

} // namespace
} // namespace quelda
