/*
 * Turns the samples and analysis results of a frame column into drawing calls on a graphics
 * surface. Small height functions map a sample, pitch or frequency to a y coordinate, and the
 * plotting functions draw with them. A trace_state, made once per run by start_traces and reset by
 * start_page_traces before a page's first column, carries the envelope scale and the last heights,
 * so that neighbouring columns can join.
 */
#include "display/traces.hpp"

#include "display/page_layout.hpp"

#include <algorithm>

namespace quelda {

// The division truncates before the doubling, so the divisor is 0 below a peak of 80, which
// envelope_y takes as the sign of a quiet file. A peak of 8000 gives 200, and so a deflection of
// 8000 / 200 = 40 pixels.
trace_state start_traces(std::int32_t peak_magnitude) {
    trace_state state;
    state.peak_magnitude = peak_magnitude;
    state.waveform_divisor = static_cast<std::int16_t>(2 * (peak_magnitude / 80));
    return state;
}

// The stored track heights may stay as they are: with last_track_x0 at -1, plot_tracks joins
// nothing to them.
void start_page_traces(trace_state& state) {
    state.last_pitch_y = pitch_baseline_y;
    state.last_track_x0 = -1;
}

int envelope_y(const trace_state& state, int sample) {
    if (state.waveform_divisor > 0) {
        return waveform_zero_y - sample / state.waveform_divisor;
    }
    if (state.peak_magnitude > 0) {
        return waveform_zero_y - sample * 40 / state.peak_magnitude;
    }
    return waveform_zero_y; // a file of zeros
}

int pitch_y(const analysis_condition& condition, double pitch) {
    const int f_min = condition.min_pitch;
    const int f_max = condition.max_pitch;
    // The two limits must differ. With limits of 50 and 500, a pitch of 200 gives 150 * 79 / 450 +
    // 0.5 = 26.8, so v is 26.
    const auto v = static_cast<int>((pitch - f_min) * 79 / (f_max - f_min) + 0.5);
    return pitch_baseline_y - v;
}

int formant_y(int fs, double f) {
    return formant_bottom - static_cast<int>(f / (fs / 2) * 160);
}

bool on_formant_scale(int fs, float f) {
    // These bounds keep the offset in formant_y within 0 to 159: at fs = 10000 the top value 4999
    // gives 159.97, truncated to 159.
    return f >= 1.0F && f <= static_cast<float>(fs / 2.0 - 1.0);
}

void plot_envelope(graphics_surface& screen, const trace_state& state, int w, int x0,
                   std::span<const std::int16_t> shown_frame) {
    const auto L = static_cast<int>(shown_frame.size());
    // With fewer samples than columns n is 0, so no sample is read and each column stays on the
    // zero line.
    const int n = w > 0 ? L / w : 0;
    for (int j = 0; j < w; ++j) {
        // hi and lo start at 0: the line always reaches the zero line.
        int hi = 0;
        int lo = 0;
        for (int i = j * n; i < j * n + n; ++i) {
            hi = std::max<int>(hi, shown_frame[static_cast<std::size_t>(i)]);
            lo = std::min<int>(lo, shown_frame[static_cast<std::size_t>(i)]);
        }
        screen.moveto(x0 + 1 + j, envelope_y(state, hi));
        screen.lineto(x0 + 1 + j, envelope_y(state, lo));
    }
}

void plot_frame_values(graphics_surface& screen, trace_state& state,
                       const analysis_condition& condition, int x0, const frame_result& result) {
    const int w = condition.pixels_per_frame;
    const auto y = static_cast<std::int16_t>(pitch_y(condition, result.pitch));
    if (result.pitch == 0 || result.pitch == condition.min_pitch ||
        state.last_pitch_y == pitch_baseline_y) {
        screen.moveto(x0 + w, y); // no pitch here, or nothing to join it to
    } else {
        screen.line(x0, state.last_pitch_y, x0 + w, y);
    }
    // Stored only after the test and the segment above have used the previous height.
    state.last_pitch_y = y;

    const int fs = condition.sampling_frequency;
    for (int i = 0; i < condition.lpc_order / 2; ++i) {
        const float f = result.formant_frequency[static_cast<std::size_t>(i)];
        if (on_formant_scale(fs, f)) {
            screen.circle(x0, formant_y(fs, f), 1);
        }
    }
}

namespace {

// One track's value at (x, y), joined to (x - w, last_y) when that column left one (y 0:
// no value here).
void track_point(graphics_surface& screen, bool joined, int w, int x, std::int16_t last_y,
                 std::int16_t y) {
    if (y == 0) {
        return;
    }
    if (joined && last_y != 0) {
        screen.line(x - w, last_y, x, y);
    } else {
        screen.line(x, y, x, y);
    }
}

} // namespace

void plot_tracks(graphics_surface& screen, trace_state& state, const analysis_condition& condition,
                 int x0, const frame_tracks& tracks) {
    const int w = condition.pixels_per_frame;
    const int fs = condition.sampling_frequency;
    // A skipped column breaks the tracks: with w = 3 and the last column at 30, only x0 = 33
    // joins.
    const bool joined = state.last_track_x0 >= 0 && state.last_track_x0 + w == x0;
    // Heights are never 0 on the panels, so 0 stands for no value. The comparisons are
    // false for a value that is not a number.
    std::int16_t f0_y = 0;
    if (tracks.has_tracks && tracks.f0_hz > 0.0F && tracks.f0_hz >= condition.min_pitch &&
        tracks.f0_hz <= condition.max_pitch) {
        f0_y = static_cast<std::int16_t>(pitch_y(condition, tracks.f0_hz));
    }
    std::array<std::int16_t, frame_tracks::formant_count> formant_ys{};
    for (std::size_t i = 0; i < formant_ys.size(); ++i) {
        const float f = tracks.formant_hz[i];
        if (tracks.has_tracks && on_formant_scale(fs, f)) {
            formant_ys[i] = static_cast<std::int16_t>(formant_y(fs, f));
        }
    }

    screen.setcolor(colour_tracks);
    // The f0 point sits at the column's right edge, so its line starts at x0, where the previous
    // column's f0 point was drawn.
    track_point(screen, joined, w, x0 + w, state.last_f0_y, f0_y);
    for (std::size_t i = 0; i < formant_ys.size(); ++i) {
        track_point(screen, joined, w, x0, state.last_formant_y[i], formant_ys[i]);
    }
    screen.setcolor(colour_white); // the traces' colour

    // Stored for a column without tracks too: its zero heights keep the next column from joining.
    state.last_track_x0 = x0;
    state.last_f0_y = f0_y;
    state.last_formant_y = formant_ys;
}

} // namespace quelda
