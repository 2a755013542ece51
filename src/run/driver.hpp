// The run: start-up (files, conditions, screen, pre-scan, report header), then the page loop
// and, within a page, the frame columns: read (the first column also reads read_ahead
// frames ahead), measure, plot, analyse above the amplitude threshold, report. The column
// whose read meets the end of the data is the last one. The columns are read and analysed
// by the frame pipeline, on jobs workers, and everything else happens in frame order.
#pragma once

#include "analysis/vector_sums.hpp"
#include "input/open_source.hpp"
#include "output/frame_receiver.hpp"
#include "output/output_plan.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/display.hpp"
#include "quelda/sample_source.hpp"
#include "quelda/track_settings.hpp"
#include "run/recorded_samples.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelda {

struct run_request {
    std::string speech_file_name;
    std::optional<std::string> condition_file_name; // "quelda.cfg" when absent
    // The conditions, when the caller has them already: no condition file is read.
    std::optional<analysis_condition> condition;
    // What the run writes, in the order it makes it: the report first, then the table, as
    // the header of each names the run (the intervals file, Praat's folder, the web page,
    // and the page folders and recording, which their owners make). Every one is checked
    // before any is made. The shown name is the one a report's header, a table's format and
    // the messages go by, when it is written under another (temporary) name.
    std::vector<planned_output> outputs;
    // A TextGrid of the speech file, and the tiers of it to measure (every interval tier when
    // none is named); read before any file is created.
    std::optional<std::string> textgrid_file_name;
    std::vector<std::string> tier_names;
    bool html_audio = true; // the web page carries the samples for playback
    // When set, the samples the run reads are kept here as they are read (for a page made
    // after the run); a run with a web page keeps its own when this is null.
    std::shared_ptr<recorded_samples> recorded;
    input_options input; // how the speech file is read
    // When set, the samples come from here instead of the speech file, which then only
    // names them (a caller's own samples).
    sample_source* source = nullptr;
    // A capture: each frame is cut as soon as its samples have come, not in a group ahead,
    // and the report and the table are written out after every frame.
    bool frames_as_they_come = false;
    // The caller's own receivers of every frame, after the report's; not owned.
    std::vector<frame_receiver*> receivers;
    // Asked once per frame column; true ends the run at once, keeping the report (status
    // 130). It may instead throw its own fatal_error, which ends the run the same way.
    std::function<bool()> interrupted;
    // Tracks of f0 and the formants across frames: the receivers that read them get each
    // frame once its tracks are decided, the report at once; none when absent.
    std::optional<track_settings> tracks;
    // The lanes of the analysis' sums; the processor's widest when absent. Every path gives
    // the same bits: this is for comparing them.
    std::optional<vector_path> vectors;
    // Where a run without pages shows its progress; none when null.
    std::FILE* progress = nullptr;
    // Where the root finder's "*** NOT CONVERGED ***" goes; nowhere when null (the frame
    // records say which frames did not converge).
    std::FILE* warnings = stdout;
    int jobs = 0; // 0: the cores this process may use
    // A frame whose prediction error vvv is not above zero is reported as not analysed
    // (and said on skip_notes) instead of ending the run.
    bool keep_going = false;
    // Where such a frame is said; nowhere when null (its record is then not analysed although
    // its amplitude is above the threshold).
    std::FILE* skip_notes = stderr;
};

// What a finished run counted.
struct run_totals {
    std::int64_t frames = 0;        // frame columns reported
    std::int64_t voiced_frames = 0; // analysed frames judged voiced
    std::int64_t vvv_skipped = 0;   // frames left unanalysed for vvv <= 0 (keep_going)
};

// What the run says of a frame whose root finder gave up, on warnings.
inline constexpr const char* not_converged_warning = "*** NOT CONVERGED ***";
// What the run says of a frame keep_going left unanalysed, on skip_notes (without a line end).
std::string skipped_frame_note(std::int64_t frame_number);

// Throws fatal_error for every fault; returns after a normal end.
run_totals run(const run_request& request, display& screen);

// The outputs of the request and the files it reads (the speech file unless the caller
// gives the samples, the condition file unless it gives the conditions, the TextGrid). run
// checks them before it makes any file.
output_plan plan_of(const run_request& request);

} // namespace quelda
