// Texts in double quotes, each quote in them doubled: how a field of delimited text (CSV, TSV)
// holds what would end it (RFC 4180), and how Praat's text files write every text.
#pragma once

#include <string>
#include <string_view>

namespace quelda {

// "text", each " in it doubled, appended to out.
void append_quoted(std::string& out, std::string_view text);

// A field of delimited text appended to out: as it is, unless it holds the separator, a
// double quote or a line end ("\r" or "\n"); then quoted.
void append_field(std::string& out, std::string_view field, char separator = ',');

// The field as append_field writes it.
std::string field_text(std::string_view field, char separator = ',');

} // namespace quelda
