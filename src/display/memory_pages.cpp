/*
 * Deflates the raster screen at each prompt and inflates a chosen page on request. The size
 * recorded by open tells pixels how many bytes a page has to give back, so open comes before both.
 * Pages are appended in the order they arrive, so index g finds page g only when the run starts at
 * page 0 and leaves none out.
 */
#include "display/memory_pages.hpp"

#include "display/paged_display.hpp"
#include "quelda/error.hpp"

#include <zlib.h>

namespace quelda {

std::vector<std::uint8_t> kept_pages::pixels(std::size_t g) const {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.width * size.height));
    uLongf length = pixels.size();
    const std::vector<unsigned char>& page = deflated.at(g);
    // length goes in as the room available and comes back as the bytes written, so the second test
    // catches a page that inflates to less than a full screen.
    if (uncompress(pixels.data(), &length, page.data(), page.size()) != Z_OK ||
        length != pixels.size()) {
        throw fatal_error(fatal_error::cause::no_memory,
                          "quelda: page " + std::to_string(g + 1) + " is damaged in memory\n", 1,
                          fatal_error::channel::standard_error);
    }
    return pixels;
}

void memory_pages::page_at_prompt(std::int64_t g) {
    const std::span<const std::uint8_t> pixels = screen_.pixels();
    std::vector<unsigned char> page(compressBound(pixels.size()));
    uLongf length = page.size();
    if (compress2(page.data(), &length, pixels.data(), pixels.size(), Z_BEST_SPEED) != Z_OK) {
        throw fatal_error(fatal_error::cause::no_memory,
                          "quelda: no memory for page " + std::to_string(g + 1) + "\n", 1,
                          fatal_error::channel::standard_error);
    }
    page.resize(length);
    page.shrink_to_fit();
    pages_.deflated.push_back(std::move(page));
}

std::unique_ptr<display> make_memory_display(int driver_number, memory_pages*& pages) {
    page_outputs outputs;
    outputs.raster = std::make_unique<raster_screen>();
    auto place = std::make_unique<memory_pages>(*outputs.raster);
    // A borrowed pointer: the display returned owns the place, so pages is valid only while that
    // display lives.
    pages = place.get();
    outputs.places.push_back(std::move(place));
    return std::make_unique<paged_display>(driver_number, std::move(outputs));
}

} // namespace quelda
