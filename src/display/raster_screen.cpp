/*
 * Draws into one fixed array through plot, which drops pixels off the screen, so the shapes need
 * no clipping of their own. Rows are packed at the current width, so a pixel's index depends on
 * size_, and a change of size has to clear the picture. The pen is used by lineto and moved by
 * moveto, lineto and cleardevice alone.
 */
#include "display/raster_screen.hpp"

#include "display/glyphs.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quelda {

void raster_screen::open_screen(screen_size size) {
    // The clamp keeps width times height within the pixel array, whatever size is asked for.
    size_.width = std::clamp(size.width, 1, max_screen_width);
    size_.height = std::clamp(size.height, 1, max_screen_height);
    cleardevice();
    colour_ = colour_white;
}

std::uint8_t raster_screen::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) {
        return 0;
    }
    return pixels_[static_cast<std::size_t>(y * size_.width + x)];
}

void raster_screen::line(int x1, int y1, int x2, int y2) {
    // A line that passes this test may still miss the screen; plot then drops its pixels.
    if (std::max(x1, x2) < 0 || std::max(y1, y2) < 0 || std::min(x1, x2) >= size_.width ||
        std::min(y1, y2) >= size_.height) {
        return; // wholly off the screen
    }
    // Always stepped from the upper end (the left one on a row), so that a line and its
    // reverse have the same pixels.
    if (y2 < y1 || (y2 == y1 && x2 < x1)) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int step_x = x1 < x2 ? 1 : -1;
    // On a row this gives -1 but is not used: dy is 0, error stays at dx, and 2 * dx <= dx is
    // false.
    const int step_y = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    int x = x1;
    int y = y1;
    for (;;) {
        plot(x, y);
        if (x == x2 && y == y2) {
            break;
        }
        // Both tests use this one value, so a step can be diagonal. From (0, 0) to (3, 1) error
        // starts at 2 and the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += step_x;
        }
        if (twice <= dx) {
            error += dx;
            y += step_y;
        }
    }
}

void raster_screen::rectangle(int left, int top, int right, int bottom) {
    line(left, top, right, top);
    line(right, top, right, bottom);
    line(right, bottom, left, bottom);
    line(left, bottom, left, top);
}

void raster_screen::moveto(int x, int y) {
    pen_x_ = x;
    pen_y_ = y;
}

void raster_screen::lineto(int x, int y) {
    line(pen_x_, pen_y_, x, y);
    moveto(x, y);
}

void raster_screen::circle(int x, int y, int radius) {
    if (radius < 0) {
        return;
    }
    if (radius == 0) {
        plot(x, y);
        return;
    }
    // The midpoint circle: one octant stepped, the other seven mirrored.
    int dx = 0;
    int dy = radius;
    int decision = 1 - radius;
    while (dx <= dy) {
        plot(x + dx, y + dy);
        plot(x - dx, y + dy);
        plot(x + dx, y - dy);
        plot(x - dx, y - dy);
        plot(x + dy, y + dx);
        plot(x - dy, y + dx);
        plot(x + dy, y - dx);
        plot(x - dy, y - dx);
        // The updates use dx and dy from before the step. Radius 2 starts with decision -1, goes
        // to 2 and then 5, and gives the offsets (0, 2) and (1, 2) with their mirrors, 12 pixels.
        if (decision < 0) {
            decision += 2 * dx + 3;
        } else {
            decision += 2 * (dx - dy) + 5;
            --dy;
        }
        ++dx;
    }
}

void raster_screen::outtextxy(int x, int y, std::string_view text) {
    for (const char c : text) {
        const glyph& rows = glyph_for(static_cast<unsigned char>(c));
        for (int row = 0; row < glyph_size; ++row) {
            const unsigned bits = rows[static_cast<std::size_t>(row)];
            for (int col = 0; col < glyph_size; ++col) {
                // The highest bit is the leftmost pixel: a row of 0x81 sets columns 0 and 7.
                if ((bits & (0x80U >> col)) != 0) {
                    plot(x + col, y + row);
                }
            }
        }
        x += glyph_size;
        if (x >= size_.width) {
            break; // the rest of the text lies beyond the right edge
        }
    }
}

void raster_screen::cleardevice() {
    std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{colour_black});
    moveto(0, 0);
}

} // namespace quelda
