// A small formant synthesiser for test signals with known truth.
//
//   source:   g(t) = Rosenberg glottal flow pulse at the phase of a piecewise linear f0
//             contour: over one period, with u the fraction of the period elapsed,
//               g = (1 - cos(pi u / r)) / 2        for 0 <= u < r          (opening)
//               g = cos(pi/2 (u - r) / f)          for r <= u < r + f      (closing)
//               g = 0                              after                   (closed)
//             times the segment's level envelope (linear fades).
//   tract:    a cascade of second-order resonators (unity gain at 0 Hz)
//               y[n] = A x[n] + B y[n-1] + C y[n-2],
//               C = -exp(-2 pi b / fs), B = 2 exp(-pi b / fs) cos(2 pi F / fs), A = 1 - B - C
//             at formant frequencies F and bandwidths b that move linearly from the previous
//             segment's values during a segment's transition.
//   lips:     optional first difference s[n] = y[n] - y[n-1].
//   output:   s scaled so that its largest magnitude is peak_level, plus white Gaussian noise
//             whose power is the scaled signal's mean power (over the whole output) divided
//             by 10^(snr_db / 10), rounded to the nearest integer (halves upward) and
//             clipped to -32768 .. 32767.
//
// The output is the same, bit for bit, on every machine and build: the noise comes from our
// own generator (splitmix64 and Box-Muller), and exp, log, cos and sin are our own
// polynomial approximations, so only IEEE double +, -, *, / and sqrt are involved. (The C
// library's functions may differ in the last bit between versions and processors.)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelda::synth {

inline constexpr int max_formants = 8;

struct formant {
    double frequency = 0.0; // Hz, above 0 and below fs / 2
    double bandwidth = 0.0; // Hz, above 0
};

// One stretch of the output. A segment with no formants keeps those of the segment before it
// (a silence between vowels); the first segment must have some.
struct segment {
    double duration = 0.0;   // s
    double level = 1.0;      // source amplitude, 0 for silence
    double fade_in = 0.0;    // s, linear rise of the level from 0 at the start
    double fade_out = 0.0;   // s, linear fall of the level to 0 at the end
    double transition = 0.0; // s, formants move from the previous segment's values
    int formant_count = 0;
    std::array<formant, max_formants> formants{};
};

struct f0_point {
    double time = 0.0; // s from the start of the output
    double f0 = 0.0;   // Hz
};

struct synthesis_parameters {
    int fs = 10000;
    // Piecewise linear in time, constant before the first and after the last point.
    std::vector<f0_point> f0_contour{{0.0, 120.0}};
    std::vector<segment> segments;
    double rise_fraction = 0.4;  // opening phase of the pulse, fraction of the period
    double fall_fraction = 0.16; // closing phase
    bool lip_radiation = true;
    double peak_level = 16000.0;       // largest magnitude of the signal before noise
    std::optional<double> snr_db = 35; // none: no noise
    std::uint64_t seed = 1;
};

// The vowels of the bundled sample, male values (F1 .. F5 with their bandwidths).
struct vowel {
    const char* name;
    std::array<formant, 5> formants;
};
const std::vector<vowel>& vowel_table();
// The entry of vowel_table() called name, or nothing.
std::optional<vowel> find_vowel(const std::string& name);
// A steady segment of the vowel, at level 1.
segment vowel_segment(const vowel& v, double duration);

// The bundled sample samples/vowels.raw: /a/ /i/ /u/ /e/ /o/ at 10 kHz, each 0.5 s with
// 40 ms fades, between silences, under an f0 glide from 140 to 100 Hz, 35 dB SNR, seed 1,
// 3.5 s. Made, from the repository's top, by
//   build/quelda_synth --preset sample samples/vowels.raw
// A change here changes the sample: make it again and commit both.
synthesis_parameters sample_preset();

// Throws std::invalid_argument with a readable message for parameters out of range.
void check_parameters(const synthesis_parameters& parameters);

// Total number of samples: the sum over segments of round(duration * fs).
std::int64_t sample_count(const synthesis_parameters& parameters);

// Calls sink with consecutive blocks of the output, so that a long output needs no memory
// in proportion to its length. Checks the parameters first.
void synthesise(const synthesis_parameters& parameters,
                const std::function<void(std::span<const std::int16_t>)>& sink);
std::vector<std::int16_t> synthesise(const synthesis_parameters& parameters);

// The deterministic elementary functions used above, exposed for their test.
double portable_exp(double x);
double portable_log(double x); // x > 0
double portable_cos(double x); // |x| up to about 1e6
double portable_sin(double x);

} // namespace quelda::synth
