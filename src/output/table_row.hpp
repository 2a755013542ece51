// One row of a table: the values of one frame column as cells, in the order of the
// table's columns (output/table_columns.hpp).
// A cell is empty, an integer, a 32-bit float, a time in microseconds or a number in fixed
// decimals; its text never depends on the locale. A float is written with the fewest digits
// that read back to the same float; a float that is not finite, like an empty cell, has no
// text.
#pragma once

#include "output/table_columns.hpp"
#include "quelda/frame_record.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelda {

inline constexpr int max_table_columns = all_table_column_count;

struct table_row {
    std::array<table_cell, max_table_columns> cells{};
    int count = 0;
    std::span<const table_cell> view() const {
        return {cells.data(), static_cast<std::size_t>(count)};
    }
};

// The cells of the layout's columns from first on.
void fill_table_row(const frame_record& frame, const table_layout& layout, table_row& row,
                    int first = 0);

// Room for the text of any cell.
using cell_text_buffer = std::array<char, 40>;

// The text of a cell in buffer; empty for an empty cell and for a float that is not finite.
std::string_view cell_text(const table_cell& cell, cell_text_buffer& buffer);

// A row's text, made in fixed storage and written with one call.
class row_text {
  public:
    void append(std::string_view text) {
        text.copy(end_, text.size());
        end_ += text.size();
    }
    void append(char c) { *end_++ = c; }
    void write(std::FILE* out) {
        std::fwrite(text_.data(), 1, static_cast<std::size_t>(end_ - text_.data()), out);
        end_ = text_.data();
    }
    std::string_view view() const {
        return {text_.data(), static_cast<std::size_t>(end_ - text_.data())};
    }
    // Copies the text to out when it fits in capacity: its length, else 0.
    std::size_t copy_to(char* out, std::size_t capacity) const {
        const std::string_view text = view();
        return text.size() <= capacity ? text.copy(out, text.size()) : 0;
    }
    // The row that format makes of cells, in this storage, which holds any row.
    template <class Format>
    std::string_view made(const Format& format, std::span<const table_cell> cells) {
        end_ = text_.data() + format.make_row(cells, text_.data(), text_.size());
        return view();
    }

  private:
    // Every cell's text with a separator, and the row's brackets and line end.
    std::array<char, max_table_columns*(sizeof(cell_text_buffer) + 1) + 8> text_{};
    char* end_ = text_.data();
};

// The fewest digits that read back to the same value; value must be finite.
std::string_view shortest_text(float value, cell_text_buffer& buffer);
std::string_view shortest_text(double value, cell_text_buffer& buffer);

// A time in microseconds as seconds with six decimals: -250 gives "-0.000250".
std::string_view seconds_text(std::int64_t microseconds, cell_text_buffer& buffer);

// scaled / 10^decimals with that many decimals: 12345, 3 gives "12.345"; -5, 1 "-0.5".
std::string_view fixed_text(std::int64_t scaled, int decimals, cell_text_buffer& buffer);

} // namespace quelda
