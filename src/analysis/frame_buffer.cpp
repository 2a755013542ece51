#include "analysis/frame_buffer.hpp"

#include <cmath>

namespace quelda {

void shift_into_analysis_buffer(frame_buffers& buffers, int frame_length, int window_length) {
    auto& window = buffers.analysis_buffer;
    const int L = frame_length;
    const int N = window_length;
    if (!buffers.started) {
        for (int i = 0; i < N; ++i) {
            window[i] = 0;
        }
        buffers.started = true;
    } else {
        for (int i = 0; i + L < N; ++i) {
            window[i] = window[i + L];
        }
    }
    // A frame longer than the window leaves its last N samples.
    const int skipped = L > N ? L - N : 0;
    for (int j = skipped; j < L; ++j) {
        window[N - L + j] = buffers.frame_buffer[j];
    }
}

std::int16_t frame_amplitude(const std::int16_t* samples, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = samples[i];
        sum = sum + x * x;
    }
    const double rounded = std::sqrt(sum / count) + 0.5;
    // Only a frame of (nearly) all -32768 reaches 32768, which the 16-bit field cannot hold.
    if (rounded >= 32768.0) {
        return 32767;
    }
    return static_cast<std::int16_t>(rounded);
}

float amplitude_db(std::int16_t amplitude) {
    if (amplitude < 1) {
        return 0.0F;
    }
    return static_cast<float>(std::log10(static_cast<double>(amplitude)) * 20.0);
}

} // namespace quelda
