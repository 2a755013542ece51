#include "display/png_pages.hpp"

#include "quelda/error.hpp"

#include <png.h>

#include <array>

namespace quelda {

std::string write_png(const std::filesystem::path& file, const raster_screen& screen) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(screen.width());
    image.height = static_cast<png_uint_32>(screen.height());
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = palette.size();
    std::array<png_byte, 3 * palette.size()> colormap{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colormap[3 * i] = palette[i].r;
        colormap[3 * i + 1] = palette[i].g;
        colormap[3 * i + 2] = palette[i].b;
    }
    if (png_image_write_to_file(&image, file.c_str(), 0, screen.pixels().data(), screen.width(),
                                colormap.data()) == 0) {
        std::string reason = image.message;
        png_image_free(&image);
        return reason.empty() ? "write failed" : reason;
    }
    return {};
}

void png_pages::page_at_prompt(std::int64_t g) {
    const std::filesystem::path file = folder_ / page_file_name(g, "png");
    if (const std::string reason = write_png(file, screen_); !reason.empty()) {
        throw fatal_error("quelda: cannot write the page " + file.string() + ": " + reason + "\n",
                          1, fatal_error::channel::standard_error);
    }
}

} // namespace quelda
