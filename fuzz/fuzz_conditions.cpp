// The condition file reader on arbitrary bytes as the file: it either gives conditions within
// their ranges or ends with one of its own messages, status 1.

#include "fuzz_files.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace quelda;
using fuzzing::check;

void check_ranges(const analysis_condition& c) {
    check(c.sampling_frequency >= 6400 && c.sampling_frequency <= 32000, "#1 out of range");
    check(c.min_pitch >= 80 && c.min_pitch <= 500, "#2 out of range");
    check(c.max_pitch > c.min_pitch && c.max_pitch <= 500, "#3 out of range");
    check(c.frame_length >= 10 && c.frame_length <= max_frame_length, "#4 out of range");
    check(c.window_length >= 80 && c.window_length <= max_window_length, "#5 out of range");
    check(c.pixels_per_frame >= 1 && c.pixels_per_frame <= 10, "#6 out of range");
    check(c.voiced_threshold >= 0.0F && c.voiced_threshold <= 1.5F, "#7 out of range");
    check(c.amplitude_threshold >= 0, "#8 out of range");
    check(c.lpc_order >= 0 && c.lpc_order <= max_lpc_order, "#9 out of range");
}

bool known_message(const std::string& m) {
    if (m == "** Not enough data in file **") {
        return true;
    }
    const std::string illegal = "** Illegal file data #";
    return m.size() == illegal.size() + 4 && m.compare(0, illegal.size(), illegal) == 0 &&
           m[illegal.size()] >= '1' && m[illegal.size()] <= '9' &&
           m.compare(illegal.size() + 1, 3, " **") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stream reader on the bytes in memory; fmemopen takes no empty buffer, so the empty
    // file goes through the file reader.
    std::FILE* file = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r") : nullptr;
    try {
        analysis_condition c;
        if (file != nullptr) {
            c = read_conditions(file);
        } else {
            c = read_condition_file(fuzzing::scratch_folder::get().write("c.cfg", data, size));
        }
        check_ranges(c);
    } catch (const fatal_error& error) {
        check(error.status() == 1, "a condition error without status 1");
        check(known_message(error.message()), "a condition error with an unknown message");
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    return 0;
}
