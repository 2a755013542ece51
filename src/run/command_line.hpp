// The command line: data_file [condition_file] [out_file], positional, and long options that
// change nothing when absent. "--" ends the options.
#pragma once

#include "analysis/vector_sums.hpp"
#include "display/display_factory.hpp"
#include "input/open_source.hpp"
#include "output/output_plan.hpp"
#include "quelda/track_settings.hpp"
#include "run/live.hpp"
#include "run/long_options.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelda {

struct command_line {
    std::vector<std::string> positional;
    display_options display;
    std::optional<std::string> table_file_name;     // --table FILE
    std::optional<std::string> textgrid_file_name;  // --textgrid FILE
    std::vector<std::string> tier_names;            // --tier NAME, each time given
    std::optional<std::string> intervals_file_name; // --intervals FILE
    std::optional<std::string> praat_dir;           // --praat DIR
    std::optional<std::string> html_file_name;      // --html FILE
    bool html_audio = true;                         // --html-no-audio: no playback in the page
    input_options input;
    // --live and its options; then positional holds [condition_file] [out_file].
    live_options live;
    std::optional<vector_path> vectors; // --vector-path: the processor's widest when absent
    int jobs = 0;            // --jobs: frame workers; 0 for the cores this process may use
    bool keep_going = false; // --keep-going: a frame with vvv <= 0 is left unanalysed
    // --tracks, with --pitch-range and --formant-ceiling.
    std::optional<track_settings> tracks;
    bool help = false;
    bool version = false;
};

// Throws fatal_error (status 1, on standard error) for an unknown option, a missing value or
// a --channel that is not a whole number from 1.
command_line parse_command_line(int argc, const char* const* argv);

// What the command line asks the run to write, in the order the run makes it: the report (the
// operand after the condition file), the table, the intervals file, Praat's folder, the web
// page, then the page folders of a run that shows its pages.
std::vector<planned_output> planned_outputs(const command_line& line);

// The values of --pitch-range MIN:MAX (40 <= MIN < MAX <= 1000 Hz) and --formant-ceiling HZ
// (a whole number from 3000 to 8000), into settings; throws fatal_error (status 1, on
// standard error, naming program) for anything else.
void parse_pitch_range(const std::string& program, const std::string& text,
                       track_settings& settings);
void parse_formant_ceiling(const std::string& program, const std::string& text,
                           track_settings& settings);

// --tracks, --pitch-range and --formant-ceiling as quelda and quelda-batch take them, with
// one wording of every complaint, each naming the program of the options (status 1, on
// standard error), before any file is touched.
class track_options {
  public:
    // Takes the option that options stands at when it is one of the three; false for any
    // other, which is left to the caller.
    bool take(long_options& options);
    // After the last option: the settings asked for, none without --tracks; a range or a
    // ceiling given without --tracks is refused.
    std::optional<track_settings> settings(const long_options& options) const;

  private:
    bool tracks_ = false;
    bool values_ = false; // --pitch-range or --formant-ceiling given
    track_settings settings_;
};

// The help text's lines of the three options, each description going on at column (at least
// 11); the lines of more_on_tracks (a line end between them) end that of --tracks.
std::string track_options_help(std::size_t column, std::string_view more_on_tracks = {});

std::string usage_message(const std::string& program); // the message for no argument
std::string help_text(const std::string& program);     // --help
std::string version_text();                            // --version

} // namespace quelda
