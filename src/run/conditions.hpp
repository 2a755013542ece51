// The condition file: nine values, one per value line, in a fixed order; the value is the
// text after the first "=". Lines are read in chunks of at most 79 characters; a chunk whose
// first character is "/" is a comment and a chunk of white space only is skipped too. Values
// 1 to 5 are required, 6 to 9 may be left out from the end and take their defaults. A
// leading UTF-8 byte-order mark is skipped.
//
// The messages are the program's own ("** Illegal file data #n **", ...); each error also
// explains itself (fatal_error::detail: the line, the name, the value read and its range),
// and what the reading keeps as it is but a user would not expect (a decimal comma, a
// label of another position, a line cut into chunks, a line beginning with "#") is noted,
// one line each, on notes.
#pragma once

#include "quelda/analysis_condition.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quelda {

inline constexpr const char* default_condition_file_name = "quelda.cfg";

// No more than this is read of a condition file: a few lines of text, never a device's
// endless bytes.
inline constexpr std::int64_t max_condition_file_bytes = 1 << 20;

// The file must be a regular file or a pipe. notes: where the notes go; none when null.
analysis_condition read_condition_file(const std::string& condition_file_name,
                                       std::FILE* notes = nullptr);
// The same from an open text stream; name is what the explanations call it.
analysis_condition read_conditions(std::FILE* file, std::string_view name = "the conditions",
                                   std::FILE* notes = nullptr);

// The number written at the start of text, as atol reads it (white space, a sign, digits);
// 0 without digits. Saturates at the limits of 32 bits instead of overflowing.
std::int32_t integer_value(std::string_view text);
// The real number at the start of text, as atof reads it in the C locale; 0.0 without a
// number.
double real_value(std::string_view text);

// "** Illegal file data #n **": value n (1 to 9, in the order of the file) fails its check.
std::string illegal_value_message(int number);

// The sample condition file that comes with quelda, where it is installed: beside the
// program (PREFIX/share/quelda/quelda.cfg) when it is there, else where the build put it.
std::string bundled_condition_file();

} // namespace quelda
