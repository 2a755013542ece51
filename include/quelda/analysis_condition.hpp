// The nine analysis settings of a run, read once from the condition file and never changed,
// and the fixed limits that size every buffer of the analysis.
#pragma once

#include <cstdint>

namespace quelda {

inline constexpr int max_frame_length = 640;
inline constexpr int max_window_length = 1280;
inline constexpr int max_lpc_order = 14;
inline constexpr int max_correlation_lags = 640;

struct analysis_condition {
    std::int16_t sampling_frequency = 0; // Hz, 6400 to 32000
    std::int16_t min_pitch = 0;          // Hz, 80 to 500
    std::int16_t max_pitch = 0;          // Hz, above min_pitch, up to 500
    std::int16_t frame_length = 0;       // samples, 10 to 640
    std::int16_t window_length = 0;      // samples, 80 to 1280
    std::int16_t pixels_per_frame = 2;   // 1 to 10
    float voiced_threshold = 0.8F;       // 0.0 to 1.5, as printed in the report
    // The threshold of the voicing decision: the double the file's text gave, before it was
    // narrowed to voiced_threshold; 0.8 when the file has no such line.
    double voicing_threshold = 0.8;
    // Not squeezed into 16 bits: 40000 means that no frame is analysed.
    std::int32_t amplitude_threshold = 0;
    std::int16_t lpc_order = 10; // 0 to 14; lpc_order / 2 formants are reported
};

} // namespace quelda
