// quelda_make_corpus OUT_DIR [--seed N] [--rates 10000,16000] [--utterances K]
//
// Writes the accuracy corpus: synthetic speech with exact truth, the same bytes for the same
// seed on every machine (our own generator, splitmix64, and the synthesiser's portable exp,
// log, cos and sin; only IEEE +, -, *, /, sqrt otherwise).
//
// Files, for each rate R, speaker S in male, female, child, utterance U from 1 and condition C
// in clean, white20, white10, white5, pink10, babble10, reverb:
//   OUT_DIR/S_U_R.truth.csv   one row a millisecond: time_s (the sample's time, n / R),
//                             voiced (the source's: 1 while glottal pulses are made at no
//                             less than a fifth of the phone's level; a reverberant tail is
//                             unvoiced), f0_hz (the contour's, also where unvoiced), f1_hz ..
//                             f4_hz (the resonators' at that instant)
//   OUT_DIR/S_U_R_C.wav       16-bit mono WAV at R Hz
//   OUT_DIR/corpus.csv        one row a WAV: file, truth, speaker, utterance, condition, fs
//
// Speech: phones in sequence (vowels with formant transitions, voiceless fricatives, stops
// with a closure and a burst, silences), Rosenberg glottal pulses at a piecewise linear f0
// contour (a declination, a rise, a wobble of 4 to 6 Hz, creak at the end of a male
// utterance down to about 50 Hz with alternating pulse amplitudes) through a cascade of
// formant resonators (F5 only below 0.4 fs; F4 at most 0.4 fs), plus aspiration; fricatives are
// white noise through two resonators made for their place. The speakers' formants are the
// synthesiser's vowel table scaled by 1.0 (male), 1.17 (female) and 1.32 (child); f0 ranges 70-180,
// 150-350 and 250-500 Hz. Noise: the level is relative to the mean power of the clean speech over
// the samples where the source is active (voiced or frication); white Gaussian; pink (Kellet's
// filter of white noise); babble (the sum of four other synthetic voices, speaking all the time).
// Reverb: the clean speech convolved with Gaussian noise under exp(-6.91 t / 0.5 s), 0.6 s long,
// after a direct path of 1. Each file is scaled to a peak of 16000.
#include "synthesiser.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quelda::synth::portable_cos;
using quelda::synth::portable_exp;
using quelda::synth::portable_log;
using quelda::synth::portable_sin;

constexpr double pi = 3.141592653589793;

struct rng {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int index(int n) { return static_cast<int>(uniform() * n); }
    double spare = 0.0;
    bool has_spare = false;
    double normal() {
        if (has_spare) {
            has_spare = false;
            return spare;
        }
        const double u1 = static_cast<double>((next() >> 11) + 1) * 0x1.0p-53;
        const double u2 = uniform();
        const double radius = std::sqrt(-2.0 * portable_log(u1));
        spare = radius * portable_sin(2.0 * pi * u2);
        has_spare = true;
        return radius * portable_cos(2.0 * pi * u2);
    }
};

struct resonator {
    double a = 0.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
    void tune(double f, double bw, int fs) {
        const double r = portable_exp(-pi * bw / fs);
        c = -(r * r);
        b = 2.0 * r * portable_cos(2.0 * pi * f / fs);
        a = 1.0 - b - c;
    }
    double step(double x) {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

enum class phone_kind { silence, vowel, fricative, stop };

struct phone {
    phone_kind kind = phone_kind::silence;
    double duration = 0.0;
    std::array<double, 4> formants{};    // vowels: F1..F4 targets
    double noise_f = 0.0, noise_b = 0.0; // fricatives and bursts: the noise's resonance
    bool voiced = false;
};

struct speaker {
    const char* name;
    double scale; // of the formants
    double f0_lo, f0_hi;
    bool creak;
};

constexpr std::array<speaker, 3> speakers{{
    {"male", 1.0, 70.0, 180.0, true},
    {"female", 1.17, 150.0, 350.0, false},
    {"child", 1.32, 250.0, 500.0, false},
}};

constexpr std::array<std::array<double, 4>, 5> vowel_formants{{
    {768, 1333, 2522, 3500}, // a
    {342, 2322, 3000, 3500}, // i
    {378, 997, 2343, 3500},  // u
    {476, 2089, 2691, 3500}, // e
    {497, 910, 2459, 3500},  // o
}};
constexpr std::array<double, 4> vowel_bandwidths{80, 100, 150, 250};

// A sequence of phones, about 3 s: silence, then syllables of an optional fricative or stop
// and a vowel (sometimes two vowels in a glide), with pauses, then silence.
std::vector<phone> utterance_phones(const speaker& s, rng& r, double total) {
    std::vector<phone> phones;
    phones.push_back({phone_kind::silence, r.between(0.15, 0.3)});
    double t = phones.back().duration;
    while (t < total - 0.6) {
        const int onset = r.index(4); // 0: none, 1: /s/-like, 2: /f/-like, 3: stop
        if (onset == 1 || onset == 2) {
            phone p{phone_kind::fricative, r.between(0.08, 0.16)};
            p.noise_f = onset == 1 ? 4200.0 * std::min(1.0, s.scale) : 1800.0 * s.scale;
            p.noise_b = onset == 1 ? 900.0 : 1500.0;
            phones.push_back(p);
        } else if (onset == 3) {
            phones.push_back({phone_kind::silence, r.between(0.04, 0.08)}); // closure
            phone b{phone_kind::stop, 0.015};
            b.noise_f = r.between(1200.0, 3000.0) * s.scale;
            b.noise_b = 1200.0;
            phones.push_back(b);
        }
        const int glides = 1 + r.index(2);
        for (int g = 0; g < glides; ++g) {
            phone v{phone_kind::vowel, r.between(0.12, 0.3)};
            const auto& f = vowel_formants[static_cast<std::size_t>(r.index(5))];
            for (std::size_t k = 0; k < 4; ++k) {
                v.formants[k] = f[k] * s.scale;
            }
            v.voiced = true;
            phones.push_back(v);
        }
        if (r.uniform() < 0.35) {
            phones.push_back({phone_kind::silence, r.between(0.08, 0.2)});
        }
        t = 0.0;
        for (const phone& q : phones) {
            t += q.duration;
        }
    }
    phones.push_back({phone_kind::silence, r.between(0.2, 0.35)});
    return phones;
}

// f0 at time t of an utterance: a declination from start to end, a rise-fall at rise_t, a
// wobble, and creak that falls to creak_f0 over the last voiced stretch of a male voice.
struct contour {
    double start, end, rise_t, rise_height, wobble_hz, wobble_depth, phase;
    double creak_from = 1e9, creak_to = 1e9, creak_f0 = 50.0;

    double f0(double t, double total) const {
        double f = start + (end - start) * (t / total);
        const double d = (t - rise_t) / 0.15;
        if (d > -1.0 && d < 1.0) {
            f *= 1.0 + rise_height * 0.5 * (1.0 + portable_cos(pi * d));
        }
        f *= 1.0 + wobble_depth * portable_sin(2.0 * pi * wobble_hz * t + phase);
        if (t > creak_from) {
            const double u = std::min(1.0, (t - creak_from) / (creak_to - creak_from));
            f = f + (creak_f0 - f) * u;
        }
        return f;
    }
};

struct utterance {
    std::vector<double> clean;                // before scaling
    std::vector<double> active;               // 1 where the source is active (for the noise level)
    std::vector<std::array<double, 6>> truth; // per sample: voiced, f0, F1..F4
};

// Synthesises one utterance at fs. The randomness of the phones and the contour comes from r.
utterance synthesise_utterance(const speaker& s, rng& r, int fs, double total) {
    std::vector<phone> phones = utterance_phones(s, r, total);
    double length = 0.0;
    for (const phone& p : phones) {
        length += p.duration;
    }
    contour c{};
    c.start = r.between(s.f0_lo + 0.45 * (s.f0_hi - s.f0_lo), s.f0_lo + 0.75 * (s.f0_hi - s.f0_lo));
    c.end = r.between(s.f0_lo + 0.05 * (s.f0_hi - s.f0_lo), s.f0_lo + 0.35 * (s.f0_hi - s.f0_lo));
    c.rise_t = r.between(0.3, 0.7) * length;
    c.rise_height = r.between(0.1, 0.35);
    c.wobble_hz = r.between(4.0, 6.0);
    c.wobble_depth = r.between(0.005, 0.02);
    c.phase = r.between(0.0, 2.0 * pi);
    if (s.creak) {
        // The last vowel creaks over its second half.
        double t = 0.0;
        for (const phone& p : phones) {
            if (p.kind == phone_kind::vowel) {
                c.creak_from = t + 0.4 * p.duration;
                c.creak_to = t + p.duration;
            }
            t += p.duration;
        }
        c.creak_f0 = r.between(48.0, 58.0);
    }

    utterance u;
    const auto n_total = static_cast<std::size_t>(std::floor(length * fs + 0.5));
    u.clean.assign(n_total, 0.0);
    u.active.assign(n_total, 0.0);
    u.truth.assign(n_total, {});
    std::vector<double> hiss(n_total, 0.0);
    std::array<resonator, 5> tract{};
    resonator fric_a{}, fric_b{};
    std::array<double, 4> current = vowel_formants[0];
    for (std::size_t k = 0; k < 4; ++k) {
        current[k] *= s.scale;
    }
    std::array<double, 4> from = current;
    // A fifth formant only well below fs / 2: a resonator near it, at unit gain at 0 Hz,
    // lifts the top of the band by tens of dB.
    const double f5 = 4500.0 * s.scale;
    const int resonators = f5 < 0.4 * fs ? 5 : 4;
    const double f4_top = 0.4 * fs;
    double phase = 0.0;
    double previous = 0.0;
    double voice_level = 0.0; // smoothed glottal amplitude, follows the phones' targets
    double noise_level = 0.0;
    bool odd_pulse = false;
    std::size_t n = 0;
    double phone_start = 0.0;
    const double smooth = 1.0 - portable_exp(-1.0 / (0.008 * fs)); // 8 ms onsets and offsets
    for (std::size_t i = 0; i < phones.size(); ++i) {
        const phone& p = phones[i];
        const double phone_end = phone_start + p.duration;
        if (p.kind == phone_kind::vowel) {
            from = current;
        }
        const auto end_n =
            std::min(n_total, static_cast<std::size_t>(std::floor(phone_end * fs + 0.5)));
        const double transition = std::min(0.05, 0.5 * p.duration);
        if (p.kind == phone_kind::fricative || p.kind == phone_kind::stop) {
            fric_a.tune(p.noise_f, p.noise_b, fs);
            fric_b.tune(std::min(p.noise_f * 1.3, 0.45 * fs), p.noise_b * 1.5, fs);
        }
        const double voice_target = p.kind == phone_kind::vowel ? 1.0 : 0.0;
        const double noise_target = p.kind == phone_kind::fricative ? 0.25
                                    : p.kind == phone_kind::stop    ? 0.5
                                                                    : 0.0;
        for (; n < end_n; ++n) {
            const double t = static_cast<double>(n) / fs;
            if (p.kind == phone_kind::vowel) {
                const double u_t = std::min(1.0, (t - phone_start) / transition);
                for (std::size_t k = 0; k < 4; ++k) {
                    current[k] = from[k] + (p.formants[k] - from[k]) * u_t;
                    current[k] = std::min(current[k], f4_top);
                }
            }
            if (n % 16 == 0 || n + 1 == end_n) {
                for (std::size_t k = 0; k < 4; ++k) {
                    tract[k].tune(current[k], vowel_bandwidths[k] * (0.8 + 0.2 * s.scale), fs);
                }
                if (resonators == 5) {
                    tract[4].tune(f5, 300.0, fs);
                }
            }
            voice_level += (voice_target - voice_level) * smooth;
            noise_level +=
                (noise_target - noise_level) * (p.kind == phone_kind::stop ? 0.05 : smooth);
            const double f0 = c.f0(t, length);
            // Rosenberg pulse at the phase.
            double g = 0.0;
            const double rf = 0.4, ff = 0.16;
            if (phase < rf) {
                g = 0.5 * (1.0 - portable_cos(pi * phase / rf));
            } else if (phase < rf + ff) {
                g = portable_cos(0.5 * pi * (phase - rf) / ff);
            }
            const bool creaking = t > c.creak_from && t < c.creak_to + 0.05;
            if (creaking && odd_pulse) {
                g *= 0.55;
            }
            phase += f0 / fs;
            if (phase >= 1.0) {
                phase -= 1.0;
                odd_pulse = !odd_pulse;
            }
            const double aspiration = 0.004 * r.normal() * (g > 0.0 ? 1.0 : 0.3);
            double x = voice_level * (g + aspiration);
            for (int k = 0; k < resonators; ++k) {
                x = tract[static_cast<std::size_t>(k)].step(x);
            }
            const double fr = noise_level * r.normal();
            const double frication = fric_b.step(fric_a.step(fr)) - 0.3 * fric_a.y2;
            const double y = x - previous; // lip radiation
            previous = x;
            u.clean[n] = y;
            hiss[n] = frication;
            const bool voiced = voice_level >= 0.2;
            u.active[n] = voiced || noise_level >= 0.05 ? 1.0 : 0.0;
            u.truth[n] = {voiced ? 1.0 : 0.0, f0, current[0], current[1], current[2], current[3]};
        }
        phone_start = phone_end;
    }
    // Frication at a fixed level below the voice: its mean power where it sounds is a
    // tenth of the voice's where that sounds (the resonators' gains differ by orders).
    double voice_power = 0.0, voice_count = 0.0, hiss_power = 0.0, hiss_count = 0.0;
    for (std::size_t i = 0; i < n_total; ++i) {
        if (u.truth[i][0] > 0.0) {
            voice_power += u.clean[i] * u.clean[i];
            voice_count += 1.0;
        } else if (u.active[i] > 0.0) {
            hiss_power += hiss[i] * hiss[i];
            hiss_count += 1.0;
        }
    }
    if (hiss_power > 0.0 && voice_power > 0.0) {
        const double gain =
            std::sqrt(0.1 * (voice_power / voice_count) / (hiss_power / hiss_count));
        for (std::size_t i = 0; i < n_total; ++i) {
            u.clean[i] += gain * hiss[i];
        }
    }
    return u;
}

double mean_power(const std::vector<double>& x, const std::vector<double>* mask) {
    double sum = 0.0;
    double count = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (mask == nullptr || (*mask)[i] > 0.0) {
            sum += x[i] * x[i];
            count += 1.0;
        }
    }
    return count > 0.0 ? sum / count : 0.0;
}

void add_scaled(std::vector<double>& x, const std::vector<double>& noise, double signal_power,
                double snr_db) {
    const double noise_power = mean_power(noise, nullptr);
    if (noise_power <= 0.0) {
        return;
    }
    const double gain =
        std::sqrt(signal_power / noise_power / portable_exp(snr_db * (0.1 * 2.302585092994046)));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += gain * noise[i];
    }
}

void write_wav(const std::string& name, const std::vector<double>& x, int fs) {
    double peak = 0.0;
    for (double v : x) {
        peak = std::max(peak, std::fabs(v));
    }
    const double gain = peak > 0.0 ? 16000.0 / peak : 0.0;
    std::vector<short> samples(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        samples[i] = static_cast<short>(std::floor(x[i] * gain + 0.5));
    }
    SF_INFO info{};
    info.samplerate = fs;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info);
    if (f == nullptr ||
        sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())) !=
            static_cast<sf_count_t>(samples.size())) {
        throw std::runtime_error("cannot write " + name);
    }
    sf_close(f);
}

std::vector<int> parse_rates(const std::string& text) {
    std::vector<int> rates;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const int fs = std::atoi(item.c_str());
        if (fs < 8000 || fs > 48000) {
            throw std::runtime_error("a rate must lie in 8000 to 48000 Hz: " + item);
        }
        rates.push_back(fs);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return rates;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string out_dir;
        std::uint64_t seed = 1;
        int utterances = 2;
        std::vector<int> rates{10000, 16000};
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--seed" && i + 1 < argc) {
                seed = std::strtoull(argv[++i], nullptr, 10);
            } else if (a == "--rates" && i + 1 < argc) {
                rates = parse_rates(argv[++i]);
            } else if (a == "--utterances" && i + 1 < argc) {
                utterances = std::max(1, std::atoi(argv[++i]));
            } else if (out_dir.empty() && !a.empty() && a[0] != '-') {
                out_dir = a;
            } else {
                throw std::runtime_error(
                    "usage: quelda_make_corpus OUT_DIR [--seed N] [--rates 10000,16000] "
                    "[--utterances K]");
            }
        }
        if (out_dir.empty()) {
            throw std::runtime_error("usage: quelda_make_corpus OUT_DIR [--seed N] ...");
        }
        std::FILE* list = std::fopen((out_dir + "/corpus.csv").c_str(), "w");
        if (list == nullptr) {
            throw std::runtime_error("cannot write " + out_dir + "/corpus.csv");
        }
        std::fprintf(list, "file,truth,speaker,utterance,condition,fs\n");
        for (int fs : rates) {
            for (std::size_t si = 0; si < speakers.size(); ++si) {
                for (int ui = 1; ui <= utterances; ++ui) {
                    const speaker& s = speakers[si];
                    // The same seed gives the same words at every rate.
                    rng r{seed * 1000003ULL + si * 101ULL + static_cast<std::uint64_t>(ui)};
                    const utterance u = synthesise_utterance(s, r, fs, 3.0);
                    const std::string base =
                        std::string(s.name) + "_" + std::to_string(ui) + "_" + std::to_string(fs);
                    {
                        const std::string name = base + ".truth.csv";
                        std::FILE* f = std::fopen((out_dir + "/" + name).c_str(), "w");
                        if (f == nullptr) {
                            throw std::runtime_error("cannot write " + name);
                        }
                        std::fprintf(f, "time_s,voiced,f0_hz,f1_hz,f2_hz,f3_hz,f4_hz\n");
                        const std::size_t step = static_cast<std::size_t>(fs / 1000);
                        for (std::size_t n = 0; n < u.clean.size(); n += step) {
                            const auto& v = u.truth[n];
                            std::fprintf(f, "%.4f,%d,%.3f,%.1f,%.1f,%.1f,%.1f\n",
                                         static_cast<double>(n) / fs, v[0] > 0.0 ? 1 : 0, v[1],
                                         v[2], v[3], v[4], v[5]);
                        }
                        std::fclose(f);
                    }
                    const double power = mean_power(u.clean, &u.active);
                    rng noise{seed * 7919ULL + si * 13ULL + static_cast<std::uint64_t>(ui) * 7ULL +
                              static_cast<std::uint64_t>(fs)};
                    const std::size_t n = u.clean.size();
                    std::vector<double> white(n), pink(n);
                    std::array<double, 3> b{};
                    for (std::size_t i = 0; i < n; ++i) {
                        white[i] = noise.normal();
                        const double w = noise.normal();
                        b[0] = 0.99765 * b[0] + w * 0.0990460;
                        b[1] = 0.96300 * b[1] + w * 0.2965164;
                        b[2] = 0.57000 * b[2] + w * 1.0526913;
                        pink[i] = b[0] + b[1] + b[2] + w * 0.1848;
                    }
                    std::vector<double> babble(n, 0.0);
                    for (int v = 0; v < 4; ++v) {
                        rng br{seed * 31ULL + si * 1009ULL +
                               static_cast<std::uint64_t>(ui) * 17ULL +
                               static_cast<std::uint64_t>(v) * 100003ULL + 5ULL};
                        const speaker& other = speakers[static_cast<std::size_t>(v + 1) % 3];
                        utterance o = synthesise_utterance(other, br, fs, 3.6);
                        const double op = mean_power(o.clean, &o.active);
                        const auto offset = static_cast<std::size_t>(br.index(2000));
                        for (std::size_t i = 0; i < n; ++i) {
                            const std::size_t j = (i + offset) % o.clean.size();
                            babble[i] += o.clean[j] / std::sqrt(op);
                        }
                    }
                    std::vector<double> reverb(n, 0.0);
                    {
                        const auto ir_length = static_cast<std::size_t>(0.6 * fs);
                        std::vector<double> ir(ir_length);
                        ir[0] = 1.0;
                        for (std::size_t k = 1; k < ir_length; ++k) {
                            const double t = static_cast<double>(k) / fs;
                            ir[k] = 0.12 * noise.normal() * portable_exp(-6.9078 * t / 0.5);
                        }
                        for (std::size_t i = 0; i < n; ++i) {
                            double sum = 0.0;
                            const std::size_t kmax = std::min(ir_length, i + 1);
                            for (std::size_t k = 0; k < kmax; ++k) {
                                sum += ir[k] * u.clean[i - k];
                            }
                            reverb[i] = sum;
                        }
                    }
                    struct condition {
                        const char* name;
                        const std::vector<double>* noise;
                        double snr;
                    };
                    const std::array<condition, 6> conditions{{
                        {"clean", nullptr, 0.0},
                        {"white20", &white, 20.0},
                        {"white10", &white, 10.0},
                        {"white5", &white, 5.0},
                        {"pink10", &pink, 10.0},
                        {"babble10", &babble, 10.0},
                    }};
                    const std::string truth = base + ".truth.csv";
                    for (const condition& cond : conditions) {
                        std::vector<double> x = u.clean;
                        if (cond.noise != nullptr) {
                            add_scaled(x, *cond.noise, power, cond.snr);
                        }
                        const std::string name = std::string(s.name) + "_" + std::to_string(ui) +
                                                 "_" + std::to_string(fs) + "_" + cond.name +
                                                 ".wav";
                        write_wav(out_dir + "/" + name, x, fs);
                        std::fprintf(list, "%s,%s,%s,%d,%s,%d\n", name.c_str(), truth.c_str(),
                                     s.name, ui, cond.name, fs);
                    }
                    const std::string name = base + "_reverb.wav";
                    write_wav(out_dir + "/" + name, reverb, fs);
                    std::fprintf(list, "%s,%s,%s,%d,reverb,%d\n", name.c_str(), truth.c_str(),
                                 s.name, ui, fs);
                }
            }
        }
        std::fclose(list);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelda_make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
