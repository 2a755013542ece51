/*
 * Writes a table to a stdio stream as a single JSON document, piece by piece, without holding
 * earlier rows. write_head leaves the frames array open, the row methods add to it, and write_end
 * or write_abandoned_end closes it; write_failed_start writes a complete document by itself and
 * goes with none of these. make_row turns cells into text without touching any state, and
 * write_made_row puts that text out, using first_row_ to place the commas. Strings go through
 * json_quoted, while numbers are written bare.
 */
#include "output/json_table.hpp"

#include "quelda/config.hpp"
#include "quelda/utf8.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace quelda {

namespace {

struct condition_entry {
    const char* name; // as the report and the condition file name it
    const char* unit; // null: a plain number
};

// Writes one member of the conditions object, for example "LPC Order": {"value": 12, "unit":
// null}. The value goes out unquoted, so it must already be a valid JSON number. Only the final
// member may be written with last set, since JSON allows no comma after it.
void write_condition(std::FILE* out, const condition_entry& entry, std::string_view value,
                     bool last) {
    std::fputs("    ", out);
    write_json_string(out, entry.name);
    // A string_view need not end in a NUL, so the precision tells fprintf how many characters to
    // read.
    std::fprintf(out, ": {\"value\": %.*s, \"unit\": ", static_cast<int>(value.size()),
                 value.data());
    if (entry.unit != nullptr) {
        write_json_string(out, entry.unit);
    } else {
        std::fputs("null", out);
    }
    std::fputs(last ? "}\n" : "},\n", out);
}

} // namespace

std::string json_quoted(std::string_view text) {
    std::string out;
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        // char may be signed: without the cast a byte such as 0xC3 could be negative and miss the
        // test for 0x80 and above.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text.substr(i));
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.data() + i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                std::array<char, 8> escape{};
                std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
                out += escape.data();
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

void write_json_string(std::FILE* out, std::string_view text) {
    const std::string quoted = json_quoted(text);
    std::fwrite(quoted.data(), 1, quoted.size(), out);
}

void json_table::write_head(std::FILE* out, const run_description& run,
                            std::span<const std::string> columns) {
    const analysis_condition& c = run.condition;
    std::fputs("{\n  \"quelda_version\": ", out);
    write_json_string(out, QUELDA_VERSION);
    std::fputs(",\n  \"speech_file\": ", out);
    write_json_string(out, run.speech_file_name);
    std::fprintf(out, ",\n  \"sample_rate_hz\": %d", c.sampling_frequency);
    std::fprintf(out, ",\n  \"source_rate_hz\": %" PRId64, run.source.source_rate_hz);
    std::fprintf(out, ",\n  \"channels\": %d", run.source.channels);
    std::fputs(",\n  \"conditions\": {\n", out);
    // One buffer serves all the values in turn: write_condition puts each one out before the next
    // is formatted.
    cell_text_buffer buffer;
    const auto integer = [&](std::int64_t value) {
        return cell_text({table_cell::kind::integer, value, 0.0F}, buffer);
    };
    write_condition(out, {"Sample Freq", "Hz"}, integer(c.sampling_frequency), false);
    write_condition(out, {"Min. Pitch", "Hz"}, integer(c.min_pitch), false);
    write_condition(out, {"Max. Pitch", "Hz"}, integer(c.max_pitch), false);
    write_condition(out, {"Frame Length", "samples"}, integer(c.frame_length), false);
    write_condition(out, {"WindowLength", "samples"}, integer(c.window_length), false);
    write_condition(out, {"Pixels/Frame", "pixels"}, integer(c.pixels_per_frame), false);
    // The threshold the voicing decisions were made with, as the condition file gave it.
    write_condition(out, {"Voiced Thres", nullptr}, shortest_text(c.voicing_threshold, buffer),
                    false);
    write_condition(out, {"Ampl. Thres", "RMS"}, integer(c.amplitude_threshold), false);
    write_condition(out, {"LPC Order", nullptr}, integer(c.lpc_order), true);
    std::fputs("  },\n  \"columns\": [", out);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            std::fputs(", ", out);
        }
        write_json_string(out, columns[i]);
    }
    // The array is left open in the middle of a line, because each row and either ending begins
    // with its own line break.
    std::fputs("],\n  \"frames\": [", out);
}

// Builds the row as compact text, such as [1,null,3]. The separator from the previous row is left
// out, since only write_made_row knows whether there was one.
std::size_t json_table::make_row(std::span<const table_cell> cells, char* out,
                                 std::size_t capacity) const {
    cell_text_buffer buffer;
    row_text line;
    line.append('[');
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            line.append(',');
        }
        const std::string_view text = cell_text(cells[i], buffer);
        line.append(text.empty() ? std::string_view("null") : text);
    }
    line.append(']');
    return line.copy_to(out, capacity);
}

void json_table::write_made_row(std::FILE* out, std::string_view row) {
    // The comma goes before a row instead of after it, so no row needs to know whether another
    // follows. Nothing sets first_row_ back to true, so one object serves one document.
    std::fputs(first_row_ ? "\n    " : ",\n    ", out);
    first_row_ = false;
    std::fwrite(row.data(), 1, row.size(), out);
}

void json_table::write_extended_row(std::FILE* out, std::string_view made,
                                    std::span<const table_cell> more) {
    cell_text_buffer buffer;
    row_text line;
    // made has to be a row from make_row with at least one cell, as every added cell brings a
    // comma before it: [1,2] loses its bracket, gains ,3 and is closed again as [1,2,3].
    line.append(made.substr(0, made.size() - 1)); // without its ']'
    for (const table_cell& cell : more) {
        line.append(',');
        const std::string_view text = cell_text(cell, buffer);
        line.append(text.empty() ? std::string_view("null") : text);
    }
    line.append(']');
    write_made_row(out, line.view());
}

void json_table::write_end(std::FILE* out) {
    // With no rows written this still closes a valid, empty array.
    std::fputs("\n  ]\n}\n", out);
}

void json_table::write_abandoned_end(std::FILE* out, const std::string& message) {
    // Closes the array after the last complete row, so the rows already written stay readable
    // beside the error.
    std::fputs("\n  ],\n  \"error\": ", out);
    write_json_string(out, message);
    std::fputs("\n}\n", out);
}

void json_table::write_failed_start(std::FILE* out, std::span<const std::string> /*columns*/,
                                    const std::string& message) {
    std::fputs("{\n  \"quelda_version\": ", out);
    write_json_string(out, QUELDA_VERSION);
    std::fputs(",\n  \"frames\": [],\n  \"error\": ", out);
    write_json_string(out, message);
    std::fputs("\n}\n", out);
}

} // namespace quelda
