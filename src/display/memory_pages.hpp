// Pages kept in memory: each page at its prompt, as the bytes of its PNG file (the raster
// screen 1:1, as --pages writes it), with no window and no waits. A caller that wants the
// pages as values rather than files (the Python module) takes them after the run.
#pragma once

#include "display/page_place.hpp"
#include "display/raster_screen.hpp"
#include "quelda/display.hpp"

#include <memory>
#include <vector>

namespace quelda {

class memory_pages final : public page_place {
  public:
    explicit memory_pages(const raster_screen& screen) : screen_(screen) {}
    // Throws fatal_error (status 1, on standard error) when the page cannot be encoded.
    void page_at_prompt(std::int64_t g) override;
    // Every page completed so far, page 1 first.
    std::vector<std::vector<unsigned char>>& pages() { return pages_; }

  private:
    const raster_screen& screen_;
    std::vector<std::vector<unsigned char>> pages_;
};

// A display that draws on a raster screen of the given machine and keeps every page in
// pages.
std::unique_ptr<display> make_memory_display(int driver_number, memory_pages*& pages);

} // namespace quelda
