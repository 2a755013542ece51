// A table of the run's frames: one row per frame column, in the format the file name's
// extension asks for (.csv, .tsv, .json, in any case of letters). Created at start-up like
// the report, written through a large buffer, checked when the run ends.
#pragma once

#include "output/frame_receiver.hpp"
#include "output/report.hpp"
#include "output/table_format.hpp"
#include "output/table_row.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quelda {

// The format named by the extension of file_name; throws fatal_error (status 1, on standard
// error) for any other extension.
std::unique_ptr<table_format> table_format_for(const std::string& file_name);

class table_writer final : public frame_receiver, private frame_text_maker {
  public:
    // Creates (or empties) the file; "** Error to open %s **" when it cannot.
    // tracks: the run has tracks, so that a table of a run that ends before it begins has
    // the track columns too.
    table_writer(const std::string& name, std::unique_ptr<table_format> format, bool tracks = false)
        : table_writer(name, name, std::move(format), tracks) {}
    // Writes the file file_name while its messages name it shown_name: a table written under
    // a temporary name and renamed into place when it is done.
    table_writer(const std::string& file_name, const std::string& shown_name,
                 std::unique_ptr<table_format> format, bool tracks = false)
        : name_(shown_name), format_(std::move(format)), file_(file_name, shown_name),
          tracks_(tracks) {}
    void begin(const run_description& run) override;
    bool reads_scan() const override { return false; }
    void receive(const frame_record& frame) override;
    // The frame's row; with tracks, its cells before the track columns, which are added
    // when the frame comes with its tracks.
    const frame_text_maker* text_maker() const override { return this; }
    bool wants_tracks() const override { return layout_.tracks; }
    std::size_t make_text(const frame_record& frame, char* out,
                          std::size_t capacity) const noexcept override;
    void receive_made(const frame_record& frame, std::string_view text) override;
    // "** Error to write %s **" when a write has failed.
    void finish() override;
    // Ends the table with the message, keeping every row; write failures are not reported,
    // as the run is already ending with an error.
    void abandon(const std::string& message) override;

  private:
    void written();

    std::string name_;
    std::unique_ptr<table_format> format_;
    report_file file_;
    table_layout layout_;
    table_layout own_layout_; // the columns before the tracks
    table_row row_;
    bool tracks_ = false;
    bool begun_ = false;
    bool ended_ = false;
    bool as_they_come_ = false;
};

} // namespace quelda
