// Chooses where the pages go, from the command line's display options:
//   --no-display          no display at all;
//   --pages DIR, --svg DIR PNG and/or SVG page files, no window and no waits;
//   otherwise             a window when a display server is named (DISPLAY or
//                         WAYLAND_DISPLAY), else no pages, with a note on standard error
//                         saying how to save them.
// The window (SDL2) and the PNG pages (libpng) are build options: a build without the window
// runs without pages, with the note, whatever display server is named; a build without PNG
// refuses --pages.
#pragma once

#include "quelda/display.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quelda {

inline constexpr int vga_driver = 9;
inline constexpr int pc98_driver = 12;

struct display_options {
    bool enabled = true;            // false: no display at all (--no-display)
    std::string pages_dir;          // PNG pages into this folder (--pages)
    std::string svg_dir;            // SVG pages into this folder (--svg)
    int driver_number = vga_driver; // --machine vga or pc98
    std::string speech_file_name;   // for the window title
    // True once Ctrl+C has been pressed: ends a wait at a page's prompt. May be empty.
    std::function<bool()> interrupted;
};

// Throws fatal_error (status 1, on standard error) for page files this build cannot write.
std::unique_ptr<display> make_display(const display_options& options);

// What this build can show pages on; SVG files need no library and are always there.
bool window_built();
bool png_pages_built();

} // namespace quelda
