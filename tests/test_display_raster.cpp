// The raster screen's primitives, pixel by pixel.
#include "display/glyphs.hpp"
#include "display/raster_screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

using quelda::raster_screen;
using pixel_set = std::set<std::pair<int, int>>;

// The coordinates of every pixel that is not background.
pixel_set lit(const raster_screen& screen) {
    // Because the set is ordered and free of duplicates, two drawings compare equal whatever order
    // their pixels were set in. All colours but 0 look alike here, so tests that care about the
    // colour itself read pixel() directly.
    pixel_set out;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) != 0) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own 640 by 480
// screen, and neither pixels, pen nor colour carry over from another test.
class raster : public ::testing::Test {
  protected:
    void SetUp() override { screen->open_screen({640, 480}); }
    std::unique_ptr<raster_screen> screen = std::make_unique<raster_screen>();
};

TEST_F(raster, opens_cleared_in_white_with_the_size_of_the_machine) {
    EXPECT_EQ(screen->width(), 640);
    EXPECT_EQ(screen->height(), 480);
    EXPECT_TRUE(lit(*screen).empty());
    EXPECT_EQ(screen->colour(), quelda::colour_white);

    // Opening the same object a second time must replace the old size. The line below then covers
    // rows 399 to 479, of which only the first still lies on a screen 400 rows high.
    screen->open_screen(quelda::screen_size_for(12));
    EXPECT_EQ(screen->height(), 400);
    screen->line(0, 399, 0, 479);
    EXPECT_EQ(lit(*screen), (pixel_set{{0, 399}})); // the PC-98 screen ends at row 399
}

struct line_case {
    const char* name;
    int x1, y1, x2, y2;
    pixel_set expected;
};

TEST_F(raster, lines_include_both_end_points) {
    // Each backwards row expects the same pixels as its forward twin, so a tie may not depend on
    // the drawing direction. In the shallow case the exact height at x = 1 is 0.5, which goes to
    // row 1, and at x = 3 it is 1.5, which goes to row 2.
    const line_case cases[] = {
        {"single point", 5, 5, 5, 5, {{5, 5}}},
        {"horizontal", 2, 3, 5, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {"horizontal backwards", 5, 3, 2, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {"vertical", 7, 1, 7, 3, {{7, 1}, {7, 2}, {7, 3}}},
        {"vertical upwards", 7, 3, 7, 1, {{7, 1}, {7, 2}, {7, 3}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"anti-diagonal", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        // Midway between two rows, the lower pixel is taken.
        {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"shallow backwards", 4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"steep backwards", 1, 3, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
    };
    for (const auto& c : cases) {
        // Without this, pixels of the previous case would still be lit and spoil the exact
        // comparison.
        screen->cleardevice();
        screen->line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(lit(*screen), c.expected) << c.name;
    }
}

TEST_F(raster, a_line_of_any_slope_is_connected_and_one_pixel_a_step) {
    // These are offsets from (100, 100), mixing signs and both longer axes. All end points stay on
    // the screen, so clipping cannot lower the pixel count.
    for (const auto& [x2, y2] : std::vector<std::pair<int, int>>{
             {20, 7}, {7, 20}, {-20, 7}, {-7, -20}, {13, -13}, {1, 30}}) {
        screen->cleardevice();
        screen->line(100, 100, 100 + x2, 100 + y2);
        const pixel_set pixels = lit(*screen);
        // One pixel for each step along the longer axis, plus the starting one: (20, 7) gives 20 +
        // 1 = 21.
        EXPECT_EQ(pixels.size(),
                  static_cast<std::size_t>(std::max(std::abs(x2), std::abs(y2))) + 1);
        EXPECT_TRUE(pixels.count({100, 100}) && pixels.count({100 + x2, 100 + y2}));
    }
}

TEST_F(raster, what_falls_outside_the_screen_is_cut_off) {
    screen->line(-5, 10, 2, 10);    // enters from the left
    screen->line(636, 20, 650, 20); // leaves at the right
    screen->line(50, -21, 50, 2);   // from above the top, as a loud envelope does
    screen->line(60, 470, 60, 500);
    screen->line(-100, -100, -1, -1);  // wholly off the screen
    // Of the 60001 columns between the end points only 0 to 639 exist, so row 5 must be filled
    // exactly once across.
    screen->line(-30000, 5, 30000, 5); // across the whole screen
    pixel_set expected = {{0, 10},   {1, 10},   {2, 10}, {636, 20}, {637, 20},
                          {638, 20}, {639, 20}, {50, 0}, {50, 1},   {50, 2}};
    for (int y = 470; y < 480; ++y) {
        expected.insert({60, y});
    }
    for (int x = 0; x < 640; ++x) {
        expected.insert({x, 5});
    }
    EXPECT_EQ(lit(*screen), expected);
}

TEST_F(raster, rectangle_is_an_outline) {
    // Both corners belong to the outline, which makes it 4 wide and 3 high: ten pixels, with (11,
    // 21) and (12, 21) left as background.
    screen->rectangle(10, 20, 13, 22);
    EXPECT_EQ(lit(*screen), (pixel_set{{10, 20},
                                       {11, 20},
                                       {12, 20},
                                       {13, 20},
                                       {10, 21},
                                       {13, 21},
                                       {10, 22},
                                       {11, 22},
                                       {12, 22},
                                       {13, 22}}));
}

TEST_F(raster, lineto_draws_from_the_pen_and_leaves_it_at_the_end) {
    screen->moveto(3, 4);
    EXPECT_TRUE(lit(*screen).empty()); // moving draws nothing
    // Each lineto starts where the last one ended, so (3, 6) belongs to both strokes but appears
    // once in the set.
    screen->lineto(3, 6);
    screen->lineto(5, 6);
    EXPECT_EQ(screen->pen_x(), 5);
    EXPECT_EQ(screen->pen_y(), 6);
    EXPECT_EQ(lit(*screen), (pixel_set{{3, 4}, {3, 5}, {3, 6}, {4, 6}, {5, 6}}));
    screen->line(100, 100, 101, 100); // line leaves the pen where it was
    EXPECT_EQ(screen->pen_x(), 5);
}

TEST_F(raster, circle_of_radius_one_is_a_small_ring_around_the_centre) {
    screen->circle(100, 200, 1);
    EXPECT_EQ(lit(*screen), (pixel_set{{99, 200}, {101, 200}, {100, 199}, {100, 201}}));
    EXPECT_EQ(screen->pixel(100, 200), 0);

    screen->cleardevice();
    // With the centre in the bottom left corner, (-1, 479) and (0, 480) fall off the screen and
    // two of the four pixels remain.
    screen->circle(0, 479, 1); // at the corner: the parts on the screen only
    EXPECT_EQ(lit(*screen), (pixel_set{{1, 479}, {0, 478}}));
}

TEST_F(raster, larger_circles_keep_their_radius) {
    screen->circle(50, 50, 5);
    for (const auto& [x, y] : lit(*screen)) {
        const double r = std::hypot(x - 50, y - 50);
        // Half a pixel allows for rounding to the grid: (53, 54) is exactly 5 away, while (54, 54)
        // at about 5.66 would fail.
        EXPECT_NEAR(r, 5.0, 0.5) << x << "," << y;
    }
    // The loop above would also pass on an empty screen; these two points prove that the circle
    // was drawn.
    EXPECT_EQ(screen->pixel(55, 50), quelda::colour_white);
    EXPECT_EQ(screen->pixel(50, 45), quelda::colour_white);
}

TEST_F(raster, drawing_uses_the_colour_set_last) {
    screen->setcolor(quelda::colour_yellow);
    screen->line(0, 0, 0, 0);
    screen->setcolor(quelda::colour_black);
    screen->line(1, 0, 1, 0);
    screen->setcolor(quelda::colour_white);
    screen->circle(10, 10, 1);
    EXPECT_EQ(screen->pixel(0, 0), 14);
    EXPECT_EQ(screen->pixel(1, 0), 0);
    EXPECT_EQ(screen->pixel(11, 10), 15);

    // Drawing again in colour 0 erases.
    screen->setcolor(quelda::colour_black);
    screen->circle(10, 10, 1);
    EXPECT_EQ(screen->pixel(11, 10), 0);
}

TEST_F(raster, text_stands_in_its_cells_from_the_top_left_corner) {
    screen->outtextxy(16, 30, "AB");
    const quelda::glyph& a = quelda::glyph_for('A');
    const quelda::glyph& b = quelda::glyph_for('B');
    pixel_set expected;
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            // The top bit of a row is its leftmost column: col 0 tests 0x80 and col 7 tests 0x01.
            if (a[row] & (0x80 >> col)) {
                expected.insert({16 + col, 30 + row});
            }
            if (b[row] & (0x80 >> col)) {
                expected.insert({24 + col, 30 + row}); // 8 pixels further
            }
        }
    }
    EXPECT_EQ(lit(*screen), expected);
    for (const auto& [x, y] : expected) {
        EXPECT_TRUE(x >= 16 && x < 32 && y >= 30 && y < 38);
    }
}

TEST_F(raster, text_is_cut_at_the_edges) {
    // The first cell spans columns 636 to 643 and rows -4 to 3, so only its lower left quarter is
    // visible. The second starts at column 644, wholly outside. Pixels wrapped round to the left
    // or bottom would break the limits below.
    screen->outtextxy(636, -4, "HH");
    for (const auto& [x, y] : lit(*screen)) {
        EXPECT_GE(x, 636);
        EXPECT_LE(y, 3);
    }
    EXPECT_FALSE(lit(*screen).empty());
}

TEST_F(raster, cleardevice_blanks_the_screen_and_homes_the_pen) {
    screen->moveto(300, 300);
    // The outline runs along the outermost rows and columns, so a clear that stops short of an
    // edge is noticed.
    screen->rectangle(0, 0, 639, 479);
    screen->cleardevice();
    EXPECT_TRUE(lit(*screen).empty());
    EXPECT_EQ(screen->pen_x(), 0);
    EXPECT_EQ(screen->pen_y(), 0);
}

TEST(glyphs, every_printable_character_has_a_glyph_of_its_own_within_its_cell) {
    std::set<quelda::glyph> seen;
    // Codes 33 to 126 are the printable ASCII characters without the space, which is checked
    // separately because its glyph is blank.
    for (int c = 33; c < 127; ++c) {
        const quelda::glyph& g = quelda::glyph_for(static_cast<unsigned char>(c));
        bool any = false;
        for (const auto row : g) {
            any = any || row != 0;
            EXPECT_EQ(row & 0x03, 0)
                << "columns 6 and 7 keep characters apart: " << static_cast<char>(c);
        }
        EXPECT_TRUE(any) << static_cast<char>(c);
        // insert reports false when an equal glyph is already in the set, which is how duplicates
        // are found.
        EXPECT_TRUE(seen.insert(g).second) << "same glyph twice: " << static_cast<char>(c);
    }
    for (const auto row : quelda::glyph_for(' ')) {
        EXPECT_EQ(row, 0);
    }
    // Other bytes draw a box rather than nothing, so that they are seen.
    EXPECT_EQ(quelda::glyph_for(0xE9), quelda::glyph_for(0x07));
    // The set now holds the glyphs of all the characters in the loop, so the box cannot be
    // mistaken for one of them.
    EXPECT_FALSE(seen.count(quelda::glyph_for(0xE9)));
}

} // namespace
