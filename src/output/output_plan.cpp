/*
 * Checks where the outputs of a run would land before any is made, then creates the receivers for
 * those that take frames. plan_outputs lists the inputs and outputs, and refuse_clashing_outputs
 * throws on the first clash that find_output_clash reports. That search resolves each name with
 * written_path and looks it up, by path and by inode, among the files already seen.
 * make_file_outputs does no such check itself, so it has to come after the refusal. Messages use
 * an output's shown name, as its path may be a temporary one.
 */
#include "output/output_plan.hpp"

#include "quelda/config.hpp"

#include "output/interval_table.hpp"
#include "output/output_files.hpp"
#include "output/praat_files.hpp"
#include "output/report.hpp"
#include "output/table_writer.hpp"
#if QUELDA_WITH_HTML
#include "output/html_page.hpp"
#endif
#include "quelda/error.hpp"

#include <map>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace quelda {

namespace fs = std::filesystem;

namespace {

constexpr int max_links = 40; // as the system's own resolution gives up (ELOOP)

// A file as a write would find it: where it lands, and when it exists its device and inode.
struct file_identity {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Resolves the name first and then asks for the inode of the result. When stat fails, exists stays
// false and the file can be matched by its path alone.
file_identity identity_of(const std::string& name) {
    file_identity identity;
    identity.path = written_path(name).string();
    struct stat info {};
    if (::stat(identity.path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

// The folder of a file that a page folder would write: page-NNN.png or page-NNN.svg.
std::optional<std::string> page_file_folder(const file_identity& file) {
    const fs::path path(file.path);
    const std::string name = path.filename().string();
    const std::string_view prefix = "page-";
    // The extension is taken as the last four characters; a shorter name gets 0, as the unsigned
    // subtraction would wrap round, and is then refused by the test of dot below.
    const std::size_t dot = name.size() < 4 ? 0 : name.size() - 4;
    const std::string_view extension = std::string_view(name).substr(dot);
    // In page-001.png dot is 8 and the first character from 5 on that is no digit is also at 8, so
    // it matches. page-.png has its dot at 5, leaving no digits, and page-1a.png stops at the a,
    // before the dot.
    if (name.rfind(prefix, 0) != 0 || dot <= prefix.size() ||
        (extension != ".png" && extension != ".svg") ||
        name.find_first_not_of("0123456789", prefix.size()) != dot) {
        return std::nullopt;
    }
    return path.parent_path().string();
}

// Where each file seen so far is, by path and by inode.
struct file_index {
    // index counts in plan.inputs when is_input is true, otherwise in plan.outputs.
    struct place {
        bool is_input = true;
        std::size_t index = 0;
    };
    std::map<std::string, place> by_path;
    std::map<std::pair<dev_t, ino_t>, place> by_inode;
    std::multimap<std::string, place> by_page_folder; // page-* files, by their folder

    // emplace leaves an existing entry alone, so when a path or an inode is added twice, find goes
    // on giving the place of the first.
    void add(const file_identity& file, place where) {
        by_path.emplace(file.path, where);
        if (file.exists) {
            by_inode.emplace(std::pair(file.device, file.inode), where);
        }
        if (const auto folder = page_file_folder(file)) {
            by_page_folder.emplace(*folder, where);
        }
    }
    // The path is tried first, since it is all there is for a file not yet created; the inode then
    // catches a hard link, whose path differs.
    std::optional<place> find(const file_identity& file) const {
        if (const auto it = by_path.find(file.path); it != by_path.end()) {
            return it->second;
        }
        if (file.exists) {
            if (const auto it = by_inode.find(std::pair(file.device, file.inode));
                it != by_inode.end()) {
                return it->second;
            }
        }
        return std::nullopt;
    }
};

// How a clash of each kind of output is said: "the KIND NAME VERB the FILE; CONSEQUENCE".
struct kind_words {
    const char* name;
    const char* verb;
    const char* consequence;
};

// The verbs carry their own spaces, because refuse_clashing_outputs joins the parts as they are:
// "the page folder out would overwrite the speech file in.raw; no page is written".
kind_words words_of(output_kind kind) {
    switch (kind) {
    case output_kind::report:
        return {"report", " is ", "it is not overwritten"};
    case output_kind::table:
        return {"table file", " is ", "it is not overwritten"};
    case output_kind::pages:
        return {"page folder", " would overwrite ", "no page is written"};
    case output_kind::recording:
        return {"recording", " would replace ", "it is not written"};
    case output_kind::intervals:
        return {"intervals file", " is ", "it is not overwritten"};
    case output_kind::praat_folder:
        return {"Praat folder", " is ", "it is not overwritten"};
    case output_kind::praat_file:
        return {"Praat file", " is ", "it is not overwritten"};
    case output_kind::web_page:
        return {"web page", " is ", "it is not overwritten"};
    }
    return {"output", " is ", "it is not overwritten"};
}

} // namespace

const char* output_kind_name(output_kind kind) {
    return words_of(kind).name;
}

planned_output output_written_beside(output_kind kind, const fs::path& final_name) {
    // The suffixes differ so that a page folder and a file with the same final name get separate
    // temporaries: for out/a they are out/.a.pages.part and out/.a.part.
    const fs::path part = kind == output_kind::pages
                              ? temporary_name(final_name.parent_path(),
                                               final_name.filename().string(), ".pages.part")
                              : temporary_beside(final_name);
    return {kind, part.string(), final_name.string()};
}

// Follows the last component one link at a time, since it may point to something that does not
// exist yet, while the folder above it is resolved in one go. Errors are not reported: the best
// path known by then is returned.
fs::path written_path(const fs::path& name) {
    std::error_code error;
    fs::path path = fs::absolute(name, error);
    if (error) {
        return name;
    }
    // The bound ends a circle of links, such as a to b and back to a; the path reached by then is
    // what the caller gets.
    for (int links = 0; links <= max_links; ++links) {
        const fs::path last = path.filename();
        if (last.empty() || last == "." || last == "..") {
            // A folder's own name: nothing is created under it, so it is what it resolves to.
            return fs::weakly_canonical(path, error);
        }
        // weakly_canonical resolves the part of the folder that exists and only tidies the rest,
        // so an output in a folder not yet made still gets a path.
        const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
        if (error) {
            return path.lexically_normal();
        }
        path = folder / last;
        // symlink_status looks at the link itself, not its target. A plain file or a missing name
        // ends the search here.
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            break;
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        // A relative target counts from the folder holding the link: /data/out pointing to x/y
        // leads to /data/x/y. The next round resolves that path in turn, as it may be a link too.
        path = target.is_absolute() ? target : folder / target;
    }
    return path.lexically_normal();
}

std::optional<output_clash> find_output_clash(const output_plan& plan) {
    // The inputs all go in first and are not compared with each other, so a run may read one file
    // twice. Each output is then compared with the inputs and with the outputs before it.
    file_index seen;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        seen.add(identity_of(plan.inputs[i].path), {true, i});
    }
    std::map<std::string, std::size_t> page_folders; // earlier page folders, by their path
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        const planned_output& output = plan.outputs[i];
        const file_identity file = identity_of(output.path);
        // PNG and SVG pages may share a folder: their files' names differ.
        if (const auto other = seen.find(file);
            other && !(output.kind == output_kind::pages && !other->is_input &&
                       plan.outputs[other->index].kind == output_kind::pages)) {
            return output_clash{i, other->is_input, other->index};
        }
        if (output.kind == output_kind::pages) {
            // A file of the run inside it, named like one of its pages.
            if (const auto it = seen.by_page_folder.find(file.path);
                it != seen.by_page_folder.end()) {
                return output_clash{i, it->second.is_input, it->second.index};
            }
            page_folders.emplace(file.path, i);
        } else if (const auto folder = page_file_folder(file)) {
            // The same clash in the opposite order: the page folder came first and this file would
            // lie among its pages.
            if (const auto it = page_folders.find(*folder); it != page_folders.end()) {
                return output_clash{i, false, it->second};
            }
        }
        // Added only after its own checks, so that an output is not found to clash with itself.
        seen.add(file, {false, i});
    }
    return std::nullopt;
}

std::string clashing_file_text(const output_plan& plan, const output_clash& clash) {
    if (clash.over_input) {
        const read_file& file = plan.inputs[clash.other];
        return "the " + file.what + " " + file.path;
    }
    const planned_output& other = plan.outputs[clash.other];
    // output_kind_name says just "report", which suits the output being refused; as the file in
    // the way it is called "report file".
    const char* const what =
        other.kind == output_kind::report ? "report file" : output_kind_name(other.kind);
    return std::string("the ") + what + " " + other.shown_name;
}

output_plan plan_outputs(std::vector<read_file> inputs, const std::vector<planned_output>& outputs,
                         const std::string& speech_file_name) {
    output_plan plan;
    plan.inputs = std::move(inputs);
    for (const planned_output& output : outputs) {
        // The folder is replaced by its files because the files are what would overwrite
        // something; the folder itself is not checked. make_file_outputs handles the folder as one
        // output, so it needs the list from before this expansion.
        if (output.kind == output_kind::praat_folder) {
            for (const std::string& name : praat_file_names(output.path, speech_file_name)) {
                plan.outputs.push_back(output_named(output_kind::praat_file, name));
            }
        } else {
            plan.outputs.push_back(output);
        }
    }
    return plan;
}

void refuse_clashing_outputs(const output_plan& plan) {
    const std::optional<output_clash> clash = find_output_clash(plan);
    if (!clash) {
        return;
    }
    const planned_output& output = plan.outputs[clash->output];
    const kind_words words = words_of(output.kind);
    const std::string said = std::string("the ") + words.name + " " + output.shown_name +
                             words.verb + clashing_file_text(plan, *clash) + "; " +
                             words.consequence;
    // A report keeps the short form of message, with the full sentence attached as its
    // explanation; the other kinds give that sentence as the message itself.
    if (output.kind == output_kind::report) {
        throw fatal_error(fatal_error::cause::output_refused,
                          "** Error to open " + output.shown_name + " **")
            .explain(said);
    }
    throw fatal_error(fatal_error::cause::output_refused, "quelda: " + said + "\n", 1,
                      fatal_error::channel::standard_error);
}

// The formats found are dropped: the calls are made for the error they throw on an unknown name,
// and make_file_outputs looks the formats up again.
void check_output_formats(const std::vector<planned_output>& outputs) {
    for (const planned_output& output : outputs) {
        if (output.kind == output_kind::table) {
            table_format_for(output.shown_name);
        } else if (output.kind == output_kind::intervals) {
            interval_format_for(output.shown_name);
        }
    }
}

namespace {

// The web page, made after the files before it in the list.
std::unique_ptr<frame_receiver> make_web_page(const planned_output& output,
                                              const output_context& context) {
#if QUELDA_WITH_HTML
    return std::make_unique<html_writer>(output.path, output.shown_name, context.reopen,
                                         html_options{context.web_page_audio, context.tiers,
                                                      context.speech_file_name, false,
                                                      context.web_page_jobs});
#else
    // The casts mark the parameters as used, which keeps this branch free of unused-parameter
    // warnings.
    static_cast<void>(output);
    static_cast<void>(context);
    throw no_web_pages_error();
#endif
}

} // namespace

// Returns the error instead of throwing it, so the caller writes the throw, as make_web_page does.
fatal_error no_web_pages_error() {
    return fatal_error(fatal_error::cause::unsupported,
                       "quelda: this build writes no web pages (it was built without FFTW)\n", 1,
                       fatal_error::channel::standard_error);
}

std::vector<std::unique_ptr<frame_receiver>>
make_file_outputs(const std::vector<planned_output>& outputs, const output_context& context) {
    // Owns the receivers as they are made: if a later one throws, those made before it are
    // destroyed on the way out.
    std::vector<std::unique_ptr<frame_receiver>> made;
    for (const planned_output& output : outputs) {
        switch (output.kind) {
        case output_kind::report:
            made.push_back(std::make_unique<report_writer>(output.path, output.shown_name));
            break;
        case output_kind::table:
            // The format comes from the shown name, because the path may be a temporary one ending
            // in .part.
            made.push_back(std::make_unique<table_writer>(output.path, output.shown_name,
                                                          table_format_for(output.shown_name),
                                                          context.tracks));
            break;
        case output_kind::intervals:
            // Without a TextGrid the output is passed over silently, so the result can be shorter
            // than outputs and its positions need not match that list.
            if (context.grid != nullptr) {
                made.push_back(std::make_unique<interval_table>(
                    output.path, output.shown_name, interval_format_for(output.shown_name),
                    context.tiers, context.textgrid_file_name));
            }
            break;
        case output_kind::praat_folder:
            // One receiver stands for the whole folder. Unlike the intervals file it is made
            // without a TextGrid too, and is then handed a null grid.
            made.push_back(
                std::make_unique<praat_files>(output.path, context.speech_file_name, context.grid));
            break;
        case output_kind::web_page:
            made.push_back(make_web_page(output, context));
            break;
        case output_kind::pages:
        case output_kind::recording:
        case output_kind::praat_file:
            break; // made by their owners
        }
    }
    return made;
}

} // namespace quelda
