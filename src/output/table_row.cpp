/*
 * Turns a frame into cells and cells into text. fill_table_row calls the cell function of each
 * selected column; cell_text then picks the conversion by the cell's kind, with times and fixed
 * decimals sharing the integer routine fixed_text. Texts are built in the caller's
 * cell_text_buffer and returned as views, so a view that points there must be used before the
 * buffer is filled again.
 */
#include "output/table_row.hpp"

#include <charconv>
#include <cmath>

namespace quelda {

namespace {

std::string_view text_of(cell_text_buffer& buffer, std::to_chars_result result) {
    return {buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())};
}

} // namespace

void fill_table_row(const frame_record& frame, const table_layout& layout, table_row& row,
                    int first) {
    // Filling starts at cells[0] whatever first is: with tracks and first = table_column_count,
    // the row holds the track columns alone.
    table_cell* cell = row.cells.data();
    for (const table_column& column :
         table_column_list(layout.tracks).subspan(static_cast<std::size_t>(first))) {
        *cell++ = column.cell(frame, layout, column.entry);
    }
    // Cells past count keep what an earlier fill left in them; view() stops before them.
    row.count = static_cast<int>(cell - row.cells.data());
}

std::string_view cell_text(const table_cell& cell, cell_text_buffer& buffer) {
    switch (cell.what) {
    case table_cell::kind::integer:
        return text_of(buffer,
                       std::to_chars(buffer.data(), buffer.data() + buffer.size(), cell.integer));
    case table_cell::kind::real:
        return std::isfinite(cell.real) ? shortest_text(cell.real, buffer) : std::string_view();
    case table_cell::kind::microseconds:
        return seconds_text(cell.integer, buffer);
    case table_cell::kind::fixed:
        return fixed_text(cell.integer, cell.decimals, buffer);
    case table_cell::kind::empty:
        break;
    }
    return {};
}

// Separate from the double overload because widening changes the digits: 0.1F gives 0.1 here, but
// 0.10000000149011612 as a double.
std::string_view shortest_text(float value, cell_text_buffer& buffer) {
    return text_of(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

std::string_view shortest_text(double value, cell_text_buffer& buffer) {
    return text_of(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

std::string_view seconds_text(std::int64_t microseconds, cell_text_buffer& buffer) {
    return fixed_text(microseconds, 6, buffer);
}

std::string_view fixed_text(std::int64_t scaled, int decimals, cell_text_buffer& buffer) {
    char* out = buffer.data();
    char* const end = buffer.data() + buffer.size();
    // The magnitude as unsigned, so that no value overflows when negated.
    std::uint64_t magnitude = static_cast<std::uint64_t>(scaled);
    if (scaled < 0) {
        *out++ = '-';
        magnitude = ~magnitude + 1;
    }
    std::uint64_t unit = 1;
    for (int i = 0; i < decimals; ++i) {
        unit *= 10;
    }
    out = std::to_chars(out, end, magnitude / unit).ptr;
    if (decimals > 0) {
        *out++ = '.';
        std::uint64_t fraction = magnitude % unit;
        // Digits are set from the right, so leading zeros are kept: -250 with 6 decimals leaves
        // the fraction 250, written 000250 after "-0.".
        for (int digit = decimals - 1; digit >= 0; --digit) {
            out[digit] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += decimals;
    }
    return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

} // namespace quelda
