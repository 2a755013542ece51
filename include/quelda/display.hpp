// What the run driver asks of the display. The driver calls these in a fixed order:
// open_screen, start (after the pre-scan), then for each page draw_page_layout, per column
// plot_envelope and, for an analysed frame, plot_frame_values, then finish_page; close_screen
// at the end. With tracks, plot_tracks comes for every column of a page, after that column's
// own values (a live run gives it up to the look-ahead later) and before the page's
// finish_page. An implementation may throw fatal_error to end the run (a closed window).
#pragma once

#include "quelda/analysis_condition.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/frame_result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace quelda {

// The values the pages are drawn from, fixed for the run.
struct display_context {
    std::string speech_file_name; // the first argument as typed
    analysis_condition condition;
    int frames_per_page = 0;
    std::int32_t peak_magnitude = 0;
    std::int64_t frame_count = 0; // -1 for both when open (a capture without a duration)
    std::int64_t page_count = 0;
};

class display {
  public:
    virtual ~display() = default;

    // Opens the screen and returns driver_number (9 for VGA, 12 for PC-98).
    virtual int open_screen() = 0;
    virtual void start(const display_context& context) = 0;
    virtual void draw_page_layout(std::int64_t g) = 0;
    // column: the frame column's place on its page, from 0 (the display knows where that
    // is). shown_frame: the L samples the column shows (the frame read ahead-of-centre in the
    // window, or the frame read last when the frame is longer than the window).
    virtual void plot_envelope(int column, std::span<const std::int16_t> shown_frame) = 0;
    virtual void plot_frame_values(int column, const frame_result& result) = 0;
    // The tracks of the frame in column, drawn over the traces in a colour of their own;
    // only a run with tracks calls it, so a default run's pages stay as they are.
    virtual void plot_tracks(int /*column*/, const frame_tracks& /*tracks*/) {}
    virtual void finish_page(std::int64_t g, bool end_of_data) = 0;
    virtual void close_screen() = 0;
    // True when pages are shown or written; a run without pages may show its progress.
    virtual bool shows_pages() const = 0;
    // Between frame columns, while the run waits for samples (a capture): a window shows
    // what has been drawn and takes its keys.
    virtual void idle() {}
};

// Draws nothing: the report-only run.
class null_display : public display {
  public:
    explicit null_display(int driver_number = 9) : driver_number_(driver_number) {}
    int open_screen() override { return driver_number_; }
    void start(const display_context&) override {}
    void draw_page_layout(std::int64_t) override {}
    void plot_envelope(int, std::span<const std::int16_t>) override {}
    void plot_frame_values(int, const frame_result&) override {}
    void finish_page(std::int64_t, bool) override {}
    void close_screen() override {}
    bool shows_pages() const override { return false; }

  private:
    int driver_number_;
};

} // namespace quelda
