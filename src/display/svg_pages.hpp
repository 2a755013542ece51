// Pages as SVG files: every drawing operation of a page becomes one element, in the order of
// the calls, in screen coordinates (viewBox 0 0 640 480, or 640 400):
//   line, lineto       <line x1 y1 x2 y2 stroke>
//   rectangle          <rect x=left y=top width=right-left height=bottom-top stroke>
//   circle             <circle cx cy r stroke>
//   outtextxy          <text x y fill>exact text, XML-escaped</text>
// with the colours #000000, #FFFF55 and #FFFFFF for 0, 14 and 15 (and #FF5555 for 12, the
// tracks'): the palette's, as on the raster; erasing in colour 0 is an element too. Each page
// starts with the cleared screen, a black <rect> of the screen's size. The elements sit in a
// group moved by half a pixel, so that strokes cover the pixels of the raster screen. --svg DIR
// writes page g as DIR/page-001.svg, ... at its prompt.
#pragma once

#include "display/graphics_surface.hpp"
#include "display/page_place.hpp"

#include <filesystem>
#include <string>

namespace quelda {

class svg_pages final : public graphics_surface, public page_place {
  public:
    explicit svg_pages(std::filesystem::path folder);

    void open_screen(screen_size size) override;
    void close_screen() override {}
    void setcolor(int colour) override { colour_ = colour & 15; }
    void line(int x1, int y1, int x2, int y2) override;
    void rectangle(int left, int top, int right, int bottom) override;
    void moveto(int x, int y) override;
    void lineto(int x, int y) override;
    void circle(int x, int y, int radius) override;
    void outtextxy(int x, int y, std::string_view text) override;
    void cleardevice() override;

    void open(screen_size) override;
    // Throws fatal_error (status 1, on standard error) when the file cannot be written.
    void page_at_prompt(std::int64_t g) override;

    // The page drawn so far as a whole SVG document.
    std::string document() const;

  private:
    void add_number(int value);
    void add_attribute(const char* name, int value);
    void add_stroke();

    std::filesystem::path folder_;
    screen_size size_{max_screen_width, max_screen_height};
    std::string elements_; // the page's elements, kept with its capacity from page to page
    int colour_ = colour_white;
    int pen_x_ = 0;
    int pen_y_ = 0;
};

// Text as XML character data: the five markup characters escaped; bytes that are not valid
// UTF-8, and control characters, which XML cannot hold, become U+FFFD.
void append_xml_text(std::string& out, std::string_view text);

} // namespace quelda
