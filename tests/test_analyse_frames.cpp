// analyse_frames against analyse_frame one frame at a time, bit for bit, on every lane path
// this processor runs, including a frame whose analysis ends the run.
#include "analysis/analyse_frame.hpp"
#include "analysis/frame_buffer.hpp"
#include "quelda/error.hpp"
#include "speech_like.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using quelda::frame_result;
using quelda::max_group_frames;
using quelda::vector_path;

// Checks that analysing frames in groups gives the same results as analysing them singly. Each
// test builds a list of windows from speech-like signals, with failing or non-converging windows
// inserted where needed. one_at_a_time produces the reference frames and the error text, if any;
// in_groups then repeats the list on every vector path the processor supports, and
// expect_same_bits compares frame by frame. One analysis_state serves a whole pass over the list,
// and every pass starts with a new one. Grouped results must also stop at the same frame with the
// same message.
std::vector<vector_path> paths_here() {
    std::vector<vector_path> paths;
    for (const vector_path path : {vector_path::sse2, vector_path::avx2, vector_path::avx512}) {
        if (quelda::processor_runs(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// The pitch range and the amplitude threshold are the same for all tests. The arguments must fit
// in 16 bits; the largest used is a rate of 32000.
quelda::analysis_condition condition_of(int fs, int L, int N, int p) {
    quelda::analysis_condition c;
    c.sampling_frequency = static_cast<std::int16_t>(fs);
    c.min_pitch = 80;
    c.max_pitch = 400;
    c.frame_length = static_cast<std::int16_t>(L);
    c.window_length = static_cast<std::int16_t>(N);
    c.amplitude_threshold = 100;
    c.lpc_order = static_cast<std::int16_t>(p);
    return c;
}

// The windows of the frames above the amplitude threshold, N samples each.
std::vector<std::vector<std::int16_t>> loud_windows(const quelda::analysis_condition& c,
                                                    double seconds, std::uint64_t seed) {
    const int L = c.frame_length;
    const int N = c.window_length;
    const std::vector<std::int16_t> signal = quelda::synth::speech_like_signal(
        c.sampling_frequency, static_cast<std::size_t>(c.sampling_frequency * seconds), seed);
    std::vector<std::vector<std::int16_t>> windows;
    // Each window is the N samples that end at end, and successive windows start L samples apart:
    // with N 256 and L 100 they cover 0 to 255, then 100 to 355. Only the last L samples decide
    // whether it is loud enough, so L must not exceed N.
    for (std::size_t end = static_cast<std::size_t>(N); end <= signal.size(); end += L) {
        if (quelda::frame_amplitude(signal.data() + end - L, L) > c.amplitude_threshold) {
            windows.emplace_back(signal.begin() + static_cast<std::ptrdiff_t>(end) - N,
                                 signal.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return windows;
}

// A quarter period of a sine of 3000 over 64 samples, rounded: the noise-free periodic
// signal it makes drives the prediction error vvv to zero or below in some windows.
constexpr std::array<std::int16_t, 17> quarter_sine = {
    0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871, 2942, 2986, 3000};

// The first window of that signal, at one of its 64 phases, whose analysis ends the run;
// empty when none does.
std::vector<std::int16_t> window_ending_the_run(const quelda::analysis_condition& c) {
    const int N = c.window_length;
    // The 64 extra samples leave room for a full window of N at every starting phase from 0 to 63.
    std::vector<std::int16_t> x(static_cast<std::size_t>(N + 64));
    for (std::size_t n = 0; n < x.size(); ++n) {
        const std::size_t m = n % 64;
        // The quarter table is mirrored for the second quarter and negated for the second half: m
        // = 20 reads entry 12 and gives 2772, m = 40 reads entry 8 and gives -2121.
        const std::size_t q = m % 32;
        const std::int16_t v = quarter_sine[q <= 16 ? q : 32 - q];
        x[n] = static_cast<std::int16_t>(m < 32 ? v : -v);
    }
    for (int phase = 0; phase < 64; ++phase) {
        // A new state for each phase, so that the outcome depends on this window alone and not on
        // the ones tried before it.
        auto state = std::make_unique<quelda::analysis_state>();
        frame_result result;
        try {
            quelda::analyse_frame(x.data() + phase, c, *state, result);
        } catch (const quelda::fatal_error&) {
            // The exception is the result sought here: the window that caused it is copied out and
            // returned.
            return {x.begin() + phase, x.begin() + phase + N};
        }
    }
    return {};
}

// An impulse of 30000 every 7 samples: at order 12 the root finder does not converge.
std::vector<std::int16_t> impulses(int N, int phase) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(N));
    for (int n = 0; n < N; ++n) {
        // The phase moves the impulses: with phase 3 the first one falls on sample 4. Calls with
        // different phases thus give different windows, apart from phases that are equal modulo 7.
        x[static_cast<std::size_t>(n)] = (n + phase) % 7 == 0 ? 30000 : 0;
    }
    return x;
}

// What both ways of analysing are reduced to, since one reports voicing and convergence in the
// state and the other in a record per frame.
struct analysed_frame {
    frame_result result;
    bool voiced = false;
    bool converged = true;
};

// Floats are compared as bit patterns, which tells 0.0 from -0.0 and lets a NaN equal an identical
// NaN. The formant loop uses ASSERT to stop at the first difference, which leaves this function
// only.
void expect_same_bits(const analysed_frame& group, const analysed_frame& one) {
    EXPECT_EQ(group.result.pitch, one.result.pitch);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(group.result.C_MAX),
              std::bit_cast<std::uint32_t>(one.result.C_MAX));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(group.result.k1),
              std::bit_cast<std::uint32_t>(one.result.k1));
    for (std::size_t i = 0; i < one.result.formant_frequency.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(group.result.formant_frequency[i]),
                  std::bit_cast<std::uint32_t>(one.result.formant_frequency[i]))
            << "formant " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(group.result.formant_bandwidth[i]),
                  std::bit_cast<std::uint32_t>(one.result.formant_bandwidth[i]))
            << "formant " << i;
    }
    EXPECT_EQ(group.voiced, one.voiced);
    EXPECT_EQ(group.converged, one.converged);
}

// The frames one at a time until one throws: what a run reports before it ends.
std::vector<analysed_frame> one_at_a_time(const std::vector<std::vector<std::int16_t>>& windows,
                                          const quelda::analysis_condition& c, std::string& error) {
    auto state = std::make_unique<quelda::analysis_state>();
    std::vector<analysed_frame> frames;
    for (const std::vector<std::int16_t>& window : windows) {
        analysed_frame frame;
        try {
            quelda::analyse_frame(window.data(), c, *state, frame.result);
        } catch (const quelda::fatal_error& e) {
            // The failing frame is not added, so the length of the list is also the index of the
            // failure. Without a failure the caller's error text stays as it was.
            error = e.message();
            break;
        }
        // Both flags must be read before the next call, which is given the same state.
        frame.voiced = state->voiced_lag != 0;
        frame.converged = !state->not_converged;
        frames.push_back(frame);
    }
    return frames;
}

// The frames in groups of the sizes in turn, until a group reports a failure.
std::vector<analysed_frame> in_groups(const std::vector<std::vector<std::int16_t>>& windows,
                                      const quelda::analysis_condition& c, vector_path path,
                                      const std::vector<int>& sizes, std::string& error) {
    auto state = std::make_unique<quelda::analysis_state>();
    state->vectors = path;
    // Sized for full success; a failure cuts it back to the frames that were analysed.
    std::vector<analysed_frame> frames(windows.size());
    std::size_t f = 0;
    for (std::size_t g = 0; f < windows.size(); ++g) {
        // The sizes repeat in a cycle and the last group takes what is left: 41 windows with the
        // single size 35 go as 35 and 6.
        const int size =
            std::min<int>(sizes[g % sizes.size()], static_cast<int>(windows.size() - f));
        std::vector<const std::int16_t*> buffers(static_cast<std::size_t>(size));
        std::vector<quelda::frame_record> records(static_cast<std::size_t>(size));
        std::vector<quelda::frame_record*> slots(static_cast<std::size_t>(size));
        for (int k = 0; k < size; ++k) {
            buffers[k] = windows[f + k].data();
            // The slots point into records, which is not resized while they are in use.
            slots[k] = &records[k];
        }
        std::exception_ptr failure;
        const int analysed =
            quelda::analyse_frames(buffers.data(), size, c, *state, slots.data(), failure);
        // Only the first analysed records are copied; those from the failing frame on are not
        // results.
        for (int k = 0; k < analysed; ++k) {
            frames[f + k].result = records[k].result;
            frames[f + k].voiced = records[k].voiced;
            frames[f + k].converged = records[k].converged;
        }
        // A short count must come with an exception. It is rethrown only to get at its message,
        // and any type other than fatal_error goes on to fail the test.
        if (analysed < size) {
            EXPECT_TRUE(failure);
            try {
                std::rethrow_exception(failure);
            } catch (const quelda::fatal_error& e) {
                error = e.message();
            }
            // With sizes 8 and 3 and the failure at frame 15, the third group starts at 11 and
            // analyses 4 frames, so 15 are kept.
            frames.resize(f + static_cast<std::size_t>(analysed));
            return frames;
        }
        EXPECT_FALSE(failure);
        f += static_cast<std::size_t>(size);
    }
    return frames;
}

void expect_groups_give_one_at_a_time(const std::vector<std::vector<std::int16_t>>& windows,
                                      const quelda::analysis_condition& c,
                                      const std::vector<int>& sizes) {
    std::string error_one;
    // The reference is computed once and compared with every path.
    const std::vector<analysed_frame> one = one_at_a_time(windows, c, error_one);
    for (const vector_path path : paths_here()) {
        SCOPED_TRACE(quelda::vector_path_name(path));
        std::string error;
        const std::vector<analysed_frame> group = in_groups(windows, c, path, sizes, error);
        // Must stop here on a mismatch, because the loop below indexes both lists up to the length
        // of one.
        ASSERT_EQ(group.size(), one.size());
        EXPECT_EQ(error, error_one);
        for (std::size_t f = 0; f < one.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            expect_same_bits(group[f], one[f]);
        }
    }
}

TEST(analyse_frames, speech_in_groups_gives_the_frames_of_one_at_a_time) {
    const struct {
        int fs, L, N, p;
    } cases[] = {{10000, 100, 256, 10}, {10000, 100, 256, 0}, {10000, 100, 256, 1},
                 {10000, 100, 256, 9},  {8000, 80, 200, 13},  {32000, 320, 1280, 14}};
    for (const auto& k : cases) {
        SCOPED_TRACE("fs " + std::to_string(k.fs) + " order " + std::to_string(k.p));
        const quelda::analysis_condition c = condition_of(k.fs, k.L, k.N, k.p);
        // Adding the order to the seed gives each order its own signal.
        const std::vector<std::vector<std::int16_t>> windows = loud_windows(c, 6.0, 4711 + k.p);
        // Guards against an empty comparison, and ensures enough windows to go through the whole
        // cycle of group sizes.
        ASSERT_GT(windows.size(), 200U);
        // The last group is not full; 37 is more than one group.
        expect_groups_give_one_at_a_time(windows, c, {max_group_frames, 8, 1, 5, 4, 7, 2, 3, 37});
    }
}

TEST(analyse_frames, a_frame_that_ends_the_run_keeps_the_frames_before_it) {
    const quelda::analysis_condition c = condition_of(10000, 100, 256, 10);
    const std::vector<std::vector<std::int16_t>> speech = loud_windows(c, 2.0, 99);
    ASSERT_GT(speech.size(), 40U);
    const std::vector<std::int16_t> failing = window_ending_the_run(c);
    ASSERT_FALSE(failing.empty());
    // The failing frame first, inside and last in a group.
    for (const std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{15}}) {
        SCOPED_TRACE("failing frame " + std::to_string(at));
        std::vector<std::vector<std::int16_t>> windows(speech.begin(), speech.begin() + 40);
        // Inserting before position at leaves exactly that many speech frames ahead of the failing
        // one, in a list of 41.
        windows.insert(windows.begin() + static_cast<std::ptrdiff_t>(at), failing);
        std::string error;
        // Confirms that the inserted window is the one that ends the run, still doing so after the
        // speech frames before it, and that none of those fails by itself.
        EXPECT_EQ(one_at_a_time(windows, c, error).size(), at);
        EXPECT_EQ(error, "** Error!  vvv <= 0.0 **");
        expect_groups_give_one_at_a_time(windows, c, {max_group_frames});
        // The sizes move the failure about within its group: with 8 and 3, frame 11 is the first
        // of the third group, while with 35 it lies inside the first.
        expect_groups_give_one_at_a_time(windows, c, {8, 3});
        expect_groups_give_one_at_a_time(windows, c, {35});
    }
}

TEST(analyse_frames, frames_that_do_not_converge_among_frames_that_do) {
    const quelda::analysis_condition c = condition_of(10000, 100, 256, 12);
    std::vector<std::vector<std::int16_t>> windows = loud_windows(c, 1.0, 5);
    ASSERT_GT(windows.size(), 30U);
    windows.resize(30);
    // The positions rise, so each insertion leaves the earlier ones in place and each number is
    // the impulse window's index in the final list of 37. Neighbours such as 9 and 10, or 20 to
    // 22, put several of them side by side.
    for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{9}, std::size_t{10},
                                 std::size_t{20}, std::size_t{21}, std::size_t{22}}) {
        windows.insert(windows.begin() + static_cast<std::ptrdiff_t>(at),
                       impulses(256, static_cast<int>(at)));
    }
    std::string error;
    int not_converged = 0;
    for (const analysed_frame& frame : one_at_a_time(windows, c, error)) {
        not_converged += frame.converged ? 0 : 1;
    }
    // Failing to converge is not an error: the run goes on and only the frame's flag shows it.
    EXPECT_EQ(error, "");
    // Makes sure that the case under test really occurs before the groups are compared.
    EXPECT_GE(not_converged, 5);
    expect_groups_give_one_at_a_time(windows, c, {max_group_frames, 8, 4, 2});
}

} // namespace
