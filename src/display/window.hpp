// Pages in a window (SDL2): the raster screen scaled by the largest whole factor that fits
// the desktop, redrawn at least every 50 ms while the page grows and at once at its prompt.
// At the prompt one key press, in the window or on the terminal, ends the wait, whatever
// bytes the terminal sends for it; keys pressed before the prompt do not count, so no page
// passes unseen. PrintScreen or Ctrl+S saves the page shown as a PNG in the current folder.
// Closing the window or Ctrl+C ends the run at once: fatal_error with status 130.
//
// Live (a capture): no waits. The page is shown between frame columns as it grows and at
// its prompt, and stays until the next page has begun; Space pauses and resumes the screen
// (the run goes on drawing and reporting); closing the window or Ctrl+C asks the run to
// end, keeping every frame captured.
#pragma once

#include "display/page_place.hpp"
#include "display/present_watch.hpp"
#include "display/raster_screen.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace quelda {

struct window_options {
    std::string title;
    std::function<bool()> interrupted; // Ctrl+C on the terminal; may be empty
    bool live = false;
    std::function<void()> end_requested; // live: the window closed or Ctrl+C in it
    present_watch* watch = nullptr;      // live: told of every present; may be null
};

class sdl_window final : public page_place {
  public:
    sdl_window(const raster_screen& screen, window_options options);
    ~sdl_window() override;
    sdl_window(const sdl_window&) = delete;
    sdl_window& operator=(const sdl_window&) = delete;

    // Opens the window; when no window can be opened, says so on standard error once and
    // shows nothing (the run goes on without waits).
    void open(screen_size size) override;
    void drawn() override;
    void page_at_prompt(std::int64_t g) override;
    void close() override;
    void idle() override;
    bool shows_pages() const override { return window_ != nullptr; }

    int scale() const { return scale_; }

  private:
    enum class key_meaning { none, next };
    key_meaning handle(const SDL_Event& event);
    void present(bool whole = false); // whole: every pixel, else what changed
    void save_hardcopy();
    void check_interrupt() const;
    void closed_or_interrupted(bool closed);
    void poll_events();
    void toggle_pause();

    const raster_screen& screen_;
    window_options options_;
    SDL_Window* window_ = nullptr;
    bool video_started_ = false;
    int scale_ = 1;
    std::int64_t page_shown_ = 0; // the page being drawn or waiting, from 0
    bool dirty_ = false;          // live: drawn since the last present
    bool paused_ = false;         // live: Space pressed
    bool end_asked_ = false;      // live: the run has been asked to end
    std::chrono::steady_clock::time_point last_present_{};
    std::vector<std::uint32_t> row_;  // one scaled row of window pixels
    std::vector<std::uint8_t> shown_; // the screen's pixels as last presented
};

} // namespace quelda
