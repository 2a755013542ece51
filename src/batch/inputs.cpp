/*
 * Turns the paths and list lines that name a batch into a sorted list of inputs with their output
 * places. add_path and add_list append to one vector in the order named, and add_list hands its
 * entries to add_path, so a folder in a list expands too. map_inputs then needs the whole vector
 * at once, because the output places depend on the folder common to all inputs; it refuses clashes
 * before it returns anything. shard_of cuts a part from that finished list, so the shards fit
 * together when each run maps the same inputs.
 */
#include "batch/inputs.hpp"

#include "batch/batch_error.hpp"
#include "input/file_kind.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace quelda::batch {

namespace fs = std::filesystem;

namespace {

// Works on the text of the path alone, apart from the current folder: in /data, "x/../a.wav" gives
// /data/a.wav, and symbolic links stay unresolved. If the current folder cannot be had, the name
// is normalised as given.
fs::path absolute_path(const std::string& name) {
    std::error_code error;
    fs::path path = fs::absolute(fs::path(name), error);
    return (error ? fs::path(name) : path).lexically_normal();
}

} // namespace

bool is_speech_file_name(const fs::path& name) {
    std::string extension = name.extension().string();
    // Lowers ASCII letters only, whatever the locale, so ".WAV" is tested as ".wav".
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return named_like_a_recording(extension) || extension == ".raw" || extension == ".pcm";
}

void add_path(const std::string& path, const std::string& condition_file_name,
              std::vector<input_spec>& inputs) {
    std::error_code error;
    // A path that is missing or cannot be examined also counts as no folder here and becomes an
    // input.
    if (!fs::is_directory(fs::path(path), error)) {
        inputs.push_back({path, condition_file_name});
        return;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(fs::path(path), error);
    // The same error code serves the opening and each step. A failed step ends the loop as the
    // last entry does, so only the check after the loop tells them apart; one unreadable subfolder
    // refuses the whole folder.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind_error;
        // A folder may itself be called take.wav: it is not an input, but its contents are still
        // searched. An entry whose kind cannot be found out is kept.
        if (is_speech_file_name(it->path()) && !it->is_directory(kind_error)) {
            found.push_back(it->path().string());
        }
    }
    if (error) {
        refuse("cannot read the folder " + path + ": " + error.message(),
               fatal_error::cause::usage);
    }
    // The order in which a folder is iterated is unspecified, so it could differ between machines.
    std::sort(found.begin(), found.end());
    for (std::string& name : found) {
        inputs.push_back({std::move(name), condition_file_name});
    }
}

void add_list(std::istream& list, const std::string& list_name,
              const std::string& default_condition_file_name, std::vector<input_spec>& inputs) {
    std::string line;
    long line_number = 0;
    while (std::getline(list, line)) {
        ++line_number;
        // A byte-order mark, as some editors write at the start of a UTF-8 file, is no part
        // of the first name.
        if (line_number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        // Dropped before the tests below, so that a line holding just a CR counts as blank and a
        // CR after the tab is not taken for a condition file.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        // The first tab splits the line; a further one would belong to the condition file's name.
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            add_path(line, default_condition_file_name, inputs);
            continue;
        }
        const std::string name = line.substr(0, tab);
        const std::string condition = line.substr(tab + 1);
        if (name.empty() || condition.empty()) {
            refuse(list_name + ":" + std::to_string(line_number) +
                       ": an input and its condition file are both needed around the tab",
                   fatal_error::cause::usage);
        }
        add_path(name, condition, inputs);
    }
    // getline stops alike at the end and on a read error; bad() singles out the error, so that a
    // list cut short is not run as if it were whole.
    if (list.bad()) {
        refuse("cannot read the list " + list_name, fatal_error::cause::usage);
    }
}

// Starts from the first input's folder and shortens it with each further one. A single input gives
// its own folder, and no inputs give an empty path.
fs::path common_root(const std::vector<input_spec>& inputs) {
    fs::path root;
    bool first = true;
    for (const input_spec& input : inputs) {
        const fs::path folder = absolute_path(input.name).parent_path();
        if (first) {
            root = folder;
            first = false;
            continue;
        }
        fs::path common;
        auto a = root.begin();
        auto b = folder.begin();
        // Compares whole path components, not characters: /data/ab and /data/a share /data, not
        // /data/a.
        for (; a != root.end() && b != folder.end() && *a == *b; ++a, ++b) {
            common /= *a;
        }
        root = common;
    }
    return root;
}

std::vector<batch_input> map_inputs(const std::vector<input_spec>& inputs, const fs::path& out_dir,
                                    bool page_folders, bool keep_extension) {
    const fs::path root = common_root(inputs);
    std::vector<batch_input> mapped;
    mapped.reserve(inputs.size());
    std::map<std::string, std::string> real_names; // real path -> input
    for (const input_spec& input : inputs) {
        const fs::path path = absolute_path(input.name);
        std::error_code error;
        // Resolves symbolic links as far as the path exists, so two names for one file meet in the
        // same key, while a missing file still gets a usable one.
        fs::path real = fs::weakly_canonical(path, error);
        if (error) {
            real = path;
        }
        const auto [it, added] = real_names.emplace(real.string(), input.name);
        if (!added) {
            refuse("the same file is named twice: " + it->second + " and " + input.name,
                   fatal_error::cause::usage);
        }
        batch_input in;
        in.name = input.name;
        in.condition_file_name = input.condition_file_name;
        // Taken from the path as named, not the real one, so a linked file is placed where its
        // link stands.
        const fs::path relative = path.lexically_relative(root);
        in.key = relative.generic_string();
        // With root /data, /data/a/x.wav has the key a/x.wav and the stem out_dir/a/x.
        // replace_extension changes its path in place, hence the copy.
        in.out_stem =
            out_dir / (keep_extension ? relative : fs::path(relative).replace_extension());
        in.size = fs::file_size(path, error);
        // On failure file_size returns the largest value of its type, which must not enter the
        // estimate.
        if (error) {
            in.size = 0;
        }
        mapped.push_back(std::move(in));
    }
    std::sort(mapped.begin(), mapped.end(),
              [](const batch_input& a, const batch_input& b) { return a.key < b.key; });
    // Holds pointers into mapped, so mapped must not be sorted or grown from here on.
    std::map<std::string, const batch_input*> stems;
    for (const batch_input& in : mapped) {
        const auto [it, added] = stems.emplace(in.out_stem.string(), &in);
        if (!added) {
            std::string text = it->second->name + " and " + in.name +
                               " would write the same outputs " + in.out_stem.string() + ".*";
            if (!keep_extension) {
                text += "; --keep-extension names the outputs after the whole file names (" +
                        fs::path(it->second->name).filename().string() + ".txt, " +
                        fs::path(in.name).filename().string() + ".txt)";
            }
            refuse(text, fatal_error::cause::usage);
        }
    }
    if (page_folders) {
        // A page folder NAME/ must not be a folder that another input's outputs go into.
        for (const batch_input& in : mapped) {
            // Climbs from the stem's folder towards out_dir. With inputs a.wav and a/b.wav, the
            // stem out/a/b has the parent out/a, which is also the stem and so the page folder of
            // a.wav.
            for (fs::path up = in.out_stem.parent_path(); up != out_dir && !up.empty();
                 up = up.parent_path()) {
                if (const auto it = stems.find(up.string()); it != stems.end()) {
                    refuse("the pages of " + it->second->name + " would go into the folder " +
                               up.string() + " that holds the outputs of " + in.name,
                           fatal_error::cause::usage);
                }
                // The root folder is its own parent. The climb can get there when out_dir is
                // spelled with a trailing slash, which no parent path equals, and would then never
                // end.
                if (up == up.parent_path()) {
                    break;
                }
            }
        }
    }
    return mapped;
}

// Needs n above 0 and k from 1 to n. Part k ends where part k + 1 begins, as both use the same
// product: 10 inputs in 3 parts give [0, 3), [3, 6) and [6, 10). With fewer inputs than parts some
// are empty: 2 in 3 give [0, 0), [0, 1) and [1, 2).
std::pair<std::int64_t, std::int64_t> shard_bounds(std::size_t count, int k, int n) {
    const auto total = static_cast<std::int64_t>(count);
    return {total * (k - 1) / n, total * k / n};
}

std::vector<batch_input> shard_of(const std::vector<batch_input>& inputs, int k, int n) {
    const auto [begin, end] = shard_bounds(inputs.size(), k, n);
    return {inputs.begin() + begin, inputs.begin() + end};
}

} // namespace quelda::batch
