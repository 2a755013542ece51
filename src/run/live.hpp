// A live run: the samples come from an audio input as they are spoken (a capture source),
// through the same driver, frame loop, analysis, report, table and pages as a file run. The
// window waits for no key; a Ctrl+C or the window's closing ends the capture, after which the
// run ends as the run of a file of the captured samples would, with status 130.
#pragma once

#include "display/display_factory.hpp"
#include "run/driver.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quelda {

struct live_options {
    bool on = false;                             // --live
    bool list_devices = false;                   // --list-devices
    std::string device;                          // --device NAME; empty: the default input
    std::optional<double> duration_s;            // --duration SECONDS
    std::optional<std::string> record_file_name; // --record FILE.wav
    bool latency = false;                        // --latency: the figures on standard error
};

// The names of the audio inputs, one a line; fatal_error (status 1) when there is none.
std::string audio_input_list();

// request names the condition and result files and the table; its source and speech file
// name are the capture's. interrupted is true once a signal has come: the capture ends and
// the run returns normally, for the caller to end with the signal's status. A closed window
// does the same with fatal_error, status 130, once everything captured is reported.
run_totals run_live(run_request request, const live_options& live, display_options display,
                    const std::function<bool()>& interrupted);

} // namespace quelda
