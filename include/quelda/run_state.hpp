// What the run driver learns during start-up and the pre-scan, and the flags of its loops.
// Counts are not limited to 16 bits: a long recording is analysed and reported whole.
#pragma once

#include <cstdint>

namespace quelda {

struct run_state {
    std::int64_t sample_count = 0; // the three are -1 when open (a capture without a duration)
    std::int64_t frame_count = 0;
    std::int64_t page_count = 0;
    int frames_per_page = 0;         // 600 / pixels_per_frame
    std::int32_t peak_magnitude = 0; // largest sample magnitude of the file; -32768 gives 32768
    int read_ahead = 0;              // (window_length / frame_length) / 2
    bool end_of_data = false;
};

} // namespace quelda
