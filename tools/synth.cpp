// quelda_synth [options] out_file: writes a synthetic vowel signal as raw signed 16-bit
// little-endian samples, or as a WAV file. The bundled sample is made, from the repository's top,
// by
//   quelda_synth --preset sample samples/vowels.raw

#include "synthesiser.hpp"

#include <sndfile.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quelda::synth;

// Printed to stdout for --help alone. The defaults and limits quoted here are coded elsewhere and
// must be changed together with them: the vowel and channel defaults in options, the channel limit
// in parse, and the duration, transition, bandwidths and sampling range in make_parameters.
const char* const help_text =
    "Usage: quelda_synth [options] out_file\n"
    "Writes a synthetic male vowel signal to out_file as raw signed 16-bit little-endian\n"
    "samples (or as a 16-bit WAV file when its name ends in .wav): Rosenberg glottal pulses at an "
    "f0 contour through a cascade of formant\n"
    "resonators, lip radiation, scaled to a peak level, plus seeded white noise.\n"
    "The same options and seed give the same bytes on every machine.\n"
    "\n"
    "  --preset sample       the bundled sample samples/vowels.raw: /a/ /i/ /u/ /e/ /o/,\n"
    "                        0.5 s each between silences, f0 140 -> 100 Hz, 10000 Hz,\n"
    "                        3.5 s; --fs, --f0, --peak, --snr, --seed and --no-radiation\n"
    "                        may still change it\n"
    "  --vowels LIST         vowels in sequence, comma-separated, from a, i, u, e, o\n"
    "                        (default a)\n"
    "  --formants F1,F2,...  formant frequencies in Hz for one vowel, in place of --vowels\n"
    "  --bandwidths B1,...   their bandwidths in Hz (default 80,100,150,250,300, then 300)\n"
    "  --duration S          seconds per vowel (default 1)\n"
    "  --transition S        seconds over which the formants move from one vowel to the\n"
    "                        next (default 0.05)\n"
    "  --fs HZ               sampling frequency, 1000 to 192000 (default 10000)\n"
    "  --f0 START[,END]      pitch in Hz, gliding linearly from START to END over the\n"
    "                        whole output (default 120)\n"
    "  --peak LEVEL          largest magnitude before the noise (default 16000); levels\n"
    "                        above 32767 clip\n"
    "  --snr DB|none         noise power below the signal's mean power (default 35)\n"
    "  --seed N              seed of the noise (default 1)\n"
    "  --no-radiation        leave out the lip radiation (first difference)\n"
    "  --channels N          with an out_file ending in .wav: N channels (1 to 8), each\n"
    "                        holding the same samples (default 1)\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 on success, 1 for a bad argument or a file that cannot be written.\n";

// A mistake on the command line, kept apart from other failures so that main can add the hint to
// try --help. It derives from std::runtime_error, so its handler has to come before the one for
// std::exception.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts text only when strtod consumes all of it: "12x" stops at the x and is refused. errno is
// cleared first because strtod sets it on a range error but does not reset it on success.
double parse_number(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, since end then equals the start and the end of the text
    // alike. isfinite refuses "inf" and "nan", which strtod reads as numbers.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
        !std::isfinite(value)) {
        throw usage_error(option + ": '" + text + "' is not a number");
    }
    return value;
}

// Empty parts are kept: "80,,100" gives "80", "" and "100", and an empty text gives one empty
// part. The result therefore has at least one entry.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // At the last part comma is npos, so the count is huge and substr cuts it to the rest of
        // the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

// One bad or empty entry fails the whole list. A list that does return has at least one value, so
// an empty formants, bandwidths or f0 in options means that the option was not given.
std::vector<double> parse_list(const std::string& option, const std::string& text) {
    std::vector<double> values;
    for (const std::string& part : split(text)) {
        values.push_back(parse_number(option, part));
    }
    return values;
}

// What the command line said, before any merging. Empty optionals and lists stand for options not
// given, so that make_parameters can leave the preset's or the synthesiser's own value in place.
struct options {
    bool help = false;
    bool preset = false;
    std::vector<std::string> vowels{"a"};
    // Needed because vowels starts out holding "a", so its contents cannot tell a default from a
    // request.
    bool vowels_given = false;
    std::vector<double> formants;
    std::vector<double> bandwidths;
    std::optional<double> duration;
    std::optional<double> transition;
    std::optional<double> fs;
    std::vector<double> f0;
    std::optional<double> peak;
    // Two levels for three cases: the outer one empty when --snr was not given, the inner one
    // empty for "none", and otherwise a level in dB.
    std::optional<std::optional<double>> snr;
    std::optional<std::uint64_t> seed;
    bool no_radiation = false;
    int channels = 1;
    std::string out_file;
};

// Checks each value as it is read, and the conflicts between options only after the loop, so their
// order on the command line does not matter. A repeated option replaces its earlier value.
options parse(int argc, char** argv) {
    options o;
    std::vector<std::string> positional;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names, as does everything after "--". For
        // an empty string arg[0] is the terminating null, so the test is valid there too.
        if (options_ended || arg == "-" || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "--help") {
            o.help = true;
            // Returns before the checks below, so out_file may still be empty; main has to look at
            // help first.
            return o;
        }
        if (arg == "--no-radiation") {
            o.no_radiation = true;
            continue;
        }
        // Options without a value must be handled above this point. From here on the next argument
        // is taken as the value even when it starts with a dash, which lets "--snr -5" through as
        // -5.
        if (i + 1 >= argc) {
            throw usage_error(arg + " needs a value");
        }
        const std::string value = argv[++i];
        if (arg == "--channels") {
            const double n = parse_number(arg, value);
            if (n != std::floor(n) || n < 1 || n > 8) {
                throw usage_error("--channels: '" + value + "' is not a whole number from 1 to 8");
            }
            o.channels = static_cast<int>(n);
            continue;
        }
        if (arg == "--preset") {
            if (value != "sample") {
                throw usage_error("unknown preset '" + value + "' (the one preset is sample)");
            }
            o.preset = true;
        } else if (arg == "--vowels") {
            o.vowels = split(value);
            o.vowels_given = true;
            for (const std::string& v : o.vowels) {
                if (!find_vowel(v)) {
                    throw usage_error("--vowels: unknown vowel '" + v + "' (a, i, u, e, o)");
                }
            }
        } else if (arg == "--formants") {
            o.formants = parse_list(arg, value);
        } else if (arg == "--bandwidths") {
            o.bandwidths = parse_list(arg, value);
        } else if (arg == "--duration") {
            o.duration = parse_number(arg, value);
        } else if (arg == "--transition") {
            o.transition = parse_number(arg, value);
        } else if (arg == "--fs") {
            o.fs = parse_number(arg, value);
            if (*o.fs != std::floor(*o.fs)) {
                throw usage_error("--fs: '" + value + "' is not a whole number of Hz");
            }
        } else if (arg == "--f0") {
            o.f0 = parse_list(arg, value);
            if (o.f0.size() > 2) {
                throw usage_error("--f0 takes START or START,END");
            }
        } else if (arg == "--peak") {
            o.peak = parse_number(arg, value);
        } else if (arg == "--snr") {
            // Both branches have the type std::optional<double>, so the outer optional is filled
            // either way. Assigning std::nullopt for "none" would empty the outer one instead and
            // read as not given.
            o.snr = value == "none" ? std::optional<double>() : parse_number(arg, value);
        } else if (arg == "--seed") {
            errno = 0;
            char* end = nullptr;
            const unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
            // strtoull skips leading spaces and accepts a sign, turning "-1" into the largest
            // value; asking for a digit first rules out both.
            if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' ||
                errno == ERANGE) {
                throw usage_error("--seed: '" + value + "' is not a whole number 0 or more");
            }
            o.seed = seed;
        } else {
            throw usage_error("unknown option " + arg);
        }
    }
    if (positional.empty()) {
        throw usage_error("no output file named");
    }
    if (positional.size() > 1) {
        throw usage_error("one output file only, but also '" + positional[1] + "' was given");
    }
    o.out_file = positional[0];
    // Only what shapes the segments conflicts with the preset; the other synthesis settings are
    // laid over it in make_parameters.
    if (o.preset && (o.vowels_given || !o.formants.empty() || !o.bandwidths.empty() || o.duration ||
                     o.transition)) {
        throw usage_error("--preset sets the vowels, formants, bandwidths, durations and "
                          "transitions itself");
    }
    if (o.vowels_given && !o.formants.empty()) {
        throw usage_error("--vowels and --formants exclude each other");
    }
    if (!o.bandwidths.empty() && o.formants.empty()) {
        throw usage_error("--bandwidths goes with --formants");
    }
    // make_parameters reads bandwidths[k] for every formant k, so the two lists must be equally
    // long.
    if (!o.bandwidths.empty() && o.bandwidths.size() != o.formants.size()) {
        throw usage_error("--bandwidths needs one value per formant");
    }
    if (o.formants.size() > static_cast<std::size_t>(max_formants)) {
        throw usage_error("--formants takes at most " + std::to_string(max_formants) + " values");
    }
    return o;
}

// Builds the segments from the preset, the formants or the vowels, then lays the remaining options
// over them, so these work alike for all three sources.
synthesis_parameters make_parameters(const options& o) {
    synthesis_parameters p;
    if (o.preset) {
        p = sample_preset();
    } else {
        const double duration = o.duration.value_or(1.0);
        if (!o.formants.empty()) {
            const double default_bandwidths[] = {80, 100, 150, 250, 300};
            segment s;
            s.duration = duration;
            s.formant_count = static_cast<int>(o.formants.size());
            for (std::size_t k = 0; k < o.formants.size(); ++k) {
                s.formants[k].frequency = o.formants[k];
                // Without --bandwidths, six formants get 80, 100, 150, 250, 300 and 300 Hz; the
                // test k < 5 keeps the index inside the table.
                s.formants[k].bandwidth = !o.bandwidths.empty() ? o.bandwidths[k]
                                          : k < 5               ? default_bandwidths[k]
                                                                : 300.0;
            }
            p.segments.push_back(s);
        } else {
            for (const std::string& name : o.vowels) {
                // The dereference relies on parse having refused each given name that find_vowel
                // does not know.
                segment s = vowel_segment(*find_vowel(name), duration);
                s.transition = o.transition.value_or(0.05);
                p.segments.push_back(s);
            }
        }
    }
    if (o.fs) {
        // parse has checked only that the value is whole. The range is tested before the
        // conversion to int, which is undefined for a value that int cannot hold.
        if (*o.fs < 1000 || *o.fs > 192000) {
            throw std::invalid_argument("the sampling frequency must lie in 1000 to 192000 Hz");
        }
        p.fs = static_cast<int>(*o.fs);
    }
    double total = 0.0;
    for (const segment& s : p.segments) {
        total += s.duration;
    }
    if (!o.f0.empty()) {
        // END is reached at the end of the last segment: two vowels of 0.5 s with --f0 140,100
        // give the points (0, 140) and (1.0, 100). A single value is used at both ends, for a
        // constant pitch.
        p.f0_contour = {{0.0, o.f0[0]}, {total, o.f0.size() > 1 ? o.f0[1] : o.f0[0]}};
    }
    if (o.peak) {
        p.peak_level = *o.peak;
    }
    if (o.snr) {
        // Copies the inner optional, so "none" also replaces a level that was already set.
        p.snr_db = *o.snr;
    }
    if (o.seed) {
        p.seed = *o.seed;
    }
    if (o.no_radiation) {
        p.lip_radiation = false;
    }
    // Comes last so that it sees the merged values, overrides included.
    check_parameters(p);
    return p;
}

// Little-endian whatever the machine's byte order.
void write_file(const std::string& name, const synthesis_parameters& p) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + name + ": " + std::strerror(errno));
    }
    bool ok = true;
    std::vector<unsigned char> bytes;
    // Receives the signal block by block and reuses one buffer. After a failed write the remaining
    // blocks are still synthesised but no longer written.
    synthesise(p, [&](std::span<const std::int16_t> block) {
        bytes.resize(block.size() * 2);
        for (std::size_t i = 0; i < block.size(); ++i) {
            // Going through the unsigned type fixes the bit pattern before it is split: -2 becomes
            // 0xFFFE and is stored as FE, FF.
            const auto u = static_cast<std::uint16_t>(block[i]);
            bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        if (ok && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            ok = false;
        }
    });
    // The name is never removed on failure: it may be a device or a file we do not own.
    const int saved = errno;
    // fclose stands first so that the file is closed even after a failed write, and because
    // buffered data may fail only here. Its errno is reported if all writes succeeded, otherwise
    // the one saved before closing.
    if (std::fclose(file) != 0 || !ok) {
        throw std::runtime_error("cannot write " + name +
                                 " (it is incomplete): " + std::strerror(ok ? errno : saved));
    }
}

bool ends_with_wav(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can be; hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ending == ".wav";
}

// A 16-bit PCM WAV file with the same samples in every channel, through libsndfile.
void write_wav(const std::string& name, const synthesis_parameters& p, int channels) {
    SF_INFO info{};
    info.samplerate = p.fs;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason of the failed open.
        throw std::runtime_error("cannot create " + name + ": " + sf_strerror(nullptr));
    }
    bool ok = true;
    std::vector<short> frames;
    synthesise(p, [&](std::span<const std::int16_t> block) {
        frames.resize(block.size() * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < block.size(); ++i) {
            for (int c = 0; c < channels; ++c) {
                // Channels are interleaved: with two channels the samples 5, 7 become 5, 5, 7, 7.
                frames[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    block[i];
            }
        }
        const auto count = static_cast<sf_count_t>(block.size());
        // sf_writef_short counts frames, not single values, so count is the block's length
        // whatever the number of channels.
        if (ok && sf_writef_short(file, frames.data(), count) != count) {
            ok = false;
        }
    });
    // sf_close runs even after a failed write, to release the handle.
    if (sf_close(file) != 0 || !ok) {
        throw std::runtime_error("cannot write " + name + " (it is incomplete)");
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const options o = parse(argc, argv);
        if (o.help) {
            std::fputs(help_text, stdout);
            return 0;
        }
        if (ends_with_wav(o.out_file)) {
            // make_parameters runs before write_wav is entered, so refused parameters leave an
            // existing file untouched; the same holds for write_file below.
            write_wav(o.out_file, make_parameters(o), o.channels);
        } else if (o.channels != 1) {
            // Tested here because it depends on the file name. An explicit --channels 1 passes for
            // raw output, as it equals the default.
            throw usage_error("--channels needs an output file whose name ends in .wav");
        } else {
            write_file(o.out_file, make_parameters(o));
        }
    } catch (const usage_error& e) {
        std::fprintf(stderr, "quelda_synth: %s\nTry 'quelda_synth --help'.\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelda_synth: %s\n", e.what());
        return 1;
    }
    return 0;
}
