/*
 * Writes a raster screen as a PNG file with a 16-entry colour map, through libpng's simplified
 * interface. write_png goes to a named file and reports failure as text, which png_pages turns
 * into a fatal_error. png_bytes makes the same image in memory from bare pixels and reports
 * failure as an empty result. Both take one byte per pixel, a palette index, with rows that follow
 * each other without padding.
 */
#include "display/png_pages.hpp"

#include "quelda/error.hpp"

#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace quelda {

namespace {

// The screen's size and its palette as the colour map of a PNG file.
struct png_screen {
    png_image image{};
    std::array<png_byte, 3 * palette.size()> colormap{};

    png_screen(int width, int height) {
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGB_COLORMAP;
        image.colormap_entries = palette.size();
        for (std::size_t i = 0; i < palette.size(); ++i) {
            // Three bytes per colour in the order red, green, blue, as the format set above
            // expects: index 14 fills bytes 42 to 44 with FF, FF, 55.
            colormap[3 * i] = palette[i].r;
            colormap[3 * i + 1] = palette[i].g;
            colormap[3 * i + 2] = palette[i].b;
        }
    }
};

} // namespace

std::string write_png(const std::filesystem::path& file, const raster_screen& screen) {
    png_screen png(screen.width(), screen.height());
    if (png_image_write_to_file(&png.image, file.c_str(), 0, screen.pixels().data(), screen.width(),
                                png.colormap.data()) == 0) {
        // The message lives inside the image structure, so it is copied before that is released.
        std::string reason = png.image.message;
        png_image_free(&png.image);
        // An empty string means success to the caller, so a failure without a message needs words
        // of its own.
        return reason.empty() ? "write failed" : reason;
    }
    return {};
}

std::vector<unsigned char> png_bytes(std::span<const std::uint8_t> pixels, int width, int height) {
    png_screen png(width, height);
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream allocates buffer itself and lets it grow; buffer and size can be relied on only
    // after a flush or close, which is why the bytes are copied after fclose.
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) {
        return {};
    }
    const bool written = png_image_write_to_stdio(&png.image, out, 0, pixels.data(), width,
                                                  png.colormap.data()) != 0;
    if (!written) {
        png_image_free(&png.image);
    }
    std::fclose(out);
    std::vector<unsigned char> bytes;
    if (written) {
        bytes.assign(buffer, buffer + size);
    }
    // The memory belongs to the caller of open_memstream and is released whether or not the image
    // was written.
    std::free(buffer);
    return bytes;
}

void png_pages::page_at_prompt(std::int64_t g) {
    const std::filesystem::path file = folder_ / page_file_name(g, "png");
    if (const std::string reason = write_png(file, screen_); !reason.empty()) {
        throw fatal_error(fatal_error::cause::write,
                          "quelda: cannot write the page " + file.string() + ": " + reason + "\n",
                          1, fatal_error::channel::standard_error);
    }
}

} // namespace quelda
