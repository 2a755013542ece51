/*
 * Draws the fixed parts of a page before its traces and ends the page after them. draw_page_layout
 * sets the colours and calls one helper for each part; the helpers draw in the colour in force and
 * set none themselves. What varies between pages is the time axis and the first page's notice,
 * while the scales follow from the run's peak, pitch range and sampling frequency. finish_page
 * writes the prompt, hands control to the caller's page_stop and clears the screen when that
 * returns.
 */
#include "display/page_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quelda {

namespace {

// A number as its label: decimal, without leading zeros or blanks.
class decimal {
  public:
    explicit decimal(std::int64_t value) {
        // The 24 characters hold any 64-bit value, whose longest form has 20 with its sign.
        // to_chars writes no terminating null, so end_ marks the length. The view points into this
        // object: a temporary passed to outtextxy lasts until that call returns, but a view must
        // not be kept longer.
        end_ = std::to_chars(text_, text_ + sizeof text_, value).ptr;
    }
    operator std::string_view() const { return {text_, static_cast<std::size_t>(end_ - text_)}; }

  private:
    char text_[24];
    char* end_;
};

void tick(graphics_surface& screen, int y) {
    screen.line(panel_left, y, panel_left + 2, y);
}

void draw_panels(graphics_surface& screen, int X) {
    screen.rectangle(panel_left, waveform_top, X, waveform_bottom);
    screen.outtextxy(38, 19, "waveform");
    screen.rectangle(panel_left, pitch_top, X, pitch_bottom);
    screen.outtextxy(38, 101, "pitch");
    tick(screen, 140);
    screen.rectangle(panel_left, formant_top, X, formant_bottom);
    screen.outtextxy(38, 183, "formant");
    for (const int y : {222, 262, 302}) {
        tick(screen, y);
    }
}

void draw_time_axis(graphics_surface& screen, const display_context& run, std::int64_t g) {
    const int w = run.condition.pixels_per_frame;
    const std::int64_t M = run.frames_per_page;
    const int X = panel_right(run);
    // Major ticks: every whole j with g M <= 100 j <= (g + 1) M.
    const std::int64_t first = (g * M + 99) / 100;
    // first is rounded up and last down, so only ticks inside the page remain. With w = 4 and M =
    // 150, page 1 covers columns 150 to 300: first = 249 / 100 = 2 and last = 3, drawn at x = 34 +
    // 4 * 50 = 234 and x = 634.
    const std::int64_t last = ((g + 1) * M) / 100;
    for (std::int64_t j = first; j <= last; ++j) {
        const int x = panel_left + static_cast<int>(w * (100 * j - g * M));
        screen.line(x, 350, x, time_axis_y);
        screen.outtextxy(x - 4, 356, decimal(j));
    }
    // Minor ticks every ten columns, counted from the page's left edge.
    for (std::int64_t i = 0; i <= M / 10; ++i) {
        const int x = panel_left + static_cast<int>(10 * w * i);
        screen.line(x, 352, x, time_axis_y);
    }
    screen.line(panel_left, time_axis_y, X, time_axis_y);
    // The duration of 100 frames in milliseconds, rounded.
    const auto t = static_cast<std::int16_t>(static_cast<double>(run.condition.frame_length) /
                                                 run.condition.sampling_frequency * 1000 * 100 +
                                             0.5);
    screen.outtextxy(42, 356, "*");
    char unit[32];
    // The number may use 24 of the 32 characters, which leaves room for the unit copied straight
    // after it.
    const auto number = std::to_chars(unit, unit + 24, t).ptr;
    const std::string_view msec = "msec";
    std::copy(msec.begin(), msec.end(), number);
    screen.outtextxy(50, 356, {unit, static_cast<std::size_t>(number - unit) + msec.size()});
}

void draw_amplitude_scale(graphics_surface& screen, std::int32_t P) {
    // A peak of 0 must not reach the division by P below; it gets the zero line's tick and label
    // only.
    if (P > 0) {
        std::int32_t A = P;
        int x_A = 24;
        if (P > 10000) {
            A = 10000;
            x_A = 8;
        } else if (P > 1000) {
            // Integer division drops the lower digits. For P = 3456, A is 3000 and d is 40 * 3000
            // / 3456 + 0.5 cut to 35, giving ticks at y 23 and 93. The label starts at x 0, so its
            // four digits end at x 32, short of the panel edge at 34.
            A = P / 1000 * 1000;
            x_A = 0;
        } else if (P > 100) {
            A = P / 100 * 100;
            x_A = 8;
        } else if (P > 10) {
            A = P / 10 * 10;
            x_A = 16;
        }
        const auto ratio = static_cast<float>(static_cast<double>(A) / P);
        const int d = static_cast<int>(static_cast<double>(ratio) * 0.5 * 80 + 0.5);
        tick(screen, waveform_zero_y - d);
        if (P > 10000) {
            screen.outtextxy(8, 50 - d, "10");
            screen.outtextxy(24, 46 - d, "4"); // raised: ten to the fourth
        } else {
            screen.outtextxy(x_A, 50 - d, decimal(A));
        }
        tick(screen, waveform_zero_y + d);
    }
    // A file of zeros has no scale beyond its zero line.
    tick(screen, waveform_zero_y);
    screen.outtextxy(24, 50, "0");
}

void draw_pitch_scale(graphics_surface& screen, const analysis_condition& c, int driver_number) {
    // Driver 9 has its labels 6 pixels lower: the middle one fills rows 138 to 145 there and 132
    // to 139 otherwise, in both cases near the tick at y 140. The middle value is cut to a whole
    // number.
    const int dy = driver_number == 9 ? 6 : 0;
    screen.outtextxy(8, 172 + dy, decimal(c.min_pitch));
    screen.outtextxy(8, 92 + dy, decimal(c.max_pitch));
    screen.outtextxy(8, 132 + dy, decimal((c.min_pitch + c.max_pitch) / 2));
    screen.outtextxy(16, 156 + dy, "Hz");
}

void draw_formant_scale(graphics_surface& screen, const analysis_condition& c) {
    // A step of 40 pixels stands for an eighth of the sampling frequency, so the panel's 160
    // pixels reach half of it. At 10000 Hz the labels are 1250, 2500 and 3750, each starting 8
    // pixels above its tick at y 302, 262 and 222.
    const int s = c.sampling_frequency / 8;
    for (int i = 1; i <= 3; ++i) {
        screen.outtextxy(0, 334 - 40 * i, decimal(i * s));
    }
    screen.outtextxy(24, 334, "0");
    screen.outtextxy(16, 318, "Hz");
}

} // namespace

int panel_right(const display_context& run) {
    return panel_left + run.condition.pixels_per_frame * run.frames_per_page;
}

int column_x(const display_context& run, int column) {
    return panel_left + run.condition.pixels_per_frame * column;
}

std::string_view prompt_text(int driver_number, bool end_of_data) {
    if (driver_number == 12) {
        return end_of_data ? "Hit RETURN to EXIT, SHIFT+COPY for HARDCOPY."
                           : "Hit RETURN for NEXT, SHIFT+COPY for HARDCOPY.";
    }
    return end_of_data ? "Hit RETURN to EXIT, PrintScreen for HARDCOPY."
                       : "Hit RETURN for NEXT, PrintScreen for HARDCOPY.";
}

void draw_page_layout(graphics_surface& screen, const display_context& run, int driver_number,
                      std::int64_t g) {
    screen.setcolor(colour_white);
    screen.outtextxy(42, 0, page_title);
    screen.outtextxy(402, 0, run.speech_file_name);

    screen.setcolor(colour_yellow);
    draw_panels(screen, panel_right(run));
    draw_time_axis(screen, run, g);
    draw_amplitude_scale(screen, run.peak_magnitude);
    draw_pitch_scale(screen, run.condition, driver_number);
    draw_formant_scale(screen, run.condition);

    if (g == 0) {
        screen.setcolor(colour_white);
        screen.outtextxy(notice_x, prompt_row(driver_number), first_page_notice);
    }
    screen.setcolor(colour_white); // the traces are white
}

void finish_page(graphics_surface& screen, int driver_number, std::int64_t g, bool end_of_data,
                 page_stop& stop) {
    // Erasing works by drawing over the same pixels, so text, position and row must match those in
    // draw_page_layout exactly. White is then set again for the prompt; on later pages the prompt
    // takes the colour left by the last drawing call.
    if (g == 0) {
        screen.setcolor(colour_black); // drawn again in the background colour: removed
        screen.outtextxy(notice_x, prompt_row(driver_number), first_page_notice);
        screen.setcolor(colour_white);
    }
    screen.outtextxy(0, prompt_row(driver_number), prompt_text(driver_number, end_of_data));
    // The places take the page during this call, so the prompt has to be drawn before it and the
    // screen cleared only after it.
    stop.wait_for_key(g);
    screen.cleardevice();
}

} // namespace quelda
