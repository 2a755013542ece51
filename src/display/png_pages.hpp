// Pages as PNG files: the raster screen 1:1, one palette index per pixel, written through
// libpng. --pages DIR writes page g as DIR/page-001.png, DIR/page-002.png, ... at its prompt.
#pragma once

#include "display/page_files.hpp"
#include "display/page_place.hpp"
#include "display/raster_screen.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quelda {

// Writes the screen as a palette PNG; returns an empty string, or why the file could not be
// written.
std::string write_png(const std::filesystem::path& file, const raster_screen& screen);

// The PNG file of a screen's palette indices (width to a row) as bytes in memory, as
// write_png would write them; empty when they cannot be encoded.
std::vector<unsigned char> png_bytes(std::span<const std::uint8_t> pixels, int width, int height);

class png_pages final : public page_place {
  public:
    png_pages(const raster_screen& screen, std::filesystem::path folder)
        : screen_(screen), folder_(std::move(folder)) {}
    void open(screen_size) override { make_page_folder(folder_); }
    // Throws fatal_error (status 1, on standard error) when the file cannot be written.
    void page_at_prompt(std::int64_t g) override;

  private:
    const raster_screen& screen_;
    std::filesystem::path folder_;
};

} // namespace quelda
