#include "display/traces.hpp"

#include "display/page_layout.hpp"

#include <algorithm>

namespace quelda {

trace_state start_traces(std::int32_t peak_magnitude) {
    trace_state state;
    state.peak_magnitude = peak_magnitude;
    state.waveform_divisor = static_cast<std::int16_t>(2 * (peak_magnitude / 80));
    return state;
}

void start_page_traces(trace_state& state) {
    state.last_pitch_y = pitch_baseline_y;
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

void plot_envelope(graphics_surface& screen, const trace_state& state, int w, int x0,
                   std::span<const std::int16_t> shown_frame) {
    const auto L = static_cast<int>(shown_frame.size());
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
    const int f_min = condition.min_pitch;
    const int f_max = condition.max_pitch;
    const auto v =
        static_cast<int>(static_cast<double>(result.pitch - f_min) * 79 / (f_max - f_min) + 0.5);
    const auto y = static_cast<std::int16_t>(pitch_baseline_y - v);
    if (result.pitch == 0 || result.pitch == f_min || state.last_pitch_y == pitch_baseline_y) {
        screen.moveto(x0 + w, y); // no pitch here, or nothing to join it to
    } else {
        screen.line(x0, state.last_pitch_y, x0 + w, y);
    }
    state.last_pitch_y = y;

    const int fs = condition.sampling_frequency;
    const auto upper = static_cast<float>(fs / 2.0 - 1.0);
    for (int i = 0; i < condition.lpc_order / 2; ++i) {
        const float f = result.formant_frequency[static_cast<std::size_t>(i)];
        if (f >= 1.0F && f <= upper) {
            const auto t = static_cast<int>(static_cast<double>(f) / (fs / 2) * 160);
            screen.circle(x0, formant_bottom - t, 1);
        }
    }
}

} // namespace quelda
