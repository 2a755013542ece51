// Everything one frame yields, made once per frame by the frame pipeline and handed as it
// is to the display, the report, the tables and the Python module. A new per-frame value is
// added here and filled where the frame is made.
#pragma once

#include "quelda/frame_result.hpp"

#include <array>
#include <cstdint>

namespace quelda {

// What a stage over several frames adds to a frame: tracks of the pitch and of the first
// formants, and a voicing strength. A run with tracks fills them; has_tracks says whether
// it did.
struct frame_tracks {
    static constexpr int formant_count = 4; // F1 .. F4
    bool has_tracks = false;
    bool voiced = false;                                  // the f0 track's voicing
    float f0_hz = 0.0F;                                   // 0 where the track has no pitch
    std::array<float, formant_count> formant_hz{};        // F1 .. F4, 0 where none
    std::array<float, formant_count> formant_bandwidth{}; // Hz, entry by entry
    float voicing_strength = 0.0F;                        // 0 (unvoiced) to 1
};

struct frame_record {
    std::int64_t frame_number = 0; // as reported, from 1
    bool analysed = false;         // amplitude above the threshold: pitch, C_MAX, k1, formants
    bool voiced = false;           // judged voiced (only when analysed)
    bool converged = true;         // the root finder converged (only when analysed)
    bool vvv_skipped = false;      // vvv <= 0 under keep_going: reported as not analysed
    // The amplitude always; the rest as the analysis gave it, or cleared (pitch 0, the
    // reported formants 0) for a frame not analysed.
    frame_result result;
    frame_tracks tracks;
};

} // namespace quelda
