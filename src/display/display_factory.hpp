// Chooses where the pages go, from the command line's display options.
#pragma once

#include "quelda/display.hpp"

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
};

std::unique_ptr<display> make_display(const display_options& options);

} // namespace quelda
