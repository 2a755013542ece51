// What a run says of itself to the receivers of its frames: the conditions, the counts of
// the pre-scan and what the source told of itself.
#pragma once

#include "quelda/analysis_condition.hpp"
#include "quelda/run_state.hpp"

#include <cstdint>
#include <string>

namespace quelda {

// What a source says of itself, for the tables and the notes of a run.
struct source_info {
    // The file's own rate; raw samples have none and are taken at the analysis rate, which
    // they report once the pre-scan has run (0 before).
    std::int64_t source_rate_hz = 0;
    int channels = 1; // channels in the file, before any mix (1 for raw samples)
};

// What is known of the run once the pre-scan is done.
struct run_description {
    std::string speech_file_name; // as typed
    analysis_condition condition;
    run_state state; // counts, peak and read_ahead
    source_info source;
    // A capture: every frame is written out as it comes, so that the files keep up with it.
    bool frames_as_they_come = false;
    // The frames carry tracks (frame_record::tracks) for the receivers that read them.
    bool tracks = false;
};

} // namespace quelda
