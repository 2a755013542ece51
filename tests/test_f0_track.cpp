// The f0 track: candidates and path on synthetic signals of known f0, and the streaming
// decision against the whole signal's.
#include "analysis/f0_candidates.hpp"
#include "analysis/f0_path.hpp"
#include "analysis/vector_sums.hpp"
#include "synthesiser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quelda;

struct tracked {
    std::vector<f0_track_value> values;
    std::vector<double> times; // frame centres, s
};

// Frames of 10 ms at centres (f + r) L - N/2 as the run places them (N = 25.6 ms).
// take_each_push: take after every push, else only when the ring must be emptied.
tracked track(const std::vector<std::int16_t>& x, int fs, int lookahead, double f0_min = 60.0,
              double f0_max = 600.0, bool take_each_push = true) {
    const f0_tables tables = make_f0_tables(fs, f0_min, f0_max);
    auto scratch = std::make_unique<f0_scratch>();
    auto path = std::make_unique<f0_path>();
    f0_path_start(*path, tables, lookahead);
    const long L = fs / 100;
    const long N = static_cast<long>(std::floor(0.0256 * fs + 0.5));
    const long r = (N / L) / 2;
    tracked out;
    std::vector<std::int16_t> span(static_cast<std::size_t>(tables.before + tables.after));
    f0_frame_candidates cands;
    f0_track_value v;
    const auto frames = static_cast<long>(x.size()) / L;
    for (long f = 1; f <= frames; ++f) {
        const long c = (f + r) * L - N / 2;
        out.times.push_back(static_cast<double>(c) / fs);
        for (std::size_t i = 0; i < span.size(); ++i) {
            const long n = c - tables.before + static_cast<long>(i);
            span[i] = n >= 0 && n < static_cast<long>(x.size()) ? x[static_cast<std::size_t>(n)]
                                                                : std::int16_t{0};
        }
        f0_frame_candidates_of(tables, span.data(), *scratch, cands);
        if (!take_each_push) {
            while (path->pushed - path->taken > lookahead && f0_path_take(*path, v)) {
                out.values.push_back(v);
            }
        }
        f0_path_push(*path, cands);
        while (take_each_push && f0_path_take(*path, v)) {
            out.values.push_back(v);
        }
    }
    f0_path_finish(*path);
    while (f0_path_take(*path, v)) {
        out.values.push_back(v);
    }
    return out;
}

// The path's decisions on frames of given candidates, each taken as soon as it is decided.
std::vector<f0_track_value> run_path(const f0_tables& tables, int lookahead,
                                     const std::vector<f0_frame_candidates>& frames) {
    auto path = std::make_unique<f0_path>();
    f0_path_start(*path, tables, lookahead);
    std::vector<f0_track_value> out;
    f0_track_value v;
    for (const f0_frame_candidates& c : frames) {
        f0_path_push(*path, c);
        while (f0_path_take(*path, v)) {
            out.push_back(v);
        }
    }
    f0_path_finish(*path);
    while (f0_path_take(*path, v)) {
        out.push_back(v);
    }
    return out;
}

// A frame at level rms with one candidate at f0 of the given strength (none where f0 is 0).
f0_frame_candidates one_candidate(int fs, double f0, double strength, double rms = 3000.0) {
    f0_frame_candidates c;
    c.rms = rms;
    if (f0 > 0.0 && strength > 0.0) {
        c.count = 1;
        c.candidates[0] = {f0, strength, fs / f0, f0};
        c.max_strength = strength;
    }
    return c;
}

// A vowel /a/ through the project's synthesiser at an f0 contour, 35 dB SNR.
std::vector<std::int16_t> vowel(int fs, double seconds, std::vector<synth::f0_point> contour,
                                std::uint64_t seed = 3) {
    synth::synthesis_parameters p;
    p.fs = fs;
    p.f0_contour = std::move(contour);
    synth::segment s = synth::vowel_segment(*synth::find_vowel("a"), seconds);
    if (fs <= 10000) {
        s.formant_count = fs < 8000 ? 3 : 4; // F5 at 4500 Hz (F4 at 6400 Hz) too near fs / 2
    }
    p.segments = {s};
    p.seed = seed;
    return synth::synthesise(p);
}

// Pulses at f0 whose amplitudes alternate 1, a, 1, a, ... through one resonator (700 Hz):
// the period is 2 / f0 in the strict sense, yet the pitch heard is f0. (At a = 0.7 the
// peak at twice the period is so much the stronger that the tracks report f0 / 2, as
// Praat's ac does from a = 0.8 down.)
std::vector<std::int16_t> alternating_pulses(int fs, double seconds, double f0, double a,
                                             double resonance_hz = 700.0) {
    const auto n = static_cast<std::size_t>(seconds * fs);
    std::vector<std::int16_t> x(n);
    const double r = std::exp(-3.141592653589793 * 100.0 / fs);
    const double b = 2.0 * r * std::cos(2.0 * 3.141592653589793 * resonance_hz / fs);
    const double c = -r * r;
    double y1 = 0.0, y2 = 0.0, phase = 0.0;
    int pulse = 0;
    for (std::size_t i = 0; i < n; ++i) {
        phase += f0 / fs;
        double e = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            e = pulse % 2 == 0 ? 1.0 : a;
            ++pulse;
        }
        const double y = e + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        x[i] = static_cast<std::int16_t>(std::lround(y * 1500.0));
    }
    return x;
}

std::vector<std::int16_t> white_noise(int fs, double seconds, int level) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(seconds * fs));
    std::uint64_t state = 12345;
    for (auto& v : x) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<std::int16_t>(static_cast<int>((state >> 40) % (2 * level + 1)) - level);
    }
    return x;
}

struct f0_case {
    const char* name;
    int fs;
    std::function<std::vector<std::int16_t>()> signal;
    std::function<double(double)> truth; // Hz at a time; 0: unvoiced throughout
    double f0_min = 60.0, f0_max = 600.0;
    double min_voiced = 0.95; // share of the inner frames called voiced (at most, for 0 Hz)
    double max_cents = 30.0;  // mean error over the inner frames
    double max_gross = 0.0;   // share of inner voiced frames more than 20 % off
};

class f0_track_cases : public ::testing::TestWithParam<f0_case> {};

TEST_P(f0_track_cases, FollowsTheKnownF0) {
    const f0_case& c = GetParam();
    const std::vector<std::int16_t> x = c.signal();
    const tracked t = track(x, c.fs, 25, c.f0_min, c.f0_max);
    const double length = static_cast<double>(x.size()) / c.fs;
    int inner = 0, voiced = 0, gross = 0;
    double cents = 0.0;
    for (std::size_t i = 0; i < t.values.size(); ++i) {
        const double time = t.times[i];
        if (time < 0.08 || time > length - 0.08) {
            continue; // the edges, where the window reaches past the signal
        }
        ++inner;
        const f0_track_value& v = t.values[i];
        EXPECT_GE(v.strength, 0.0);
        EXPECT_LE(v.strength, 1.0);
        if (!v.voiced) {
            continue;
        }
        ++voiced;
        const double truth = c.truth(time);
        if (truth > 0.0) {
            const double ratio = v.f0_hz / truth;
            if (std::fabs(ratio - 1.0) > 0.2) {
                ++gross;
            } else {
                cents += 1200.0 * std::fabs(std::log2(ratio));
            }
        }
    }
    ASSERT_GT(inner, 10);
    const double share = static_cast<double>(voiced) / inner;
    if (c.truth(0.5) > 0.0) {
        EXPECT_GE(share, c.min_voiced);
        ASSERT_GT(voiced, 0);
        EXPECT_LE(static_cast<double>(gross) / voiced, c.max_gross);
        EXPECT_LE(cents / std::max(1, voiced - gross), c.max_cents);
    } else {
        EXPECT_LE(share, c.min_voiced);
    }
}

const f0_case cases[] = {
    {"steady_120_at_10k", 10000,
     [] {
         return vowel(10000, 1.0, {{0.0, 120.0}});
     },
     [](double) { return 120.0; }},
    {"glide_100_to_220_at_16k", 16000,
     [] {
         return vowel(16000, 1.2, {{0.0, 100.0}, {1.2, 220.0}});
     },
     [](double t) { return 100.0 + 100.0 * t; }},
    {"child_450_at_16k", 16000,
     [] {
         return vowel(16000, 1.0, {{0.0, 450.0}});
     },
     [](double) { return 450.0; }},
    {"creak_55_at_10k", 10000,
     [] {
         return vowel(10000, 1.0, {{0.0, 55.0}}, 5);
     },
     [](double) { return 55.0; }, 40.0, 600.0},
    {"high_900_with_range_to_1000", 16000,
     [] {
         return vowel(16000, 1.0, {{0.0, 900.0}});
     },
     [](double) { return 900.0; }, 100.0, 1000.0},
    // The rates' extremes: the shortest lags and the longest spans a frame reads.
    {"high_700_at_6400", 6400,
     [] {
         return vowel(6400, 1.0, {{0.0, 700.0}});
     },
     [](double) { return 700.0; }, 100.0, 1000.0},
    {"low_45_at_32k", 32000,
     [] {
         return vowel(32000, 1.0, {{0.0, 45.0}}, 5);
     },
     [](double) { return 45.0; }, 40.0, 600.0},
    {"alternating_pulse_amplitudes_200", 10000,
     [] { return alternating_pulses(10000, 1.0, 200.0, 0.8); }, [](double) { return 200.0; }},
    {"white_noise_only", 10000, [] { return white_noise(10000, 1.0, 3000); },
     [](double) { return 0.0; }, 60.0, 600.0, 0.05},
    {"silence", 16000, [] { return std::vector<std::int16_t>(16000, 0); },
     [](double) { return 0.0; }, 60.0, 600.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Signals, f0_track_cases, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Voice, a pause and voice again, under 100 frames: a look-ahead of 100 frames decides
// every frame from the whole signal's best path.
std::vector<std::int16_t> two_syllables(int fs) {
    std::vector<std::int16_t> x = vowel(fs, 0.35, {{0.0, 140.0}, {0.35, 120.0}});
    const std::vector<std::int16_t> gap = white_noise(fs, 0.15, 40);
    const std::vector<std::int16_t> second = vowel(fs, 0.4, {{0.0, 180.0}, {0.4, 110.0}}, 9);
    x.insert(x.end(), gap.begin(), gap.end());
    x.insert(x.end(), second.begin(), second.end());
    return x;
}

bool same(const tracked& a, const tracked& b) {
    if (a.values.size() != b.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const f0_track_value& p = a.values[i];
        const f0_track_value& q = b.values[i];
        if (p.frame != q.frame || p.voiced != q.voiced || p.f0_hz != q.f0_hz ||
            p.strength != q.strength) {
            return false;
        }
    }
    return true;
}

TEST(F0TrackStreaming, TheLookAheadDecidesAsTheWholeSignalWould) {
    for (int fs : {10000, 16000}) {
        const std::vector<std::int16_t> x = two_syllables(fs);
        const tracked whole = track(x, fs, max_f0_lookahead);
        ASSERT_LE(whole.values.size(), static_cast<std::size_t>(max_f0_lookahead));
        EXPECT_TRUE(same(track(x, fs, 25), whole)) << fs;
        // Taking the decided frames late (only when the ring must be emptied) changes nothing.
        EXPECT_TRUE(same(track(x, fs, 25, 60.0, 600.0, false), whole)) << fs;
    }
}

TEST(F0TrackStreaming, APushBeforeTakingTheDecidedFramesIsRefused) {
    const f0_tables tables = make_f0_tables(10000, 60.0, 600.0);
    auto path = std::make_unique<f0_path>();
    f0_path_start(*path, tables, 2);
    const f0_frame_candidates none;
    f0_path_push(*path, none);
    f0_path_push(*path, none);
    f0_path_push(*path, none);
    EXPECT_THROW(f0_path_push(*path, none), std::logic_error);
    f0_track_value v;
    EXPECT_TRUE(f0_path_take(*path, v));
    EXPECT_EQ(v.frame, 0);
    EXPECT_FALSE(v.voiced);
    EXPECT_NO_THROW(f0_path_push(*path, none));
}

// The reported f0 is the path's, averaged with both neighbours where they are voiced and
// near it; at the ends of a voiced run the line through it and the two on the inside; never
// across a jump, and a run of one or two frames as it is.
TEST(F0TrackSmoothing, NeighboursWithinTenPercentAreAveragedIn) {
    // One strong candidate a frame, loud: the path takes each; 0 is a frame without any.
    std::vector<f0_frame_candidates> frames;
    for (double f : {0.0, 200.0, 204.0, 200.0, 196.0, 240.0, 236.0, 0.0, 230.0, 226.0, 0.0}) {
        frames.push_back(one_candidate(10000, f, 0.95));
    }
    const std::vector<f0_track_value> out = run_path(make_f0_tables(10000, 60.0, 600.0), 3, frames);
    const std::vector<double> expected = {0.0,   (5.0 * 200.0 + 2.0 * 204.0 - 200.0) / 6.0,
                                          202.0, 200.0,
                                          196.0, 240.0,
                                          236.0, 0.0,
                                          230.0, 226.0,
                                          0.0};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].voiced, expected[i] > 0.0) << i;
        EXPECT_DOUBLE_EQ(out[i].f0_hz, expected[i]) << i;
    }
}

// The average weighs each frame by its strength squared: a frame of weaker periodicity moves
// its neighbours less and follows them more.
TEST(F0TrackSmoothing, AWeakerFrameCountsForLess) {
    const std::vector<double> f0 = {0.0, 200.0, 204.0, 196.0, 200.0, 0.0};
    const std::vector<double> strength = {0.0, 0.95, 0.95, 0.6, 0.95, 0.0};
    std::vector<f0_frame_candidates> frames;
    for (std::size_t i = 0; i < f0.size(); ++i) {
        frames.push_back(one_candidate(10000, f0[i], strength[i]));
    }
    const std::vector<f0_track_value> out = run_path(make_f0_tables(10000, 60.0, 600.0), 3, frames);
    ASSERT_EQ(out.size(), f0.size());
    const double strong = 0.95 * 0.95;
    const double weak = 0.6 * 0.6;
    ASSERT_TRUE(out[2].voiced && out[3].voiced);
    EXPECT_DOUBLE_EQ(out[2].f0_hz, (strong * 200.0 + weak * 196.0 + 2.0 * strong * 204.0) /
                                       (3.0 * strong + weak));
    EXPECT_DOUBLE_EQ(out[3].f0_hz, (strong * 204.0 + strong * 200.0 + 2.0 * weak * 196.0) /
                                       (2.0 * strong + 2.0 * weak));
    // Plainly averaged they would be 201 and 199 Hz.
    EXPECT_GT(out[2].f0_hz, 201.5);
    EXPECT_GT(out[3].f0_hz, 200.0);
}

// A run's end whose inside neighbours bend away gets a line fit beyond its own value; near
// either end of the range the fit is held to it.
TEST(F0TrackSmoothing, TheLineFitAtARunsEndStaysInTheRange) {
    const f0_tables tables = make_f0_tables(10000, 60.0, 600.0);
    struct run_case {
        std::vector<double> f0;
        std::size_t frame;
        double expected;
    };
    const run_case cases[] = {
        {{0.0, 60.1, 60.1, 66.0, 66.0, 0.0}, 1, 60.0},      // (5 60.1 + 2 60.1 - 66) / 6 < 60
        {{0.0, 545.0, 545.0, 599.5, 599.5, 0.0}, 4, 600.0}, // the mirror, at the top
    };
    for (const run_case& c : cases) {
        std::vector<f0_frame_candidates> frames;
        for (double f : c.f0) {
            frames.push_back(one_candidate(10000, f, 0.95));
        }
        const std::vector<f0_track_value> out = run_path(tables, 3, frames);
        ASSERT_EQ(out.size(), c.f0.size());
        ASSERT_TRUE(out[c.frame].voiced);
        EXPECT_EQ(out[c.frame].f0_hz, c.expected);
    }
}

// A voice of middling strength over a steady noise floor is taken for voiced; the same
// frames after silence are not (a strength of 0.5 is too weak alone).
TEST(F0TrackNoiseFloor, AVoiceOverSteadyNoiseCountsForMore) {
    const f0_tables tables = make_f0_tables(10000, 60.0, 600.0);
    auto voiced_frames = [&](double floor_rms) {
        std::vector<f0_frame_candidates> frames(20, one_candidate(10000, 0.0, 0.0, floor_rms));
        frames.insert(frames.end(), 10, one_candidate(10000, 200.0, 0.5, 1400.0));
        int voiced = 0;
        for (const f0_track_value& v : run_path(tables, 5, frames)) {
            voiced += v.voiced ? 1 : 0;
        }
        return voiced;
    };
    EXPECT_EQ(voiced_frames(1000.0), 10);
    EXPECT_EQ(voiced_frames(10.0), 0);
}

// The end of a word: the signal's level falls by fade_db, evenly in dB, from fade_from to
// its end, and a quiet noise of 0.2 s follows.
std::vector<std::int16_t> fading(std::vector<std::int16_t> x, int fs, double fade_from,
                                 double fade_db) {
    const double length = static_cast<double>(x.size()) / fs;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        if (t > fade_from) {
            const double db = -fade_db * (t - fade_from) / (length - fade_from);
            x[i] = static_cast<std::int16_t>(std::lround(x[i] * std::pow(10.0, db / 20.0)));
        }
    }
    const std::vector<std::int16_t> after = white_noise(fs, 0.2, 20);
    x.insert(x.end(), after.begin(), after.end());
    return x;
}

// A vowel (in noise, its strength about 0.9) that fades 18 dB over its last 0.35 s stays
// voiced to its end; a noise that fades the same way is not taken for voiced.
TEST(F0TrackFadingEnd, AFadingVowelStaysVoicedAndAFadingNoiseDoesNot) {
    for (int fs : {10000, 16000}) {
        const double end = 0.9;
        const std::vector<std::int16_t> noisy_vowel = [&] {
            std::vector<std::int16_t> v = vowel(fs, end, {{0.0, 125.0}, {end, 105.0}});
            const std::vector<std::int16_t> n = white_noise(fs, end, 2500);
            for (std::size_t i = 0; i < v.size(); ++i) {
                v[i] = static_cast<std::int16_t>(std::clamp(v[i] + n[i], -32768, 32767));
            }
            return v;
        }();
        const tracked voice = track(fading(noisy_vowel, fs, end - 0.35, 18.0), fs, 25);
        int missed = 0, voiced_after = 0;
        for (std::size_t i = 0; i < voice.values.size(); ++i) {
            const double t = voice.times[i];
            if (t > 0.08 && t < end - 0.03) {
                missed += voice.values[i].voiced ? 0 : 1;
            } else if (t > end + 0.05) {
                voiced_after += voice.values[i].voiced ? 1 : 0;
            }
        }
        EXPECT_EQ(missed, 0) << fs;
        EXPECT_EQ(voiced_after, 0) << fs;
        const tracked noise =
            track(fading(white_noise(fs, end, 3000), fs, end - 0.35, 18.0), fs, 25);
        int noise_voiced = 0;
        for (const f0_track_value& v : noise.values) {
            noise_voiced += v.voiced ? 1 : 0;
        }
        EXPECT_LE(noise_voiced, 2) << fs;
    }
}

// The path's choice between a frame's period and half of it depends on the two peaks'
// strengths, not on where in the range the voice lies: a voice at 70, 140 or 280 Hz whose
// peak at half the period is clearly the weaker keeps its period (a longer lag paying by
// its share of the longest, a low voice was heard an octave up), one whose peak at the
// period is much the weaker is heard an octave up, alike at every range.
TEST(F0TrackOctaves, AVoiceIsJudgedAlikeWhateverItsRange) {
    const f0_tables tables = make_f0_tables(16000, 60.0, 600.0);
    struct strengths {
        double half, full; // of the candidate at half the period, and at the period
        bool full_taken;
    };
    for (const strengths& k : {strengths{0.86, 1.0, true}, strengths{0.7, 0.9, true},
                               strengths{0.98, 0.6, false}, strengths{0.95, 0.85, false}}) {
        for (double f : {70.0, 140.0, 280.0}) {
            f0_frame_candidates c;
            c.rms = 3000.0;
            c.count = 2;
            c.candidates[0] = {2.0 * f, k.half, 16000.0 / (2.0 * f), 2.0 * f};
            c.candidates[1] = {f, k.full, 16000.0 / f, f};
            c.max_strength = std::max(k.half, k.full);
            int full = 0, half = 0;
            for (const f0_track_value& v : run_path(tables, 5, std::vector(20, c))) {
                full += v.voiced && std::fabs(v.f0_hz / f - 1.0) < 0.05 ? 1 : 0;
                half += v.voiced && std::fabs(v.f0_hz / (2.0 * f) - 1.0) < 0.05 ? 1 : 0;
            }
            EXPECT_EQ(full, k.full_taken ? 20 : 0) << f << " " << k.half << " " << k.full;
            EXPECT_EQ(half, k.full_taken ? 0 : 20) << f << " " << k.half << " " << k.full;
        }
    }
}

// The octaves between two lags, without a transcendental function: exact at powers of two,
// within rounding of log2 elsewhere, across the ratios a frame's candidates may have.
TEST(F0Octaves, LogTwoByArithmetic) {
    for (double r : {1.0, 2.0, 4.0, 0.5, 1024.0}) {
        EXPECT_EQ(octaves(r), std::log2(r)) << r;
    }
    for (double r : {1.0000001, 1.25, 1.5, 1.7, 1.9999999, 3.0, 2.0 / 3.0, 5.5, 12.5, 25.0}) {
        EXPECT_NEAR(octaves(r), std::log2(r), 1e-14) << r;
    }
}

TEST(F0Tables, RatesAndRangesOutOfBoundsAreRefused) {
    EXPECT_THROW(make_f0_tables(6000, 60.0, 600.0), std::invalid_argument);
    EXPECT_THROW(make_f0_tables(10000, 30.0, 600.0), std::invalid_argument);
    EXPECT_THROW(make_f0_tables(10000, 60.0, 1200.0), std::invalid_argument);
    EXPECT_THROW(make_f0_tables(10000, 300.0, 100.0), std::invalid_argument);
    for (int fs : {6400, 10000, 16000, 32000}) {
        const f0_tables t = make_f0_tables(fs, f0_range_lowest, f0_range_highest);
        EXPECT_LE(t.before + t.after, max_f0_span) << fs;
    }
}

} // namespace

namespace {

// FNV-1a over the bits of every value of the track.
std::uint64_t track_hash(const tracked& t) {
    std::uint64_t h = 14695981039346656037ULL;
    const auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ULL;
        }
    };
    for (const f0_track_value& v : t.values) {
        std::uint64_t f0_bits = 0, strength_bits = 0;
        std::memcpy(&f0_bits, &v.f0_hz, sizeof f0_bits);
        std::memcpy(&strength_bits, &v.strength, sizeof strength_bits);
        mix(static_cast<std::uint64_t>(v.frame));
        mix(v.voiced ? 1 : 0);
        mix(f0_bits);
        mix(strength_bits);
    }
    return h;
}

// The same bits in every build the tests run in (optimised, sanitized, unoptimised, Clang):
// plain double arithmetic in a fixed order. A deliberate change of the track changes these.
TEST(F0TrackBits, TheTrackOfAFixedSignalHasFixedBits) {
    EXPECT_EQ(track_hash(track(two_syllables(10000), 10000, 25)), 5275519266323528410ULL);
    EXPECT_EQ(track_hash(track(two_syllables(16000), 16000, 25, 40.0, 1000.0)),
              10134684959021181170ULL);
}

} // namespace

namespace {

// The candidates' centre estimate, a correlation weighted in time whose energies take the
// same weights, finds the period of a steady vowel within a few cents, its level rising, and
// every kept candidate has one within the range.
TEST(F0Candidates, TheCentreEstimateFindsASteadyPeriod) {
    for (int fs : {10000, 16000}) {
        for (double f : {90.0, 210.0, 420.0}) {
            // Rising fourfold in level (the energies' weights matter where the level moves).
            std::vector<std::int16_t> x = vowel(fs, 0.3, {{0.0, f}, {0.3, f}});
            for (std::size_t i = 0; i < x.size(); ++i) {
                x[i] = static_cast<std::int16_t>(
                    std::lround(x[i] * (0.25 + 0.75 * static_cast<double>(i) / x.size())));
            }
            const f0_tables tables = make_f0_tables(fs, 60.0, 600.0);
            auto scratch = std::make_unique<f0_scratch>();
            std::vector<std::int16_t> span(static_cast<std::size_t>(tables.before + tables.after));
            double centre = 0.0;
            int frames = 0;
            for (long c = tables.before + fs / 20;
                 c + tables.after < static_cast<long>(x.size()) - fs / 20; c += fs / 100) {
                std::copy_n(x.begin() + (c - tables.before), span.size(), span.begin());
                f0_frame_candidates out;
                f0_frame_candidates_of(tables, span.data(), *scratch, out);
                // The candidate of the period (choosing among them is the path's work).
                ASSERT_GT(out.count, 0);
                const f0_candidate* near = &out.candidates[0];
                for (int i = 0; i < out.count; ++i) {
                    const f0_candidate& q = out.candidates[static_cast<std::size_t>(i)];
                    EXPECT_GE(q.fine_f0_hz, 60.0);
                    EXPECT_LE(q.fine_f0_hz, 600.0);
                    if (std::fabs(q.f0_hz / f - 1.0) < std::fabs(near->f0_hz / f - 1.0)) {
                        near = &q;
                    }
                }
                ASSERT_LT(std::fabs(near->f0_hz / f - 1.0), 0.05) << fs << " " << f << " " << c;
                centre += std::fabs(1200.0 * std::log2(near->fine_f0_hz / f));
                ++frames;
            }

            EXPECT_LT(centre / frames, 2.0) << fs << " " << f;
        }
    }
}

// A high voice's period can fall between the decimated copy's lags, where its correlation
// is too low to rank, while its double lands on one: the period is still a candidate
// (pulses through one resonance at 1100 Hz, near the decimated copy's top, 300-500 Hz).
TEST(F0Candidates, AHighVoiceKeepsItsPeriodBetweenTheCoarseLags) {
    for (int fs : {10000, 16000}) {
        const f0_tables tables = make_f0_tables(fs, 60.0, 600.0);
        auto scratch = std::make_unique<f0_scratch>();
        std::vector<std::int16_t> span(static_cast<std::size_t>(tables.before + tables.after));
        int missing = 0;
        int frames = 0;
        for (double f = 300.0; f <= 500.0; f += 5.0) {
            const std::vector<std::int16_t> x = alternating_pulses(fs, 0.2, f, 1.0, 1100.0);
            for (long c = tables.before; c + tables.after < static_cast<long>(x.size());
                 c += fs / 100) {
                std::copy_n(x.begin() + (c - tables.before), span.size(), span.begin());
                f0_frame_candidates out;
                f0_frame_candidates_of(tables, span.data(), *scratch, out);
                bool found = false;
                for (int i = 0; i < out.count; ++i) {
                    found = found ||
                            std::fabs(out.candidates[static_cast<std::size_t>(i)].f0_hz / f - 1.0) <
                                0.03;
                }
                missing += found ? 0 : 1;
                ++frames;
            }
        }
        // Without the half lag it was missing in 7 to 9 % of the frames; with it in 1 %, where
        // the period's double is not among the strongest coarse peaks either.
        EXPECT_LE(missing, frames / 50) << fs << " Hz: of " << frames << " frames";
    }
}

} // namespace

namespace {

// The correlations summed four lanes at a time give the bits of two at a time: at every
// decimation (up to 16 at 32 kHz with a low top, where the decimated copy's sums are not
// exact and their order matters), in voiced, noisy and silent frames.
TEST(F0Candidates, BothLaneWidthsGiveTheSameBits) {
    if (!processor_runs(vector_path::avx2)) {
        GTEST_SKIP() << "the processor has no AVX2";
    }
    const struct {
        int fs;
        double f0_min, f0_max;
    } cases[] = {{6400, 60, 600}, {10000, 60, 600}, {16000, 40, 1000}, {32000, 40, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fs);
        // Loud (clipped at full scale) with noise in every third sample.
        std::vector<std::int16_t> x = two_syllables(c.fs);
        std::uint32_t state = 7;
        for (std::size_t i = 0; i < x.size(); ++i) {
            state = state * 1664525U + 1013904223U;
            const int noise = i % 3 == 0 ? static_cast<int>(state >> 18) - 8192 : 0;
            x[i] = static_cast<std::int16_t>(std::clamp(8 * x[i] + noise, -32768, 32767));
        }
        x.resize(x.size() + static_cast<std::size_t>(c.fs / 10), 0);
        f0_tables narrow = make_f0_tables(c.fs, c.f0_min, c.f0_max);
        narrow.wide_sums = false;
        f0_tables wide = narrow;
        wide.wide_sums = true;
        auto scratch = std::make_unique<f0_scratch>();
        const auto span = static_cast<std::size_t>(narrow.before + narrow.after);
        int voiced = 0;
        for (std::size_t start = 0; start + span <= x.size(); start += span / 5) {
            f0_frame_candidates a;
            f0_frame_candidates b;
            f0_frame_candidates_of(narrow, x.data() + start, *scratch, a);
            f0_frame_candidates_of(wide, x.data() + start, *scratch, b);
            ASSERT_EQ(a.count, b.count) << start;
            voiced += a.count > 0 ? 1 : 0;
            EXPECT_EQ(std::memcmp(&a.max_strength, &b.max_strength, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.rms, &b.rms, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(a.candidates.data(), b.candidates.data(),
                                  sizeof(f0_candidate) * static_cast<std::size_t>(a.count)),
                      0)
                << start;
        }
        EXPECT_GT(voiced, 0);
    }
}

} // namespace
