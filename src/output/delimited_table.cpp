#include "output/delimited_table.hpp"

namespace quelda {

void delimited_table::write_head(std::FILE* out, const run_description& /*run*/,
                                 std::span<const std::string> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            std::fputc(separator_, out);
        }
        std::fputs(columns[i].c_str(), out);
    }
    std::fputc('\n', out);
}

void delimited_table::write_row(std::FILE* out, std::span<const table_cell> cells) {
    cell_text_buffer buffer;
    row_text line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            line.append(separator_);
        }
        line.append(cell_text(cells[i], buffer));
    }
    line.append('\n');
    line.write(out);
}

} // namespace quelda
