// The page: title, the waveform, pitch and formant panels with their scales, the time axis,
// the notice of the first page and the prompt. Drawn through the graphics surface only.
//
// With w pixels per frame and M = 600 / w frame columns a page, the panels reach from x 34
// to X = 34 + w M. Page g shows the run's frame columns g M to g M + M - 1; the time axis
// has a major tick j at every hundredth column of the run (x = 34 + w (100 j - g M), drawn
// on both pages at a boundary) and a minor tick every ten columns of the page. The
// amplitude scale marks A, the peak P rounded down to its leading digit (10^4 above 10000),
// d = 40 A / P pixels above and below the zero line, halves upward.
#pragma once

#include "display/graphics_surface.hpp"
#include "quelda/display.hpp"

#include <cstdint>
#include <string_view>

namespace quelda {

inline constexpr int panel_left = 34;
inline constexpr int waveform_top = 18;
inline constexpr int waveform_zero_y = 58;
inline constexpr int waveform_bottom = 98;
inline constexpr int pitch_top = 100;
inline constexpr int pitch_bottom = 180;
inline constexpr int pitch_baseline_y = 178; // min_pitch; as last_pitch_y: nothing to join
inline constexpr int formant_top = 182;
inline constexpr int formant_bottom = 342;
inline constexpr int time_axis_y = 354;
inline constexpr int notice_x = 415;

inline constexpr std::string_view page_title = "Pitch Contour & Formant Trajectory for file: ";
// Shown on the first page while it is drawn; at most 28 characters fit after x 415.
inline constexpr std::string_view first_page_notice = "Analysing ... please wait";

// The notice and prompt row: 383 on the PC-98 screen (driver 12), else 463.
constexpr int prompt_row(int driver_number) {
    return driver_number == 12 ? 383 : 463;
}

// The right edge of the panels: 34 + w M.
int panel_right(const display_context& run);
// The left edge of the frame column at place column of its page, from 0.
int column_x(const display_context& run, int column);

std::string_view prompt_text(int driver_number, bool end_of_data);

// Where the page stops for its key: the page is complete with its prompt.
class page_stop {
  public:
    virtual ~page_stop() = default;
    virtual void wait_for_key(std::int64_t g) = 0;
};

// Title, panels, ticks, scales and time axis, the notice on page 0; leaves colour 15.
void draw_page_layout(graphics_surface& screen, const display_context& run, int driver_number,
                      std::int64_t g);

// Removes the notice (page 0), writes the prompt, stops for the key and clears the screen.
void finish_page(graphics_surface& screen, int driver_number, std::int64_t g, bool end_of_data,
                 page_stop& stop);

} // namespace quelda
