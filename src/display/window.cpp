#include "display/window.hpp"

#include "display/png_pages.hpp"
#include "quelda/error.hpp"

#include <SDL.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace quelda {

namespace {

using namespace std::chrono_literals;

// The window is redrawn at least this often while a page grows (the bound is 50 ms).
constexpr auto redraw_interval = 40ms;
// Room left for the window's title bar when the scale is chosen.
constexpr int title_bar_allowance = 32;
constexpr int poll_interval_ms = 10;

[[noreturn]] void throw_window_closed() {
    throw fatal_error(fatal_error::cause::window_closed,
                      "quelda: the window was closed; the report holds every frame so far\n", 130,
                      fatal_error::channel::standard_error);
}

[[noreturn]] void throw_interrupted() {
    throw fatal_error::interrupt(SIGINT,
                                 "quelda: interrupted; the report holds every frame so far\n");
}

void say_no_window(const char* reason) {
    std::fprintf(stderr,
                 "quelda: no window could be opened (%s), so the pages are not shown; --pages "
                 "DIR saves them as PNG files, --svg DIR as SVG files\n",
                 reason);
}

bool is_modifier(SDL_Keycode key) {
    switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
        return true;
    default:
        return false;
    }
}

// The terminal during one wait: no echo, no line editing, no flow control (Ctrl+S is a key
// of ours), Ctrl+C still an interrupt. Only a terminal that the run has in its foreground
// is used; keys typed into it before the wait are dropped.
class terminal_keys {
  public:
    static constexpr int ctrl_s = 0x13;

    terminal_keys() {
        if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
            tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            active_ = true;
            tcflush(STDIN_FILENO, TCIFLUSH);
        }
    }
    ~terminal_keys() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    terminal_keys(const terminal_keys&) = delete;
    terminal_keys& operator=(const terminal_keys&) = delete;

    // Waits up to timeout_ms for a key; returns its first byte, or -1. All bytes that the
    // terminal sends for the key (an escape sequence, a multi-byte character) are taken.
    int next_key(int timeout_ms) {
        if (!active_) {
            SDL_Delay(static_cast<Uint32>(timeout_ms));
            return -1;
        }
        if (!readable(timeout_ms)) {
            return -1;
        }
        unsigned char bytes[64];
        const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            active_ = count < 0; // end of input: the terminal has gone
            return -1;
        }
        // The rest of the key's bytes follow at once; they end no further wait.
        const auto until = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < until && readable(30)) {
            if (read(STDIN_FILENO, bytes + 1, sizeof bytes - 1) <= 0) {
                break;
            }
        }
        return bytes[0];
    }

  private:
    static bool readable(int timeout_ms) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        return poll(&input, 1, timeout_ms) > 0 && (input.revents & POLLIN) != 0;
    }

    termios saved_{};
    bool active_ = false;
};

} // namespace

sdl_window::sdl_window(const raster_screen& screen, window_options options)
    : screen_(screen), options_(std::move(options)) {}

sdl_window::~sdl_window() {
    close();
}

void sdl_window::open(screen_size size) {
    // Ctrl+C stays the run's own interrupt, not a window event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's pixels go straight to the X server: through OpenGL (a software renderer
    // on most machines without a GPU) every present of a growing page costs milliseconds
    // on every core.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only a display server shows a window: without a Wayland one, X11 or nothing (SDL
    // would otherwise fall back to drawing off the screen, and wait for keys unseen). The
    // SDL_VIDEODRIVER variable still chooses, when it is set.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0') {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        say_no_window(SDL_GetError());
        return;
    }
    video_started_ = true;
    if (const std::string driver = SDL_GetCurrentVideoDriver();
        (driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        say_no_window("no display server");
        close();
        return;
    }
    SDL_Rect desktop{0, 0, size.width, size.height + title_bar_allowance};
    if (SDL_GetDisplayUsableBounds(0, &desktop) != 0) {
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            desktop = {0, 0, mode.w, mode.h};
        }
    }
    scale_ = std::max(
        1, std::min(desktop.w / size.width, (desktop.h - title_bar_allowance) / size.height));
    window_ =
        SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         size.width * scale_, size.height * scale_, SDL_WINDOW_SHOWN);
    if (window_ == nullptr) {
        say_no_window(SDL_GetError());
        close();
        return;
    }
    SDL_StopTextInput();
    row_.assign(static_cast<std::size_t>(size.width * scale_), 0);
    present(true);
}

void sdl_window::close() {
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    if (video_started_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        video_started_ = false;
    }
}

void sdl_window::check_interrupt() const {
    if (options_.interrupted && options_.interrupted()) {
        throw_interrupted();
    }
}

void sdl_window::closed_or_interrupted(bool closed) {
    if (!options_.live) {
        closed ? throw_window_closed() : throw_interrupted();
    }
    if (!end_asked_ && options_.end_requested) {
        end_asked_ = true;
        options_.end_requested();
    }
}

void sdl_window::toggle_pause() {
    paused_ = !paused_;
    const std::string title = options_.title + (paused_ ? " (paused: Space resumes)" : "");
    SDL_SetWindowTitle(window_, title.c_str());
    if (paused_) {
        if (options_.watch != nullptr) {
            options_.watch->paused();
        }
    } else {
        present(true);
    }
}

sdl_window::key_meaning sdl_window::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        closed_or_interrupted(true);
        return key_meaning::none;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            closed_or_interrupted(true);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (paused_) {
                SDL_UpdateWindowSurface(window_); // the paused picture, as it was
            } else {
                present(true);
            }
            break;
        default:
            break;
        }
        return key_meaning::none;
    case SDL_KEYDOWN: {
        if (event.key.repeat != 0) {
            return key_meaning::none; // a held key is one press
        }
        const SDL_Keycode key = event.key.keysym.sym;
        const bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
        if (key == SDLK_PRINTSCREEN || (ctrl && key == SDLK_s)) {
            save_hardcopy();
            return key_meaning::none;
        }
        if (ctrl && key == SDLK_c) {
            closed_or_interrupted(false);
            return key_meaning::none;
        }
        if (options_.live) {
            if (key == SDLK_SPACE) {
                toggle_pause();
            }
            return key_meaning::none;
        }
        return is_modifier(key) ? key_meaning::none : key_meaning::next;
    }
    default:
        return key_meaning::none;
    }
}

void sdl_window::poll_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        handle(event);
    }
}

void sdl_window::idle() {
    if (window_ == nullptr) {
        return;
    }
    poll_events();
    if (dirty_ && !paused_) {
        present();
    }
}

void sdl_window::drawn() {
    if (options_.live) {
        dirty_ = true; // shown between frame columns, when the column is complete
        return;
    }
    if (window_ == nullptr || std::chrono::steady_clock::now() - last_present_ < redraw_interval) {
        return;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        handle(event); // keys pressed while the page grows end no wait
    }
    present();
}

void sdl_window::page_at_prompt(std::int64_t g) {
    page_shown_ = g;
    if (window_ == nullptr) {
        ++page_shown_;
        return;
    }
    if (options_.live) {
        // No wait: the complete page stays on the screen until the next one has begun.
        poll_events();
        if (!paused_) {
            present();
        }
        ++page_shown_;
        return;
    }
    // Keys pressed before the page is shown end no wait: the terminal drops them as it is
    // taken, the window's are handled here as while drawing.
    terminal_keys terminal;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        handle(event);
    }
    present();
    for (;;) {
        check_interrupt();
        bool next = false;
        while (!next && SDL_PollEvent(&event) != 0) {
            next = handle(event) == key_meaning::next;
        }
        if (next) {
            break;
        }
        const int byte = terminal.next_key(poll_interval_ms);
        if (byte == terminal_keys::ctrl_s) {
            save_hardcopy();
        } else if (byte >= 0) {
            break;
        }
    }
    ++page_shown_;
}

void sdl_window::present(bool whole) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        return;
    }
    const int k = scale_;
    const int width = screen_.width();
    const int rows = std::min(screen_.height(), surface->h / k);
    const int columns = std::min(width, surface->w / k);
    const auto pixels = screen_.pixels();
    // Only the rectangle that changed since the last present is copied and sent, so that a
    // page growing column by column costs a narrow strip, not the whole window.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
    if (whole || shown_.size() != size) {
        shown_.assign(size, 0xFF);
    }
    int top = rows;
    int bottom = -1;
    int left = columns;
    int right = -1;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* now = pixels.data() + static_cast<std::ptrdiff_t>(y) * width;
        std::uint8_t* before = shown_.data() + static_cast<std::ptrdiff_t>(y) * width;
        if (std::memcmp(now, before, static_cast<std::size_t>(columns)) == 0) {
            continue;
        }
        int first = 0;
        while (now[first] == before[first]) {
            ++first;
        }
        int last = columns - 1;
        while (now[last] == before[last]) {
            --last;
        }
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
        std::memcpy(before, now, static_cast<std::size_t>(columns));
    }
    if (bottom >= 0) {
        std::array<Uint32, palette.size()> mapped{};
        for (std::size_t i = 0; i < palette.size(); ++i) {
            mapped[i] = SDL_MapRGB(surface->format, palette[i].r, palette[i].g, palette[i].b);
        }
        if (surface->format->BytesPerPixel == 4 && SDL_LockSurface(surface) == 0) {
            const int span = (right - left + 1) * k;
            for (int y = top; y <= bottom; ++y) {
                const std::uint8_t* source =
                    pixels.data() + static_cast<std::ptrdiff_t>(y) * width + left;
                for (int x = 0; x < span; ++x) {
                    row_[static_cast<std::size_t>(x)] = mapped[source[x / k] & 15U];
                }
                for (int copy = 0; copy < k; ++copy) {
                    auto* target = static_cast<std::uint8_t*>(surface->pixels) +
                                   static_cast<std::ptrdiff_t>(y * k + copy) * surface->pitch +
                                   static_cast<std::ptrdiff_t>(left * k) * 4;
                    std::memcpy(target, row_.data(), static_cast<std::size_t>(span) * 4);
                }
            }
            SDL_UnlockSurface(surface);
        } else {
            // Any other pixel format: one filled square per screen pixel.
            for (int y = top; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x) {
                    SDL_Rect square{x * k, y * k, k, k};
                    SDL_FillRect(surface, &square,
                                 mapped[pixels[static_cast<std::size_t>(y * width + x)] & 15U]);
                }
            }
        }
        const SDL_Rect changed{left * k, top * k, (right - left + 1) * k, (bottom - top + 1) * k};
        SDL_UpdateWindowSurfaceRects(window_, &changed, 1);
    }
    last_present_ = std::chrono::steady_clock::now();
    dirty_ = false;
    if (options_.watch != nullptr) {
        options_.watch->presented(last_present_);
    }
}

void sdl_window::save_hardcopy() {
    namespace fs = std::filesystem;
    const std::string stem = "quelda-" + page_file_name(page_shown_, "png");
    fs::path file = stem;
    std::error_code error;
    for (int n = 2; fs::exists(file, error) && n < 1000; ++n) {
        file = stem.substr(0, stem.size() - 4) + "-" + std::to_string(n) + ".png";
    }
    const fs::path where = fs::absolute(file, error);
    const long long page = static_cast<long long>(page_shown_ + 1);
    if (const std::string reason = write_png(file, screen_); !reason.empty()) {
        std::fprintf(stderr, "quelda: cannot save page %lld as %s: %s\n", page,
                     where.string().c_str(), reason.c_str());
    } else {
        std::fprintf(stderr, "quelda: page %lld saved as %s\n", page, where.string().c_str());
    }
}

} // namespace quelda
