/*
 * Writes one table row per frame record, leaving the text of each row to a format object chosen by
 * the file name's extension. begin() fixes the column layout and writes the head. After it, rows
 * come whole through receive(), or as text that make_text() built earlier and receive_made()
 * writes out. finish() or abandon() closes the table, and ended_ keeps abandon() from adding a
 * second ending.
 */
#include "output/table_writer.hpp"

#include "output/delimited_table.hpp"
#include "output/json_table.hpp"
#include "quelda/error.hpp"

#include <cctype>
#include <filesystem>

namespace quelda {

std::unique_ptr<table_format> table_format_for(const std::string& file_name) {
    std::string extension = std::filesystem::path(file_name).extension().string();
    for (char& c : extension) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == ".csv") {
        return std::make_unique<delimited_table>(',');
    }
    if (extension == ".tsv") {
        return std::make_unique<delimited_table>('\t');
    }
    if (extension == ".json") {
        return std::make_unique<json_table>();
    }
    throw fatal_error(fatal_error::cause::usage,
                      "quelda: the table file " + file_name +
                          " must end in .csv, .tsv or .json, which names its format\n",
                      1, fatal_error::channel::standard_error);
}

void table_writer::begin(const run_description& run) {
    layout_ = table_layout_of(run);
    own_layout_ = layout_;
    own_layout_.tracks = false;
    const std::vector<std::string> columns = table_columns(layout_.tracks);
    format_->write_head(file_.stream(), run, columns);
    begun_ = true;
    as_they_come_ = run.frames_as_they_come;
}

void table_writer::receive(const frame_record& frame) {
    fill_table_row(frame, layout_, row_);
    format_->write_row(file_.stream(), row_.view());
    written();
}

// Fills a local row instead of row_, so a call leaves the writer's own scratch row as it was.
std::size_t table_writer::make_text(const frame_record& frame, char* out,
                                    std::size_t capacity) const noexcept {
    table_row row;
    fill_table_row(frame, own_layout_, row);
    return format_->make_row(row.view(), out, capacity);
}

void table_writer::receive_made(const frame_record& frame, std::string_view text) {
    if (layout_.tracks) {
        fill_table_row(frame, layout_, row_, table_column_count);
        format_->write_extended_row(file_.stream(), text, row_.view());
    } else {
        format_->write_made_row(file_.stream(), text);
    }
    written();
}

void table_writer::written() {
    // A capture may go on for hours: a write that fails ends it at once.
    if (as_they_come_ && !file_.flush_and_check()) {
        throw fatal_error(fatal_error::cause::write, "** Error to write " + name_ + " **");
    }
}

void table_writer::finish() {
    // Set before the write, so that abandon(), called after the throw below, returns at once.
    ended_ = true;
    format_->write_end(file_.stream());
    if (!file_.flush_and_check()) {
        throw fatal_error(fatal_error::cause::write, "** Error to write " + name_ + " **");
    }
}

void table_writer::abandon(const std::string& message) {
    if (ended_) {
        return;
    }
    ended_ = true;
    if (begun_) {
        format_->write_abandoned_end(file_.stream(), message);
    } else {
        // Without begin() layout_ is still unset, so the columns follow the tracks_ given to the
        // constructor.
        format_->write_failed_start(file_.stream(), table_columns(tracks_), message);
    }
    file_.flush_and_check();
}

} // namespace quelda
