// The run analyses its frames in groups whose root finders share the vector lanes: every
// frame record it hands on equals, bit for bit, the frame analysed on its own with
// analyse_frame, for one job and several, on every lane path, with frames whose analysis
// fails (kept going past) and frames whose root finder does not converge inside groups.

#include "analysis/analyse_frame.hpp"
#include "analysis/frame_buffer.hpp"
#include "analysis/pitch.hpp"
#include "output/frame_receiver.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/driver.hpp"
#include "run_fixture.hpp"
#include "speech_like.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quelda {
namespace {

using testing::conditions;
using testing::temp_folder;

// A quarter period of a sine of 3000 over 64 samples: the noise-free periodic signal it
// makes drives vvv to zero or below in some frames.
constexpr std::array<std::int16_t, 17> quarter_sine = {
    0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871, 2942, 2986, 3000};

// Builds the full period of 64 from the quarter table: the second quarter reads it backwards and
// the second half negates it. For n = 20 the index is 32 - 20 = 12, giving 2772; for n = 40 it is
// 8, giving -2121.
std::vector<std::int16_t> periodic_sine(int count) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        const int m = n % 64;
        const int q = m % 32;
        const std::int16_t v = quarter_sine[static_cast<std::size_t>(q <= 16 ? q : 32 - q)];
        x[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(m < 32 ? v : -v);
    }
    return x;
}

// An impulse of 30000 every 7 samples: at order 12 the root finder does not converge.
std::vector<std::int16_t> impulses(int count) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        x[static_cast<std::size_t>(n)] = n % 7 == 0 ? 30000 : 0;
    }
    return x;
}

// Serves samples from a vector it only refers to, so the vector must outlive it. The read position
// only moves forward, which is why each run gets a new source.
class memory_source final : public sample_source {
  public:
    explicit memory_source(const std::vector<std::int16_t>& x) : x_(x) {}
    // Does not touch the read position, so the first read_frame still starts at sample 0. The
    // 30000 is a fixed value, not one found by scanning.
    speech_scan pre_scan(int) override { return {static_cast<std::int64_t>(x_.size()), 30000}; }
    // Returns true once fewer than L samples were left. When the length is an exact multiple of L,
    // the last full frame still returns false and one more frame, all zeros, reports the end.
    bool read_frame(std::int16_t* frame, int L) override {
        int delivered = 0;
        for (; delivered < L && at_ < x_.size(); ++delivered) {
            frame[delivered] = x_[at_++];
        }
        // The caller reuses its buffer, so without this padding the tail of the previous frame
        // would remain in a short one.
        for (int i = delivered; i < L; ++i) {
            frame[i] = 0;
        }
        return delivered < L;
    }
    source_info info() const override { return {}; }

  private:
    const std::vector<std::int16_t>& x_;
    std::size_t at_ = 0;
};

class recording_receiver final : public frame_receiver {
  public:
    void begin(const run_description&) override {}
    // Stores a copy in order of arrival, so the index in records also checks the order in which
    // the run hands frames on.
    void receive(const frame_record& frame) override { records.push_back(frame); }
    void finish() override {}
    std::vector<frame_record> records;
};

// The frames as one column at a time would give them: the same reads, each analysed with
// analyse_frame, a frame with vvv <= 0 left unanalysed.
std::vector<frame_record> one_at_a_time(const std::vector<std::int16_t>& x,
                                        const analysis_condition& c) {
    const int L = c.frame_length;
    const int N = c.window_length;
    // Both objects last for the whole loop: the window needs the samples of earlier frames, and
    // the state is passed from one analysis to the next.
    auto buffers = std::make_unique<frame_buffers>();
    auto state = std::make_unique<analysis_state>();
    memory_source source(x);
    std::vector<frame_record> records;
    bool end = false;
    for (std::int64_t k = 0; !end; ++k) {
        // The first frame takes several reads to fill the window past its middle, later ones a
        // single read. With N = 12 and L = 3 that is 4 / 2 + 1 = 3 reads, then 1 each.
        for (int r = 0; r < (k == 0 ? (N / L) / 2 + 1 : 1); ++r) {
            // The read stands left of the || so that it still happens after the end was seen; the
            // other way round, the old frame would be shifted in again. Once set, end stays set.
            end = source.read_frame(buffers->frame_buffer.data(), L) || end;
            shift_into_analysis_buffer(*buffers, L, N);
        }
        frame_record record;
        record.frame_number = k + 1;
        // Taken from the newest L samples read, not from the whole window that is analysed below.
        record.result.amplitude = frame_amplitude(buffers->frame_buffer.data(), L);
        record.result.amplitude_db = amplitude_db(record.result.amplitude);
        // An amplitude equal to the threshold counts as too quiet.
        record.analysed = record.result.amplitude > c.amplitude_threshold;
        if (record.analysed) {
            try {
                analyse_frame(buffers->analysis_buffer.data(), c, *state, record.result);
                record.voiced = state->voiced_lag != 0;
                record.converged = !state->not_converged;
            } catch (const fatal_error& error) {
                // Only this failure is expected in the signal; another message fails the test,
                // though the loop goes on. Clearing analysed while the amplitude is above the
                // threshold is what later tells a failed frame from a quiet one.
                EXPECT_EQ(error.message(), nonpositive_vvv_message);
                record.analysed = false;
            }
        }
        records.push_back(record);
    }
    return records;
}

void expect_same_record(const frame_record& run, const frame_record& one) {
    EXPECT_EQ(run.frame_number, one.frame_number);
    EXPECT_EQ(run.result.amplitude, one.result.amplitude);
    ASSERT_EQ(run.analysed, one.analysed);
    // With no analysis on either side, the remaining fields are not compared, including those a
    // failed analysis may have partly written.
    if (!one.analysed) {
        return;
    }
    EXPECT_EQ(run.voiced, one.voiced);
    EXPECT_EQ(run.converged, one.converged);
    EXPECT_EQ(run.result.pitch, one.result.pitch);
    // Compares bits because == would take 0 and -0 as equal and a NaN as different from itself.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(run.result.C_MAX),
              std::bit_cast<std::uint32_t>(one.result.C_MAX));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(run.result.k1),
              std::bit_cast<std::uint32_t>(one.result.k1));
    // Covers the whole array, so entries beyond those the order fills must match too.
    EXPECT_EQ(std::memcmp(run.result.formant_frequency.data(), one.result.formant_frequency.data(),
                          sizeof one.result.formant_frequency),
              0);
    EXPECT_EQ(std::memcmp(run.result.formant_bandwidth.data(), one.result.formant_bandwidth.data(),
                          sizeof one.result.formant_bandwidth),
              0);
}

TEST(frame_groups, every_frame_the_run_hands_on_is_the_frame_analysed_on_its_own) {
    // Speech-like stretches alternate with the sine, which makes analyses fail, and the impulses,
    // which keep the root finder from converging, so that such frames have ordinary neighbours.
    std::vector<std::int16_t> x = quelda::synth::speech_like_signal(10000, 30000, 3);
    for (const auto& part :
         {periodic_sine(3000), impulses(1500), quelda::synth::speech_like_signal(10000, 7000, 4),
          impulses(700), periodic_sine(900), quelda::synth::speech_like_signal(10000, 1234, 5)}) {
        x.insert(x.end(), part.begin(), part.end());
    }
    temp_folder dir;
    run_request request;
    request.speech_file_name = "memory";
    request.condition_file_name = dir.write("c.cfg", conditions("10", "25.6", 2, 100, 12));
    // The reference loop carries on after a failed frame, so the run must as well or the record
    // counts would differ.
    request.keep_going = true;
    const analysis_condition c = read_condition_file(*request.condition_file_name);
    const std::vector<frame_record> one = one_at_a_time(x, c);
    int not_analysed = 0;
    int not_converged = 0;
    for (const frame_record& record : one) {
        // The amplitude test leaves out quiet frames, which are unanalysed without having failed.
        not_analysed += record.result.amplitude > c.amplitude_threshold && !record.analysed;
        not_converged += record.analysed && !record.converged;
    }
    // Guards the test itself: unless the signal holds at least four frames of each kind, the
    // comparison below would say little about them.
    ASSERT_GT(not_analysed, 3);
    ASSERT_GT(not_converged, 3);
    for (const vector_path path : {vector_path::sse2, vector_path::avx2, vector_path::avx512}) {
        if (!processor_runs(path)) {
            continue;
        }
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(vector_path_name(path)) + ", jobs " + std::to_string(jobs));
            memory_source source(x);
            recording_receiver receiver;
            // Source and receiver are new in each pass, so the pointers in the request must be set
            // again before run; those of the previous pass point to destroyed objects.
            request.source = &source;
            request.receivers = {&receiver};
            request.vectors = path;
            request.jobs = jobs;
            null_display screen;
            run(request, screen);
            // Must hold before the loop, which indexes both lists by the same f.
            ASSERT_EQ(receiver.records.size(), one.size());
            for (std::size_t f = 0; f < one.size(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f + 1));
                expect_same_record(receiver.records[f], one[f]);
            }
        }
    }
}

} // namespace
} // namespace quelda
