// A table as delimited text: a line of column names, then one line per frame column, the
// fields separated by one character (',' for CSV, a tab for TSV) and each line ended by
// "\n". No field ever holds the separator, a quote or a line end: only names and numbers;
// an empty cell is an empty field. A run cut short simply ends after its last row; one that
// ends before it begins (a condition error) is its column line.
#pragma once

#include "output/table_format.hpp"

namespace quelda {

class delimited_table final : public table_format {
  public:
    explicit delimited_table(char separator) : separator_(separator) {}
    void write_head(std::FILE* out, const run_description& run,
                    std::span<const std::string> columns) override;
    std::size_t make_row(std::span<const table_cell> cells, char* out,
                         std::size_t capacity) const override;
    void write_made_row(std::FILE* out, std::string_view row) override;
    void write_extended_row(std::FILE* out, std::string_view made,
                            std::span<const table_cell> more) override;
    void write_end(std::FILE*) override {}
    void write_abandoned_end(std::FILE*, const std::string&) override {}
    // The column line alone.
    void write_failed_start(std::FILE* out, std::span<const std::string> columns,
                            const std::string& message) override;

  private:
    void write_column_line(std::FILE* out, std::span<const std::string> columns);

    char separator_;
};

} // namespace quelda
