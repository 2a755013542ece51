// The TextGrid reader on arbitrary bytes: it either gives a grid that keeps the reader's
// promises (UTF-8 labels and names; intervals that end after they start and do not overlap;
// points in time order) or ends with one message naming the file and a line (or a byte of a
// binary file), status 1.

#include "fuzz_files.hpp"
#include "input/textgrid.hpp"
#include "quelda/error.hpp"
#include "quelda/utf8.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace quelda;
using fuzzing::check;

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = utf8_sequence_length(s.substr(i));
        if (length == 0 || s[i] == '\0') {
            return false;
        }
        i += length;
    }
    return true;
}

void check_grid(const textgrid& grid) {
    check(std::isfinite(grid.xmin) && std::isfinite(grid.xmax), "a grid time not finite");
    for (const textgrid_tier& tier : grid.tiers) {
        check(valid_utf8(tier.name), "a tier name not UTF-8");
        check(tier.xmin <= tier.xmax, "a tier ending before it starts");
        for (std::size_t i = 0; i < tier.items.size(); ++i) {
            const textgrid_item& item = tier.items[i];
            check(valid_utf8(item.label), "a label not UTF-8");
            check(std::isfinite(item.start_s) && std::isfinite(item.end_s), "a time not finite");
            if (tier.points) {
                check(item.start_s == item.end_s, "a point with two times");
                check(i == 0 || tier.items[i - 1].start_s <= item.start_s, "points out of order");
            } else {
                check(item.end_s > item.start_s, "an interval not ending after it starts");
                check(i == 0 || tier.items[i - 1].end_s <= item.start_s, "overlapping intervals");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        check_grid(parse_textgrid(bytes, "fuzz.TextGrid"));
    } catch (const fatal_error& error) {
        const std::string& m = error.message();
        // A line of a text file, a byte of a binary one.
        const std::string line = "quelda: fuzz.TextGrid, line ";
        const std::string byte = "quelda: fuzz.TextGrid, byte ";
        const std::size_t at = m.compare(0, line.size(), line) == 0   ? line.size()
                               : m.compare(0, byte.size(), byte) == 0 ? byte.size()
                                                                      : 0;
        check(error.status() == 1, "a TextGrid error without status 1");
        check(at > 0 && m.size() > at && m[at] >= '0' && m[at] <= '9' && m.back() == '\n' &&
                  m.find('\n') == m.size() - 1,
              "a TextGrid error that does not name the file and a place in it, on one line");
    }
    return 0;
}
