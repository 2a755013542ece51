// The inputs of a batch: files named on the command line, audio and raw files found in
// folders (recursively, by extension), and the lines of list files (an input, optionally a
// tab and its own condition file). Each input's outputs mirror its path relative to the
// common root of all the inputs named, under the output folder; the list is sorted by that
// path, so that every run, shard and resume maps an input to the same place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace quelda::batch {

struct input_spec {
    std::string name;                // as named: typed, listed, or folder and found path
    std::string condition_file_name; // its own, or the default one
};

struct batch_input {
    std::string name;
    std::string condition_file_name;
    std::string key;                // the path relative to the common root, '/'-separated
    std::filesystem::path out_stem; // out_dir / key without its extension (or with it)
    std::uintmax_t size = 0;        // for the progress line's estimate; 0 when unknown
};

// True for the file name extensions searched in folders (any case): the audio formats
// libsndfile reads, and .raw and .pcm for bare samples.
bool is_speech_file_name(const std::filesystem::path& name);

// path as an input: a folder is searched recursively for speech files (in name order),
// anything else is one input, even when missing (its run then says so). Throws fatal_error
// (status 1) when a folder cannot be read.
void add_path(const std::string& path, const std::string& condition_file_name,
              std::vector<input_spec>& inputs);

// The lines of a list: blank lines are skipped, a CR before the line end is dropped, a tab
// separates an input from its own condition file; names are kept as they are, spaces and
// all; a byte-order mark at the start is skipped. Throws fatal_error (status 1) for a line
// whose condition file is empty.
void add_list(std::istream& list, const std::string& list_name,
              const std::string& default_condition_file_name, std::vector<input_spec>& inputs);

// Maps the inputs to their outputs and sorts them by their relative paths. Throws
// fatal_error (status 1) when one file is named twice (by its real path), when two inputs
// would write the same output, or when an input's page folder would hold another's outputs.
// With keep_extension the outputs are named after the whole file name (a.wav gives a.wav.txt).
std::vector<batch_input> map_inputs(const std::vector<input_spec>& inputs,
                                    const std::filesystem::path& out_dir, bool page_folders,
                                    bool keep_extension = false);

// The folder common to all the inputs (absolute, normalised).
std::filesystem::path common_root(const std::vector<input_spec>& inputs);

// The K-th of N contiguous parts of the sorted list, k from 1: parts differ in size by at
// most one, and the N parts cover the list once.
std::vector<batch_input> shard_of(const std::vector<batch_input>& inputs, int k, int n);
// The places [first, second) of the K-th of N parts in a list of count inputs.
std::pair<std::int64_t, std::int64_t> shard_bounds(std::size_t count, int k, int n);

} // namespace quelda::batch
