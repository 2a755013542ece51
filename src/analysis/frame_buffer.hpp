// The two sample buffers and the amplitude measure.
//   analysis_buffer: the newest N samples, oldest first; its last L samples are the frame
//     read last (a frame longer than the window leaves its last N samples).
//   frame_amplitude(x, n) = trunc(sqrt(sum x[i]^2 / n) + 0.5), the RMS rounded, halves
//     upward; the sum in double. An RMS that rounds to 32768 gives 32767.
//   amplitude_db(a) = 20 log10(a) as a float, 0.0 for a = 0.
#pragma once

#include "quelda/analysis_condition.hpp"

#include <array>
#include <cstdint>

namespace quelda {

struct frame_buffers {
    std::array<std::int16_t, max_frame_length> frame_buffer{};
    std::array<std::int16_t, max_window_length> analysis_buffer{};
    bool started = false; // the first shift clears the window instead of shifting it
};

void shift_into_analysis_buffer(frame_buffers& buffers, int frame_length, int window_length);

std::int16_t frame_amplitude(const std::int16_t* samples, int count);
float amplitude_db(std::int16_t amplitude);

} // namespace quelda
