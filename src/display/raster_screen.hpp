// The screen as an indexed raster: one palette index per pixel, drawn by our own rasteriser.
//   line: Bresenham's integer steps from the upper end point to the lower, both drawn; where
//         the ideal line passes midway between two pixels, the lower one is taken;
//   circle: the midpoint circle of the radius (radius 1: the four pixels next to the centre);
//   text: the glyphs of display/glyphs.hpp, set pixels in the colour, unset ones untouched.
// Pixels outside the screen are dropped one by one, so everything is cut at the edges.
#pragma once

#include "display/graphics_surface.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace quelda {

class raster_screen final : public graphics_surface {
  public:
    void open_screen(screen_size size) override;
    void close_screen() override {}
    void setcolor(int colour) override { colour_ = static_cast<std::uint8_t>(colour & 15); }
    void line(int x1, int y1, int x2, int y2) override;
    void rectangle(int left, int top, int right, int bottom) override;
    void moveto(int x, int y) override;
    void lineto(int x, int y) override;
    void circle(int x, int y, int radius) override;
    void outtextxy(int x, int y, std::string_view text) override;
    void cleardevice() override;

    int width() const { return size_.width; }
    int height() const { return size_.height; }
    // The palette index at (x, y); 0 outside the screen.
    std::uint8_t pixel(int x, int y) const;
    // All pixels, row by row, width() to a row.
    std::span<const std::uint8_t> pixels() const {
        return {pixels_.data(), static_cast<std::size_t>(size_.width * size_.height)};
    }
    int colour() const { return colour_; }
    int pen_x() const { return pen_x_; }
    int pen_y() const { return pen_y_; }

  private:
    void plot(int x, int y) {
        if (x >= 0 && y >= 0 && x < size_.width && y < size_.height) {
            pixels_[static_cast<std::size_t>(y * size_.width + x)] = colour_;
        }
    }

    screen_size size_{max_screen_width, max_screen_height};
    std::array<std::uint8_t, max_screen_width * max_screen_height> pixels_{};
    std::uint8_t colour_ = colour_white;
    int pen_x_ = 0;
    int pen_y_ = 0;
};

} // namespace quelda
