#include "display/memory_pages.hpp"

#include "display/paged_display.hpp"
#include "display/png_pages.hpp"
#include "quelda/error.hpp"

namespace quelda {

void memory_pages::page_at_prompt(std::int64_t g) {
    std::vector<unsigned char> png = png_bytes(screen_);
    if (png.empty()) {
        throw fatal_error("quelda: cannot encode page " + std::to_string(g + 1) + "\n", 1,
                          fatal_error::channel::standard_error);
    }
    pages_.push_back(std::move(png));
}

std::unique_ptr<display> make_memory_display(int driver_number, memory_pages*& pages) {
    page_outputs outputs;
    outputs.raster = std::make_unique<raster_screen>();
    auto place = std::make_unique<memory_pages>(*outputs.raster);
    pages = place.get();
    outputs.places.push_back(std::move(place));
    return std::make_unique<paged_display>(driver_number, std::move(outputs));
}

} // namespace quelda
