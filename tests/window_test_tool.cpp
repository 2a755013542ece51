// Helpers of the window test (window_test.sh):
//   quelda_window_test_tool compare SHOT PAGE  exit 0 when the screenshot SHOT is the PNG page
//                                              PAGE enlarged by a whole factor, pixel for pixel
//   quelda_window_test_tool close WINDOW       asks the X window to close, as a window
//                                              manager's close button does
//   quelda_window_test_tool grows EARLY LATE   exit 0 when two screenshots of a 640-wide page
//                                              (enlarged by a whole factor) show the traces
//                                              grown: LATE reaches further right, and differs
//                                              from EARLY only right of EARLY's last column
//   quelda_window_test_tool same EARLY LATE    exit 0 when two screenshots are equal
//   quelda_window_test_tool so_far SHOT PAGE   exit 0 when the screenshot SHOT of a growing
//                                              page is the PNG page PAGE (enlarged by a whole
//                                              factor) left of SHOT's last column, above the
//                                              prompt row

#include <X11/Xlib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

bool read_png(const char* file, image& out) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&info, file) == 0) {
        std::fprintf(stderr, "%s: %s\n", file, info.message);
        return false;
    }
    info.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(info.width);
    out.height = static_cast<int>(info.height);
    out.rgb.resize(PNG_IMAGE_SIZE(info));
    if (png_image_finish_read(&info, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "%s: %s\n", file, info.message);
        return false;
    }
    return true;
}

// Reads a screenshot and the page it should show; k is the screen's scale. Returns 0, or the
// tool's status when a file cannot be read (2) or the sizes do not match (1).
int read_shot_and_page(const char* shot_file, const char* page_file, image& shot, image& page,
                       int& k) {
    if (!read_png(shot_file, shot) || !read_png(page_file, page)) {
        return 2;
    }
    k = page.width > 0 ? shot.width / page.width : 0;
    if (k < 1 || shot.width != k * page.width || shot.height != k * page.height) {
        std::printf("sizes differ: %dx%d is no whole multiple of %dx%d\n", shot.width, shot.height,
                    page.width, page.height);
        return 1;
    }
    return 0;
}

int compare(const char* shot_file, const char* page_file) {
    image shot;
    image page;
    int k = 0;
    if (const int status = read_shot_and_page(shot_file, page_file, shot, page, k); status != 0) {
        return status;
    }
    long differences = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char* a = &shot.rgb[3 * (static_cast<std::size_t>(y) * shot.width + x)];
            const unsigned char* b =
                &page.rgb[3 * (static_cast<std::size_t>(y / k) * page.width + x / k)];
            differences += std::memcmp(a, b, 3) != 0 ? 1 : 0;
        }
    }
    std::printf("scale %d: %ld of %d pixels differ\n", k, differences, shot.width * shot.height);
    return differences == 0 ? 0 : 1;
}

// The rightmost pixel column of the page (unscaled) with white inside the waveform panel:
// every frame column's envelope reaches the zero line there. -1 when there is none.
int last_trace_column(const image& shot, int k) {
    constexpr unsigned char white[3] = {255, 255, 255};
    int last = -1;
    for (int y = 19; y <= 97; ++y) {
        for (int x = 35; x <= 634; ++x) {
            const unsigned char* p =
                &shot.rgb[3 * (static_cast<std::size_t>(y * k) * shot.width + x * k)];
            if (std::memcmp(p, white, 3) == 0 && x > last) {
                last = x;
            }
        }
    }
    return last;
}

int grows(const char* early_file, const char* late_file) {
    image early;
    image late;
    if (!read_png(early_file, early) || !read_png(late_file, late)) {
        return 2;
    }
    const int k = early.width / 640;
    if (k < 1 || early.width != late.width || early.height != late.height) {
        std::printf("sizes differ or no page: %dx%d and %dx%d\n", early.width, early.height,
                    late.width, late.height);
        return 1;
    }
    const int early_last = last_trace_column(early, k);
    const int late_last = last_trace_column(late, k);
    // A frame column's formant rings reach one pixel left of its x0, the last pixel of the
    // column before.
    int leftmost_difference = 640;
    long differences = 0;
    for (int y = 0; y < early.height / k; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::size_t at = 3 * (static_cast<std::size_t>(y * k) * early.width + x * k);
            if (std::memcmp(&early.rgb[at], &late.rgb[at], 3) != 0) {
                ++differences;
                leftmost_difference = std::min(leftmost_difference, x);
            }
        }
    }
    std::printf("scale %d: traces to column %d, then %d; %ld pixels differ, the leftmost at "
                "column %d\n",
                k, early_last, late_last, differences, leftmost_difference);
    return early_last > 34 && late_last > early_last && leftmost_difference >= early_last - 1 ? 0
                                                                                              : 1;
}

int same(const char* early_file, const char* late_file) {
    image early;
    image late;
    if (!read_png(early_file, early) || !read_png(late_file, late)) {
        return 2;
    }
    const bool equal =
        early.width == late.width && early.height == late.height && early.rgb == late.rgb;
    std::printf("%s\n", equal ? "equal" : "different");
    return equal ? 0 : 1;
}

int so_far(const char* shot_file, const char* page_file) {
    image shot;
    image page;
    int k = 0;
    if (const int status = read_shot_and_page(shot_file, page_file, shot, page, k); status != 0) {
        return status;
    }
    const int shot_last = last_trace_column(shot, k);
    const int page_last = last_trace_column(page, 1);
    // The next column's formant rings reach one pixel left of its x0; the prompt row (463)
    // has the first page's notice while the page grows.
    long differences = 0;
    for (int y = 0; y < 460; ++y) {
        for (int x = 0; x < shot_last - 1; ++x) {
            const unsigned char* a =
                &shot.rgb[3 * (static_cast<std::size_t>(y * k) * shot.width + x * k)];
            const unsigned char* b = &page.rgb[3 * (static_cast<std::size_t>(y) * page.width + x)];
            differences += std::memcmp(a, b, 3) != 0 ? 1 : 0;
        }
    }
    std::printf("scale %d: traces to column %d of the page's %d; %ld pixels left of it differ\n", k,
                shot_last, page_last, differences);
    return shot_last > 34 && shot_last < page_last && differences == 0 ? 0 : 1;
}

int close_window(const char* id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const Window window = std::strtoul(id, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "compare" && argc == 4) {
        return compare(argv[2], argv[3]);
    }
    if (command == "close" && argc == 3) {
        return close_window(argv[2]);
    }
    if (command == "grows" && argc == 4) {
        return grows(argv[2], argv[3]);
    }
    if (command == "same" && argc == 4) {
        return same(argv[2], argv[3]);
    }
    if (command == "so_far" && argc == 4) {
        return so_far(argv[2], argv[3]);
    }
    std::fprintf(stderr,
                 "usage: %s compare SHOT PAGE | close WINDOW | grows EARLY LATE | same "
                 "EARLY LATE | so_far SHOT PAGE\n",
                 argv[0]);
    return 2;
}
