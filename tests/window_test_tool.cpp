// Helpers of the window test (window_test.sh):
//   quelda_window_test_tool compare SHOT PAGE  exit 0 when the screenshot SHOT is the PNG page
//                                              PAGE enlarged by a whole factor, pixel for pixel
//   quelda_window_test_tool close WINDOW       asks the X window to close, as a window
//                                              manager's close button does

#include <X11/Xlib.h>
#include <png.h>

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

int compare(const char* shot_file, const char* page_file) {
    image shot;
    image page;
    if (!read_png(shot_file, shot) || !read_png(page_file, page)) {
        return 2;
    }
    const int k = page.width > 0 ? shot.width / page.width : 0;
    if (k < 1 || shot.width != k * page.width || shot.height != k * page.height) {
        std::printf("sizes differ: %dx%d is no whole multiple of %dx%d\n", shot.width, shot.height,
                    page.width, page.height);
        return 1;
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
    std::fprintf(stderr, "usage: %s compare SHOT PAGE | close WINDOW\n", argv[0]);
    return 2;
}
