// The drawing operations the pages are made of, and the screen they are drawn on.
//
// Coordinates are 16-bit pixel positions with the origin at the top-left corner, x to the right and
// y downwards; what falls outside the screen is cut off. Lines are solid and one pixel wide,
// with both end points drawn. Text is drawn in 8 x 8 cells from the top-left corner of its
// first cell, 8 pixels per character. Colours are indices into a 16-colour palette, of which
// the pages use 0 (black, the background, also used to erase), 14 (yellow) and 15 (white),
// and a run with tracks 12 (light red) for them.
//
// The page layout and the traces draw only through this interface; each place where pages
// go (a raster screen, SVG pages) is one implementation of it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quelda {

inline constexpr int colour_black = 0;
inline constexpr int colour_tracks = 12; // light red, used by nothing else
inline constexpr int colour_yellow = 14;
inline constexpr int colour_white = 15;

struct rgb {
    std::uint8_t r, g, b;
};

// The 16 colours of the screen; the pages use 0, 14 (#FFFF55) and 15 (#FFFFFF), the tracks
// 12 (#FF5555).
inline constexpr std::array<rgb, 16> palette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

inline constexpr int glyph_size = 8; // a text cell is 8 x 8 pixels

struct screen_size {
    int width;
    int height;
};

// The machine variants: driver 12 is the PC-98 screen of 640 x 400, every other driver
// (9, VGA, by default) has 640 x 480.
inline constexpr int max_screen_width = 640;
inline constexpr int max_screen_height = 480;
constexpr screen_size screen_size_for(int driver_number) {
    return driver_number == 12 ? screen_size{640, 400} : screen_size{640, 480};
}

class graphics_surface {
  public:
    virtual ~graphics_surface() = default;

    // Opens the screen: all of it in colour 0, the pen at (0, 0), the colour 15.
    virtual void open_screen(screen_size size) = 0;
    virtual void close_screen() = 0;

    // The colour of all later lines, circles and text (taken modulo 16).
    virtual void setcolor(int colour) = 0;
    virtual void line(int x1, int y1, int x2, int y2) = 0;
    // The outline only.
    virtual void rectangle(int left, int top, int right, int bottom) = 0;
    // Moves the pen without drawing.
    virtual void moveto(int x, int y) = 0;
    // A line from the pen to (x, y); the pen is left there.
    virtual void lineto(int x, int y) = 0;
    // An outline of the given radius around (x, y); radius 1 is a small ring, seen as a dot.
    virtual void circle(int x, int y, int radius) = 0;
    virtual void outtextxy(int x, int y, std::string_view text) = 0;
    // The whole screen in colour 0, the pen at (0, 0).
    virtual void cleardevice() = 0;
};

} // namespace quelda
