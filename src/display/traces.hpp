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
//
// Tracks (only when a run has them), over the traces in colour 12 on the same scales: the
// f0 track at (x0 + w, 178 - v) where Min. Pitch <= f0 <= Max. Pitch, and each of F1 .. F4
// at (x0, 342 - t) where 1 <= f <= fs / 2 - 1. A value is joined by a line to its track's
// value in the column just before, when that column left one, and is a single pixel
// otherwise; an unvoiced frame (f0 0), a missing formant (0) or a value beyond its panel's
// scale breaks the track there. The colour is set back to 15 afterwards.
#pragma once

#include "display/graphics_surface.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/frame_result.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace quelda {

struct trace_state {
    std::int16_t waveform_divisor = 0; // 2 (P / 80), fixed for the run; 0 below P = 80
    std::int32_t peak_magnitude = 0;   // P, for the scaling of a quiet file
    std::int16_t last_pitch_y = 178;   // reset at the start of every page
    // The tracks' heights in the column at last_track_x0 (-1: none yet on the page); 0
    // where that column left no value to join.
    int last_track_x0 = -1;
    std::int16_t last_f0_y = 0;
    std::array<std::int16_t, frame_tracks::formant_count> last_formant_y{};
};

// The run's trace state, from the peak found by the pre-scan.
trace_state start_traces(std::int32_t peak_magnitude);
// A new page: no contour to join.
void start_page_traces(trace_state& state);

// The height of a sample value on the envelope.
int envelope_y(const trace_state& state, int sample);
// The height of a pitch on the pitch panel, 178 - v.
int pitch_y(const analysis_condition& condition, double pitch);
// The height of a frequency on the formant panel, 342 - t, and whether it is drawn there.
int formant_y(int fs, double f);
bool on_formant_scale(int fs, float f);

void plot_envelope(graphics_surface& screen, const trace_state& state, int w, int x0,
                   std::span<const std::int16_t> shown_frame);
void plot_frame_values(graphics_surface& screen, trace_state& state,
                       const analysis_condition& condition, int x0, const frame_result& result);
void plot_tracks(graphics_surface& screen, trace_state& state, const analysis_condition& condition,
                 int x0, const frame_tracks& tracks);

} // namespace quelda
