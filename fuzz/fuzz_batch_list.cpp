// quelda-batch's list file on arbitrary bytes, then the mapping of its inputs to outputs and
// the shards: either one of the batch's own refusals (status 1), or inputs whose outputs all
// lie below the output folder, each under a name of its own, sorted, and shards that cover
// the list once.
//
// The list's names are taken in a small tree of the target's own, so that folders named in
// it are searched there: every line that names something gets the tree's path before it, and
// every ".." is changed, so that no search leaves the tree.

#include "batch/inputs.hpp"
#include "fuzz_files.hpp"
#include "quelda/error.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quelda;
using fuzzing::check;

// The tree the list's names are taken in, made once: recordings and raw files in folders.
const fs::path& tree() {
    static const fs::path root = [] {
        const fs::path path = fuzzing::scratch_folder::get().file("tree");
        for (const char* folder : {"a/b", "c", "d e"}) {
            fs::create_directories(path / folder);
        }
        for (const char* file : {"a/one.wav", "a/b/two.raw", "a/b/two.wav", "c/three.flac",
                                 "d e/four five.pcm", "six.mp3", "male.cfg"}) {
            fuzzing::scratch_folder::get().write("tree/" + std::string(file), nullptr, 0);
        }
        return path;
    }();
    return root;
}

// The bytes as a list whose names stay in the tree.
std::string confined(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string prefix = tree().string() + "/";
    std::string list;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            if (line[i] == '.' && line[i + 1] == '.') {
                line[i + 1] = '_';
            }
        }
        const bool names = line.find_first_not_of(" \t\r") != std::string::npos;
        list += (names ? prefix : std::string()) + line;
        if (end < text.size()) {
            list += '\n';
        }
        start = end + 1;
    }
    return list;
}

bool below(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path out = tree() / "out";
    // The first byte chooses the output options; the rest is the list.
    const std::uint8_t options = size > 0 ? data[0] : 0;
    const std::string list = size > 0 ? confined(data + 1, size - 1) : std::string();
    std::vector<batch::input_spec> specs;
    try {
        std::istringstream stream(list);
        batch::add_list(stream, "list.txt", "quelda.cfg", specs);
        const std::vector<batch::batch_input> inputs =
            batch::map_inputs(specs, out, (options & 1) != 0, (options & 2) != 0);
        check(inputs.size() == specs.size(), "an input was lost or added in the mapping");
        std::set<std::string> stems;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            check(below(inputs[i].out_stem, out), "an input's outputs leave the output folder");
            check(stems.insert(inputs[i].out_stem.string()).second,
                  "two inputs write the same outputs");
            check(i == 0 || inputs[i - 1].key <= inputs[i].key, "the inputs are not sorted");
        }
        for (int n = 1; n <= 4; ++n) {
            std::size_t covered = 0;
            for (int k = 1; k <= n; ++k) {
                const std::vector<batch::batch_input> shard = batch::shard_of(inputs, k, n);
                for (const batch::batch_input& in : shard) {
                    check(covered < inputs.size() && in.key == inputs[covered].key,
                          "the shards do not cover the list in order");
                    ++covered;
                }
            }
            check(covered == inputs.size(), "the shards do not cover the whole list");
        }
    } catch (const fatal_error& error) {
        check(error.status() == 1, "a refusal of the list without status 1");
        check(error.message().rfind("quelda-batch: ", 0) == 0,
              "a refusal of the list not in the batch's own words");
    }
    return 0;
}
