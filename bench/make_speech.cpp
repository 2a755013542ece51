// quelda_make_speech SAMPLES FILE [RATE CHANNELS]: writes SAMPLES samples of the benchmarks'
// speech-like signal (seed 36000) as raw 16-bit little-endian samples at 10 kHz, or, given a
// rate and a number of channels, as a 16-bit WAV (FILE ending in .wav), FLAC (.flac), MP3
// (.mp3) or Ogg Vorbis (.ogg) of SAMPLES frames at RATE: channel 1 the signal, every further
// channel half of it (an arithmetic shift), so that the mix is not the signal itself. The build
// comparison of the tests analyses an hour of the raw samples and minutes of a 44.1 kHz stereo WAV.

#include "speech_like.hpp"

#include <cstdio>
#include <cstdlib>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

bool ends_with(const std::string& s, const std::string& ending) {
    return s.size() >= ending.size() &&
           s.compare(s.size() - ending.size(), ending.size(), ending) == 0;
}

int write_raw(long long count, const char* name) {
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "quelda_make_speech: cannot write %s\n", name);
        return 1;
    }
    quelda::synth::speech_like source(10000, 36000);
    std::vector<std::int16_t> segment;
    long long written = 0;
    while (written < count) {
        segment.clear();
        source.next_segment(segment);
        for (const std::int16_t s : segment) {
            if (written == count) {
                break;
            }
            const auto u = static_cast<std::uint16_t>(s);
            std::fputc(u & 0xFF, out);
            std::fputc(u >> 8, out);
            ++written;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "quelda_make_speech: cannot write %s\n", name);
        return 1;
    }
    return 0;
}

int write_audio(long long count, const std::string& name, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = ends_with(name, ".flac")  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                  : ends_with(name, ".mp3") ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                  : ends_with(name, ".ogg") ? SF_FORMAT_OGG | SF_FORMAT_VORBIS
                                            : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(name.c_str(), SFM_WRITE, &info);
    if (out == nullptr) {
        std::fprintf(stderr, "quelda_make_speech: cannot write %s: %s\n", name.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    quelda::synth::speech_like source(rate, 36000);
    std::vector<std::int16_t> segment;
    std::vector<short> frames;
    long long written = 0;
    bool failed = false;
    while (written < count && !failed) {
        segment.clear();
        source.next_segment(segment);
        frames.clear();
        for (const std::int16_t s : segment) {
            if (written == count) {
                break;
            }
            frames.push_back(s);
            for (int c = 1; c < channels; ++c) {
                frames.push_back(static_cast<short>(s >> 1));
            }
            ++written;
        }
        const auto n = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
        failed = sf_writef_short(out, frames.data(), n) != n;
    }
    if (sf_close(out) != 0 || failed) {
        std::fprintf(stderr, "quelda_make_speech: cannot write %s\n", name.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fputs("usage: quelda_make_speech SAMPLES FILE [RATE CHANNELS]\n", stderr);
        return 1;
    }
    const long long count = std::atoll(argv[1]);
    if (count < 0) {
        std::fputs("quelda_make_speech: SAMPLES must not be negative\n", stderr);
        return 1;
    }
    if (argc == 3) {
        return write_raw(count, argv[2]);
    }
    const int rate = std::atoi(argv[3]);
    const int channels = std::atoi(argv[4]);
    if (rate < 1000 || rate > 192000 || channels < 1 || channels > 8) {
        std::fputs("quelda_make_speech: RATE must lie in 1000 to 192000, CHANNELS in 1 to 8\n",
                   stderr);
        return 1;
    }
    return write_audio(count, argv[2], rate, channels);
}
