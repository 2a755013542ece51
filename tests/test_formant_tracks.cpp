// The formant tracks: their candidates, the paths across frames, the chosen ceiling.

#include "analysis/formant_tracker.hpp"
#include "analysis/vector_sums.hpp"
#include "synthesiser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quelda {
namespace {

// The roots of prod (z^2 - 2 rho cos(theta) z + rho^2), with a real root when odd.
TEST(complex_roots, finds_the_pairs_of_predictor_like_polynomials) {
    const struct {
        const char* name;
        std::vector<std::array<double, 2>> pairs; // radius, angle
        std::optional<double> real_root;
    } cases[] = {
        {"one pair", {{0.95, 0.3}}, std::nullopt},
        {"five formants",
         {{0.97, 0.3}, {0.96, 0.8}, {0.95, 1.6}, {0.93, 2.2}, {0.9, 2.8}},
         std::nullopt},
        {"close pair of pairs", {{0.98, 0.5}, {0.97, 0.55}, {0.9, 2.0}}, std::nullopt},
        {"odd degree", {{0.95, 0.4}, {0.9, 1.9}}, 0.5},
        {"nine pairs",
         {{0.97, 0.2},
          {0.96, 0.5},
          {0.95, 0.9},
          {0.94, 1.2},
          {0.93, 1.5},
          {0.92, 1.9},
          {0.91, 2.3},
          {0.9, 2.6},
          {0.85, 3.0}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> poly = {1.0};
        auto times = [&poly](double b1, double b2) {
            std::vector<double> next(poly.size() + 2, 0.0);
            for (std::size_t i = 0; i < poly.size(); ++i) {
                next[i] += poly[i];
                next[i + 1] += b1 * poly[i];
                next[i + 2] += b2 * poly[i];
            }
            poly = next;
        };
        for (const auto& p : c.pairs) {
            times(-2.0 * p[0] * std::cos(p[1]), p[0] * p[0]);
        }
        if (c.real_root) {
            std::vector<double> next(poly.size() + 1, 0.0);
            for (std::size_t i = 0; i < poly.size(); ++i) {
                next[i] += poly[i];
                next[i + 1] -= *c.real_root * poly[i];
            }
            poly = next;
        }
        std::array<complex_pair, max_factor_degree / 2> found{};
        quadratic_factor_work work;
        const int n =
            complex_roots(poly.data(), static_cast<int>(poly.size()) - 1, found.data(), work);
        ASSERT_EQ(n, static_cast<int>(c.pairs.size()));
        for (const auto& p : c.pairs) {
            double nearest = 1e9;
            for (int i = 0; i < n; ++i) {
                nearest = std::min(nearest, std::hypot(found[i].re - p[0] * std::cos(p[1]),
                                                       found[i].im - p[0] * std::sin(p[1])));
            }
            EXPECT_LT(nearest, 1e-6);
        }
    }
}

// Side by side, each polynomial gets complex_roots's own bits: its pairs, its factors in
// the order found, its count, also where a search fails from some starts or from all.
TEST(complex_roots, side_by_side_give_each_polynomial_its_own_bits) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<quadratic_factor> none;
    const std::vector<quadratic_factor> near_unit = {{1.6, -0.9}, {0.5, -0.95}, {-1.2, -0.85}};
    const std::vector<quadratic_factor> diverging = {{inf, -0.9}, {1e300, 1e300}, {0.0, 0.0}};
    struct polynomial {
        std::vector<double> c;
        const std::vector<quadratic_factor>* starts;
    };
    // Predictor-like polynomials of degree n from a seed: pairs of radius 0.7 .. 0.99 and a
    // real root when n is odd; one of huge coefficients, which no start solves.
    const auto predictor_like = [](int n, unsigned seed) {
        std::vector<double> poly = {1.0};
        auto times = [&poly](std::vector<double> factor) {
            std::vector<double> next(poly.size() + factor.size() - 1, 0.0);
            for (std::size_t i = 0; i < poly.size(); ++i) {
                for (std::size_t j = 0; j < factor.size(); ++j) {
                    next[i + j] += poly[i] * factor[j];
                }
            }
            poly = next;
        };
        unsigned state = seed;
        const auto uniform = [&state] {
            state = state * 1103515245U + 12345U;
            return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
        };
        for (int k = 0; k < n / 2; ++k) {
            const double rho = 0.7 + 0.29 * uniform();
            const double theta = 0.05 + 3.0 * uniform();
            times({1.0, -2.0 * rho * std::cos(theta), rho * rho});
        }
        if (n % 2 != 0) {
            times({1.0, 0.9 * uniform() - 0.45});
        }
        return poly;
    };
    for (const int n : {2, 3, 9, 10, 13}) {
        SCOPED_TRACE(n);
        std::vector<polynomial> polys;
        for (unsigned i = 0; i < 11; ++i) {
            const std::vector<quadratic_factor>* starts[] = {&none, &near_unit, &diverging};
            polys.push_back({predictor_like(n, 7 * i + static_cast<unsigned>(n)), starts[i % 3]});
        }
        std::vector<double> huge(static_cast<std::size_t>(n) + 1, 1e300);
        huge[0] = 1.0;
        polys.insert(polys.begin() + 5, {huge, &near_unit});
        const std::size_t count = polys.size();
        std::vector<std::array<complex_pair, max_factor_degree / 2>> pairs(count);
        std::vector<std::array<complex_pair, max_factor_degree / 2>> alone_pairs(count);
        auto works = std::make_unique<quadratic_factor_work[]>(count);
        std::vector<const double*> c(count);
        std::vector<complex_pair*> pair_of(count);
        std::vector<quadratic_factor_work*> work_of(count);
        std::vector<std::span<const quadratic_factor>> starts(count);
        for (std::size_t i = 0; i < count; ++i) {
            c[i] = polys[i].c.data();
            pair_of[i] = pairs[i].data();
            work_of[i] = &works[i];
            starts[i] = *polys[i].starts;
        }
        std::vector<int> counts(count, 99);
        complex_roots_side_by_side(static_cast<int>(count), c.data(), n, pair_of.data(),
                                   work_of.data(), starts.data(), counts.data());
        int failed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            quadratic_factor_work alone;
            const int expected =
                complex_roots(c[i], n, alone_pairs[i].data(), alone, *polys[i].starts);
            ASSERT_EQ(counts[i], expected);
            failed += expected < 0 ? 1 : 0;
            ASSERT_EQ(works[i].factor_count, alone.factor_count);
            for (int k = 0; k < alone.factor_count; ++k) {
                EXPECT_EQ(
                    std::memcmp(&works[i].factors[k], &alone.factors[k], sizeof(quadratic_factor)),
                    0);
            }
            for (int k = 0; k < expected; ++k) {
                EXPECT_EQ(std::memcmp(&pairs[i][k], &alone_pairs[i][k], sizeof(complex_pair)), 0);
            }
        }
        EXPECT_EQ(failed, n >= 3 ? 1 : 0); // the huge one, where a factor is searched
    }
}

struct voice {
    double scale; // of the male formants
    double f0_start, f0_end;
};
constexpr voice male{1.0, 120, 100};
constexpr voice female{1.17, 220, 190};
constexpr voice child{1.32, 300, 260};

// Vowels in sequence, each steady for `steady` s after a glide of `glide` s from the one
// before, between 0.2 s silences; formants at or above fs/2 - 300 Hz left out.
synth::synthesis_parameters vowels(const voice& v, int fs, std::optional<double> snr_db,
                                   std::vector<const char*> names, double steady, double glide) {
    synth::synthesis_parameters p;
    p.fs = fs;
    p.snr_db = snr_db;
    p.seed = 3;
    auto scaled = [&](const char* name, double duration) {
        synth::segment s = synth::vowel_segment(*synth::find_vowel(name), duration);
        for (int k = 0; k < s.formant_count; ++k) {
            s.formants[k].frequency *= v.scale;
            s.formants[k].bandwidth *= std::sqrt(v.scale);
            if (s.formants[k].frequency > fs / 2.0 - 300) {
                s.formant_count = k;
                break;
            }
        }
        return s;
    };
    synth::segment lead = scaled(names[0], 0.2);
    lead.level = 0.0;
    p.segments.push_back(lead);
    double total = 0.2;
    for (std::size_t i = 0; i < names.size(); ++i) {
        synth::segment s = scaled(names[i], steady + (i > 0 ? glide : 0.0));
        s.transition = i > 0 ? glide : 0.0;
        s.fade_in = i == 0 ? 0.03 : 0.0;
        s.fade_out = i + 1 == names.size() ? 0.03 : 0.0;
        p.segments.push_back(s);
        total += s.duration;
    }
    synth::segment tail;
    tail.duration = 0.2;
    tail.level = 0.0;
    p.segments.push_back(tail);
    p.f0_contour = {{0.0, v.f0_start}, {total + 0.2, v.f0_end}};
    return p;
}

// The resonators' F1 .. F3 at time t, and whether t is inside a vowel (10 ms in from its
// fades).
struct truth {
    bool voiced = false;
    std::array<double, 3> f{};
};
truth truth_at(const synth::synthesis_parameters& p, double t) {
    truth r;
    double start = 0.0;
    std::array<double, 3> before{};
    for (const synth::segment& s : p.segments) {
        std::array<double, 3> now = before;
        if (s.formant_count > 0) {
            for (int k = 0; k < 3; ++k) {
                now[k] = s.formants[k].frequency;
            }
        }
        if (t >= start && t < start + s.duration) {
            r.voiced = s.level > 0.0 && t >= start + s.fade_in + 0.01 &&
                       t < start + s.duration - s.fade_out - 0.01;
            const double u = s.transition > 0.0 ? (t - start) / s.transition : 1.0;
            for (int k = 0; k < 3; ++k) {
                r.f[k] = u < 1.0 ? before[k] + (now[k] - before[k]) * u : now[k];
            }
            return r;
        }
        before = now;
        start += s.duration;
    }
    return r;
}

struct scored {
    std::array<double, 3> mean_error{};
    int voiced = 0;
    int given = 0; // voiced frames with F1 .. F3, none 0 Hz
    std::vector<formant_track_value> values;
};

// The synthesis's f0 at time t (its contour, linear between points).
double f0_at(const synth::synthesis_parameters& p, double t) {
    const auto& c = p.f0_contour;
    std::size_t i = 0;
    while (i + 1 < c.size() && c[i + 1].time <= t) {
        ++i;
    }
    if (i + 1 >= c.size() || t <= c[i].time) {
        return c[i].f0;
    }
    return c[i].f0 + (c[i + 1].f0 - c[i].f0) * ((t - c[i].time) / (c[i + 1].time - c[i].time));
}

// 10 ms frames, a 20 ms window, voicing from the truth, and the voiced frames' f0 times
// f0_factor (0: no f0 known).
scored score(const synth::synthesis_parameters& p, int ceiling_hz = 0, double f0_factor = 1.0) {
    const std::vector<std::int16_t> x = synth::synthesise(p);
    const int fs = p.fs;
    const int L = fs / 100;
    const int N = 2 * L;
    const int r = (N / L) / 2;
    const auto frames = static_cast<std::size_t>(x.size() / L);
    std::vector<std::uint8_t> voiced(frames);
    std::vector<truth> t(frames);
    std::vector<double> f0(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const double time = ((static_cast<double>(f) + 1 + r) * L - N / 2.0) / fs;
        t[f] = truth_at(p, time);
        voiced[f] = t[f].voiced ? 1 : 0;
        f0[f] = t[f].voiced ? f0_factor * f0_at(p, time) : 0.0;
    }
    scored s;
    s.values = track_formants(x, fs, L, N, voiced, ceiling_hz, f0);
    EXPECT_EQ(s.values.size(), frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const formant_track_value& v = s.values[f];
        EXPECT_EQ(v.voiced, t[f].voiced);
        EXPECT_TRUE(v.measured || !v.voiced);
        if (!t[f].voiced) {
            // Measured only as a voiced run's growth: within 30 ms of a voiced frame.
            bool near = false;
            for (std::size_t g = f > 3 ? f - 3 : 0; g <= f + 3 && g < frames; ++g) {
                near = near || t[g].voiced;
            }
            EXPECT_TRUE(near || !v.measured) << "frame " << f;
            for (int k = 0; k < tracked_formants && !v.measured; ++k) {
                EXPECT_TRUE(std::isnan(v.frequency[k]) && std::isnan(v.bandwidth[k]));
            }
            continue;
        }
        ++s.voiced;
        bool all = true;
        for (int k = 0; k < 3; ++k) {
            all = all && v.frequency[k] > 0.0 && v.frequency[k] < fs / 2.0;
            s.mean_error[k] += std::fabs(v.frequency[k] - t[f].f[k]);
        }
        s.given += all ? 1 : 0;
    }
    for (double& e : s.mean_error) {
        e /= s.voiced;
    }
    return s;
}

// The residual the tracks take for noise: lower for a clear vowel, high where white noise
// is as loud as the vowel, and at every ceiling within 0 .. 1.
TEST(formant_candidates, the_residual_rises_with_the_share_of_white_noise) {
    const int fs = 10000;
    auto tables = std::make_unique<formant_analysis_tables>();
    make_formant_analysis_tables(fs, default_formant_ceilings, *tables);
    auto work = std::make_unique<formant_analysis_work>();
    const auto W = static_cast<std::size_t>(tables->window_length);
    std::array<double, 2> residual{};
    const std::array<double, 2> snr_db = {35.0, 0.0};
    for (std::size_t i = 0; i < snr_db.size(); ++i) {
        const std::vector<std::int16_t> x =
            synth::synthesise(vowels(male, fs, snr_db[i], {"a"}, 0.6, 0.0));
        formant_candidates cand;
        // In the middle of the vowel, 0.2 s of silence before it.
        analyse_formant_candidates(std::span(x).subspan(5000, W + 1), *tables, *work, cand);
        for (int c = 0; c < tables->ceiling_count; ++c) {
            EXPECT_GT(cand.residual[c], 0.0);
            EXPECT_LT(cand.residual[c], 1.0);
        }
        residual[i] = cand.residual[1];
    }
    EXPECT_LT(residual[0], 0.25);
    EXPECT_GT(residual[1], 0.4);
    // And a clear vowel's F1 and F2 stand out of its envelope: the strongest candidate's
    // level is well above the envelope's mean (0 dB), the weakest below the strongest.
    {
        const std::vector<std::int16_t> x =
            synth::synthesise(vowels(male, fs, 35.0, {"a"}, 0.6, 0.0));
        formant_candidates cand;
        analyse_formant_candidates(std::span(x).subspan(5000, W + 1), *tables, *work, cand);
        ASSERT_GT(cand.count[0], 2);
        const auto& v = cand.level[0];
        const auto n = static_cast<std::size_t>(cand.count[0]);
        EXPECT_GT(*std::max_element(v.begin(), v.begin() + n), 10.0);
        EXPECT_LT(*std::min_element(v.begin(), v.begin() + n),
                  *std::max_element(v.begin(), v.begin() + n));
    }
    EXPECT_GT(residual[1], 2.0 * residual[0]);
}

TEST(formant_tracks, follow_synthetic_vowels_of_each_voice_within_bounds) {
    const struct {
        const char* name;
        voice v;
        int fs;
        std::optional<double> snr_db;
        std::vector<const char*> names;
        double steady, glide;
        std::array<double, 3> bound; // Hz, mean absolute error of F1, F2, F3
    } cases[] = {
        {"male, steady /a/, 10 kHz", male, 10000, 35.0, {"a"}, 0.8, 0.0, {25, 20, 30}},
        {"male, glides a-i-u, 10 kHz",
         male,
         10000,
         35.0,
         {"a", "i", "u"},
         0.25,
         0.12,
         {45, 25, 40}},
        {"male, glides e-o, 16 kHz", male, 16000, 35.0, {"e", "o"}, 0.3, 0.12, {30, 20, 40}},
        {"male, /a/-/e/ at 20 dB, 10 kHz", male, 10000, 20.0, {"a", "e"}, 0.3, 0.12, {50, 25, 35}},
        {"female, steady /e/, 16 kHz", female, 16000, 35.0, {"e"}, 0.8, 0.0, {25, 30, 20}},
        {"female, glides i-a-o, 10 kHz",
         female,
         10000,
         35.0,
         {"i", "a", "o"},
         0.25,
         0.12,
         {45, 40, 45}},
        {"female, /a/-/i/ at 20 dB, 16 kHz",
         female,
         16000,
         20.0,
         {"a", "i"},
         0.3,
         0.12,
         {50, 80, 90}},
        {"child, steady /a/, 16 kHz", child, 16000, 35.0, {"a"}, 0.8, 0.0, {90, 70, 50}},
        {"child, glides u-e, 16 kHz", child, 16000, 35.0, {"u", "e"}, 0.3, 0.12, {100, 35, 50}},
        {"child, glides a-i, 10 kHz", child, 10000, 35.0, {"a", "i"}, 0.3, 0.12, {80, 85, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scored s = score(vowels(c.v, c.fs, c.snr_db, c.names, c.steady, c.glide));
        EXPECT_EQ(s.given, s.voiced);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(s.mean_error[k], c.bound[k]) << "F" << k + 1;
        }
    }
}

// Equal bits, NaN included.
bool same(const std::vector<formant_track_value>& a, const std::vector<formant_track_value>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].voiced != b[i].voiced || a[i].measured != b[i].measured ||
            a[i].ceiling_hz != b[i].ceiling_hz ||
            std::memcmp(a[i].frequency.data(), b[i].frequency.data(), sizeof a[i].frequency) != 0 ||
            std::memcmp(a[i].bandwidth.data(), b[i].bandwidth.data(), sizeof a[i].bandwidth) != 0) {
            return false;
        }
    }
    return true;
}

TEST(formant_tracks, streaming_gives_the_whole_signal_values_however_the_frames_are_taken) {
    const auto p = vowels(female, 10000, 25.0, {"a", "i", "u", "e"}, 0.2, 0.1);
    const std::vector<std::int16_t> x = synth::synthesise(p);
    const int fs = p.fs;
    const int L = 100;
    const int N = 200;
    const std::size_t frames = x.size() / L;
    std::vector<std::uint8_t> voiced(frames);
    std::vector<double> f0(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        // Voicing with gaps, so that runs start and end inside the look-ahead.
        const double time = ((f + 2.0) * L - N / 2.0) / fs;
        voiced[f] = truth_at(p, time).voiced && f % 37 != 5 ? 1 : 0;
        // The f0 known in most voiced frames, for the ceiling's prior.
        f0[f] = voiced[f] != 0 && f % 11 != 3 ? f0_at(p, time) : 0.0;
    }
    const std::vector<formant_track_value> whole = track_formants(x, fs, L, N, voiced, 0, f0);

    auto tables = std::make_unique<formant_analysis_tables>();
    make_formant_analysis_tables(fs, default_formant_ceilings, *tables);
    const int W = tables->window_length;
    // Each frame's candidates, from its own samples only, with work that other frames used.
    std::vector<formant_candidates> candidates(frames);
    auto work = std::make_unique<formant_analysis_work>();
    std::vector<std::int16_t> around(static_cast<std::size_t>(W + 1));
    for (std::size_t f = 0; f < frames; ++f) {
        const auto start = static_cast<std::int64_t>(f + 2) * L - N / 2 - (W / 2 + 1);
        for (int j = 0; j <= W; ++j) {
            const std::int64_t at = start + j;
            around[static_cast<std::size_t>(j)] =
                at >= 0 && at < static_cast<std::int64_t>(x.size())
                    ? x[static_cast<std::size_t>(at)]
                    : std::int16_t{0};
        }
        analyse_formant_candidates(around, *tables, *work, candidates[f]);
    }
    // Takes after every push, only when the ring is full, and in bursts of 7 frames.
    for (const int pattern : {0, 1, 2}) {
        SCOPED_TRACE(pattern);
        auto tracker = std::make_unique<formant_tracker>();
        start_formant_tracker(*tracker, *tables, L);
        std::vector<formant_track_value> streamed;
        formant_track_value v;
        for (std::size_t f = 0; f < frames; ++f) {
            if (pattern == 0 || (pattern == 2 && f % 7 == 0)) {
                while (take_formant_frame(*tracker, v)) {
                    streamed.push_back(v);
                }
            }
            while (!push_formant_frame(*tracker, candidates[f], voiced[f] != 0, f0[f])) {
                ASSERT_TRUE(take_formant_frame(*tracker, v));
                streamed.push_back(v);
            }
        }
        finish_formant_tracker(*tracker);
        EXPECT_FALSE(push_formant_frame(*tracker, candidates[0], true));
        while (take_formant_frame(*tracker, v)) {
            streamed.push_back(v);
        }
        EXPECT_TRUE(same(streamed, whole));
    }
    // The look-ahead: a frame comes out once D frames after it are in.
    auto tracker = std::make_unique<formant_tracker>();
    start_formant_tracker(*tracker, *tables, L);
    formant_track_value v;
    for (int f = 0; f < tracker->lookahead; ++f) {
        ASSERT_TRUE(push_formant_frame(*tracker, candidates[static_cast<std::size_t>(f)], true));
        EXPECT_FALSE(take_formant_frame(*tracker, v));
    }
    ASSERT_TRUE(push_formant_frame(*tracker, candidates[0], true));
    EXPECT_TRUE(take_formant_frame(*tracker, v));
    EXPECT_LE(tracker->lookahead * L, fs); // at most 1 s
}

// A group of frames gives each frame the candidates it gets alone, bit for bit: voiced and
// noisy frames, silence, DC, a clipped square and a click side by side, at every rate's
// orders, in groups that end within the lanes, at them and beyond max_formant_group; and
// the autocorrelation's lags in four lanes give the bits of two.
TEST(formant_candidates, a_group_gives_each_frame_its_own_bits) {
    for (const int fs : {6400, 10000, 32000}) {
        SCOPED_TRACE(fs);
        std::vector<std::int16_t> x =
            synth::synthesise(vowels(female, fs, 10.0, {"a", "i"}, 0.15, 0.05));
        const std::size_t voice = x.size();
        x.resize(voice + 4000, 0); // silence
        std::fill(x.begin() + voice + 1000, x.begin() + voice + 2000, std::int16_t{-32768});
        for (std::size_t i = voice + 2000; i < voice + 3000; ++i) {
            x[i] = static_cast<std::int16_t>((i / 7) % 2 != 0 ? 32767 : -32768);
        }
        x[voice + 3500] = 30000;
        auto tables = std::make_unique<formant_analysis_tables>();
        make_formant_analysis_tables(fs, default_formant_ceilings, *tables);
        const auto W = static_cast<std::size_t>(tables->window_length);
        std::vector<const std::int16_t*> frames;
        for (std::size_t start = 0; start + W + 1 <= x.size(); start += W / 3) {
            frames.push_back(x.data() + start);
        }
        auto work = std::make_unique<formant_analysis_work>();
        std::vector<formant_candidates> alone(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            analyse_formant_candidates({frames[i], W + 1}, *tables, *work, alone[i]);
        }
        const auto same = [&](const formant_candidates& a, const formant_candidates& b) {
            if (a.count != b.count || std::memcmp(&a.energy, &b.energy, sizeof a.energy) != 0 ||
                std::memcmp(a.residual.data(), b.residual.data(), sizeof a.residual) != 0) {
                return false;
            }
            for (int c = 0; c < tables->ceiling_count; ++c) {
                const auto bytes = sizeof(double) * static_cast<std::size_t>(a.count[c]);
                if (std::memcmp(a.frequency[c].data(), b.frequency[c].data(), bytes) != 0 ||
                    std::memcmp(a.bandwidth[c].data(), b.bandwidth[c].data(), bytes) != 0 ||
                    std::memcmp(a.level[c].data(), b.level[c].data(), bytes) != 0) {
                    return false;
                }
            }
            return true;
        };
        auto narrow = std::make_unique<formant_analysis_tables>(*tables);
        narrow->wide_sums = !tables->wide_sums;
        if (!narrow->wide_sums || processor_runs(vector_path::avx2)) {
            formant_candidates other;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                analyse_formant_candidates({frames[i], W + 1}, *narrow, *work, other);
                ASSERT_TRUE(same(alone[i], other)) << "frame " << i << " the other lane width";
            }
        }
        auto group_work = std::make_unique<formant_lpc_group_work>();
        for (const std::size_t group :
             {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{37}}) {
            SCOPED_TRACE(group);
            std::vector<formant_candidates> together(frames.size());
            std::vector<formant_candidates*> out(frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                out[i] = &together[i];
            }
            for (std::size_t first = 0; first < frames.size(); first += group) {
                const auto n = static_cast<int>(std::min(group, frames.size() - first));
                analyse_formant_group(n, frames.data() + first, *tables, *group_work,
                                      out.data() + first);
            }
            for (std::size_t i = 0; i < frames.size(); ++i) {
                ASSERT_TRUE(same(alone[i], together[i])) << "frame " << i;
            }
        }
    }
}

TEST(formant_tracks, degenerate_input_never_throws_and_gives_no_zero_entry) {
    const int fs = 10000;
    const int L = 100;
    const int N = 256;
    const std::size_t n = 20000;
    const struct {
        const char* name;
        std::int16_t (*sample)(std::size_t i);
        bool silent; // the per-frame stage finds no candidates
    } cases[] = {
        {"silence", [](std::size_t) -> std::int16_t { return 0; }, true},
        {"DC", [](std::size_t) -> std::int16_t { return 12345; }, true},
        {"full-scale DC", [](std::size_t) -> std::int16_t { return -32768; }, true},
        {"pure tone",
         [](std::size_t i) {
             return static_cast<std::int16_t>(
                 std::lround(20000 * std::sin(0.2 * static_cast<double>(i))));
         },
         false},
        {"full-scale square",
         [](std::size_t i) {
             return static_cast<std::int16_t>((i / 40) % 2 != 0 ? 32767 : -32768);
         },
         false},
        {"one click",
         [](std::size_t i) { return static_cast<std::int16_t>(i == 5000 ? 30000 : 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> x(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = c.sample(i);
        }
        const std::size_t frames = n / L;
        const std::vector<std::uint8_t> unvoiced(frames, 0);
        const std::vector<std::uint8_t> voiced(frames, 1);
        std::vector<formant_track_value> none;
        std::vector<formant_track_value> all;
        ASSERT_NO_THROW(none = track_formants(x, fs, L, N, unvoiced));
        ASSERT_NO_THROW(all = track_formants(x, fs, L, N, voiced));
        for (const formant_track_value& v : none) {
            EXPECT_FALSE(v.voiced);
            for (int k = 0; k < tracked_formants; ++k) {
                EXPECT_TRUE(std::isnan(v.frequency[k]));
            }
        }
        for (const formant_track_value& v : all) {
            for (int k = 0; k < tracked_formants; ++k) {
                EXPECT_TRUE(std::isnan(v.frequency[k]) ||
                            (v.frequency[k] > 0.0 && v.frequency[k] < fs / 2.0));
                // Nothing measured, nothing given: no value made up from the ceiling.
                EXPECT_TRUE(!c.silent || std::isnan(v.frequency[k]));
                EXPECT_EQ(std::isnan(v.frequency[k]), std::isnan(v.bandwidth[k]));
            }
        }
        auto tables = std::make_unique<formant_analysis_tables>();
        make_formant_analysis_tables(fs, default_formant_ceilings, *tables);
        auto work = std::make_unique<formant_analysis_work>();
        formant_candidates cand;
        const auto W = static_cast<std::size_t>(tables->window_length);
        int found = 0;
        for (std::size_t start = 0; start + W + 1 <= n; start += 500) {
            analyse_formant_candidates(std::span(x).subspan(start, W + 1), *tables, *work, cand);
            for (int i = 0; i < tables->ceiling_count; ++i) {
                found += cand.count[i];
                for (int j = 0; j < cand.count[i]; ++j) {
                    EXPECT_GT(cand.frequency[i][j], 0.0);
                    EXPECT_GT(cand.bandwidth[i][j], 0.0);
                }
            }
        }
        if (c.silent) {
            EXPECT_EQ(found, 0);
        }
    }
}

TEST(formant_tracks, a_voiced_run_that_starts_in_silence_is_empty_until_near_a_measurement) {
    // Voiced throughout: 0.2 s of digital silence, then a vowel. The silent frames have no
    // candidates; only those within nearest_span frames of the vowel's first take its values.
    const int fs = 10000;
    const int L = 100;
    const int N = 256;
    const auto p = vowels(male, fs, std::nullopt, {"a"}, 0.5, 0.0);
    const std::vector<std::int16_t> x = synth::synthesise(p);
    const std::size_t frames = x.size() / L;
    const std::vector<std::uint8_t> voiced(frames, 1);
    const std::vector<formant_track_value> values = track_formants(x, fs, L, N, voiced);
    ASSERT_EQ(values.size(), frames);
    std::size_t first = frames; // the first frame with a value
    for (std::size_t f = 0; f < frames && first == frames; ++f) {
        if (!std::isnan(values[f].frequency[0])) {
            first = f;
        }
    }
    ASSERT_GT(first, 5u);
    ASSERT_LT(first, 30u);
    for (std::size_t f = 0; f < first; ++f) {
        for (int k = 0; k < tracked_formants; ++k) {
            EXPECT_TRUE(std::isnan(values[f].frequency[k])) << "frame " << f;
            EXPECT_TRUE(std::isnan(values[f].bandwidth[k])) << "frame " << f;
        }
    }
    // Inside the vowel, F1 .. F3 in every frame, with a bandwidth.
    for (std::size_t f = first + nearest_span; f < first + 40; ++f) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_GT(values[f].frequency[k], 0.0) << "frame " << f;
            EXPECT_GT(values[f].bandwidth[k], 0.0) << "frame " << f;
        }
    }
}

// Pushes every frame's candidates with its voicing and takes every value.
std::vector<formant_track_value> tracked(const formant_analysis_tables& tables, int L,
                                         const std::vector<formant_candidates>& candidates,
                                         const std::vector<std::uint8_t>& voiced) {
    auto tracker = std::make_unique<formant_tracker>();
    start_formant_tracker(*tracker, tables, L);
    std::vector<formant_track_value> values;
    formant_track_value v;
    for (std::size_t f = 0; f < candidates.size(); ++f) {
        push_formant_frame(*tracker, candidates[f], voiced[f] != 0);
        while (take_formant_frame(*tracker, v)) {
            values.push_back(v);
        }
    }
    finish_formant_tracker(*tracker);
    while (take_formant_frame(*tracker, v)) {
        values.push_back(v);
    }
    return values;
}

TEST(formant_tracks, a_voiced_run_grows_by_30_ms_near_its_level_and_is_not_moved_by_it) {
    // A steady vowel whose voicing the f0 track called 10 frames late and ended 10 early.
    const int fs = 10000;
    const int L = 100;
    const auto p = vowels(male, fs, std::nullopt, {"a"}, 0.5, 0.0);
    const std::vector<std::int16_t> x = synth::synthesise(p);
    const std::size_t frames = x.size() / L;
    auto tables = std::make_unique<formant_analysis_tables>();
    make_formant_analysis_tables(fs, default_formant_ceilings, *tables);
    const int W = tables->window_length;
    auto work = std::make_unique<formant_analysis_work>();
    std::vector<formant_candidates> candidates(frames);
    std::vector<std::int16_t> around(static_cast<std::size_t>(W + 1));
    std::size_t first = frames; // the vowel's frames with a level: first .. last
    std::size_t last = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto start = static_cast<std::int64_t>(f) * L + L / 2 - (W / 2 + 1);
        for (int j = 0; j <= W; ++j) {
            const std::int64_t at = start + j;
            around[static_cast<std::size_t>(j)] =
                at >= 0 && at < static_cast<std::int64_t>(x.size())
                    ? x[static_cast<std::size_t>(at)]
                    : std::int16_t{0};
        }
        analyse_formant_candidates(around, *tables, *work, candidates[f]);
        if (candidates[f].energy > 0.0) {
            first = std::min(first, f);
            last = f;
        }
    }
    ASSERT_LT(first + 40, last);
    std::vector<std::uint8_t> voiced(frames, 0);
    for (std::size_t f = first + 10; f <= last - 10; ++f) {
        voiced[f] = 1;
    }
    const int reach = 3; // 30 ms of 10 ms frames

    const std::vector<formant_track_value> grown = tracked(*tables, L, candidates, voiced);
    ASSERT_EQ(grown.size(), frames);
    for (std::size_t f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        const bool expected = (f >= first + 10 - reach && f <= last - 10 + reach);
        EXPECT_EQ(grown[f].measured, expected);
        EXPECT_EQ(grown[f].voiced, voiced[f] != 0);
        for (int k = 0; k < 3 && expected; ++k) {
            EXPECT_GT(grown[f].frequency[k], 0.0);
            EXPECT_GT(grown[f].bandwidth[k], 0.0);
        }
    }

    // The grown frames never move the voiced ones: the same values without their candidates.
    std::vector<formant_candidates> voiced_only = candidates;
    for (std::size_t f = 0; f < frames; ++f) {
        if (voiced[f] == 0) {
            voiced_only[f] = formant_candidates{};
        }
    }
    const std::vector<formant_track_value> plain = tracked(*tables, L, voiced_only, voiced);
    ASSERT_EQ(plain.size(), frames);
    for (std::size_t f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(plain[f].measured, voiced[f] != 0);
        if (voiced[f] != 0) {
            EXPECT_EQ(std::memcmp(plain[f].frequency.data(), grown[f].frequency.data(),
                                  sizeof plain[f].frequency),
                      0);
            EXPECT_EQ(plain[f].ceiling_hz, grown[f].ceiling_hz);
        }
    }

    // A frame more than 10 dB below the run's edge stops the growth there; one just above
    // goes on it.
    std::vector<formant_candidates> quiet = candidates;
    quiet[first + 9].energy = 0.09 * candidates[first + 10].energy;
    quiet[last - 9].energy = 0.11 * candidates[last - 10].energy;
    quiet[last - 8].energy = 0.09 * candidates[last - 10].energy;
    const std::vector<formant_track_value> stopped = tracked(*tables, L, quiet, voiced);
    ASSERT_EQ(stopped.size(), frames);
    for (std::size_t f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        const bool expected = (f >= first + 10 && f <= last - 9);
        EXPECT_EQ(stopped[f].measured, expected);
    }
}

// A clean frame's candidates {F, B} of one ceiling.
formant_candidates frame(const std::vector<std::array<double, 2>>& fb) {
    formant_candidates c;
    c.count[0] = static_cast<int>(fb.size());
    for (std::size_t i = 0; i < fb.size(); ++i) {
        c.frequency[0][i] = fb[i][0];
        c.bandwidth[0][i] = fb[i][1];
    }
    c.residual[0] = 0.02;
    c.energy = 1e8;
    return c;
}

constexpr int silence_around = 3; // frames without candidates before and after a run

// The tracks of one voiced run of frames at 10 kHz, one ceiling of 5000 Hz, with
// silence_around silent frames either side.
std::vector<formant_track_value> tracked_run(const std::vector<formant_candidates>& run) {
    const int fs = 10000;
    const int L = 100;
    auto tables = std::make_unique<formant_analysis_tables>();
    const int ceiling[] = {5000};
    make_formant_analysis_tables(fs, ceiling, *tables);
    std::vector<formant_candidates> candidates(silence_around, formant_candidates{});
    candidates.insert(candidates.end(), run.begin(), run.end());
    candidates.resize(candidates.size() + silence_around, formant_candidates{});
    std::vector<std::uint8_t> voiced(candidates.size(), 0);
    std::fill_n(voiced.begin() + silence_around, run.size(), std::uint8_t{1});
    std::vector<formant_track_value> values = tracked(*tables, L, candidates, voiced);
    EXPECT_EQ(values.size(), candidates.size());
    return values;
}

TEST(formant_tracks, a_jump_at_a_runs_end_does_not_shift_the_formants_before_it) {
    // A short vowel whose last frames (a burst) lost the candidate of F2: had a jump no bound,
    // the path would take F3 as F2 and F4 as F3 through the whole vowel rather than jump once.
    const formant_candidates vowel = frame({{500, 60}, {1000, 80}, {2500, 100}, {3500, 150}});
    const formant_candidates burst = frame({{500, 60}, {2600, 300}, {3600, 300}});
    const int run = 10;
    std::vector<formant_candidates> frames(run, vowel);
    frames.insert(frames.end(), 2, burst);
    const std::vector<formant_track_value> values = tracked_run(frames);
    ASSERT_EQ(values.size(), frames.size() + 2 * silence_around);
    // The vowel's frames more than the smoothing's two frames before the burst.
    for (int f = silence_around; f < silence_around + run - smoothing_span; ++f) {
        EXPECT_NEAR(values[f].frequency[1], 1000.0, 1.0) << "frame " << f;
        EXPECT_NEAR(values[f].frequency[2], 2500.0, 1.0) << "frame " << f;
        EXPECT_NEAR(values[f].frequency[3], 3500.0, 1.0) << "frame " << f;
    }
}

TEST(formant_tracks, a_pole_low_in_the_envelope_is_not_taken_as_f2) {
    // A front vowel (F1 400, F2 2700, F3 3500, F4 4000 Hz) with a broad pole at 1200 Hz:
    // nearer the tube's F2 than the vowel's, the pole is F2 (and the vowel's F2 and F3 are
    // F3 and F4) while it stands out in the envelope, but not where it lies 5 dB below the
    // envelope's mean level, as a pole in babble between F1 and F2 does.
    for (const double stray_level : {5.0, -5.0}) {
        SCOPED_TRACE(stray_level);
        formant_candidates vowel =
            frame({{400, 80}, {1200, 350}, {2700, 90}, {3500, 160}, {4000, 300}});
        vowel.level[0] = {20.0, stray_level, 8.0, 5.0, -2.0};
        const int run = 12;
        const std::vector<formant_track_value> values =
            tracked_run(std::vector<formant_candidates>(run, vowel));
        ASSERT_EQ(values.size(), run + 2 * silence_around);
        const double f2 = stray_level < 0.0 ? 2700.0 : 1200.0;
        const double f3 = stray_level < 0.0 ? 3500.0 : 2700.0;
        for (int f = silence_around; f < silence_around + run; ++f) {
            EXPECT_NEAR(values[f].frequency[0], 400.0, 1.0) << "frame " << f;
            EXPECT_NEAR(values[f].frequency[1], f2, 1.0) << "frame " << f;
            EXPECT_NEAR(values[f].frequency[2], f3, 1.0) << "frame " << f;
        }
    }
}

TEST(formant_tracks, f1_is_averaged_with_its_neighbours_at_half_weight_by_1_over_root_b) {
    // F1 repeating 500 Hz (B 36), 540 (144), 520 (64) in a run of 12 frames: each frame's F1
    // is the 1/sqrt(B)-weighted mean of its own and, at half weight, its two neighbours' in
    // the run (F2 .. F4 over two frames either side, at full weight), its bandwidth its own.
    const std::array<std::array<double, 2>, 3> f1 = {{{500, 36}, {540, 144}, {520, 64}}};
    const int run = 12;
    std::vector<formant_candidates> frames;
    for (int f = 0; f < run; ++f) {
        frames.push_back(frame({f1[f % 3], {1000, 80}, {2500, 100}, {3500, 150}}));
    }
    const std::vector<formant_track_value> values = tracked_run(frames);
    ASSERT_EQ(values.size(), frames.size() + 2 * silence_around);
    struct expected {
        int frame; // in the run
        double f1;
        double b1;
    };
    // Frame 0: (500/6 + 540/24) / (1/6 + 1/24); frame 3: (500/6 + 520/16 + 540/24) /
    // (1/6 + 1/16 + 1/24); frame 4: (540/12 + 500/12 + 520/16) / (1/12 + 1/12 + 1/16);
    // frame 5: (520/8 + 540/24 + 500/12) / (1/8 + 1/24 + 1/12); the last frame:
    // (520/8 + 540/24) / (1/8 + 1/24).
    const expected cases[] = {{0, 508.0, 36.0},
                              {3, 6640.0 / 13.0, 36.0},
                              {4, 520.0, 144.0},
                              {5, 1550.0 / 3.0, 64.0},
                              {run - 1, 525.0, 64.0}};
    for (const expected& e : cases) {
        const formant_track_value& v = values[silence_around + e.frame];
        EXPECT_NEAR(v.frequency[0], e.f1, 1e-9) << "frame " << e.frame;
        EXPECT_EQ(v.bandwidth[0], e.b1) << "frame " << e.frame;
        EXPECT_NEAR(v.frequency[1], 1000.0, 1e-9) << "frame " << e.frame;
    }
}

TEST(formant_tracks, a_frame_mostly_noise_reads_f1_from_the_predictor_of_more_poles) {
    // Ceilings 4500 and 5500 Hz, the 5500 Hz fit the better (narrow formants near its tube's);
    // the 4500 Hz predictor's F1 pole lies at 540 Hz, the 5500 Hz one's at 600. Where the
    // 5500 Hz predictor leaves more than 0.7 of the frame unexplained, F1 (and B1) come from
    // the 4500 Hz candidate nearest; below that, and F2 always, from the 5500 Hz path.
    const int fs = 10000;
    const int L = 100;
    auto tables = std::make_unique<formant_analysis_tables>();
    const int ceilings[] = {4500, 5500};
    make_formant_analysis_tables(fs, ceilings, *tables);
    const std::array<std::array<double, 2>, 4> low = {
        {{250, 800}, {540, 800}, {1650, 800}, {2750, 800}}};
    const std::array<std::array<double, 2>, 4> high = {
        {{600, 100}, {1650, 100}, {2750, 100}, {3850, 100}}};
    for (const double residual : {0.5, 0.8}) {
        formant_candidates c;
        c.count = {4, 4, 0, 0, 0};
        for (std::size_t i = 0; i < 4; ++i) {
            c.frequency[0][i] = low[i][0];
            c.bandwidth[0][i] = low[i][1];
            c.frequency[1][i] = high[i][0];
            c.bandwidth[1][i] = high[i][1];
        }
        c.residual = {residual, residual, 0.0, 0.0, 0.0};
        c.energy = 1e8;
        const int run = 8;
        std::vector<formant_candidates> frames(silence_around, formant_candidates{});
        frames.insert(frames.end(), run, c);
        frames.resize(frames.size() + silence_around, formant_candidates{});
        std::vector<std::uint8_t> voiced(frames.size(), 0);
        std::fill_n(voiced.begin() + silence_around, run, std::uint8_t{1});
        const std::vector<formant_track_value> values = tracked(*tables, L, frames, voiced);
        ASSERT_EQ(values.size(), frames.size());
        const bool noisy = residual > 0.7;
        for (int f = silence_around; f < silence_around + run; ++f) {
            EXPECT_EQ(values[f].ceiling_hz, 5500) << "frame " << f;
            EXPECT_NEAR(values[f].frequency[0], noisy ? 540.0 : 600.0, 1e-9) << "frame " << f;
            EXPECT_EQ(values[f].bandwidth[0], noisy ? 800.0 : 100.0) << "frame " << f;
            EXPECT_NEAR(values[f].frequency[1], 1650.0, 1e-9) << "frame " << f;
        }
    }
}

// The mean ceiling of the voiced frames.
double mean_ceiling(const scored& s) {
    double sum = 0.0;
    for (const formant_track_value& v : s.values) {
        sum += v.voiced ? v.ceiling_hz : 0;
    }
    return sum / s.voiced;
}

TEST(formant_tracks, the_ceiling_chosen_follows_the_voice) {
    // By the fit alone (no f0 known) and with the voice's f0.
    for (const double f0_factor : {0.0, 1.0}) {
        for (const int fs : {10000, 16000}) {
            SCOPED_TRACE(::testing::Message() << fs << " Hz, f0 times " << f0_factor);
            std::array<double, 3> ceiling{};
            const std::array<voice, 3> voices = {male, female, child};
            for (std::size_t i = 0; i < voices.size(); ++i) {
                ceiling[i] = mean_ceiling(
                    score(vowels(voices[i], fs, 35.0, {"a", "i", "u", "e", "o"}, 0.2, 0.1), 0,
                          f0_factor));
            }
            EXPECT_LT(ceiling[0], ceiling[1]);
            EXPECT_LT(ceiling[1], ceiling[2]);
        }
    }
}

TEST(formant_tracks, the_f0_moves_the_ceiling_its_way_and_an_unknown_f0_leaves_it_to_the_fit) {
    // One female voice, its f0 told as it is, an octave lower and higher: the ceilings follow
    // the f0 told, and no f0 (0) is the fit alone, bit for bit.
    for (const int fs : {10000, 16000}) {
        SCOPED_TRACE(fs);
        const auto p = vowels(female, fs, 30.0, {"a", "e", "i", "o"}, 0.25, 0.1);
        const scored lower = score(p, 0, 0.5);
        const scored told = score(p, 0, 1.0);
        const scored higher = score(p, 0, 2.0);
        EXPECT_LT(mean_ceiling(lower), mean_ceiling(told));
        EXPECT_LT(mean_ceiling(told), mean_ceiling(higher));

        const scored unknown = score(p, 0, 0.0);
        const std::vector<std::int16_t> x = synth::synthesise(p);
        std::vector<std::uint8_t> voiced(unknown.values.size());
        for (std::size_t f = 0; f < voiced.size(); ++f) {
            voiced[f] = unknown.values[f].voiced ? 1 : 0;
        }
        EXPECT_TRUE(same(unknown.values, track_formants(x, fs, fs / 100, fs / 50, voiced)));
        // A fixed ceiling has no choice to make: the f0 changes nothing.
        EXPECT_TRUE(same(score(p, 5500, 0.5).values, score(p, 5500, 2.0).values));
    }
}

TEST(formant_tracks, a_fixed_ceiling_is_used_alone) {
    const auto p = vowels(male, 10000, 35.0, {"a"}, 0.5, 0.0);
    const scored s = score(p, 5000);
    for (const formant_track_value& v : s.values) {
        EXPECT_EQ(v.ceiling_hz, v.measured ? 5000 : 0);
    }
    EXPECT_LE(s.mean_error[0], 30.0);
}

} // namespace
} // namespace quelda
