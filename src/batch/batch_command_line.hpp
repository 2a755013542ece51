// The command line of quelda-batch:
//   quelda-batch --out DIR [--conditions CFG] [--list FILE|-] [--table csv|tsv|json]
//                [--no-report] [--pages] [--svg] [--jobs N] [--resume] [--shard K/N]
//                [--keep-going] [--keep-extension] [--textgrids] [--textgrid-dir DIR]
//                [--tier NAME]... [--html] [--tracks [--pitch-range MIN:MAX]
//                [--formant-ceiling HZ]] [PATH...]
//   quelda-batch --merge-summaries DIR
// "--" ends the options; a single dash is a path.
#pragma once

#include "quelda/track_settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quelda::batch {

struct batch_options {
    std::string out_dir;
    std::optional<std::string> conditions; // the default condition file; quelda.cfg when absent
    std::vector<std::string> lists;        // "-" is standard input
    std::vector<std::string> paths;
    std::string table; // "csv", "tsv" or "json": a table beside each report; none when empty
    bool report = true;
    bool pages = false;
    bool svg = false;
    int jobs = 0; // files at a time; 0: the cores this process may use
    bool resume = false;
    bool keep_going = false;     // a frame with vvv <= 0 is reported as not analysed
    bool keep_extension = false; // outputs named after the whole file name: a.wav.txt
    // An interval table per input from its TextGrid: beside it (same stem, .TextGrid in any
    // case), or at the same relative path under textgrid_dir; the tiers to measure.
    bool textgrids = false;
    std::optional<std::string> textgrid_dir;
    std::vector<std::string> tier_names;
    // A web page per input (DIR/NAME.html) and the gallery DIR/index.html linking to them.
    bool html = false;
    // --tracks, with --pitch-range and --formant-ceiling: the tracks in the tables and the
    // summary.
    std::optional<track_settings> tracks;
    int shard_k = 1;
    int shard_n = 1;
    bool sharded = false;
    std::optional<std::string> merge_dir;
    bool help = false;
    bool version = false;
};

// Throws fatal_error (status 1, on standard error) for an unknown option, a missing or bad
// value, or a command line that names no output folder or no input.
batch_options parse_batch_command_line(int argc, const char* const* argv);

std::string batch_help_text(const std::string& program);

// The output options as the fingerprint sees them: only what changes the outputs.
std::string output_options_text(const batch_options& options);

} // namespace quelda::batch
