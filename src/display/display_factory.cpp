#include "display/display_factory.hpp"

#include "display/paged_display.hpp"
#include "display/png_pages.hpp"
#include "display/svg_pages.hpp"
#include "display/window.hpp"

#include <cstdio>
#include <cstdlib>

namespace quelda {

namespace {

bool display_server_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// No display server and no page files: the run goes on without pages and says so once.
class headless_display final : public null_display {
  public:
    using null_display::null_display;
    int open_screen() override {
        std::fputs("quelda: no display server, so the pages are not shown; --pages DIR saves "
                   "them as PNG files, --svg DIR as SVG files\n",
                   stderr);
        return null_display::open_screen();
    }
};

} // namespace

std::unique_ptr<display> make_display(const display_options& options) {
    if (!options.enabled) {
        return std::make_unique<null_display>(options.driver_number);
    }
    const bool page_files = !options.pages_dir.empty() || !options.svg_dir.empty();
    if (!page_files && !display_server_named()) {
        return std::make_unique<headless_display>(options.driver_number);
    }
    page_outputs outputs;
    if (page_files) {
        if (!options.pages_dir.empty()) {
            outputs.raster = std::make_unique<raster_screen>();
            outputs.places.push_back(
                std::make_unique<png_pages>(*outputs.raster, options.pages_dir));
        }
        if (!options.svg_dir.empty()) {
            outputs.svg = std::make_unique<svg_pages>(options.svg_dir);
        }
    } else {
        outputs.raster = std::make_unique<raster_screen>();
        outputs.places.push_back(std::make_unique<sdl_window>(
            *outputs.raster,
            window_options{"quelda - " + options.speech_file_name, options.interrupted,
                           options.live, options.end_requested, options.watch}));
    }
    return std::make_unique<paged_display>(options.driver_number, std::move(outputs));
}

} // namespace quelda
