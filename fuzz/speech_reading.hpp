// What every speech reader promises the frame loop, checked on whatever it was given: reading
// frame by frame ends, the read that meets the end is the one that delivers fewer than L
// samples (the first after count / L full frames), what is not delivered is zero, a read
// after the end delivers nothing, and the pre-scan's peak is the peak of the samples read.
// A target for another reader opens its source and hands it here.
#pragma once

#include "fuzz_files.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/sample_source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quelda::fuzzing {

// The samples of a source whose pre-scan found scan, read L at a time: sample_count of them.
inline std::vector<std::int16_t> read_every_frame(sample_source& source, const speech_scan& scan,
                                                  int L) {
    check(scan.sample_count >= 0, "a negative sample count");
    check(scan.peak_magnitude >= 0 && scan.peak_magnitude <= 32768, "a peak outside 0 to 32768");
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(scan.sample_count));
    const std::int64_t full_frames = scan.sample_count / L;
    std::array<std::int16_t, max_frame_length> frame{};
    for (std::int64_t read = 0;; ++read) {
        frame.fill(0x5555); // so that a sample left unwritten shows
        const bool at_end = source.read_frame(frame.data(), L);
        check(at_end == (read == full_frames), "the read that meets the end is not the "
                                               "first after the counted full frames");
        const std::int64_t delivered =
            at_end ? scan.sample_count - full_frames * L : static_cast<std::int64_t>(L);
        samples.insert(samples.end(), frame.begin(), frame.begin() + delivered);
        check(std::all_of(frame.begin() + delivered, frame.begin() + L,
                          [](std::int16_t x) { return x == 0; }),
              "the samples after the last one delivered are not zero");
        if (at_end) {
            break;
        }
    }
    frame.fill(0x5555);
    check(source.read_frame(frame.data(), L), "a read after the end does not say so");
    check(std::all_of(frame.begin(), frame.begin() + L, [](std::int16_t x) { return x == 0; }),
          "a read after the end delivers samples");
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    for (const std::int16_t x : samples) {
        hi = std::max<std::int32_t>(hi, x);
        lo = std::min<std::int32_t>(lo, x);
    }
    check(scan.peak_magnitude == std::max(hi, -lo), "the peak is not that of the samples read");
    return samples;
}

} // namespace quelda::fuzzing
