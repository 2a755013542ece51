// The display of the pages: the page layout and the traces, drawn on every surface a run
// has (the raster screen, SVG pages), and every page handed at its prompt to the places
// where pages go (PNG files, SVG files, a window).
#pragma once

#include "display/graphics_surface.hpp"
#include "display/page_layout.hpp"
#include "display/page_place.hpp"
#include "display/raster_screen.hpp"
#include "display/svg_pages.hpp"
#include "display/traces.hpp"
#include "quelda/display.hpp"

#include <array>
#include <memory>
#include <vector>

namespace quelda {

// Forwards every operation to each of up to two surfaces, in turn.
class surface_fanout final : public graphics_surface {
  public:
    void add(graphics_surface& surface);

    void open_screen(screen_size size) override;
    void close_screen() override;
    void setcolor(int colour) override;
    void line(int x1, int y1, int x2, int y2) override;
    void rectangle(int left, int top, int right, int bottom) override;
    void moveto(int x, int y) override;
    void lineto(int x, int y) override;
    void circle(int x, int y, int radius) override;
    void outtextxy(int x, int y, std::string_view text) override;
    void cleardevice() override;

  private:
    std::array<graphics_surface*, 2> surfaces_{};
    std::size_t count_ = 0;
};

struct page_outputs {
    std::unique_ptr<raster_screen> raster; // when PNG pages or a window show it
    std::unique_ptr<svg_pages> svg;
    std::vector<std::unique_ptr<page_place>> places; // PNG pages, a window: on the raster
};

class paged_display final : public display, private page_stop {
  public:
    paged_display(int driver_number, page_outputs outputs);

    int open_screen() override;
    void start(const display_context& context) override;
    void draw_page_layout(std::int64_t g) override;
    void plot_envelope(int column, std::span<const std::int16_t> shown_frame) override;
    void plot_frame_values(int column, const frame_result& result) override;
    // Tracks of a column not (or no longer) on the page drawn are dropped: a page is not
    // drawn again once finished, and the next page is not theirs.
    void plot_tracks(int column, const frame_tracks& tracks) override;
    void finish_page(std::int64_t g, bool end_of_data) override;
    void close_screen() override;
    bool shows_pages() const override;
    void idle() override;

  private:
    void wait_for_key(std::int64_t g) override;
    void drawn();

    int driver_number_;
    page_outputs outputs_;
    surface_fanout screen_;
    std::vector<page_place*> places_;
    display_context run_;
    trace_state traces_;
    int columns_drawn_ = 0; // frame columns on the page drawn, none once it is finished
};

} // namespace quelda
