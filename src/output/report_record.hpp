// One frame's two lines of the report, formatted into a caller's buffer:
//   "%4lld  %5d  %3d  %6.3f  %6.3f " frame, amplitude, pitch, C_MAX, k1, then "%5.0f " for
//   each of the p/2 formant frequencies, "\n"; "       %4.1f                      "
//   amplitude_db, then "%5.0f " for each bandwidth, "\n".
// The characters are those of the C library's printf in the "C" locale, whatever locale the
// process runs in: the exact decimal value of the double rounded to the precision, halves to
// even; a wider value widens its field; a negative zero keeps its sign ("-0.000"); infinities
// and NaNs print as "inf", "-inf", "nan", "-nan". The floats are widened to double first.
#pragma once

#include "quelda/frame_result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelda {

// Room for any record of any order: every field at its widest (a float's 39 integer digits).
inline constexpr std::size_t report_record_capacity = 2048;

// Writes the record to out and returns its length; returns 0, leaving out incomplete, when
// it does not fit in capacity characters (never with report_record_capacity). Keeps no state:
// any thread may format its own frames.
std::size_t format_report_record(char* out, std::size_t capacity, std::int64_t frame_number,
                                 const frame_result& result, int lpc_order);

// The fields, as printf's "%*lld" and "%*.*f" would write them in the "C" locale.
std::string integer_field(std::int64_t value, int width);
std::string fixed_field(double value, int width, int precision);

} // namespace quelda
