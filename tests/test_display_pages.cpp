// The page layout and the traces, checked on a surface that logs every operation, and on the
// raster screen where the pixels matter.
#include "display/page_layout.hpp"
#include "display/raster_screen.hpp"
#include "display/traces.hpp"
#include "display_recorder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using quelda::display_context;
using quelda::testing::operation;
using quelda::testing::recording_surface;

// Expected values below rest on this run's conditions: 10000 Hz, frames of 100 samples, pitch from
// 80 to 400 Hz and order 10. Here w is the number of pixels per frame and peak sets the amplitude
// scale.
display_context run_with(int w, std::int32_t peak = 32767) {
    return quelda::testing::sample_run("speech.raw", w, peak);
}

// Returns at once in place of a key press and keeps the page numbers it was called with, so a test
// can count the waits.
struct no_wait final : quelda::page_stop {
    void wait_for_key(std::int64_t g) override { waits.push_back(g); }
    std::vector<std::int64_t> waits;
};

// Major ticks of the time axis: the x of each tick line (x, 350)-(x, 354), with its label.
struct major_tick {
    int x;
    std::string label;
    bool operator==(const major_tick&) const = default;
};
// Major ticks are told from minor ones by their length, rows 350 to 354 against 352 to 354. The
// label must be the very next operation, 4 pixels left of the tick; the loop stops one short so
// that this operation exists.
std::vector<major_tick> major_ticks(const recording_surface& s) {
    std::vector<major_tick> out;
    for (std::size_t i = 0; i + 1 < s.ops.size(); ++i) {
        const operation& op = s.ops[i];
        if (op.name == "line" && op.b == 350 && op.d == 354 && op.a == op.c) {
            const operation& label = s.ops[i + 1];
            EXPECT_EQ(label.name, "text");
            EXPECT_EQ(label.a, op.a - 4);
            EXPECT_EQ(label.b, 356);
            out.push_back({op.a, label.text});
        }
    }
    return out;
}
std::vector<int> minor_ticks(const recording_surface& s) {
    std::vector<int> out;
    for (const operation& op : s.all("line")) {
        if (op.b == 352 && op.d == 354 && op.a == op.c) {
            out.push_back(op.a);
        }
    }
    return out;
}

// Each call starts from an empty log, so positions in ops refer to this one page.
recording_surface layout_of(const display_context& run, std::int64_t g, int driver = 9) {
    recording_surface s;
    quelda::draw_page_layout(s, run, driver, g);
    return s;
}

// Characters are 8 pixels wide, so the 45 of the title take 360 pixels and the file name starts at
// 42 + 360 = 402.
TEST(page_layout, title_and_panels) {
    const recording_surface s = layout_of(run_with(2), 0);
    const operation* title = s.text("Pitch Contour & Formant Trajectory for file: ");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->colour, 15);
    EXPECT_EQ(std::pair(title->a, title->b), std::pair(42, 0));
    const operation* name = s.text("speech.raw");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::pair(name->a, name->b), std::pair(402, 0)); // right behind the 45 characters
    EXPECT_EQ(name->colour, 15);

    const std::vector<operation> rectangles = s.all("rectangle");
    ASSERT_EQ(rectangles.size(), 3U);
    // The numbers after the name are the colour and then the corners. The panels cover rows 18 to
    // 98, 100 to 180 and 182 to 342, so the waveform's zero line lies at 58.
    EXPECT_EQ(rectangles[0], (operation{"rectangle", 14, 34, 18, 634, 98, {}}));
    EXPECT_EQ(rectangles[1], (operation{"rectangle", 14, 34, 100, 634, 180, {}}));
    EXPECT_EQ(rectangles[2], (operation{"rectangle", 14, 34, 182, 634, 342, {}}));
    for (const auto& [text, x, y] : std::vector<std::tuple<std::string, int, int>>{
             {"waveform", 38, 19}, {"pitch", 38, 101}, {"formant", 38, 183}}) {
        const operation* label = s.text(text);
        ASSERT_NE(label, nullptr) << text;
        EXPECT_EQ(std::tuple(label->a, label->b, label->colour), std::tuple(x, y, 14)) << text;
    }
    // The panel ticks at the pitch middle and the formant quarters.
    for (const int y : {140, 222, 262, 302}) {
        const std::vector<operation> lines = s.all("line");
        EXPECT_NE(std::find(lines.begin(), lines.end(), operation{"line", 14, 34, y, 36, y, {}}),
                  lines.end())
            << y;
    }
    // The traces draw in whatever colour is current, so the layout must end by choosing it.
    EXPECT_EQ(s.ops.back().name, "setcolor"); // the traces are drawn in white
    EXPECT_EQ(s.ops.back().colour, 15);
}

// A page holds as many whole frames as fit in 600 pixels. For w = 7 that is 85 frames or 595
// pixels, so the edge is 629; for w = 9 it is 66 frames, 594 pixels and 628.
TEST(page_layout, the_right_edge_is_34_plus_w_times_the_frames_of_a_page) {
    for (const auto& [w, X] : std::vector<std::pair<int, int>>{
             {1, 634}, {2, 634}, {6, 634}, {7, 629}, {8, 634}, {9, 628}, {10, 634}}) {
        const recording_surface s = layout_of(run_with(w), 0);
        EXPECT_EQ(s.all("rectangle")[0].c, X) << "w = " << w;
        const std::vector<operation> lines = s.all("line");
        EXPECT_NE(std::find(lines.begin(), lines.end(), operation{"line", 14, 34, 354, X, 354, {}}),
                  lines.end())
            << "time axis, w = " << w;
    }
}

TEST(page_layout, a_column_is_drawn_w_pixels_after_the_one_before_from_34) {
    for (const int w : {1, 2, 7, 10}) {
        const display_context run = run_with(w);
        EXPECT_EQ(column_x(run, 0), 34) << "w = " << w;
        // The last column starts w pixels before the edge and ends on it. For w = 7 column 84
        // starts at 34 + 84 * 7 = 622, which is 629 - 7.
        EXPECT_EQ(column_x(run, run.frames_per_page - 1), panel_right(run) - w) << "w = " << w;
    }
}

struct ticks_case {
    const char* name;
    int w;
    // Pages count from 0.
    std::int64_t g;
    std::vector<major_tick> expected;
};

// Ticks follow the column's number in the whole run, not on the page, and the label is that number
// divided by 100. With w = 8 a page has 75 columns, so page 1 starts at column 75 and column 100
// lies at 34 + 25 * 8 = 234. A column that falls on a page boundary is marked twice: column 300 at
// the right edge of page 3 and at the left edge of page 4.
TEST(page_layout, major_ticks_mark_every_hundredth_column_of_the_run) {
    const ticks_case cases[] = {
        {"w 2, page 0", 2, 0, {{34, "0"}, {234, "1"}, {434, "2"}, {634, "3"}}},
        {"w 2, page 1: the boundary tick again",
         2,
         1,
         {{34, "3"}, {234, "4"}, {434, "5"}, {634, "6"}}},
        {"w 8, page 0", 8, 0, {{34, "0"}}},
        {"w 8, page 1", 8, 1, {{234, "1"}}},
        {"w 8, page 3: at the right edge", 8, 3, {{634, "3"}}},
        {"w 8, page 4: at the left edge", 8, 4, {{34, "3"}}},
        {"w 10, page 2: none", 10, 2, {}},
        {"w 7, page 1", 7, 1, {{139, "1"}}},
        {"w 1, page 5",
         1,
         5,
         {{34, "30"},
          {134, "31"},
          {234, "32"},
          {334, "33"},
          {434, "34"},
          {534, "35"},
          {634, "36"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(major_ticks(layout_of(run_with(c.w), c.g)), c.expected) << c.name;
    }
}

// Unlike the major ticks these restart on each page. Page 3 with w = 8 begins at column 225, yet
// its first tick is at 34 and the next ones follow at steps of 80 pixels.
TEST(page_layout, minor_ticks_every_ten_columns_from_the_left_edge) {
    EXPECT_EQ(minor_ticks(layout_of(run_with(8), 3)),
              (std::vector<int>{34, 114, 194, 274, 354, 434, 514, 594}));
    const std::vector<int> w2 = minor_ticks(layout_of(run_with(2), 1));
    ASSERT_EQ(w2.size(), 31U); // i = 0 to 30
    EXPECT_EQ(w2.front(), 34);
    EXPECT_EQ(w2.back(), 634);
    EXPECT_EQ(minor_ticks(layout_of(run_with(7), 0)).back(), 34 + 8 * 70); // 85 / 10 = 8
}

// 100 frames of 100 samples at 10000 Hz last one second, hence 1000msec. The number changes with
// the frame length and the sampling frequency, not with the pixels per frame.
TEST(page_layout, time_unit_is_the_duration_of_100_frames) {
    const recording_surface s = layout_of(run_with(2), 0);
    ASSERT_NE(s.text("*"), nullptr);
    EXPECT_EQ(std::pair(s.text("*")->a, s.text("*")->b), std::pair(42, 356));
    const operation* unit = s.text("1000msec");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(std::pair(unit->a, unit->b), std::pair(50, 356));

    display_context odd = run_with(2);
    odd.condition.sampling_frequency = 11025;
    odd.condition.frame_length = 110; // 997.73 ms, rounded
    // Cutting instead of rounding would print 997msec.
    EXPECT_NE(layout_of(odd, 0).text("998msec"), nullptr);
}

struct scale_case {
    const char* name;
    std::int32_t P;
    std::vector<operation> expected; // the scale's operations after the time axis
};

// The peak is reduced to its leading digit and ticks go above and below the zero line at the
// matching height. For 2500 the mark is 2000, 40 * 2000 / 2500 = 32 pixels from row 58, so the
// ticks are at 26 and 90. 32767 is marked at ten thousand instead, 40 * 10000 / 32767 = 12 pixels
// away, with the exponent as a raised 4. A peak of 0 has no leading digit and gets the zero line
// alone.
TEST(page_layout, amplitude_scale_marks_the_leading_digit_of_the_peak) {
    auto tick = [](int y) { return operation{"line", 14, 34, y, 36, y, {}}; };
    auto label = [](int x, int y, const char* text) {
        return operation{"text", 14, x, y, 0, 0, text};
    };
    const scale_case cases[] = {
        {"32767: ten to the fourth, d 12",
         32767,
         {tick(46), label(8, 38, "10"), label(24, 34, "4"), tick(70), tick(58),
          label(24, 50, "0")}},
        {"10000", 10000, {tick(18), label(0, 10, "10000"), tick(98), tick(58), label(24, 50, "0")}},
        {"2500 gives 2000",
         2500,
         {tick(26), label(0, 18, "2000"), tick(90), tick(58), label(24, 50, "0")}},
        {"1000", 1000, {tick(18), label(8, 10, "1000"), tick(98), tick(58), label(24, 50, "0")}},
        {"57 gives 50",
         57,
         {tick(23), label(16, 15, "50"), tick(93), tick(58), label(24, 50, "0")}},
        {"7", 7, {tick(18), label(24, 10, "7"), tick(98), tick(58), label(24, 50, "0")}},
        {"0: the zero line only", 0, {tick(58), label(24, 50, "0")}},
    };
    for (const auto& c : cases) {
        const recording_surface s = layout_of(run_with(2, c.P), 1);
        // The scale follows the time unit's label.
        const auto unit = std::find_if(s.ops.begin(), s.ops.end(), [](const operation& op) {
            // The number before the unit depends on the conditions, so the search goes by the
            // ending.
            return op.text.ends_with("msec");
        });
        // The slice below starts one past this operation, which is valid only if it was found.
        ASSERT_NE(unit, s.ops.end());
        const std::vector<operation> scale(
            unit + 1, unit + 1 + static_cast<std::ptrdiff_t>(c.expected.size()));
        EXPECT_EQ(scale, c.expected) << c.name;
        // The slice is as long as the expected list, so it could not show a surplus operation.
        // Finding the first pitch label right behind it does.
        EXPECT_EQ((unit + 1 + static_cast<std::ptrdiff_t>(c.expected.size()))->text, "80")
            << c.name << ": the pitch scale comes next";
    }
}

TEST(page_layout, pitch_scale_is_6_pixels_lower_on_vga) {
    // Driver 9 alone shifts the labels, by 6 rows; the panels and ticks stay where they are.
    for (const auto& [driver, dy] : std::vector<std::pair<int, int>>{{12, 0}, {9, 6}, {3, 0}}) {
        const recording_surface s = layout_of(run_with(2), 0, driver);
        // 240 is the middle of 80 and 400 and belongs to the tick at row 140; without the shift a
        // label starts 8 rows above its mark.
        for (const auto& [text, x, y] : std::vector<std::tuple<std::string, int, int>>{
                 {"80", 8, 172}, {"400", 8, 92}, {"240", 8, 132}, {"Hz", 16, 156}}) {
            const operation* label = s.text(text);
            ASSERT_NE(label, nullptr) << text;
            EXPECT_EQ(std::pair(label->a, label->b), std::pair(x, y + dy))
                << text << ", driver " << driver;
        }
    }
}

// The panel reaches half the sampling frequency, 5000 Hz, and its quarters are 1250, 2500 and 3750
// Hz. Each label starts 8 rows above its tick, so 1250 belongs to row 302 and is written at 294.
TEST(page_layout, formant_scale_in_eighths_of_the_sampling_frequency) {
    const recording_surface s = layout_of(run_with(2), 1);
    for (const auto& [text, x, y] :
         std::vector<std::tuple<std::string, int, int>>{{"1250", 0, 294},
                                                        {"2500", 0, 254},
                                                        {"3750", 0, 214},
                                                        {"0", 24, 334},
                                                        {"Hz", 16, 318}}) {
        bool found = false;
        for (const operation& op : s.all("text")) {
            // Text and position are compared together because "0" and "Hz" also label other scales
            // on the page.
            found = found || (op.text == text && op.a == x && op.b == y);
        }
        EXPECT_TRUE(found) << text;
    }
    EXPECT_EQ(s.all("text").back().text, "Hz"); // the last text of a page after the first
}

struct prompt_case {
    int driver;
    bool end_of_data;
    int row;
    const char* text;
};

// Page 0 shows a notice while it is drawn, and finishing that page has to remove it before the
// prompt appears. Later pages have no notice, so for them finishing means prompt, wait and clear.
// The row and the wording of the hardcopy key depend on the driver, while end_of_data swaps "for
// NEXT" with "to EXIT".
TEST(page_layout, notice_on_the_first_page_and_the_prompt_of_each_machine) {
    const prompt_case cases[] = {
        {12, false, 383, "Hit RETURN for NEXT, SHIFT+COPY for HARDCOPY."},
        {12, true, 383, "Hit RETURN to EXIT, SHIFT+COPY for HARDCOPY."},
        {9, false, 463, "Hit RETURN for NEXT, PrintScreen for HARDCOPY."},
        {9, true, 463, "Hit RETURN to EXIT, PrintScreen for HARDCOPY."},
        {13, true, 463, "Hit RETURN to EXIT, PrintScreen for HARDCOPY."},
    };
    for (const auto& c : cases) {
        for (const std::int64_t g : {0, 1}) {
            recording_surface s;
            quelda::draw_page_layout(s, run_with(2), c.driver, g);
            // Remembers where the layout's operations end, so that those of finish_page can be
            // compared alone.
            const std::size_t layout_ops = s.ops.size();
            no_wait stop;
            quelda::finish_page(s, c.driver, g, c.end_of_data, stop);
            const std::vector<operation> finish(
                s.ops.begin() + static_cast<std::ptrdiff_t>(layout_ops), s.ops.end());
            const operation prompt{"text", 15, 0, c.row, 0, 0, c.text};
            const operation notice{
                "text", 15, 415, c.row, 0, 0, std::string(quelda::first_page_notice)};
            operation erased = notice;
            // Erasing means writing the same text at the same place in colour 0, so text and
            // position must match the notice exactly.
            erased.colour = 0;
            if (g == 0) {
                EXPECT_NE(std::find(s.ops.begin(), s.ops.end(), notice), s.ops.end());
                // The order matters: the notice is erased in colour 0, then white is restored, or
                // the prompt would be written in the background colour.
                EXPECT_EQ(finish, (std::vector<operation>{{"setcolor", 0, 0, 0, 0, 0, {}},
                                                          erased,
                                                          {"setcolor", 15, 15, 0, 0, 0, {}},
                                                          prompt,
                                                          {"clear", 15, 0, 0, 0, 0, {}}}));
            } else {
                EXPECT_EQ(s.text(std::string(quelda::first_page_notice)), nullptr);
                EXPECT_EQ(finish, (std::vector<operation>{prompt, {"clear", 15, 0, 0, 0, 0, {}}}));
            }
            // One wait for each page, given that page's own number.
            EXPECT_EQ(stop.waits, std::vector<std::int64_t>{g});
        }
    }
    // From x = 415, 28 characters of 8 pixels end at column 638, still inside a screen 640 wide.
    EXPECT_LE(quelda::first_page_notice.size(), 28U);
}

TEST(page_layout, the_wait_comes_after_the_prompt_and_before_the_screen_is_cleared) {
    // A log of operations cannot show when the wait took place, so this stop looks at the surface
    // during the call. At that moment the prompt must be the last operation.
    struct checking_stop final : quelda::page_stop {
        explicit checking_stop(const recording_surface& s) : surface(s) {}
        void wait_for_key(std::int64_t) override {
            // back() on an empty list is undefined, so the check has to end the call first.
            ASSERT_FALSE(surface.ops.empty());
            EXPECT_TRUE(surface.ops.back().text.starts_with("Hit RETURN"));
            ++waits;
        }
        const recording_surface& surface;
        int waits = 0;
    };
    recording_surface s;
    checking_stop stop(s);
    quelda::finish_page(s, 9, 3, false, stop);
    // Without this the test would pass if the stop were never called, since its checks run only
    // inside the call.
    EXPECT_EQ(stop.waits, 1);
    EXPECT_EQ(s.ops.back().name, "clear");
}

// --- traces ---

TEST(traces, waveform_divisor_is_twice_the_peak_div_80) {
    // The division comes first and drops its remainder: 1000 / 80 is 12, doubled 24, where
    // doubling first would give 25. A peak below 80 gives 0, which cannot serve as a divisor, so
    // quiet files need a scale of their own.
    EXPECT_EQ(quelda::start_traces(1000).waveform_divisor, 24);
    EXPECT_EQ(quelda::start_traces(32767).waveform_divisor, 818);
    EXPECT_EQ(quelda::start_traces(32768).waveform_divisor, 818);
    EXPECT_EQ(quelda::start_traces(159).waveform_divisor, 2);
    EXPECT_EQ(quelda::start_traces(79).waveform_divisor, 0);
}

struct height_case {
    const char* name;
    std::int32_t P;
    int sample;
    int y;
};

// Normally the height is 58 minus the sample over the divisor: 1000 / 24 is 41 and gives row 17,
// above the panel, since the result is not clamped here. For a peak below 80 it is 58 minus 40 *
// sample / peak: 40 * 13 / 50 is 10.4, cut to 10, row 48, and -13 gives 68. A peak of 0 must not
// be divided by and stays on the zero line.
TEST(traces, envelope_heights) {
    const height_case cases[] = {
        {"32767 at the panel's top edge", 32767, 32767, 18},
        {"-32768 at its bottom edge", 32767, -32768, 98},
        {"1000 one pixel above the panel", 1000, 1000, 17},
        {"159 above the screen", 159, 159, -21},
        {"zero on the zero line", 1000, 0, 58},
        {"quiet file: its peak on the top edge", 50, 50, 18},
        {"quiet file: its negative peak on the bottom edge", 50, -50, 98},
        {"quiet file: in between, truncated toward zero", 50, 13, 48},
        {"quiet file: negative, truncated toward zero", 50, -13, 68},
        {"quiet file of peak 1", 1, -1, 98},
        {"79: the largest quiet peak", 79, 79, 18},
        {"file of zeros", 0, 0, 58},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quelda::envelope_y(quelda::start_traces(c.P), c.sample), c.y) << c.name;
    }
}

TEST(traces, envelope_columns) {
    const quelda::trace_state state = quelda::start_traces(32767);
    {
        // A frame of zeros: one pixel on the zero line in each pixel column.
        recording_surface s;
        const std::array<std::int16_t, 100> zeros{};
        // The frame starts at x0 = 40 but its pixel columns are 41 to 43, so two neighbouring
        // frames never share one.
        quelda::plot_envelope(s, state, 3, 40, zeros);
        EXPECT_EQ(s.ops, (std::vector<operation>{{"moveto", 15, 41, 58, 0, 0, {}},
                                                 {"lineto", 15, 41, 58, 41, 58, {}},
                                                 {"moveto", 15, 42, 58, 0, 0, {}},
                                                 {"lineto", 15, 42, 58, 42, 58, {}},
                                                 {"moveto", 15, 43, 58, 0, 0, {}},
                                                 {"lineto", 15, 43, 58, 43, 58, {}}}));
    }
    {
        // All positive: down to the zero line. L = 101, w = 2: 50 samples a pixel column,
        // and the 101st sample is not shown.
        std::array<std::int16_t, 101> frame{};
        frame.fill(818 * 5);
        // Indices 49 and 50 lie on either side of the border between the two pixel columns. Their
        // heights of 20 and 10 pixels give rows 38 and 48, so a border off by one sample would
        // change the result.
        frame[49] = 818 * 20; // the first column's peak
        frame[50] = 818 * 10; // the second's
        // The left-over sample has the largest value, so including it would visibly raise the
        // second column to row 18.
        frame[100] = 32767;
        recording_surface s;
        quelda::plot_envelope(s, state, 2, 34, frame);
        EXPECT_EQ(s.all("lineto"), (std::vector<operation>{{"lineto", 15, 35, 38, 35, 58, {}},
                                                           {"lineto", 15, 36, 48, 36, 58, {}}}));
    }
    {
        // The full range: top edge to bottom edge; the last column of a page on its edge X.
        std::array<std::int16_t, 100> frame{};
        frame[10] = 32767;
        frame[20] = -32768;
        recording_surface s;
        quelda::plot_envelope(s, state, 1, 633, frame);
        EXPECT_EQ(s.all("lineto"), (std::vector<operation>{{"lineto", 15, 634, 18, 634, 98, {}}}));
    }
}

// Sets the pitch and leaves the rest at its defaults. Despite the name, a pitch of 80 passed here
// counts as unvoiced, being equal to the lower limit.
quelda::frame_result voiced(int pitch) {
    quelda::frame_result r;
    r.pitch = static_cast<std::int16_t>(pitch);
    return r;
}

TEST(traces, pitch_heights) {
    const display_context run = run_with(2);
    // The heights fit 79 rows for the 320 Hz above 80, with half a pixel added before the fraction
    // is cut. 82 Hz is 0.49 + 0.5 and stays on row 178, 83 Hz is 0.74 + 0.5 and moves to 177, and
    // 400 Hz ends at 99.
    for (const auto& [pitch, y] : std::vector<std::pair<int, int>>{
             {80, 178}, {240, 138}, {400, 99}, {81, 178}, {82, 178}, {83, 177}, {0, 197}}) {
        quelda::trace_state state = quelda::start_traces(1000);
        recording_surface s;
        quelda::plot_frame_values(s, state, run.condition, 34, voiced(pitch));
        EXPECT_EQ(state.last_pitch_y, y) << pitch;
        // The pitch is placed at x0 + w, the right end of the frame's column, here 34 + 2 = 36.
        EXPECT_EQ(s.ops.front(), (operation{"moveto", 15, 36, y, 0, 0, {}})) << pitch;
    }
}

TEST(traces, pitch_contour_joining) {
    const display_context run = run_with(2);
    auto segments = [&](std::vector<std::pair<int, int>> columns) {
        // (x0, pitch) for each analysed column; pitch -1 stands for a column not analysed.
        quelda::trace_state state = quelda::start_traces(1000);
        // The page state is set after the run state, in the order a run needs: once for the file,
        // then again for each page.
        quelda::start_page_traces(state);
        recording_surface s;
        for (const auto& [x0, pitch] : columns) {
            // A skipped column leaves the state untouched, which is why the next pitch still joins
            // the last height drawn.
            if (pitch >= 0) {
                quelda::plot_frame_values(s, state, run.condition, x0, voiced(pitch));
            }
        }
        return s.all("line");
    };
    EXPECT_EQ(segments({{34, 240}, {36, 400}}),
              (std::vector<operation>{{"line", 15, 36, 138, 38, 99, {}}}))
        << "voiced, voiced";
    EXPECT_TRUE(segments({{34, 80}, {36, 240}}).empty()) << "unvoiced, voiced";
    EXPECT_EQ(segments({{34, 240}, {36, -1}, {38, 400}}),
              (std::vector<operation>{{"line", 15, 38, 138, 40, 99, {}}}))
        << "voiced, not analysed, voiced: joined to the first's height in the third's column";
    // The current frame is judged by its pitch and the previous one by its stored row. 81 Hz lies
    // above the limit and is joined to, but it is stored as row 178, the baseline, so the next
    // frame sees nothing to join.
    EXPECT_EQ(segments({{34, 240}, {36, 81}, {38, 400}}),
              (std::vector<operation>{{"line", 15, 36, 138, 38, 178, {}}}))
        << "a pitch that truncates to the baseline is joined to, but not from";
    EXPECT_TRUE(segments({{34, 240}, {36, 80}, {38, 400}}).empty()) << "voiced, unvoiced, voiced";
}

// The last column of a page and the first of the next are neighbours in time but lie at opposite
// edges. Without the reset a line would run back across the whole panel.
TEST(traces, a_new_page_has_no_contour_to_join) {
    const display_context run = run_with(2);
    quelda::trace_state state = quelda::start_traces(1000);
    recording_surface s;
    quelda::plot_frame_values(s, state, run.condition, 632, voiced(240));
    quelda::start_page_traces(state);
    quelda::plot_frame_values(s, state, run.condition, 34, voiced(240));
    EXPECT_TRUE(s.all("line").empty());
    // The first frame of the page still stores its height, so the second one can join it.
    EXPECT_EQ(state.last_pitch_y, 138);
}

TEST(traces, formant_dots) {
    display_context run = run_with(2);
    quelda::trace_state state = quelda::start_traces(1000);
    quelda::frame_result r = voiced(80);
    // The entries probe both limits: 1 and 4999 Hz are drawn, 0.5 and 4999.5 are not. The sixth is
    // well inside the range, so its absence comes from the order alone.
    r.formant_frequency = {500.0F, 4999.5F, 0.5F, 1.0F, 4999.0F, 700.0F};
    recording_surface s;
    quelda::plot_frame_values(s, state, run.condition, 34, r);
    // The 5000 Hz take 160 rows upward from 342, with fractions cut: 500 Hz is 16 rows and gives
    // 326, 4999 Hz is 159.97 and gives 183. Dots sit at x0, not at x0 + w like the pitch.
    EXPECT_EQ(s.all("circle"), (std::vector<operation>{{"circle", 15, 34, 326, 1, 0, {}},
                                                       {"circle", 15, 34, 342, 1, 0, {}},
                                                       {"circle", 15, 34, 183, 1, 0, {}}}))
        << "500 Hz at 326, 1 Hz at 342, 4999 Hz at 183; 4999.5 and 0.5 Hz are not drawn, "
           "nor the sixth entry of p = 10";

    // The number of entries looked at is half the order, cut to a whole number: 9 gives 4 and 1
    // gives none.
    for (const auto& [p, dots] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {0, 0}, {9, 4}}) {
        run.condition.lpc_order = static_cast<std::int16_t>(p);
        r.formant_frequency.fill(1000.0F);
        recording_surface t;
        quelda::plot_frame_values(t, state, run.condition, 100, r);
        EXPECT_EQ(t.all("circle").size(), dots) << "p = " << p;
    }
}

// Formants left out are 0, which lies below the scale and so draws nothing.
quelda::frame_tracks tracks_of(float f0, std::array<float, 4> formants = {}) {
    quelda::frame_tracks t;
    t.has_tracks = true;
    t.f0_hz = f0;
    t.formant_hz = formants;
    return t;
}

// Tracks use the same scales as the pitch contour and the formant dots. 123.4 Hz is 10.7 rows
// above the base, 11 after rounding, at 178 - 11 = 167. A value off its scale is left out rather
// than moved to the panel's edge, and so is one that is not a number.
TEST(traces, track_heights_on_the_panels_scales) {
    const display_context run = run_with(2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // f0 at x0 + w = 102 on 80 .. 400 Hz, each formant at x0 = 100 on 0 .. 5000 Hz; y 0: none.
    const struct {
        const char* what;
        quelda::frame_tracks tracks;
        int f0_y;
        std::array<int, 4> formant_y;
    } cases[] = {
        {"mid scale",
         tracks_of(240.0F, {500.0F, 1500.0F, 2500.0F, 3500.0F}),
         138,
         {326, 294, 262, 230}},
        {"continuous Hz, rounded as the trace", tracks_of(123.4F, {600.0F}), 167, {323, 0, 0, 0}},
        {"the scale's ends", tracks_of(80.0F, {1.0F, 4999.0F}), 178, {342, 183, 0, 0}},
        {"Max. Pitch", tracks_of(400.0F), 99, {}},
        {"beyond the scales", tracks_of(79.9F, {0.5F, 4999.5F, 6000.0F, -1.0F}), 0, {}},
        {"above Max. Pitch", tracks_of(400.5F), 0, {}},
        {"unvoiced, no formants", tracks_of(0.0F), 0, {}},
        {"not a number", tracks_of(nan, {nan, 700.0F}), 0, {0, 320, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state for each row means that there is no earlier column to join, so each value
        // appears as a single pixel.
        quelda::trace_state state = quelda::start_traces(1000);
        recording_surface s;
        quelda::plot_tracks(s, state, run.condition, 100, c.tracks);
        std::vector<operation> want{{"setcolor", 12, 12, 0, 0, 0, {}}};
        if (c.f0_y != 0) {
            want.push_back({"line", 12, 102, c.f0_y, 102, c.f0_y, {}}); // a single pixel
        }
        for (const int y : c.formant_y) {
            if (y != 0) {
                want.push_back({"line", 12, 100, y, 100, y, {}});
            }
        }
        // The colour goes back even when no value was drawn, because the other traces do not set
        // their own.
        want.push_back({"setcolor", 15, 15, 0, 0, 0, {}}); // the traces' colour again
        EXPECT_EQ(s.ops, want);
        // The column is noted even if it held no drawable value; joining needs it to tell whether
        // the next one is adjacent.
        EXPECT_EQ(state.last_track_x0, 100);
    }

    // A frame the stage did not fill draws nothing, whatever it holds.
    quelda::frame_tracks empty = tracks_of(240.0F, {500.0F});
    // The values are in range, so the flag is the only thing that keeps them off the screen.
    empty.has_tracks = false;
    quelda::trace_state state = quelda::start_traces(1000);
    recording_surface s;
    quelda::plot_tracks(s, state, run.condition, 100, empty);
    EXPECT_TRUE(s.all("line").empty());
}

// A track joins only when the column directly before it had a value of the same track. This is
// stricter than the pitch contour, which bridges columns that were not analysed.
TEST(traces, tracks_join_consecutive_columns_and_break_where_a_value_is_missing) {
    const display_context run = run_with(2);
    // (x0, f0, F1) for each column given tracks; the lines drawn, all in colour 12.
    auto lines = [&](std::vector<std::tuple<int, float, float>> columns,
                     bool new_page_at_2 = false) {
        quelda::trace_state state = quelda::start_traces(1000);
        quelda::start_page_traces(state);
        recording_surface s;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Stands for a page change before the third column.
            if (new_page_at_2 && i == 2) {
                quelda::start_page_traces(state);
            }
            const auto& [x0, f0, f1] = columns[i];
            quelda::plot_tracks(s, state, run.condition, x0, tracks_of(f0, {f1}));
        }
        std::vector<std::array<int, 4>> out;
        for (const operation& op : s.all("line")) {
            // The colour is checked here because the returned segments carry coordinates alone.
            EXPECT_EQ(op.colour, 12);
            out.push_back({op.a, op.b, op.c, op.d});
        }
        return out;
    };
    using segments = std::vector<std::array<int, 4>>;
    // Within a column the f0 track comes before the formant. The first column gives single pixels;
    // the second gives lines that start at the first one's position, from 36 to 38 for f0 and from
    // 34 to 36 for the formant.
    EXPECT_EQ(
        lines({{34, 240.0F, 500.0F}, {36, 400.0F, 600.0F}}),
        (segments{{36, 138, 36, 138}, {34, 326, 34, 326}, {36, 138, 38, 99}, {34, 326, 36, 323}}))
        << "voiced, voiced: each track joined from the column before";
    EXPECT_EQ(lines({{34, 240.0F, 0.0F}, {36, 0.0F, 0.0F}, {38, 240.0F, 0.0F}}),
              (segments{{36, 138, 36, 138}, {40, 138, 40, 138}}))
        << "voiced, unvoiced, voiced: broken";
    // 38 is 4 pixels after 34 while a column is 2 wide, so one column was left out and the track
    // starts anew.
    EXPECT_EQ(lines({{34, 240.0F, 0.0F}, {38, 240.0F, 0.0F}}),
              (segments{{36, 138, 36, 138}, {40, 138, 40, 138}}))
        << "a column without tracks between: broken";
    EXPECT_EQ(lines({{34, 240.0F, 0.0F}, {36, 500.0F, 0.0F}, {38, 240.0F, 0.0F}}),
              (segments{{36, 138, 36, 138}, {40, 138, 40, 138}}))
        << "above the panel's scale: broken, not drawn at its edge";
    // Each track is broken on its own account, so a missing f0 does not interrupt the formant.
    EXPECT_EQ(lines({{34, 0.0F, 500.0F}, {36, 0.0F, 500.0F}}),
              (segments{{34, 326, 34, 326}, {34, 326, 36, 326}}))
        << "formants join where the f0 track is unvoiced";
    EXPECT_EQ(lines({{630, 240.0F, 0.0F}, {632, 240.0F, 0.0F}, {34, 240.0F, 0.0F}}, true),
              (segments{{632, 138, 632, 138}, {632, 138, 634, 138}, {36, 138, 36, 138}}))
        << "a new page has no track to join";
}

TEST(traces, values_after_tracks_are_drawn_in_the_traces_colour) {
    const display_context run = run_with(2);
    quelda::trace_state state = quelda::start_traces(1000);
    recording_surface s;
    quelda::plot_frame_values(s, state, run.condition, 34, voiced(240));
    quelda::plot_tracks(s, state, run.condition, 34, tracks_of(240.0F, {500.0F}));
    // Drops the operations so far but keeps the trace state, so the comparison covers the second
    // frame alone.
    s.clear_log();
    quelda::frame_result r = voiced(240);
    r.formant_frequency[0] = 500.0F;
    quelda::plot_frame_values(s, state, run.condition, 36, r);
    // No setcolor is among the expected operations: the white of these lines depends on
    // plot_tracks having restored it.
    EXPECT_EQ(s.ops, (std::vector<operation>{{"line", 15, 36, 138, 38, 138, {}},
                                             {"circle", 15, 36, 326, 1, 0, {}}}))
        << "the pitch contour joins its own last height, not the track's";
}

// --- on the raster ---

TEST(page_on_the_raster, layout_and_traces_land_on_their_pixels) {
    auto screen = std::make_unique<quelda::raster_screen>();
    // The screen needs its size before anything is drawn on it.
    screen->open_screen({640, 480});
    const display_context run = run_with(2, 1000);
    quelda::draw_page_layout(*screen, run, 9, 0);
    quelda::trace_state state = quelda::start_traces(run.peak_magnitude);
    std::array<std::int16_t, 100> frame{};
    // One loud sample among zeros: with w = 2 it belongs to column 35, samples 0 to 49, and leaves
    // column 36 on the zero line. The peak of 1000 gives a divisor of 24 and thus row 17.
    frame[0] = 1000;
    quelda::plot_envelope(*screen, state, 2, 34, frame);
    quelda::frame_result r = voiced(240);
    r.formant_frequency[0] = 500.0F;
    quelda::plot_frame_values(*screen, state, run.condition, 34, r);

    EXPECT_EQ(screen->pixel(34, 18), 14);   // the waveform panel's corner
    EXPECT_EQ(screen->pixel(634, 342), 14); // the formant panel's corner
    EXPECT_EQ(screen->pixel(35, 17), 15);   // a sample of 1000 one pixel above the panel
    EXPECT_EQ(screen->pixel(35, 58), 15);   // down to the zero line
    EXPECT_EQ(screen->pixel(35, 59), 0);
    EXPECT_EQ(screen->pixel(36, 58), 15);  // the second pixel column: zeros
    // A circle of radius 1 around (34, 326) leaves its centre unpainted and sets the pixel to its
    // left.
    EXPECT_EQ(screen->pixel(33, 326), 15); // the formant ring at (34, 326)
    EXPECT_EQ(screen->pixel(34, 326), 14); // its centre on the panel's left edge stays yellow
    // The notice is on the screen while the first page is drawn, in white.
    bool notice = false;
    // Row 466 crosses the text that starts at row 463, and one white pixel is enough to prove it
    // is there.
    for (int x = 415; x < 640; ++x) {
        notice = notice || screen->pixel(x, 466) == 15;
    }
    EXPECT_TRUE(notice);

    no_wait stop;
    // The screen is cleared before finish_page returns, so the state with the prompt and without
    // the notice can be seen only from inside the wait.
    struct raster_check final : quelda::page_stop {
        explicit raster_check(const quelda::raster_screen& s) : screen(s) {}
        void wait_for_key(std::int64_t) override {
            for (int y = 463; y < 471; ++y) {
                // The prompt is 46 characters of 8 pixels and ends before column 368, so the area
                // from 400 on holds nothing but the erased notice.
                for (int x = 400; x < 640; ++x) {
                    EXPECT_EQ(screen.pixel(x, y), 0) << "the notice is gone at the prompt";
                }
            }
            bool prompt = false;
            for (int x = 0; x < 368; ++x) {
                prompt = prompt || screen.pixel(x, 465) == 15;
            }
            EXPECT_TRUE(prompt);
        }
        const quelda::raster_screen& screen;
    } check(*screen);
    quelda::finish_page(*screen, 9, 0, false, check);
    // Samples a grid instead of reading all 307200 pixels; the steps of 7 and 3 still cross each
    // panel and the text rows.
    for (int y = 0; y < 480; y += 7) {
        for (int x = 0; x < 640; x += 3) {
            ASSERT_EQ(screen->pixel(x, y), 0) << "cleared after the key";
        }
    }
}

// A peak of 159 has the divisor 2, so its top is 58 - 79 = -21, above the screen. The part below
// row 0 must be dropped while the rest is drawn.
TEST(page_on_the_raster, a_loud_quiet_peak_is_cut_at_the_screen_edge) {
    auto screen = std::make_unique<quelda::raster_screen>();
    screen->open_screen({640, 400});
    quelda::trace_state state = quelda::start_traces(159);
    std::array<std::int16_t, 100> frame{};
    frame.fill(159);
    quelda::plot_envelope(*screen, state, 1, 34, frame);
    // The line has to reach row 0 itself and run without a gap to the zero line; the row below
    // that stays dark because no sample is negative.
    for (int y = 0; y <= 58; ++y) {
        EXPECT_EQ(screen->pixel(35, y), 15) << y;
    }
    EXPECT_EQ(screen->pixel(35, 59), 0);
}

} // namespace
