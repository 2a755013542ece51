// Praat's TextGrid in its text formats: the long one ("ooTextFile", with "item [1]:",
// "intervals [1]:" and a name before every value) and the short one (the values alone).
// Both are one stream of values: numbers, texts in double quotes (a quote inside doubled) and
// the flag <exists>; the names, "=", ":", "?", "[...]" and "!" comments between them are
// skipped, as Praat skips them. The bytes are UTF-8 (a byte-order mark is dropped) or UTF-16,
// big- or little-endian, after its byte-order mark; lines end with LF, CRLF or CR.
//
// The file in order: "ooTextFile", "TextGrid", xmin, xmax, <exists> (or <absent>: no tier),
// the tier count, then per tier its class ("IntervalTier" or "TextTier"), name, xmin, xmax,
// the count of its items, and per interval xmin, xmax, text; per point its time and mark.
// Praat's binary TextGrid holds the same values in the same order (see binary_reader).
// Intervals of a tier follow one another (a gap between two is allowed, an overlap is not),
// each ending after it starts; the points of a tier come in time order.
#pragma once

#include "quelda/textgrid.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quelda {

// Reads file_name; throws fatal_error (status 1, on standard error) with one message naming
// the file and the line (the byte of a binary file) for a file that cannot be read or is not
// a TextGrid as above.
textgrid read_textgrid(const std::string& file_name);

// The same from the file's bytes; messages name the file shown_name.
textgrid parse_textgrid(std::string_view bytes, const std::string& shown_name);

// The tiers named, in the order named (every tier of a name that several tiers bear), or
// every interval tier when names is empty. A name that no tier bears is refused (status 1,
// on standard error) with the list of the tiers there are.
std::vector<const textgrid_tier*> chosen_tiers(const textgrid& grid,
                                               const std::vector<std::string>& names,
                                               const std::string& file_name);

} // namespace quelda
