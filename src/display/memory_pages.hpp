// Pages kept in memory: each page at its prompt, its palette indices deflated by zlib at its
// fastest (a page is mostly background: a few kB each), with no window and no waits. A caller
// that wants the pages as values rather than files (the Python module) takes them after the
// run, as pixels or as the PNG file --pages would write.
#pragma once

#include "display/graphics_surface.hpp"
#include "display/page_place.hpp"
#include "display/raster_screen.hpp"
#include "quelda/display.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace quelda {

struct kept_pages {
    screen_size size{0, 0};
    std::vector<std::vector<unsigned char>> deflated; // page 1 first

    // Page g's palette indices, row by row (size.width to a row).
    std::vector<std::uint8_t> pixels(std::size_t g) const;
};

class memory_pages final : public page_place {
  public:
    explicit memory_pages(const raster_screen& screen) : screen_(screen) {}
    void open(screen_size size) override { pages_.size = size; }
    // Throws fatal_error (status 1, on standard error) when there is no memory for the page.
    void page_at_prompt(std::int64_t g) override;
    kept_pages& pages() { return pages_; }

  private:
    const raster_screen& screen_;
    kept_pages pages_;
};

// A display that draws on a raster screen of the given machine and keeps every page in
// pages.
std::unique_ptr<display> make_memory_display(int driver_number, memory_pages*& pages);

} // namespace quelda
