// What a run writes, listed before anything is made, and the one check of that list: no output
// may be a file the run reads (the speech file, a condition file, a list of inputs) or an
// output listed before it. Files are compared by where a write would really go: every
// symbolic link on the way is followed, the last one too when its target does not exist yet
// (creating the output would create that target), and two names of one file (hard links)
// are one file. A page folder is taken with the page files it writes (page-NNN.png,
// page-NNN.svg): a file of that name in it is in the way of the pages too. PNG and SVG
// pages may share a folder.
//
// The callers make nothing before the check has passed, so that a refused output has
// emptied no file; each says a clash in its own words.
#pragma once

#include "output/frame_receiver.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelda {

enum class output_kind { report, table, pages, recording, intervals, praat_file, web_page };

// "report", "table file", "page folder", "recording", "intervals file", "Praat file",
// "web page".
const char* output_kind_name(output_kind kind);

struct planned_output {
    output_kind kind = output_kind::report;
    std::string path;       // where it is written
    std::string shown_name; // the name the header and the messages show
};

// A file the run reads.
struct read_file {
    std::string path;
    std::string what; // "speech file", "condition file", "list of inputs"
};

struct output_plan {
    std::vector<read_file> inputs;
    std::vector<planned_output> outputs;
};

// An output in the way of a file of the run: plan.outputs[output] would overwrite
// plan.inputs[other] (over_input) or the earlier plan.outputs[other].
struct output_clash {
    std::size_t output = 0;
    bool over_input = true;
    std::size_t other = 0;
};

// The first output, in the list's order, that clashes; none when every output writes files
// of its own.
std::optional<output_clash> find_output_clash(const output_plan& plan);

// The file in the way, as the run was given it ("the speech file in.raw", "the report file
// r.txt"), for the callers' messages.
std::string clashing_file_text(const output_plan& plan, const output_clash& clash);

// The receivers of the plan's report and table, each created (or emptied) in the list's
// order once the check has passed; fatal_error "** Error to open NAME **" for one that cannot
// be. The other outputs are made by their owners (the display its page folders, the capture
// its recording).
std::vector<std::unique_ptr<frame_receiver>> make_file_outputs(const output_plan& plan);

// Where a write to name lands: absolute, every symbolic link followed (a last one whose target
// is missing too), without "." or "..".
std::filesystem::path written_path(const std::filesystem::path& name);

} // namespace quelda
