// A deterministic speech-like signal of any length, for the benchmarks, the long inputs of the
// tests and quelda_make_speech: vowels of 0.5 to 1.0 s, each a
// glottal pulse train (f0 gliding between 90 and 240 Hz) through three formant resonators,
// scaled to an RMS of 1500 to 5000 with noise 35 dB below it, each followed by a pause of
// 0.1 to 0.3 s of faint noise (RMS 10, below the usual amplitude threshold). The same seed
// gives the same samples on every machine and build: all randomness comes from the
// generator's own splitmix64, and exp and cos are the synthesiser's own (synthesiser.hpp).
//   resonator: y[n] = x[n] + 2 r cos(2 pi F / fs) y[n-1] - r^2 y[n-2],  r = exp(-pi B / fs)
#pragma once

#include "synthesiser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quelda::synth {

class splitmix64 {
  public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Roughly normal, mean 0 and deviation 1: the sum of four uniforms, centred and scaled.
    double normal() {
        const double s = uniform() + uniform() + uniform() + uniform() - 2.0;
        return s * 1.7320508075688772; // the sum's deviation is 1 / sqrt(3)
    }

  private:
    std::uint64_t state_;
};

class speech_like {
  public:
    speech_like(int fs, std::uint64_t seed) : fs_(fs), random_(seed) {}

    // Appends the next vowel and the pause after it.
    void next_segment(std::vector<std::int16_t>& out) {
        struct vowel {
            double F1, F2, F3;
        };
        // a, i, u, e, o of an adult male voice.
        constexpr std::array<vowel, 5> vowels = {{{730, 1090, 2440},
                                                  {270, 2290, 3010},
                                                  {300, 870, 2240},
                                                  {530, 1840, 2480},
                                                  {570, 840, 2410}}};
        const vowel v = vowels[random_.next() % vowels.size()];
        const std::array<double, 3> F = {v.F1, v.F2, v.F3};
        const std::array<double, 3> B = {60.0, 90.0, 120.0};
        const double pi = 3.141592653589793;
        std::array<double, 3> c1{};
        std::array<double, 3> c2{};
        for (int k = 0; k < 3; ++k) {
            const double r = portable_exp(-pi * B[k] / fs_);
            c1[k] = 2.0 * r * portable_cos(2.0 * pi * F[k] / fs_);
            c2[k] = -r * r;
        }

        const int voiced = static_cast<int>(random_.between(0.5, 1.0) * fs_);
        const double f0_start = random_.between(90.0, 240.0);
        const double f0_end = std::clamp(f0_start * random_.between(0.8, 1.25), 90.0, 240.0);
        std::vector<double>& y = scratch_;
        y.assign(static_cast<std::size_t>(voiced), 0.0);
        std::array<double, 3> y1{};
        std::array<double, 3> y2{};
        double tilt = 0.0;
        double phase = 1.0; // a pulse at the first sample
        for (int n = 0; n < voiced; ++n) {
            const double f0 = f0_start + (f0_end - f0_start) * n / voiced;
            double x = 0.0;
            phase += f0 / fs_;
            if (phase >= 1.0) {
                phase -= 1.0;
                x = 1.0;
            }
            tilt = x + 0.9 * tilt; // the glottal spectrum falls with frequency
            double s = tilt;
            for (int k = 0; k < 3; ++k) {
                const double out_k = s + c1[k] * y1[k] + c2[k] * y2[k];
                y2[k] = y1[k];
                y1[k] = out_k;
                s = out_k;
            }
            // A smooth onset and offset of 30 ms.
            const double edge = 0.03 * fs_;
            const double gain = std::min({1.0, (n + 1) / edge, (voiced - n) / edge});
            y[static_cast<std::size_t>(n)] = s * gain;
        }
        double energy = 0.0;
        for (const double s : y) {
            energy += s * s;
        }
        const double rms = std::sqrt(energy / voiced);
        const double target = random_.between(1500.0, 5000.0);
        const double scale = rms > 0.0 ? target / rms : 0.0;
        const double noise = target * portable_exp(-35.0 / 20.0 * 2.302585092994045684);
        for (const double s : y) {
            append(out, s * scale + noise * random_.normal());
        }
        const int pause = static_cast<int>(random_.between(0.1, 0.3) * fs_);
        for (int n = 0; n < pause; ++n) {
            append(out, 10.0 * random_.normal());
        }
    }

  private:
    static void append(std::vector<std::int16_t>& out, double s) {
        const double clipped = std::clamp(std::round(s), -32768.0, 32767.0);
        out.push_back(static_cast<std::int16_t>(clipped));
    }

    int fs_;
    splitmix64 random_;
    std::vector<double> scratch_;
};

// The first count samples of the signal.
inline std::vector<std::int16_t> speech_like_signal(int fs, std::size_t count, std::uint64_t seed) {
    speech_like source(fs, seed);
    std::vector<std::int16_t> out;
    out.reserve(count + static_cast<std::size_t>(fs) * 2);
    while (out.size() < count) {
        source.next_segment(out);
    }
    out.resize(count);
    return out;
}

} // namespace quelda::synth
