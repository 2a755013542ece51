// A graphics surface for tests: logs every operation with the colour it was drawn in.
#pragma once

#include "display/graphics_surface.hpp"
#include "quelda/display.hpp"
#include "run_fixture.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quelda::testing {

// The pages of a run at the sample conditions with w pixels per frame and peak P.
inline display_context sample_run(const std::string& name, int w = 2, std::int32_t P = 32767) {
    display_context run;
    run.speech_file_name = name;
    run.condition = sample_conditions();
    run.condition.pixels_per_frame = static_cast<std::int16_t>(w);
    run.frames_per_page = 600 / w;
    run.peak_magnitude = P;
    return run;
}

struct operation {
    std::string name; // "line", "rectangle", "moveto", "lineto", "circle", "text", ...
    int colour = 0;
    int a = 0, b = 0, c = 0, d = 0; // the coordinates in call order (lineto: pen first)
    std::string text;

    bool operator==(const operation&) const = default;
};

class recording_surface final : public graphics_surface {
  public:
    void open_screen(screen_size size) override {
        size_ = size;
        log("open", size.width, size.height);
        colour_ = colour_white;
    }
    void close_screen() override { log("close"); }
    void setcolor(int colour) override {
        colour_ = colour & 15;
        log("setcolor", colour_);
    }
    void line(int x1, int y1, int x2, int y2) override { log("line", x1, y1, x2, y2); }
    void rectangle(int l, int t, int r, int b) override { log("rectangle", l, t, r, b); }
    void moveto(int x, int y) override {
        pen_x_ = x;
        pen_y_ = y;
        log("moveto", x, y);
    }
    void lineto(int x, int y) override {
        log("lineto", pen_x_, pen_y_, x, y);
        pen_x_ = x;
        pen_y_ = y;
    }
    void circle(int x, int y, int r) override { log("circle", x, y, r); }
    void outtextxy(int x, int y, std::string_view text) override {
        log("text", x, y);
        ops.back().text = std::string(text);
    }
    void cleardevice() override {
        pen_x_ = pen_y_ = 0;
        log("clear");
    }

    // The operations of one kind, in order.
    std::vector<operation> all(const std::string& name) const {
        std::vector<operation> out;
        std::copy_if(ops.begin(), ops.end(), std::back_inserter(out),
                     [&](const operation& op) { return op.name == name; });
        return out;
    }
    // The text drawn with exactly this string, or nullptr.
    const operation* text(const std::string& s) const {
        const auto it = std::find_if(ops.begin(), ops.end(), [&](const operation& op) {
            return op.name == "text" && op.text == s;
        });
        return it == ops.end() ? nullptr : &*it;
    }
    void clear_log() { ops.clear(); }

    std::vector<operation> ops;

  private:
    void log(const char* name, int a = 0, int b = 0, int c = 0, int d = 0) {
        ops.push_back({name, colour_, a, b, c, d, {}});
    }
    screen_size size_{640, 480};
    int colour_ = colour_white;
    int pen_x_ = 0;
    int pen_y_ = 0;
};

} // namespace quelda::testing
