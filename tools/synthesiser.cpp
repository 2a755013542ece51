/*
 * Turns a list of timed segments and a pitch contour into 16-bit samples. check_parameters() sets
 * the ranges that the rest relies on, and synthesise() then runs a fresh clean_voice twice over
 * the same parameters: once to measure peak and power, once to scale, add noise, round and hand
 * out blocks. Within clean_voice a pulse passes through a chain of resonators whose memory carries
 * over from segment to segment. The two passes agree because clean_voice depends on nothing but
 * the parameters, and segment_samples() gives it the same lengths that sample_count() adds up.
 */
#include "synthesiser.hpp"

#include <cmath>
#include <stdexcept>

namespace quelda::synth {

namespace {

constexpr double pi = 3.141592653589793;

// ln 2 in two parts: the first has its low bits zero, so k * ln2_hi is exact for |k| < 2^20.
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
// pi / 2 in two parts, the first of 33 bits, so n * pio2_hi is exact for |n| < 2^20.
constexpr double pio2_hi = 1.57079632673412561417e+00;
constexpr double pio2_lo = 6.07710050650619224932e-11;

// Taylor polynomials on the reduced ranges; the dropped terms are below 1e-18.
double sin_reduced(double r) { // |r| <= pi / 4
    const double r2 = r * r;
    double sum = 0.0;
    // Horner's scheme from the highest term inwards: each turn multiplies by r2 / (k (k - 1)) and
    // flips the sign, so the last turn, k = 3, leaves -r2 / 6 (1 - r2 / 20 (...)).
    for (int k = 21; k >= 3; k -= 2) {
        sum = (sum + 1.0) * r2 / (static_cast<double>(k) * (k - 1));
        sum = -sum;
    }
    return r * (1.0 + sum);
}

double cos_reduced(double r) { // |r| <= pi / 4
    const double r2 = r * r;
    double sum = 0.0;
    for (int k = 20; k >= 2; k -= 2) {
        sum = (sum + 1.0) * r2 / (static_cast<double>(k) * (k - 1));
        sum = -sum;
    }
    return 1.0 + sum;
}

// x = n * pi / 2 + r with |r| <= pi / 4; returns n mod 4.
int reduce_quarter_turns(double x, double& r) {
    const double n = std::floor(x * (2.0 / pi) + 0.5);
    // The large part is subtracted first and the small correction second; a single product with a
    // rounded pi / 2 would lose low bits of r as n grows. For x = 3, n = 2 and r = -0.1416, so
    // portable_cos gives -cos(-0.1416) = -0.98999.
    r = (x - n * pio2_hi) - n * pio2_lo;
    const auto quadrant = static_cast<std::int64_t>(n) % 4;
    // The remainder of a negative n is zero or negative in C++, so n = -1 gives -1 and is moved to
    // 3.
    return static_cast<int>(quadrant < 0 ? quadrant + 4 : quadrant);
}

// splitmix64: a small generator whose sequence is fixed by its seed alone.
struct random_source {
    std::uint64_t state;

    std::uint64_t next() {
        // The unsigned sum wraps modulo 2^64 by definition. It is added before the mixing, so a
        // seed of 0 works like any other.
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

// Standard normal values by the Box-Muller transform, two per pair of uniforms.
struct gaussian_source {
    random_source uniform;
    double spare = 0.0;
    bool has_spare = false;

    double next() {
        // The second value of a pair is handed out before new uniforms are drawn. The order,
        // cosine first and sine next, is part of the reproducible output.
        if (has_spare) {
            has_spare = false;
            return spare;
        }
        constexpr double unit = 1.0 / 9007199254740992.0;                         // 2^-53
        // The shift leaves 53 bits, which a double holds exactly. Adding 1 keeps u1 above 0, where
        // the logarithm would be infinite.
        const double u1 = static_cast<double>((uniform.next() >> 11) + 1) * unit; // (0, 1]
        const double u2 = static_cast<double>(uniform.next() >> 11) * unit;       // [0, 1)
        const double radius = std::sqrt(-2.0 * portable_log(u1));
        const double angle = 2.0 * pi * u2;
        spare = radius * portable_sin(angle);
        has_spare = true;
        return radius * portable_cos(angle);
    }
};

// Rounds each segment by itself, halves upward. sample_count() and clean_voice must both use this:
// if their lengths differed, next() could step past the last segment.
std::int64_t segment_samples(const segment& s, int fs) {
    return static_cast<std::int64_t>(std::floor(s.duration * fs + 0.5));
}

struct resonator {
    double a = 0.0, b = 0.0, c = 0.0;
    double y1 = 0.0, y2 = 0.0;

    // Sets the coefficients but leaves y1 and y2 alone, so a resonator can be retuned while it
    // rings. With a positive bandwidth r is below 1, which makes the ringing decay. For 768 Hz and
    // 80 Hz at fs = 10000, r = 0.9752, c = -0.951, b = 1.728 and a = 0.223.
    void tune(const formant& f, int fs) {
        const double r = portable_exp(-pi * f.bandwidth / fs);
        c = -(r * r);
        b = 2.0 * r * portable_cos(2.0 * pi * f.frequency / fs);
        a = 1.0 - b - c;
    }
    double step(double x) {
        const double y = a * x + b * y1 + c * y2;
        // The older output must be replaced before y1 is overwritten, or both would hold the new
        // value.
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The signal before scaling and noise, one sample at a time.
class clean_voice {
  public:
    // Keeps a reference to the parameters, which must outlive this object and stay unchanged.
    // current_ is filled before start_segment(0), which reads it as the starting point.
    explicit clean_voice(const synthesis_parameters& p) : p_(p) {
        const segment& first = p_.segments.front();
        formant_count_ = first.formant_count;
        current_ = first.formants;
        start_segment(0);
    }

    // Called exactly sample_count() times.
    double next() {
        // A loop rather than a single test, so that segments of zero samples are passed over. Each
        // of them still goes through start_segment(), so one with formants and no transition
        // changes the formants that follow.
        while (position_ >= segment_length_) {
            start_segment(segment_index_ + 1);
        }
        const segment& s = p_.segments[segment_index_];
        // The pulse is computed even at level 0, because glottal_flow() also advances the phase;
        // pitch periods therefore run on through silences.
        const double x = glottal_flow() * envelope(s);
        if (!steady_) {
            update_formants();
        }
        double y = x;
        for (int k = 0; k < formant_count_; ++k) {
            y = resonators_[k].step(y);
        }
        double out = y;
        if (p_.lip_radiation) {
            // previous_ starts at 0, so the first output sample equals y itself. It is kept across
            // segments to avoid a jump at their borders.
            out = y - previous_;
            previous_ = y;
        }
        ++position_;
        ++n_;
        return out;
    }

  private:
    void start_segment(std::size_t index) {
        segment_index_ = index;
        position_ = 0;
        const segment& s = p_.segments[index];
        segment_length_ = segment_samples(s, p_.fs);
        // Starts from where the formants actually are. If the last segment ended before its
        // transition did, that is a point on the way and not its target; a segment without
        // formants then holds that point.
        from_ = current_;
        target_ = s.formant_count > 0 ? s.formants : current_;
        // The first segment has nothing to move from, so its transition is ignored.
        transition_length_ =
            index == 0 ? 0 : static_cast<std::int64_t>(std::floor(s.transition * p_.fs + 0.5));
        steady_ = false;
        // Without a transition the resonators are tuned once here, and steady_ spares next() from
        // retuning at every sample.
        if (transition_length_ == 0) {
            current_ = target_;
            tune_all();
            steady_ = true;
        }
    }

    void update_formants() {
        if (position_ >= transition_length_) {
            current_ = target_;
            steady_ = true;
        } else {
            // Position 0 gives t = 0, the old values; the target is first used at position
            // transition_length_. Moving from 768 to 342 Hz over 400 samples, position 100 gives t
            // = 0.25 and 661.5 Hz.
            const double t = static_cast<double>(position_) / transition_length_;
            for (int k = 0; k < formant_count_; ++k) {
                current_[k].frequency =
                    from_[k].frequency + (target_[k].frequency - from_[k].frequency) * t;
                current_[k].bandwidth =
                    from_[k].bandwidth + (target_[k].bandwidth - from_[k].bandwidth) * t;
            }
        }
        tune_all();
    }

    void tune_all() {
        for (int k = 0; k < formant_count_; ++k) {
            resonators_[k].tune(current_[k], p_.fs);
        }
    }

    double f0_now() {
        const double t = static_cast<double>(n_) / p_.fs;
        const auto& contour = p_.f0_contour;
        // The index only moves forward, which suffices because n_ never decreases. Points with
        // equal times are passed together, so the last of them wins and f0 can jump.
        while (contour_index_ + 1 < contour.size() && contour[contour_index_ + 1].time <= t) {
            ++contour_index_;
        }
        const f0_point& a = contour[contour_index_];
        if (contour_index_ + 1 >= contour.size() || t <= a.time) {
            return a.f0;
        }
        const f0_point& b = contour[contour_index_ + 1];
        // Here a.time < t < b.time, so the divisor is above 0. In the preset's glide from 140 to
        // 100 Hz over 3.5 s, t = 1.75 gives 120 Hz.
        return a.f0 + (b.f0 - a.f0) * ((t - a.time) / (b.time - a.time));
    }

    double glottal_flow() {
        const double u = phase_;
        const double r = p_.rise_fraction;
        const double f = p_.fall_fraction;
        double g = 0.0;
        // The two pieces meet at 1 when u = r, and the second falls to 0 at u = r + f. With r =
        // 0.4 and f = 0.16, u = 0.2 gives 0.5 and u = 0.48 gives 0.707.
        if (u < r) {
            g = 0.5 * (1.0 - portable_cos(pi * u / r));
        } else if (u < r + f) {
            g = portable_cos(0.5 * pi * (u - r) / f);
        }
        phase_ += f0_now() / p_.fs;
        if (phase_ >= 1.0) {
            // One subtraction is enough because f0 is below fs / 2, so a step is under half a
            // period. Subtracting 1 instead of resetting to 0 keeps the fraction and so the exact
            // average pitch.
            phase_ -= 1.0;
        }
        return g;
    }

    // A fade of 0 fails its comparison, so nothing is divided by 0. Fades that overlap multiply.
    // With 400-sample fades the first sample is 0, position 100 has a quarter of the level, and
    // the last sample has 1/400, since left is still 1 there.
    double envelope(const segment& s) const {
        double e = s.level;
        const double in = s.fade_in * p_.fs;
        const double out = s.fade_out * p_.fs;
        const auto pos = static_cast<double>(position_);
        if (pos < in) {
            e *= pos / in;
        }
        const auto left = static_cast<double>(segment_length_ - position_);
        if (left < out) {
            e *= left / out;
        }
        return e;
    }

    const synthesis_parameters& p_;
    std::size_t segment_index_ = 0;
    std::int64_t segment_length_ = 0;
    std::int64_t position_ = 0;
    std::int64_t n_ = 0;
    std::size_t contour_index_ = 0;
    double phase_ = 0.0;
    double previous_ = 0.0;
    int formant_count_ = 0;
    std::array<formant, max_formants> from_{}, target_{}, current_{};
    std::int64_t transition_length_ = 0;
    bool steady_ = false;
    std::array<resonator, max_formants> resonators_{};
};

bool finite(double x) {
    return std::isfinite(x);
}

void require(bool condition, const std::string& message) {
    if (!condition) {
        throw std::invalid_argument(message);
    }
}

} // namespace

double portable_exp(double x) {
    // Only NaN differs from itself. It is returned here because converting it to int below would
    // be undefined.
    if (x != x) {
        return x;
    }
    if (x > 709.0) {
        return HUGE_VAL;
    }
    if (x < -745.0) {
        return 0.0;
    }
    // Splits x into k ln 2 + r so that a short series suffices and ldexp() applies 2^k. For x = 1,
    // k = 1 and r = 0.3069; the series gives 1.35914, and doubling it gives 2.71828.
    const double k = std::floor(x * (1.0 / 6.93147180559945309417e-01) + 0.5);
    const double r = (x - k * ln2_hi) - k * ln2_lo; // |r| <= 0.35
    double sum = 1.0;
    for (int i = 17; i >= 1; --i) {
        sum = 1.0 + sum * r / i;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double portable_log(double x) {
    int e = 0;
    double m = std::frexp(x, &e); // x = m 2^e, 0.5 <= m < 1
    // Centres m on 1. An x just above 1 would otherwise have m near 0.5 and e = 1, and its tiny
    // logarithm would be the difference of two large terms. For x = 8, m becomes 1 and e becomes
    // 3.
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --e;
    }
    // log m = 2 atanh(s) = 2 (s + s^3 / 3 + s^5 / 5 + ...), |s| <= 0.172
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double sum = 0.0;
    for (int k = 27; k >= 3; k -= 2) {
        sum = (sum + 1.0 / k) * s2;
    }
    const double log_m = 2.0 * s * (1.0 + sum);
    // The small terms are added together first, so that their low bits are not lost against e *
    // ln2_hi.
    return e * ln2_hi + (log_m + e * ln2_lo);
}

double portable_cos(double x) {
    double r = 0.0;
    // Each quarter turn swaps sine and cosine or changes a sign: cos(r + pi / 2) = -sin r, cos(r +
    // pi) = -cos r, cos(r + 3 pi / 2) = sin r.
    switch (reduce_quarter_turns(x, r)) {
    case 0:
        return cos_reduced(r);
    case 1:
        return -sin_reduced(r);
    case 2:
        return -cos_reduced(r);
    default:
        return sin_reduced(r);
    }
}

double portable_sin(double x) {
    double r = 0.0;
    switch (reduce_quarter_turns(x, r)) {
    case 0:
        return sin_reduced(r);
    case 1:
        return cos_reduced(r);
    case 2:
        return -sin_reduced(r);
    default:
        return -cos_reduced(r);
    }
}

const std::vector<vowel>& vowel_table() {
    // Typical adult male formants; F4 and F5 alike for all. Bandwidths 80, 100, 150, 250, 300.
    static const std::vector<vowel> table = {
        {"a", {{{768, 80}, {1333, 100}, {2522, 150}, {3500, 250}, {4500, 300}}}},
        {"i", {{{342, 80}, {2322, 100}, {3000, 150}, {3500, 250}, {4500, 300}}}},
        {"u", {{{378, 80}, {997, 100}, {2343, 150}, {3500, 250}, {4500, 300}}}},
        {"e", {{{476, 80}, {2089, 100}, {2691, 150}, {3500, 250}, {4500, 300}}}},
        {"o", {{{497, 80}, {910, 100}, {2459, 150}, {3500, 250}, {4500, 300}}}},
    };
    return table;
}

std::optional<vowel> find_vowel(const std::string& name) {
    for (const vowel& v : vowel_table()) {
        // Compares the characters, not the pointers, because name is a std::string. The match is
        // exact, including case.
        if (name == v.name) {
            return v;
        }
    }
    return std::nullopt;
}

// Fades and transition stay at 0, so the formants switch at once when the segment starts; callers
// set the others if they want them.
segment vowel_segment(const vowel& v, double duration) {
    segment s;
    s.duration = duration;
    s.formant_count = static_cast<int>(v.formants.size());
    for (std::size_t k = 0; k < v.formants.size(); ++k) {
        s.formants[k] = v.formants[k];
    }
    return s;
}

synthesis_parameters sample_preset() {
    synthesis_parameters p;
    p.fs = 10000;
    p.snr_db = 35.0;
    p.seed = 1;
    p.peak_level = 16000.0;
    const double silence = 0.15;
    const double edge = 0.2;
    const char* names[] = {"a", "i", "u", "e", "o"};
    double total = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        // A silence keeps the formants of the vowel before it: retuning resonators that still
        // ring would click. The next vowel retunes them once they have died away.
        segment gap = i == 0 ? vowel_segment(*find_vowel(names[i]), edge) : segment{};
        gap.duration = i == 0 ? edge : silence;
        gap.level = 0.0;
        p.segments.push_back(gap);
        segment s = vowel_segment(*find_vowel(names[i]), 0.5);
        s.fade_in = 0.04;
        s.fade_out = 0.04;
        p.segments.push_back(s);
        total += gap.duration + s.duration;
    }
    segment tail;
    tail.duration = edge;
    tail.level = 0.0;
    p.segments.push_back(tail);
    total += edge;
    // total has summed every duration, so the glide ends exactly with the output: 0.2 + 5 * 0.5 +
    // 4 * 0.15 + 0.2 = 3.5 s.
    p.f0_contour = {{0.0, 140.0}, {total, 100.0}};
    return p;
}

void check_parameters(const synthesis_parameters& p) {
    require(p.fs >= 1000 && p.fs <= 192000, "the sampling frequency must lie in 1000 to 192000 Hz");
    const double nyquist = p.fs / 2.0;
    require(!p.f0_contour.empty(), "the f0 contour needs at least one point");
    for (std::size_t i = 0; i < p.f0_contour.size(); ++i) {
        const f0_point& q = p.f0_contour[i];
        require(finite(q.time) && finite(q.f0), "the f0 contour must be finite");
        // The upper bound is also what lets glottal_flow() wrap its phase with one subtraction.
        require(q.f0 > 0.0 && q.f0 < nyquist, "f0 must lie above 0 and below fs / 2");
        require(i == 0 || q.time >= p.f0_contour[i - 1].time,
                "the f0 contour's times must not decrease");
    }
    require(!p.segments.empty(), "there must be at least one segment");
    require(p.segments.front().formant_count > 0, "the first segment must have formants");
    const int count = p.segments.front().formant_count;
    double total = 0.0;
    for (const segment& s : p.segments) {
        require(finite(s.duration) && s.duration >= 0.0, "a duration must be 0 or more seconds");
        total += s.duration;
        require(finite(s.level) && s.level >= 0.0, "a level must be 0 or more");
        require(finite(s.fade_in) && s.fade_in >= 0.0 && finite(s.fade_out) && s.fade_out >= 0.0 &&
                    finite(s.transition) && s.transition >= 0.0,
                "fades and transitions must be 0 or more seconds");
        // Must come before the loop over formants below, which indexes a fixed array up to this
        // count.
        require(s.formant_count >= 0 && s.formant_count <= max_formants,
                "at most " + std::to_string(max_formants) + " formants");
        // clean_voice takes its number of resonators from the first segment and keeps it
        // throughout.
        require(s.formant_count == 0 || s.formant_count == count,
                "every segment with formants must have as many as the first");
        for (int k = 0; k < s.formant_count; ++k) {
            const formant& f = s.formants[k];
            require(finite(f.frequency) && f.frequency > 0.0 && f.frequency < nyquist,
                    "a formant frequency must lie above 0 and below fs / 2");
            require(finite(f.bandwidth) && f.bandwidth > 0.0 && f.bandwidth < nyquist,
                    "a bandwidth must lie above 0 and below fs / 2");
        }
    }
    // Keeps sample counts, times and phases well inside the exact range of a double.
    require(total * p.fs <= 1e12, "the output is too long");
    require(finite(p.rise_fraction) && finite(p.fall_fraction) && p.rise_fraction > 0.0 &&
                p.fall_fraction > 0.0 && p.rise_fraction + p.fall_fraction <= 1.0,
            "the pulse's rise and fall fractions must be above 0 and add up to at most 1");
    require(finite(p.peak_level) && p.peak_level >= 0.0, "the peak level must be 0 or more");
    require(!p.snr_db || finite(*p.snr_db), "the SNR must be a finite number of dB");
}

std::int64_t sample_count(const synthesis_parameters& p) {
    std::int64_t n = 0;
    for (const segment& s : p.segments) {
        n += segment_samples(s, p.fs);
    }
    return n;
}

void synthesise(const synthesis_parameters& p,
                const std::function<void(std::span<const std::int16_t>)>& sink) {
    check_parameters(p);
    const std::int64_t total = sample_count(p);
    // An empty output never calls the sink, and returning here keeps the mean power below from
    // dividing by 0.
    if (total == 0) {
        return;
    }
    // First pass: the peak and the mean power of the clean signal.
    double peak = 0.0;
    double energy = 0.0;
    {
        clean_voice voice(p);
        for (std::int64_t n = 0; n < total; ++n) {
            const double x = voice.next();
            peak = std::fmax(peak, std::fabs(x));
            energy += x * x;
        }
    }
    // A silent signal has no peak to scale by; gain 0 then makes the power and the noise 0 as
    // well.
    const double gain = peak > 0.0 ? p.peak_level / peak : 0.0;
    const double power = energy / static_cast<double>(total) * gain * gain;
    // Multiplying dB by ln(10) / 10 turns 10^(dB / 10) into an exponential. At 35 dB the power is
    // divided by 3162, so sigma is the signal's RMS value divided by 56.2.
    const double sigma =
        p.snr_db ? std::sqrt(power / portable_exp(*p.snr_db * (0.1 * 2.302585092994045684))) : 0.0;

    // Second pass: the same clean signal, scaled, with the noise.
    clean_voice voice(p);
    gaussian_source noise{{p.seed}};
    std::array<std::int16_t, 4096> block{};
    std::size_t filled = 0;
    for (std::int64_t n = 0; n < total; ++n) {
        double x = voice.next() * gain;
        if (p.snr_db) {
            x += sigma * noise.next();
        }
        const double rounded = std::floor(x + 0.5); // halves upward
        // Clipping precedes the conversion, because converting a double outside the 16-bit range
        // is undefined. The noise can carry a sample beyond peak_level, as the peak was measured
        // without it.
        const double clipped = std::fmin(32767.0, std::fmax(-32768.0, rounded));
        block[filled++] = static_cast<std::int16_t>(clipped);
        if (filled == block.size()) {
            // The span points into block, which is overwritten afterwards, so the sink must use or
            // copy the samples before it returns.
            sink(std::span<const std::int16_t>(block.data(), filled));
            filled = 0;
        }
    }
    // Passes on the last, shorter block. The 35000 samples of the preset make 8 blocks of 4096 and
    // one of 2232.
    if (filled > 0) {
        sink(std::span<const std::int16_t>(block.data(), filled));
    }
}

std::vector<std::int16_t> synthesise(const synthesis_parameters& p) {
    std::vector<std::int16_t> out;
    // Checked here as well as in the call below, because sample_count() and reserve() need bounded
    // durations before that call is reached.
    check_parameters(p);
    out.reserve(static_cast<std::size_t>(sample_count(p)));
    synthesise(p, [&out](std::span<const std::int16_t> block) {
        out.insert(out.end(), block.begin(), block.end());
    });
    return out;
}

} // namespace quelda::synth
