// How a table is laid out in its file: a head (the column names, and for some formats what
// is known of the run), one row per frame column, and an end. A run that ends with an error
// or an interrupt ends the table with the message instead, keeping every row written.
// A new format is one new class of this interface, named by an extension in table_writer.
#pragma once

#include "output/frame_receiver.hpp"
#include "output/table_row.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace quelda {

class table_format {
  public:
    virtual ~table_format() = default;
    virtual void write_head(std::FILE* out, const run_description& run,
                            std::span<const std::string> columns) = 0;
    // A row's text as it is written, made on any thread: its length, or 0 when it needs
    // more than capacity characters. (What goes between two rows is the format's to write.)
    virtual std::size_t make_row(std::span<const table_cell> cells, char* out,
                                 std::size_t capacity) const = 0;
    // Writes a row that make_row made.
    virtual void write_made_row(std::FILE* out, std::string_view row) = 0;
    // Writes the row of the cells that made made (a row make_row made) followed by more:
    // the same text as the row of all of them.
    virtual void write_extended_row(std::FILE* out, std::string_view made,
                                    std::span<const table_cell> more) = 0;
    void write_row(std::FILE* out, std::span<const table_cell> cells) {
        row_text row;
        write_made_row(out, row.made(*this, cells));
    }
    virtual void write_end(std::FILE* out) = 0;
    virtual void write_abandoned_end(std::FILE* out, const std::string& message) = 0;
    // The whole file of a run that ended before its head was written (a condition error):
    // what can be read of it without the run, its columns at least.
    virtual void write_failed_start(std::FILE* out, std::span<const std::string> columns,
                                    const std::string& message) = 0;
};

} // namespace quelda
