// The condition file: nine values, one per value line, in a fixed order; the value is the
// text after the first "=". Lines are read in chunks of at most 79 characters; a chunk whose
// first character is "/" is a comment and a chunk of white space only is skipped too. Values
// 1 to 5 are required, 6 to 9 may be left out from the end and take their defaults.
#pragma once

#include "quelda/analysis_condition.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quelda {

inline constexpr const char* default_condition_file_name = "quelda.cfg";

analysis_condition read_condition_file(const std::string& condition_file_name);
// The same from an open text stream.
analysis_condition read_conditions(std::FILE* file);

// The number written at the start of text, as atol reads it (white space, a sign, digits);
// 0 without digits. Saturates at the limits of 32 bits instead of overflowing.
std::int32_t integer_value(std::string_view text);
// The real number at the start of text, as atof reads it in the C locale; 0.0 without a
// number.
double real_value(std::string_view text);

// "** Illegal file data #n **": value n (1 to 9, in the order of the file) fails its check.
std::string illegal_value_message(int number);

} // namespace quelda
