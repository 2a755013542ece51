/*
 * Appends quoted and delimited text to the caller's string, so a row can grow in one buffer;
 * field_text gives a single field as a new string.
 */
#include "output/quoted_text.hpp"

namespace quelda {

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void append_field(std::string& out, std::string_view field, char separator) {
    // Holds no terminating zero, so its length is passed along with it.
    const char ends[] = {separator, '"', '\r', '\n'};
    if (field.find_first_of(std::string_view(ends, sizeof ends)) == std::string_view::npos) {
        out.append(field);
    } else {
        append_quoted(out, field);
    }
}

std::string field_text(std::string_view field, char separator) {
    std::string out;
    append_field(out, field, separator);
    return out;
}

} // namespace quelda
