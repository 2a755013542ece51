// Where the results of a run go: the report, a table, anything else that takes each frame
// column's values. A receiver is made during start-up (its file created then), begun after
// the pre-scan, given every frame in frame order, and then either finished (a normal end) or
// abandoned (an error or an interrupt), keeping what it has written.
#pragma once

#include "input/sample_source.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/frame_result.hpp"
#include "quelda/run_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quelda {

// What is known of the run once the pre-scan is done.
struct run_description {
    std::string speech_file_name; // as typed
    analysis_condition condition;
    run_state state; // counts, peak and read_ahead
    source_info source;
    // A capture: every frame is written out as it comes, so that the files keep up with it.
    bool frames_as_they_come = false;
};

// One frame column's values.
struct frame_record {
    std::int64_t frame_number = 0; // as reported, from 1
    bool analysed = false;         // amplitude above the threshold: pitch, C_MAX, k1, formants
    bool voiced = false;           // judged voiced (only when analysed)
    bool converged = true;         // the root finder converged (only when analysed)
    bool vvv_skipped = false;      // vvv <= 0 under keep_going: reported as not analysed
    frame_result result;
};

class frame_receiver {
  public:
    virtual ~frame_receiver() = default;
    virtual void begin(const run_description& run) = 0;
    virtual void receive(const frame_record& frame) = 0;
    // The same frame with its two report lines formatted already (by the worker that
    // analysed it), valid during the call: the report copies them; other receivers take the
    // frame as receive() does.
    virtual void receive_formatted(const frame_record& frame, std::string_view /*report_lines*/) {
        receive(frame);
    }
    // Writes out what is buffered; throws fatal_error when a write has failed.
    virtual void finish() = 0;
    // The run ends with message (an error or an interrupt): keep every frame received.
    virtual void abandon(const std::string& /*message*/) {}
};

} // namespace quelda
