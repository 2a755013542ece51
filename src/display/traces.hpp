// The traces of a frame column, drawn in colour 15 through the graphics surface only.
//
// Envelope: each of the w pixel columns of the frame column shows n = L / w samples of the
// shown frame (the last L - w n are not shown) as a vertical line at x0 + 1 + j from
// 58 - hi / divisor to 58 - lo / divisor, where hi and lo are the largest and smallest of 0
// and those samples and divisor = waveform_divisor = 2 (P / 80), P the peak of the file.
// Below P = 80 the divisor would be 0: such a quiet file is scaled by 40 / P instead
// (58 - 40 s / P, truncated toward zero), so that its peak just reaches the panel's edge.
//
// Pitch: y = 178 - v, v = (pitch - f_min) 79 / (f_max - f_min) + 0.5 truncated, so f_min
// gives 178 and f_max 99. A segment joins (x0, last_pitch_y) to (x0 + w, y) only when the
// frame has a pitch above f_min and the previous analysed frame of the page left one.
//
// Formants: a ring of radius 1 at (x0, 342 - t), t = f / (fs / 2) 160 truncated, for each
// of the first p / 2 frequencies f from 1.0 up to fs / 2 - 1.
#pragma once

#include "display/graphics_surface.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/frame_result.hpp"

#include <cstdint>
#include <span>

namespace quelda {

struct trace_state {
    std::int16_t waveform_divisor = 0; // 2 (P / 80), fixed for the run; 0 below P = 80
    std::int32_t peak_magnitude = 0;   // P, for the scaling of a quiet file
    std::int16_t last_pitch_y = 178;   // reset at the start of every page
};

// The run's trace state, from the peak found by the pre-scan.
trace_state start_traces(std::int32_t peak_magnitude);
// A new page: no contour to join.
void start_page_traces(trace_state& state);

// The height of a sample value on the envelope.
int envelope_y(const trace_state& state, int sample);

void plot_envelope(graphics_surface& screen, const trace_state& state, int w, int x0,
                   std::span<const std::int16_t> shown_frame);
void plot_frame_values(graphics_surface& screen, trace_state& state,
                       const analysis_condition& condition, int x0, const frame_result& result);

} // namespace quelda
