/*
 * Sends each drawing call to the surfaces through surface_fanout and tells the places about it
 * afterwards. The run calls open_screen, then start, then for each page draw_page_layout, the
 * plots and finish_page, and close_screen at the end. finish_page in the layout code calls back
 * into wait_for_key, which is where the places receive the completed page. traces_ carries the
 * drawing state from one plot to the next, and columns_drawn_ decides whether late tracks still
 * belong to the page.
 */
#include "display/paged_display.hpp"

#include <algorithm>

namespace quelda {

void surface_fanout::add(graphics_surface& surface) {
    // There is room for two surfaces, the raster and the SVG pages; a further one would be ignored
    // without an error.
    if (count_ < surfaces_.size()) {
        surfaces_[count_++] = &surface;
    }
}

void surface_fanout::open_screen(screen_size size) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->open_screen(size);
    }
}

void surface_fanout::close_screen() {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->close_screen();
    }
}

void surface_fanout::setcolor(int colour) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->setcolor(colour);
    }
}

void surface_fanout::line(int x1, int y1, int x2, int y2) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->line(x1, y1, x2, y2);
    }
}

void surface_fanout::rectangle(int left, int top, int right, int bottom) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->rectangle(left, top, right, bottom);
    }
}

void surface_fanout::moveto(int x, int y) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->moveto(x, y);
    }
}

void surface_fanout::lineto(int x, int y) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->lineto(x, y);
    }
}

void surface_fanout::circle(int x, int y, int radius) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->circle(x, y, radius);
    }
}

void surface_fanout::outtextxy(int x, int y, std::string_view text) {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->outtextxy(x, y, text);
    }
}

void surface_fanout::cleardevice() {
    for (std::size_t i = 0; i < count_; ++i) {
        surfaces_[i]->cleardevice();
    }
}

// screen_ and places_ hold plain pointers to objects that outputs_ owns, so outputs_ must keep
// them unchanged for the life of the display. The SVG pages are entered twice, as a surface to
// draw on and as a place told about pages, and come after the other places.
paged_display::paged_display(int driver_number, page_outputs outputs)
    : driver_number_(driver_number), outputs_(std::move(outputs)) {
    if (outputs_.raster) {
        screen_.add(*outputs_.raster);
    }
    if (outputs_.svg) {
        screen_.add(*outputs_.svg);
    }
    for (const auto& place : outputs_.places) {
        places_.push_back(place.get());
    }
    if (outputs_.svg) {
        places_.push_back(outputs_.svg.get());
    }
}

int paged_display::open_screen() {
    const screen_size size = screen_size_for(driver_number_);
    // Surfaces open before places, so that a place finds the screen already at its size.
    screen_.open_screen(size);
    for (page_place* place : places_) {
        place->open(size);
    }
    return driver_number_;
}

void paged_display::start(const display_context& context) {
    run_ = context;
    traces_ = start_traces(context.peak_magnitude);
}

void paged_display::draw_page_layout(std::int64_t g) {
    // The trace state is reset for each page, before anything is plotted on it.
    start_page_traces(traces_);
    columns_drawn_ = 0;
    // The qualified name is needed: inside the class, the plain one finds the member function.
    quelda::draw_page_layout(screen_, run_, driver_number_, g);
    drawn();
}

void paged_display::plot_envelope(int column, std::span<const std::int16_t> shown_frame) {
    quelda::plot_envelope(screen_, traces_, run_.condition.pixels_per_frame, column_x(run_, column),
                          shown_frame);
    // The maximum keeps the count from shrinking if an earlier column is plotted again.
    columns_drawn_ = std::max(columns_drawn_, column + 1);
    drawn();
}

void paged_display::plot_frame_values(int column, const frame_result& result) {
    quelda::plot_frame_values(screen_, traces_, run_.condition, column_x(run_, column), result);
    drawn();
}

void paged_display::plot_tracks(int column, const frame_tracks& tracks) {
    // After envelopes for columns 0 to 41 the count is 42: tracks for column 41 are drawn, those
    // for column 42 are dropped.
    if (column < 0 || column >= columns_drawn_) {
        return;
    }
    quelda::plot_tracks(screen_, traces_, run_.condition, column_x(run_, column), tracks);
    drawn();
}

void paged_display::finish_page(std::int64_t g, bool end_of_data) {
    // Set to 0 before the page stops for its key, so tracks that arrive from here until the next
    // page has columns are dropped.
    columns_drawn_ = 0;
    quelda::finish_page(screen_, driver_number_, g, end_of_data, *this);
}

void paged_display::close_screen() {
    screen_.close_screen();
    for (page_place* place : places_) {
        place->close();
    }
}

bool paged_display::shows_pages() const {
    // One place able to show pages is enough; with no places at all the answer is false.
    for (const page_place* place : places_) {
        if (place->shows_pages()) {
            return true;
        }
    }
    return false;
}

void paged_display::idle() {
    for (page_place* place : places_) {
        place->idle();
    }
}

void paged_display::wait_for_key(std::int64_t g) {
    // Places are served one after another, so one that waits for a key holds back those behind it,
    // and the page is cleared only when the last has returned.
    for (page_place* place : places_) {
        place->page_at_prompt(g);
    }
}

void paged_display::drawn() {
    for (page_place* place : places_) {
        place->drawn();
    }
}

} // namespace quelda
