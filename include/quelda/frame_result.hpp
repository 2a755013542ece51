// The values of one frame column, rewritten for every frame: what the report prints and the
// traces draw.
#pragma once

#include <array>
#include <cstdint>

namespace quelda {

struct frame_result {
    std::int16_t amplitude = 0;                // rounded RMS of the frame read last
    float amplitude_db = 0.0F;                 // 20 log10(amplitude), 0.0 for amplitude 0
    std::int16_t pitch = 0;                    // Hz; 0 when not analysed, min_pitch when unvoiced
    float C_MAX = 0.0F;                        // peak of the weighted residual correlation over vvv
    float k1 = 0.0F;                           // first reflection coefficient
    std::array<float, 15> formant_frequency{}; // ascending, Hz; the first p/2 are F1, F2, ...
    std::array<float, 15> formant_bandwidth{}; // Hz, entry by entry with the frequencies
};

} // namespace quelda
