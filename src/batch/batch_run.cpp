#include "batch/batch_run.hpp"

#include "batch/batch_error.hpp"
#include "batch/fingerprint.hpp"
#include "batch/folder_lock.hpp"
#include "batch/gallery.hpp"
#include "batch/inputs.hpp"
#include "batch/summary.hpp"
#include "display/display_factory.hpp"
#include "output/frame_receiver.hpp"
#include "output/interval_table.hpp"
#include "output/output_files.hpp"
#include "output/output_plan.hpp"
#include "output/quoted_text.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/driver.hpp"
#include "run/interrupts.hpp"
#include "run/usable_cores.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quelda::batch {

namespace fs = std::filesystem;

namespace {

// What the summary counts of a run, taken from its frames as they pass.
class counting_receiver final : public frame_receiver {
  public:
    void begin(const run_description& run) override {
        audio_seconds = static_cast<double>(run.state.sample_count) /
                        static_cast<double>(run.condition.sampling_frequency);
    }
    void receive(const frame_record& frame) override {
        ++frames;
        voiced_frames += frame.voiced ? 1 : 0;
        not_converged_frames += frame.converged ? 0 : 1;
        vvv_skipped_frames += frame.vvv_skipped ? 1 : 0;
    }
    void finish() override {}

    std::int64_t frames = 0;
    std::int64_t voiced_frames = 0;
    std::int64_t not_converged_frames = 0;
    std::int64_t vvv_skipped_frames = 0;
    double audio_seconds = 0;
};

// The tracks' figures of an input for its summary row, from each frame as it comes with its
// tracks: the f0 of the voiced frames kept (one allocation at the start, for the frames the
// pre-scan counted), the formants summed in frame order.
class track_figures final : public frame_receiver {
  public:
    void begin(const run_description& run) override {
        on_ = run.tracks;
        if (on_ && run.state.frame_count > 0) {
            f0_.reserve(static_cast<std::size_t>(
                std::min<std::int64_t>(run.state.frame_count, std::int64_t{1} << 26)));
        }
    }
    bool wants_tracks() const override { return on_; }
    void receive(const frame_record& frame) override {
        if (!frame.tracks.has_tracks) {
            return;
        }
        ++frames_;
        if (!frame.tracks.voiced) {
            return;
        }
        f0_.push_back(frame.tracks.f0_hz);
        for (std::size_t k = 0; k < sums_.size(); ++k) {
            if (frame.tracks.formant_hz[k] > 0.0F) {
                sums_[k] += frame.tracks.formant_hz[k];
                ++counts_[k];
            }
        }
    }
    void finish() override {}

    void fill(summary_row& row) {
        if (!on_) {
            return;
        }
        const double none = std::nan("");
        row.tracks = true;
        row.voiced_share = frames_ > 0 ? static_cast<double>(f0_.size()) / frames_ : none;
        row.median_f0_hz = none;
        if (!f0_.empty()) {
            const std::size_t middle = f0_.size() / 2;
            std::nth_element(f0_.begin(), f0_.begin() + static_cast<std::ptrdiff_t>(middle),
                             f0_.end());
            double median = f0_[middle];
            if (f0_.size() % 2 == 0) {
                const float below = *std::max_element(
                    f0_.begin(), f0_.begin() + static_cast<std::ptrdiff_t>(middle));
                median = (static_cast<double>(below) + median) / 2.0;
            }
            row.median_f0_hz = median;
        }
        for (std::size_t k = 0; k < sums_.size(); ++k) {
            row.mean_formant_hz[k] = counts_[k] > 0 ? sums_[k] / counts_[k] : none;
        }
    }

  private:
    bool on_ = false;
    std::int64_t frames_ = 0;
    std::vector<float> f0_;
    std::array<double, 3> sums_{};
    std::array<std::int64_t, 3> counts_{};
};

// An input's outputs in the order the run makes them, each written under its temporary name
// (path) and put into place under its final one (shown_name), by which the checks and the
// messages know it.
std::vector<planned_output> outputs_of(const batch_input& input, const batch_options& options) {
    std::vector<planned_output> outputs;
    const auto add = [&](output_kind kind, const std::string& ending) {
        fs::path name = input.out_stem;
        name += ending;
        outputs.push_back(output_written_beside(kind, name));
    };
    if (options.report) {
        add(output_kind::report, ".txt");
    }
    if (!options.table.empty()) {
        add(output_kind::table, "." + options.table);
    }
    if (options.pages || options.svg) {
        add(output_kind::pages, "");
    }
    if (options.textgrids) {
        add(output_kind::intervals, ".intervals.csv");
    }
    if (options.html) {
        add(output_kind::web_page, ".html");
    }
    return outputs;
}

// The final name of the output of that kind among outputs; empty when there is none.
fs::path final_name_of(const std::vector<planned_output>& outputs, output_kind kind) {
    const auto it = std::find_if(outputs.begin(), outputs.end(),
                                 [kind](const planned_output& o) { return o.kind == kind; });
    return it == outputs.end() ? fs::path() : fs::path(it->shown_name);
}

// A page folder's names: the final one, the temporary one it is written under, and the one
// the earlier run's folder has for a moment while the new one replaces it.
struct page_folder_names {
    fs::path pages;
    fs::path part;
    fs::path old;
};

page_folder_names page_folder_of(const planned_output& pages) {
    const fs::path final_name(pages.shown_name);
    return {final_name, pages.path,
            temporary_name(final_name.parent_path(), final_name.filename().string(), ".pages.old")};
}

// Every page folder quelda-batch makes holds this file beside its pages: only a folder that
// holds it, and nothing but pages besides, is ever replaced by a new one.
constexpr const char* page_folder_marker = ".quelda-pages";

bool is_page_file_name(const std::string& name) {
    const std::string_view text = name;
    if (text.size() < 12 || text.substr(0, 5) != "page-" ||
        (text.substr(text.size() - 4) != ".png" && text.substr(text.size() - 4) != ".svg")) {
        return false;
    }
    const std::string_view number = text.substr(5, text.size() - 9);
    return number.find_first_not_of("0123456789") == std::string_view::npos;
}

// A folder of pages and nothing else (no link, no folder, no other file), with the marker
// when marked; also true when there is nothing at all by that name.
bool holds_only_pages(const fs::path& folder, bool marked) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (!fs::exists(status)) {
        return true;
    }
    if (!fs::is_directory(status)) {
        return false;
    }
    bool marker = false;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!fs::is_regular_file(it->symlink_status(error))) {
            return false;
        }
        if (name == page_folder_marker) {
            marker = true;
        } else if (!is_page_file_name(name)) {
            return false;
        }
    }
    return !error && (marker || !marked);
}

// Refuses a page folder's place unless what is there is a page folder quelda-batch made:
// a folder of the user's, a file or a link by that name is never replaced or removed.
void check_page_folders(const page_folder_names& names) {
    for (const auto& [folder, marked] :
         {std::pair(names.pages, true), std::pair(names.old, true), std::pair(names.part, false)}) {
        if (!holds_only_pages(folder, marked)) {
            throw fatal_error(fatal_error::cause::create,
                              "quelda-batch: " + folder.string() +
                                  " is not a page folder quelda-batch made (one that holds " +
                                  page_folder_marker +
                                  " and pages only); it is left as it is, and the pages are not "
                                  "written");
        }
    }
}

// Where an input's TextGrid is: beside it, with its stem and an ending .TextGrid in any case
// (the first in name order when several), or under the TextGrid folder at its relative
// path. found is false when there is none; path is then the name looked for.
struct textgrid_place {
    fs::path path;
    bool found = false;
};

textgrid_place textgrid_of(const batch_input& input, const batch_options& options) {
    fs::path folder;
    std::string stem;
    if (options.textgrid_dir) {
        const fs::path relative(input.key);
        folder = fs::path(*options.textgrid_dir) / relative.parent_path();
        stem = relative.stem().string();
    } else {
        folder = fs::path(input.name).parent_path();
        stem = fs::path(input.name).stem().string();
    }
    textgrid_place place{folder / (stem + ".TextGrid"), false};
    std::error_code error;
    if (fs::is_regular_file(place.path, error)) {
        place.found = true;
        return place;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
        const fs::path name = entry.path().filename();
        std::string extension = name.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name.stem().string() == stem && extension == ".textgrid" &&
            entry.is_regular_file(error)) {
            found.push_back(folder / name);
        }
    }
    if (!found.empty()) {
        place = {*std::min_element(found.begin(), found.end()), true};
    }
    return place;
}

std::string without_line_end(std::string message) {
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return message;
}

// What quelda prints after the message on standard error, as the line after it; none when
// the message says all.
std::string explanation(const fatal_error& failure) {
    return failure.detail().empty() ? std::string() : "\nquelda: " + failure.detail();
}

// A failure to make or write an output (a full disk, a folder that cannot be written) says
// nothing of the input: a resume tries again. Every other failure is the input's own and
// stays.
bool is_output_failure(const fatal_error& failure) {
    return failure.cause() == fatal_error::cause::write ||
           failure.cause() == fatal_error::cause::create;
}

bool outputs_exist(const std::vector<planned_output>& outputs) {
    std::error_code error;
    return std::all_of(outputs.begin(), outputs.end(), [&error](const planned_output& output) {
        const fs::path final_name(output.shown_name);
        return output.kind == output_kind::pages
                   ? fs::is_directory(final_name, error) && holds_only_pages(final_name, true)
                   : fs::is_regular_file(final_name, error);
    });
}

// A finished page folder, marked as quelda-batch's, replaces the one from an earlier run.
void put_folder_into_place(const page_folder_names& names) {
    check_page_folders(names);
    std::error_code error;
    const fs::path marker = names.part / page_folder_marker;
    if (std::FILE* file = std::fopen(marker.c_str(), "w");
        file == nullptr || std::fclose(file) != 0) {
        throw fatal_error(fatal_error::cause::write, "quelda-batch: cannot write " +
                                                         marker.string() + ": " +
                                                         std::strerror(errno));
    }
    if (fs::exists(fs::symlink_status(names.pages, error))) {
        fs::remove_all(names.old, error);
        fs::rename(names.pages, names.old, error);
        if (error) {
            throw fatal_error(fatal_error::cause::write, "quelda-batch: cannot replace " +
                                                             names.pages.string() + ": " +
                                                             error.message());
        }
    }
    for (const auto& entry : fs::directory_iterator(names.part, error)) {
        sync_file(entry.path());
    }
    put_into_place(names.part, names.pages, "quelda-batch");
    fs::remove_all(names.old, error);
}

// The outputs' temporaries, of a run whose outputs are not put into place.
void remove_parts(const std::vector<planned_output>& outputs) {
    std::error_code error;
    for (const planned_output& output : outputs) {
        if (output.kind != output_kind::pages) {
            fs::remove(output.path, error);
        } else if (holds_only_pages(output.path, false)) {
            fs::remove_all(output.path, error);
        }
    }
}

// The notes a run prints on the reading of its file, kept in memory for its summary row.
class captured_notes {
  public:
    captured_notes() : stream_(open_memstream(&buffer_, &size_)) {}
    ~captured_notes() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        std::free(buffer_);
    }
    captured_notes(const captured_notes&) = delete;
    captured_notes& operator=(const captured_notes&) = delete;
    std::FILE* stream() const { return stream_; } // null when memory ran out: no notes
    std::string text() {
        if (stream_ == nullptr || std::fflush(stream_) != 0) {
            return {};
        }
        return {buffer_, size_};
    }

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

int stop_signal(const batch_environment& environment) {
    return environment.interrupt_signal ? environment.interrupt_signal() : 0;
}

// Why a file of this kind is not read as a list, which is a file or a pipe.
std::string not_readable(const struct stat& st) {
    return S_ISDIR(st.st_mode)    ? "it is a folder, not a file"
           : S_ISCHR(st.st_mode)  ? "it is a character device, not a file or a pipe"
           : S_ISBLK(st.st_mode)  ? "it is a block device, not a file or a pipe"
           : S_ISSOCK(st.st_mode) ? "it is a socket, not a file or a pipe"
                                  : "it is not a file or a pipe";
}

// A condition file as the batch takes it, once for all the inputs that use it.
struct condition_source {
    std::string hash; // for the fingerprint
    // A pipe's conditions, read here once, since a pipe can be read only once, and the
    // notes on its reading; or the error of every input that uses it.
    std::optional<analysis_condition> condition;
    std::string notes;
    std::optional<fatal_error> failure;
};

// A regular file is hashed here and read by each input's run, as is anything else, which the
// run refuses in the condition reader's words (a folder, a device): only the inputs that use
// it fail. A pipe is read here, as far as the reader would read it.
condition_source read_condition_source(const std::string& name) {
    condition_source source;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        source.hash = content_hash(name);
        return source;
    }
    std::ifstream in(name, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(max_condition_file_bytes), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    source.hash = hash_text(bytes);
    std::FILE* text = in.bad() ? nullptr : fmemopen(bytes.data(), bytes.size(), "r");
    if (text == nullptr) {
        source.failure = fatal_error(fatal_error::cause::condition_open,
                                     "quelda-batch: cannot read the condition file " + name + ": " +
                                         std::strerror(errno));
        return source;
    }
    captured_notes notes;
    try {
        source.condition = read_conditions(text, name, notes.stream());
    } catch (const fatal_error& error) {
        source.failure = error;
    }
    std::fclose(text);
    source.notes = notes.text();
    return source;
}

struct input_outcome {
    summary_row row;
    bool interrupted = false;
};

input_outcome analyse_input(const batch_input& input, const condition_source& conditions,
                            const std::string& fingerprint_text, const textgrid_place& grid,
                            int frame_workers, const batch_options& options,
                            const batch_environment& environment) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<planned_output> outputs = outputs_of(input, options);
    input_outcome outcome;
    summary_row& row = outcome.row;
    row.input = input.name;
    row.conditions = input.condition_file_name;
    row.fingerprint = fingerprint_text;
    counting_receiver counts;
    track_figures figures;
    captured_notes notes;
    const bool page_files = options.pages || options.svg;
    bool output_failure = false;
    if (options.textgrids && !grid.found) {
        row.status = "error";
        row.message = "quelda-batch: no TextGrid for " + input.name + " (looked for " +
                      grid.path.string() + ")";
        return outcome;
    }
    try {
        std::error_code error;
        const fs::path folder = input.out_stem.parent_path();
        fs::create_directories(folder, error);
        if (error) {
            throw fatal_error(fatal_error::cause::create, "quelda-batch: cannot make the folder " +
                                                              folder.string() + ": " +
                                                              error.message());
        }
        if (!conditions.notes.empty() && notes.stream() != nullptr) {
            std::fputs(conditions.notes.c_str(), notes.stream());
        }
        if (conditions.failure) {
            throw *conditions.failure;
        }
        const auto pages =
            std::find_if(outputs.begin(), outputs.end(),
                         [](const planned_output& o) { return o.kind == output_kind::pages; });
        if (pages != outputs.end()) {
            check_page_folders(page_folder_of(*pages));
            fs::remove_all(pages->path, error);
        }
        run_request request;
        request.speech_file_name = input.name;
        request.condition_file_name = input.condition_file_name;
        request.condition = conditions.condition;
        // Each file of frames under its temporary name, known by its final one; the display
        // writes the pages.
        std::copy_if(outputs.begin(), outputs.end(), std::back_inserter(request.outputs),
                     [](const planned_output& o) { return o.kind != output_kind::pages; });
        if (options.textgrids) {
            request.textgrid_file_name = grid.path.string();
            request.tier_names = options.tier_names;
        }
        request.input.notes = notes.stream();
        request.receivers.push_back(&counts);
        request.receivers.push_back(&figures);
        request.tracks = options.tracks;
        request.interrupted = [&environment] { return stop_signal(environment) != 0; };
        request.warnings = nullptr;   // counted in the summary instead, as are
        request.skip_notes = nullptr; // the frames left unanalysed under keep_going
        request.jobs = frame_workers;
        request.keep_going = options.keep_going;
        display_options display;
        display.enabled = page_files;
        if (options.pages) {
            display.pages_dir = pages->path;
        }
        if (options.svg) {
            display.svg_dir = pages->path;
        }
        display.speech_file_name = input.name;
        const auto screen = make_display(display);
        try {
            run(request, *screen);
            row.status = "ok";
        } catch (const fatal_error& failure) {
            if (stop_signal(environment) != 0) {
                throw;
            }
            row.status = "error";
            row.message = without_line_end(failure.message());
            output_failure = is_output_failure(failure);
            row.message += explanation(failure);
        }
        // A failed run's report keeps the frames before the error, as quelda's does; one
        // whose outputs could not be written is not put into place.
        if (output_failure) {
            remove_parts(outputs);
        } else {
            // The files first, then the page folder.
            for (const planned_output& output : outputs) {
                if (output.kind != output_kind::pages && fs::exists(output.path, error)) {
                    sync_file(output.path);
                    put_into_place(output.path, output.shown_name, "quelda-batch");
                }
            }
            if (pages != outputs.end() && fs::is_directory(pages->path, error)) {
                put_folder_into_place(page_folder_of(*pages));
            }
        }
    } catch (const fatal_error& failure) {
        remove_parts(outputs);
        if (stop_signal(environment) != 0) {
            outcome.interrupted = true;
            return outcome;
        }
        row.status = "error";
        row.message = without_line_end(failure.message()) + explanation(failure);
        output_failure = is_output_failure(failure);
    }
    // A row without a fingerprint matches no run, so a resume tries its input again.
    if (output_failure) {
        row.fingerprint.clear();
    }
    // The reader's notes (channels mixed, resampling, a file that ended early) as quelda
    // prints them, before the error if there is one.
    if (std::string text = without_line_end(notes.text()); !text.empty()) {
        row.message = row.message.empty() ? text : text + "\n" + row.message;
    }
    row.frames = counts.frames;
    row.voiced_frames = counts.voiced_frames;
    row.not_converged_frames = counts.not_converged_frames;
    row.vvv_skipped_frames = counts.vvv_skipped_frames;
    row.audio_seconds = counts.audio_seconds;
    figures.fill(row);
    row.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

std::vector<input_spec> gather_inputs(const batch_options& options) {
    const std::string default_conditions = options.conditions.value_or(default_condition_file_name);
    std::vector<input_spec> specs;
    for (const std::string& list : options.lists) {
        if (list == "-") {
            add_list(std::cin, "standard input", default_conditions, specs);
            continue;
        }
        // A list is a file or a pipe: a folder or a device is refused before it is read.
        struct stat st {};
        if (::stat(list.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            refuse("cannot read the list " + list + ": " + not_readable(st),
                   fatal_error::cause::usage);
        }
        std::ifstream in(list, std::ios::binary);
        if (!in) {
            refuse("cannot read the list " + list + ": " + std::strerror(errno),
                   fatal_error::cause::open);
        }
        add_list(in, list, default_conditions, specs);
    }
    for (const std::string& path : options.paths) {
        add_path(path, default_conditions, specs);
    }
    if (specs.empty()) {
        refuse("no inputs found", fatal_error::cause::usage);
    }
    return specs;
}

std::string hours_minutes_seconds(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// Counts shared by the workers, the progress line and the final line.
// files counts the finished or kept inputs.
struct batch_counts : summary_counts {
    std::mutex mutex;
    std::condition_variable changed;
    std::uintmax_t bytes_run = 0; // of the inputs analysed by this run
    void count(const summary_row& row, std::uintmax_t bytes) {
        add(row);
        bytes_run += bytes;
    }
};

// The shard count N of a name "summary-K-of-N.csv" (or its journal); 0 for any other name.
long shard_count_of(const std::string& name) {
    const std::string_view text = name;
    const std::string_view prefix = "summary-";
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (text.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    std::string_view rest = text.substr(prefix.size());
    for (const std::string_view ending :
         {std::string_view(".csv"), std::string_view(".csv.journal")}) {
        if (rest.size() > ending.size() && rest.substr(rest.size() - ending.size()) == ending) {
            const std::string_view middle = rest.substr(0, rest.size() - ending.size());
            const auto of = middle.find("-of-");
            if (of != std::string_view::npos && digits(middle.substr(0, of)) &&
                digits(middle.substr(of + 4)) && middle.size() - of - 4 < 10) {
                return std::stol(std::string(middle.substr(of + 4)));
            }
        }
    }
    return 0;
}

// True for a shard's gallery, "index-K-of-N.html".
bool is_shard_gallery_name(std::string_view name) {
    const std::string_view prefix = "index-";
    const std::string_view ending = ".html";
    if (name.size() <= prefix.size() + ending.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - ending.size()) != ending) {
        return false;
    }
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
    const auto of = middle.find("-of-");
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return of != std::string_view::npos && digits(middle.substr(0, of)) &&
           digits(middle.substr(of + 4));
}

std::string shard_suffix(const batch_options& options) {
    return options.sharded
               ? "-" + std::to_string(options.shard_k) + "-of-" + std::to_string(options.shard_n)
               : std::string();
}

// The gallery of the run's inputs, made again whole at the end of every run from the
// summary's rows and the pages in place: the finished inputs in the inputs' order.
void write_run_gallery(const fs::path& file, const fs::path& out_dir,
                       const std::vector<batch_input>& inputs, const std::vector<summary_row>& rows,
                       const batch_options& options) {
    std::map<std::string, const summary_row*> by_input;
    for (const summary_row& row : rows) {
        by_input.emplace(row.input, &row);
    }
    gallery_writer gallery(file, rows); // the summary's rows are the run's inputs
    for (const batch_input& input : inputs) {
        const auto found = by_input.find(input.name);
        if (found == by_input.end()) {
            continue;
        }
        const fs::path page = final_name_of(outputs_of(input, options), output_kind::web_page);
        gallery.add(gallery_entry(
            {*found->second, page, page.lexically_relative(out_dir).generic_string()}));
    }
    gallery.finish();
}

// What the batch's refusals call an output: "the table of a.wav ...".
const char* batch_word(output_kind kind) {
    switch (kind) {
    case output_kind::report:
        return "report";
    case output_kind::table:
        return "table";
    case output_kind::pages:
        return "page folder";
    case output_kind::intervals:
        return "interval table";
    default:
        return output_kind_name(kind);
    }
}

// A report, a table or a page folder is renamed over whatever has its name: never over an
// input, a condition file or a list of inputs (an output folder inside the corpus, with
// inputs named like reports), nor over another output.
void refuse_outputs_over_inputs(const std::vector<batch_input>& inputs,
                                const batch_options& options) {
    output_plan plan;
    for (const std::string& list : options.lists) {
        if (list != "-") {
            plan.inputs.push_back({list, "list of inputs"});
        }
    }
    for (const batch_input& input : inputs) {
        plan.inputs.push_back({input.name, "speech file"});
        plan.inputs.push_back({input.condition_file_name, "condition file"});
    }
    std::vector<const batch_input*> owners;
    for (const batch_input& input : inputs) {
        for (const planned_output& output : outputs_of(input, options)) {
            plan.outputs.push_back(output_named(output.kind, output.shown_name));
            owners.push_back(&input);
        }
    }
    if (const std::optional<output_clash> clash = find_output_clash(plan)) {
        const output_kind kind = plan.outputs[clash->output].kind;
        // Pages that would replace a file are "the pages of" their input.
        const char* const what = kind == output_kind::pages ? "pages" : batch_word(kind);
        const std::string other = clash->over_input ? plan.inputs[clash->other].path
                                                    : plan.outputs[clash->other].shown_name;
        refuse(std::string("the ") + what + " of " + owners[clash->output]->name +
                   " would replace " + other,
               fatal_error::cause::usage);
    }
}

// The names the batch writes in the output folder itself (the summaries, their journals and
// temporary names, the lock), and those kept for the tables of a whole corpus.
bool is_batch_file_name(const std::string& name) {
    std::string_view base = name;
    if (base.size() > 6 && base.front() == '.' && base.substr(base.size() - 5) == ".part") {
        base = base.substr(1, base.size() - 6);
    }
    return base == "summary.csv" || base == "summary.csv.journal" || base == "intervals.csv" ||
           base == "index.html" || base == folder_lock_name ||
           shard_count_of(std::string(base)) > 0 || is_shard_gallery_name(base);
}

// The list's identity, which the shards of one split share: its inputs and their outputs.
std::string list_identity(const std::vector<batch_input>& inputs) {
    std::string text;
    for (const batch_input& input : inputs) {
        text.append(input.key).append(1, '\0').append(input.out_stem.string()).append(1, '\n');
    }
    return hash_text(text);
}

// No input's output takes a name that the batch writes beside them in the output folder.
void refuse_batch_file_names(const std::vector<batch_input>& inputs, const batch_options& options) {
    for (const batch_input& input : inputs) {
        if (input.key.find('/') != std::string::npos) {
            continue; // only the outputs at the top of the output folder can clash
        }
        for (const planned_output& output : outputs_of(input, options)) {
            if (is_batch_file_name(fs::path(output.shown_name).filename().string())) {
                refuse(std::string("the ") + batch_word(output.kind) + " of " + input.name +
                           " would be " + output.shown_name +
                           ", a name the batch keeps for its own files (summary.csv, its journal, "
                           "the shards' summary-K-of-N.csv, intervals.csv, index.html)" +
                           (options.keep_extension ? "; rename the input"
                                                   : "; rename the input, or name the outputs "
                                                     "after the whole file name with "
                                                     "--keep-extension"),
                       fatal_error::cause::usage);
            }
        }
    }
}

// Nor do the summary, its journal or the lock replace an input, a condition file or a list.
void refuse_batch_files_over_inputs(const std::vector<batch_input>& inputs,
                                    const batch_options& options,
                                    const std::vector<fs::path>& batch_files) {
    output_plan plan;
    for (const std::string& list : options.lists) {
        if (list != "-") {
            plan.inputs.push_back({list, "list of inputs"});
        }
    }
    std::set<std::string> named;
    for (const batch_input& input : inputs) {
        for (const auto& [name, what] : {std::pair(&input.name, "speech file"),
                                         std::pair(&input.condition_file_name, "condition file")}) {
            if (named.insert(*name).second) {
                plan.inputs.push_back({*name, what});
            }
        }
    }
    for (const fs::path& file : batch_files) {
        plan.outputs.push_back({output_kind::table, file.string(), file.string()});
    }
    if (const std::optional<output_clash> clash = find_output_clash(plan)) {
        refuse("the batch's own " + plan.outputs[clash->output].shown_name + " would replace " +
                   clashing_file_text(plan, *clash),
               fatal_error::cause::usage);
    }
}

// The records of a CSV text, each with its line end; a line end inside quotes is the
// field's. A last record without its line end is left out.
std::vector<std::string_view> csv_records(std::string_view text) {
    std::vector<std::string_view> records;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '\n' && !quoted) {
            records.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    return records;
}

// Writes file atomically (temporary name beside it, synced, renamed) from the header and
// the records of the tables, in order, each after its input's field.
void write_joined_csv(const fs::path& file, const std::string& header,
                      const std::vector<std::pair<std::string, fs::path>>& tables,
                      bool prefix_input) {
    const fs::path part = temporary_beside(file);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << header;
        for (const auto& [input, table] : tables) {
            std::ifstream in(table, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            const std::vector<std::string_view> records = csv_records(text);
            for (std::size_t r = 1; r < records.size(); ++r) {
                if (prefix_input) {
                    out << field_text(input) << ',';
                }
                out << records[r];
            }
        }
        out.flush();
        if (!out) {
            std::error_code error;
            fs::remove(part, error);
            refuse("cannot write " + part.string(), fatal_error::cause::write);
        }
    }
    sync_file(part);
    put_into_place(part, file, "quelda-batch");
}

// The corpus's interval table: the rows of every input's table whose input is ok or
// skipped, in the inputs' order, after a first column input. Made again whole from the
// tables in place at the end of every run (a resume after a crash makes it whole).
void write_corpus_intervals(const fs::path& file, const std::vector<batch_input>& inputs,
                            const std::vector<summary_row>& rows, const batch_options& options) {
    std::set<std::string> done;
    for (const summary_row& row : rows) {
        if (row.status == "ok" || row.status == "skipped") {
            done.insert(row.input);
        }
    }
    std::string header = "input";
    for (const std::string& column : interval_columns()) {
        header.append(",").append(column);
    }
    header.push_back('\n');
    std::vector<std::pair<std::string, fs::path>> tables;
    std::error_code error;
    for (const batch_input& input : inputs) {
        const fs::path table = final_name_of(outputs_of(input, options), output_kind::intervals);
        if (done.count(input.name) != 0 && fs::is_regular_file(table, error)) {
            tables.emplace_back(input.name, table);
        }
    }
    write_joined_csv(file, header, tables, true);
}

} // namespace

int run_batch(const batch_options& options, const batch_environment& environment) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path out_dir = options.out_dir;
    // Everything is checked before anything runs: the TextGrid folder (without it every
    // input would fail alike), the inputs, their outputs, the folder.
    if (options.textgrid_dir) {
        std::error_code error;
        if (!fs::is_directory(fs::path(*options.textgrid_dir), error)) {
            refuse("cannot read the TextGrid folder " + *options.textgrid_dir + ": " +
                       (fs::exists(fs::path(*options.textgrid_dir), error) ? "not a folder"
                                                                           : "no such folder"),
                   fatal_error::cause::open);
        }
    }
    const std::vector<batch_input> all = map_inputs(
        gather_inputs(options), out_dir, options.pages || options.svg, options.keep_extension);
    refuse_outputs_over_inputs(all, options);
    const fs::path summary_file =
        out_dir / (options.sharded ? "summary-" + std::to_string(options.shard_k) + "-of-" +
                                         std::to_string(options.shard_n) + ".csv"
                                   : "summary.csv");
    refuse_batch_file_names(all, options);
    const fs::path gallery_file = out_dir / ("index" + shard_suffix(options) + ".html");
    std::vector<fs::path> batch_files = {summary_file, fs::path(summary_file.string() + ".journal"),
                                         out_dir / folder_lock_name};
    if (options.html) {
        batch_files.push_back(gallery_file);
    }
    refuse_batch_files_over_inputs(all, options, batch_files);
    const auto [first, end] = options.sharded
                                  ? shard_bounds(all.size(), options.shard_k, options.shard_n)
                                  : std::pair<std::int64_t, std::int64_t>(0, 0);
    const std::vector<batch_input> inputs(all.begin() + first,
                                          options.sharded ? all.begin() + end : all.end());
    std::error_code error;
    fs::create_directories(out_dir, error);
    if (error || !fs::is_directory(out_dir)) {
        refuse("cannot make the output folder " + options.out_dir + ": " +
                   (error ? error.message() : "not a folder"),
               fatal_error::cause::create);
    }
    // One batch at a time writes the outputs of an input: a whole run locks the folder, a
    // shard its own part of the list.
    const folder_lock lock = options.sharded ? folder_lock(out_dir, first, end, list_identity(all))
                                             : folder_lock(out_dir);
    std::vector<std::string> order;
    order.reserve(inputs.size());
    for (const batch_input& input : inputs) {
        order.push_back(input.name);
    }
    summary_store summary(summary_file, order, options.resume);

    // Fingerprints first, and what a resume keeps.
    const std::string output_options = output_options_text(options);
    std::map<std::string, condition_source> condition_sources;
    std::vector<const condition_source*> sources(inputs.size());
    std::vector<std::string> fingerprints(inputs.size());
    std::vector<textgrid_place> grids(inputs.size());
    std::vector<std::size_t> to_run;
    batch_counts counts;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const batch_input& input = inputs[i];
        auto [source, added] = condition_sources.try_emplace(input.condition_file_name);
        if (added) {
            source->second = read_condition_source(input.condition_file_name);
        }
        sources[i] = &source->second;
        std::string options_text = output_options;
        if (options.textgrids) {
            // A TextGrid that changes, appears or goes changes the fingerprint.
            grids[i] = textgrid_of(input, options);
            options_text += " textgrid=" + (grids[i].found ? content_hash(grids[i].path.string())
                                                           : std::string("missing"));
        }
        fingerprints[i] = fingerprint(input.name, source->second.hash, options_text);
        const std::optional<summary_row> before =
            options.resume ? summary.previous(input.name) : std::nullopt;
        if (before && before->fingerprint == fingerprints[i]) {
            if ((before->status == "ok" || before->status == "skipped") &&
                outputs_exist(outputs_of(input, options))) {
                summary_row kept = *before;
                kept.status = "skipped";
                summary.keep(kept);
                counts.count(kept, 0);
                continue;
            }
            if (before->status == "error") {
                // A deterministic failure is not tried again; one of the outputs has no
                // fingerprint and so is never matched here.
                summary.keep(*before);
                counts.count(*before, 0);
                continue;
            }
        }
        to_run.push_back(i);
    }
    std::uintmax_t bytes_to_run = 0;
    for (const std::size_t i : to_run) {
        bytes_to_run += inputs[i].size;
    }

    // Files at a time, and for each the frame workers of its share of the cores: one each
    // when there are files enough for every core, more when there are fewer files to run.
    const int cores = usable_cores();
    const int jobs = options.jobs > 0 ? options.jobs : cores;
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(jobs), to_run.size());
    const int frame_workers = workers > 0 ? std::max(1, cores / static_cast<int>(workers)) : 1;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> interrupted{false};
    std::exception_ptr setup_failure;
    std::size_t running = workers;
    auto work = [&] {
        try {
            while (!stop && stop_signal(environment) == 0) {
                const std::size_t n = next++;
                if (n >= to_run.size()) {
                    break;
                }
                const batch_input& input = inputs[to_run[n]];
                input_outcome outcome =
                    analyse_input(input, *sources[to_run[n]], fingerprints[to_run[n]],
                                  grids[to_run[n]], frame_workers, options, environment);
                if (outcome.interrupted) {
                    interrupted = true;
                    break;
                }
                summary.record(outcome.row);
                const std::lock_guard lock(counts.mutex);
                counts.count(outcome.row, input.size);
                counts.changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(counts.mutex);
            if (!setup_failure) {
                setup_failure = std::current_exception();
            }
            stop = true;
        }
        const std::lock_guard lock(counts.mutex);
        --running;
        counts.changed.notify_all();
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back(work);
    }
    bool shown = false;
    {
        std::unique_lock lock(counts.mutex);
        while (running > 0) {
            counts.changed.wait_for(lock, std::chrono::milliseconds(250));
            if (environment.progress == nullptr) {
                continue;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double bytes_per_second =
                seconds > 0 ? static_cast<double>(counts.bytes_run) / seconds : 0;
            const double left =
                bytes_per_second > 0
                    ? static_cast<double>(bytes_to_run - counts.bytes_run) / bytes_per_second
                    : 0;
            std::fprintf(environment.progress,
                         "\rquelda-batch: %zu of %zu files, %.2f audio hours, %.1f files/s, %s "
                         "left, %zu failed \033[K",
                         counts.files, inputs.size(), counts.audio_seconds / 3600,
                         seconds > 0 ? static_cast<double>(counts.files - counts.skipped) / seconds
                                     : 0.0,
                         hours_minutes_seconds(left).c_str(), counts.failed);
            std::fflush(environment.progress);
            shown = true;
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (shown) {
        std::fputs("\r\033[K", environment.progress);
        std::fflush(environment.progress);
    }
    summary.fold();
    if (options.textgrids && !setup_failure) {
        write_corpus_intervals(
            out_dir / (options.sharded ? "intervals-" + std::to_string(options.shard_k) + "-of-" +
                                             std::to_string(options.shard_n) + ".csv"
                                       : "intervals.csv"),
            inputs, summary.rows(), options);
    }
    if (options.html && !setup_failure) {
        write_run_gallery(gallery_file, out_dir, inputs, summary.rows(), options);
    }
    if (setup_failure) {
        std::rethrow_exception(setup_failure);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(environment.out,
                 "quelda-batch: %zu files: %zu ok, %zu skipped, %zu failed; %.3f audio hours in "
                 "%.1f s; summary in %s\n",
                 inputs.size(), counts.ok, counts.skipped, counts.failed,
                 counts.audio_seconds / 3600, seconds, summary_file.c_str());
    std::fflush(environment.out);
    if (const int signal = stop_signal(environment);
        signal != 0 && (interrupted || counts.files < inputs.size())) {
        throw fatal_error::interrupt(signal, std::string("quelda-batch: ") +
                                                 interrupt_wording(signal) +
                                                 "; --resume finishes the work\n");
    }
    return counts.failed > 0 ? 2 : 0;
}

int merge_summaries(const std::string& dir, std::FILE* out) {
    long n = 0;
    std::error_code error;
    if (!fs::is_directory(fs::path(dir), error)) {
        refuse("cannot read the folder " + dir + ": " +
                   (fs::exists(fs::path(dir), error) ? "not a folder" : "no such folder"),
               fatal_error::cause::usage);
    }
    // Not while a shard still writes its summary.
    const folder_lock lock(dir);
    for (const auto& entry : fs::directory_iterator(fs::path(dir), error)) {
        if (const long shards = shard_count_of(entry.path().filename().string()); shards > 0) {
            if (n != 0 && shards != n) {
                refuse("the summaries in " + dir + " come from different shard counts (" +
                           std::to_string(n) + " and " + std::to_string(shards) + ")",
                       fatal_error::cause::usage);
            }
            n = shards;
        }
    }
    if (error) {
        refuse("cannot read the folder " + dir + ": " + error.message(), fatal_error::cause::open);
    }
    if (n == 0) {
        refuse("no summary-K-of-N.csv in " + dir, fatal_error::cause::usage);
    }
    std::vector<summary_row> rows;
    bool missing = false;
    for (long k = 1; k <= n; ++k) {
        const fs::path file =
            fs::path(dir) / ("summary-" + std::to_string(k) + "-of-" + std::to_string(n) + ".csv");
        fs::path journal = file;
        journal += ".journal";
        const bool has_summary = fs::exists(fs::symlink_status(file, error));
        if (!has_summary && !fs::exists(fs::symlink_status(journal, error))) {
            std::fprintf(stderr, "quelda-batch: no summary from shard %ld of %ld\n", k, n);
            missing = true;
            continue;
        }
        std::vector<summary_row> shard_rows = read_summary(file);
        if (!has_summary) {
            // Its journal holds the rows since its last fold at most: the others are lost.
            std::fprintf(stderr,
                         "quelda-batch: no summary from shard %ld of %ld, only its journal (%zu "
                         "rows, taken); run the shard again with --resume\n",
                         k, n, shard_rows.size());
            missing = true;
        }
        for (summary_row& row : shard_rows) {
            rows.push_back(std::move(row));
        }
    }
    const fs::path merged = fs::path(dir) / "summary.csv";
    write_summary(merged, rows);
    // The shards' interval tables, when they have them, joined in shard order.
    std::vector<std::pair<std::string, fs::path>> interval_tables;
    std::string interval_header;
    for (long k = 1; k <= n; ++k) {
        const fs::path file = fs::path(dir) / ("intervals-" + std::to_string(k) + "-of-" +
                                               std::to_string(n) + ".csv");
        if (fs::is_regular_file(file, error)) {
            interval_tables.emplace_back(std::string(), file);
            if (interval_header.empty()) {
                std::ifstream in(file, std::ios::binary);
                std::getline(in, interval_header);
                interval_header.push_back('\n');
            }
        }
    }
    if (!interval_tables.empty()) {
        write_joined_csv(fs::path(dir) / "intervals.csv", interval_header, interval_tables, false);
    }
    // The shards' galleries, when they have them, joined in shard order; the heading counts
    // the merged summary's rows.
    std::vector<fs::path> galleries;
    for (long k = 1; k <= n; ++k) {
        const fs::path file =
            fs::path(dir) / ("index-" + std::to_string(k) + "-of-" + std::to_string(n) + ".html");
        if (fs::is_regular_file(file, error)) {
            galleries.push_back(file);
        }
    }
    if (!galleries.empty()) {
        gallery_writer gallery(fs::path(dir) / "index.html", rows);
        for (const fs::path& file : galleries) {
            read_gallery_entries(file,
                                 [&gallery](const std::string& entry) { gallery.add(entry); });
        }
        gallery.finish();
    }
    const summary_counts counts = count_rows(rows);
    std::fprintf(out,
                 "quelda-batch: %ld shards, %zu files: %zu ok, %zu skipped, %zu failed; %.3f "
                 "audio hours; summary in %s\n",
                 n, counts.files, counts.ok, counts.skipped, counts.failed,
                 counts.audio_seconds / 3600, merged.c_str());
    std::fflush(out);
    return missing || counts.failed > 0 ? 2 : 0;
}

} // namespace quelda::batch
