// What a run writes, listed before anything is made, and the one check of that list: no output
// may be a file the run reads (the speech file, a condition file, a list of inputs) or an
// output listed before it. Files are compared by where a write would really go: every
// symbolic link on the way is followed, the last one too when its target does not exist yet
// (creating the output would create that target), and two names of one file (hard links)
// are one file. A page folder is taken with the page files it writes (page-NNN.png,
// page-NNN.svg): a file of that name in it is in the way of the pages too. PNG and SVG
// pages may share a folder.
//
// Nothing is made before the check has passed, so that a refused output has emptied no
// file. quelda's runs say a clash through refuse_clashing_outputs, quelda-batch in its own
// words. The outputs that are files of frames (the report, the tables, Praat's files, the
// web page) are then made here, from the same list, in its order.
#pragma once

#include "output/frame_receiver.hpp"
#include "quelda/error.hpp"
#include "quelda/sample_source.hpp"
#include "quelda/textgrid.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelda {

// A Praat folder is what a run is asked to write; the check takes it as the three Praat
// files it writes there.
enum class output_kind {
    report,
    table,
    pages,
    recording,
    intervals,
    praat_folder,
    praat_file,
    web_page
};

// "report", "table file", "page folder", "recording", "intervals file", "Praat folder",
// "Praat file", "web page".
const char* output_kind_name(output_kind kind);

struct planned_output {
    output_kind kind = output_kind::report;
    std::string path;       // where it is written
    std::string shown_name; // the name the header and the messages show
};

// An output written under the name it is known by.
inline planned_output output_named(output_kind kind, const std::string& path) {
    return {kind, path, path};
}

// An output written first under a temporary name beside its final one, for a caller that puts
// it into place once it is whole: the folder's .NAME.part (a page folder's .NAME.pages.part),
// known by final_name.
planned_output output_written_beside(output_kind kind, const std::filesystem::path& final_name);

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

// The plan of a run that reads inputs and writes outputs: the outputs in their order, a
// Praat folder as its three files for the speech file speech_file_name.
output_plan plan_outputs(std::vector<read_file> inputs, const std::vector<planned_output>& outputs,
                         const std::string& speech_file_name);

// The first output, in the list's order, that clashes; none when every output writes files
// of its own.
std::optional<output_clash> find_output_clash(const output_plan& plan);

// The file in the way, as the run was given it ("the speech file in.raw", "the report file
// r.txt"), for the callers' messages.
std::string clashing_file_text(const output_plan& plan, const output_clash& clash);

// Throws fatal_error when an output of the plan would overwrite a file of the run: for a
// report "** Error to open NAME **" (on standard output), explained by the file it would have
// overwritten; for any other output a message on standard error naming that file; status 1.
void refuse_clashing_outputs(const output_plan& plan);

// Tells the format of every table among outputs (the table, the intervals file) from its
// shown name, so that a name that names none is refused (fatal_error, status 1, on standard
// error) before any file is touched.
void check_output_formats(const std::vector<planned_output>& outputs);

// What the files of frames take of the run besides their names.
struct output_context {
    std::string speech_file_name;
    // The TextGrid of the speech and its tiers chosen, which outlive the outputs; no intervals
    // file is made without it.
    const textgrid* grid = nullptr;
    std::vector<const textgrid_tier*> tiers;
    std::string textgrid_file_name;
    bool web_page_audio = true; // the web page carries the samples for playback
    int web_page_jobs = 1;      // threads that may encode a long page's audio
    bool tracks = false;        // the run has tracks (a table has their columns)
    // The samples of the run again from the first, for the web page (those the run read);
    // without it the page has the frames alone.
    std::function<std::unique_ptr<sample_source>()> reopen;
};

// The receivers of the files of frames among outputs (the report, the table, the intervals
// file, Praat's files, the web page), each created (or emptied) in the list's order once the
// check has passed; fatal_error "** Error to open NAME **" for one that cannot be (a web
// page in a build without FFTW is refused in its own words). The other outputs are made by
// their owners (the display its page folders, the capture its recording).
std::vector<std::unique_ptr<frame_receiver>>
make_file_outputs(const std::vector<planned_output>& outputs, const output_context& context);

// The refusal of a web page by a build without FFTW, for every place that would write one:
// fatal_error, status 1, on standard error.
fatal_error no_web_pages_error();

// Where a write to name lands: absolute, every symbolic link followed (a last one whose target
// is missing too), without "." or "..".
std::filesystem::path written_path(const std::filesystem::path& name);

} // namespace quelda
