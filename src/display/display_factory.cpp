/*
 * Chooses where the pages of a run go and builds the display for it. make_display decides in a
 * fixed order: no pages at all, then a display that just prints a note, then page files, and a
 * window only when no page folder is given. The helpers fill one page_outputs, which the paged
 * display takes over. Support for PNG files and the window is compiled in or left out by two build
 * macros.
 */
#include "display/display_factory.hpp"

#include "display/paged_display.hpp"
#include "display/svg_pages.hpp"
#include "quelda/config.hpp"
#include "quelda/error.hpp"

// The build says which places for pages it has (QUELDA_WINDOW, QUELDA_PAGES); this is the one
// file of the display that knows.
#if QUELDA_WITH_PNG
#include "display/png_pages.hpp"
#endif
#if QUELDA_WITH_WINDOW
#include "display/window.hpp"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace quelda {

namespace {

bool display_server_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set; either of the two is enough.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// No window and no page files: the run goes on without pages and says so once.
class headless_display final : public null_display {
  public:
    headless_display(int driver_number, std::string note)
        : null_display(driver_number), note_(std::move(note)) {}
    // The note is printed here and not on construction, so a run that never opens the screen stays
    // silent.
    int open_screen() override {
        std::fputs(note_.c_str(), stderr);
        return null_display::open_screen();
    }

  private:
    std::string note_;
};

std::string headless_note() {
    const std::string why =
        window_built() ? "no display server" : "this build of quelda has no window";
    const std::string how = png_pages_built()
                                ? "--pages DIR saves them as PNG files, --svg DIR as SVG files"
                                : "--svg DIR saves them as SVG files";
    return "quelda: " + why + ", so the pages are not shown; " + how + "\n";
}

void add_png_pages([[maybe_unused]] page_outputs& outputs,
                   [[maybe_unused]] const std::string& folder) {
#if QUELDA_WITH_PNG
    // The screen must exist before the place that is built on it. Moving outputs later moves the
    // pointer and not the screen, so its address stays the same.
    outputs.raster = std::make_unique<raster_screen>();
    outputs.places.push_back(std::make_unique<png_pages>(*outputs.raster, folder));
#else
    throw fatal_error(fatal_error::cause::unsupported,
                      "quelda: this build of quelda cannot write PNG pages (--pages); --svg DIR "
                      "writes them as SVG files\n",
                      1, fatal_error::channel::standard_error);
#endif
}

// Does nothing in a build without a window; make_display gets here only when window_built() is
// true.
void add_window([[maybe_unused]] page_outputs& outputs,
                [[maybe_unused]] const display_options& options) {
#if QUELDA_WITH_WINDOW
    outputs.raster = std::make_unique<raster_screen>();
    outputs.places.push_back(std::make_unique<sdl_window>(
        *outputs.raster, window_options{"quelda - " + options.speech_file_name, options.interrupted,
                                        options.live, options.end_requested, options.watch}));
#endif
}

} // namespace

bool window_built() {
    return QUELDA_WITH_WINDOW != 0;
}

bool png_pages_built() {
    return QUELDA_WITH_PNG != 0;
}

std::unique_ptr<display> make_display(const display_options& options) {
    if (!options.enabled) {
        return std::make_unique<null_display>(options.driver_number);
    }
    const bool page_files = !options.pages_dir.empty() || !options.svg_dir.empty();
    if (!page_files && !(window_built() && display_server_named())) {
        return std::make_unique<headless_display>(options.driver_number, headless_note());
    }
    page_outputs outputs;
    if (page_files) {
        // Both folders may be given, and then both kinds of file are written. In a build without
        // PNG, a PNG folder ends the run here with an error, even if an SVG folder is given too.
        if (!options.pages_dir.empty()) {
            add_png_pages(outputs, options.pages_dir);
        }
        if (!options.svg_dir.empty()) {
            outputs.svg = std::make_unique<svg_pages>(options.svg_dir);
        }
    } else {
        add_window(outputs, options);
    }
    return std::make_unique<paged_display>(options.driver_number, std::move(outputs));
}

} // namespace quelda
