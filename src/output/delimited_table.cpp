/*
 * Turns names and cells into separated lines. A row is first made as text by make_row(), which
 * changes no member, and then goes to the file unchanged through write_made_row() or with more
 * cells through write_extended_row().
 */
#include "output/delimited_table.hpp"

namespace quelda {

void delimited_table::write_head(std::FILE* out, const run_description& /*run*/,
                                 std::span<const std::string> columns) {
    write_column_line(out, columns);
}

void delimited_table::write_failed_start(std::FILE* out, std::span<const std::string> columns,
                                         const std::string& /*message*/) {
    write_column_line(out, columns);
}

void delimited_table::write_column_line(std::FILE* out, std::span<const std::string> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            std::fputc(separator_, out);
        }
        std::fputs(columns[i].c_str(), out);
    }
    std::fputc('\n', out);
}

std::size_t delimited_table::make_row(std::span<const table_cell> cells, char* out,
                                      std::size_t capacity) const {
    // One buffer serves every cell, so a cell's text is appended to the line before the next
    // cell_text() call is handed the buffer again.
    cell_text_buffer buffer;
    row_text line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            line.append(separator_);
        }
        line.append(cell_text(cells[i], buffer));
    }
    line.append('\n');
    return line.copy_to(out, capacity);
}

void delimited_table::write_made_row(std::FILE* out, std::string_view row) {
    std::fwrite(row.data(), 1, row.size(), out);
}

void delimited_table::write_extended_row(std::FILE* out, std::string_view made,
                                         std::span<const table_cell> more) {
    cell_text_buffer buffer;
    row_text line;
    // The text must end in its newline, as make_row() leaves it: with ',' as separator and one
    // more cell of text 5, the line "1,2" becomes "1,2,5".
    line.append(made.substr(0, made.size() - 1)); // without its line end
    for (const table_cell& cell : more) {
        line.append(separator_);
        line.append(cell_text(cell, buffer));
    }
    line.append('\n');
    write_made_row(out, line.view());
}

} // namespace quelda
