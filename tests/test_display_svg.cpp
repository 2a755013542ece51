// The SVG pages, parsed back: one element per drawing operation in call order, in screen
// coordinates and the three colours, text exactly as drawn.
#include "display/page_layout.hpp"
#include "display/paged_display.hpp"
#include "display/raster_screen.hpp"
#include "display/svg_pages.hpp"
#include "display/traces.hpp"
#include "display_recorder.hpp"
#include "quelda/error.hpp"
#include "run_fixture.hpp"
#include "svg_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace {

using quelda::testing::operation;
using quelda::testing::recording_surface;
using quelda::testing::svg_element;
using quelda::testing::svg_parser;

// The default of 2 is what the expected x coordinates below are worked out for: columns two pixels
// apart, starting at 34.
quelda::display_context small_run(const std::string& name, int w = 2) {
    return quelda::testing::sample_run(name, w);
}

// The page as the SVG holds it when its prompt is shown.
struct capture final : quelda::page_stop {
    // Keeps a reference, so the pages must outlive the capture.
    explicit capture(const quelda::svg_pages& p) : pages(p) {}
    // finish_page calls this while the page is still complete. The document is copied here because
    // the screen is cleared for the next page after the key.
    void wait_for_key(std::int64_t) override { document = pages.document(); }
    const quelda::svg_pages& pages;
    std::string document;
};

// Draws a page with a few columns of traces on both surfaces at once.
std::string draw_page(quelda::svg_pages& svg, recording_surface& log,
                      const quelda::display_context& run, int driver, std::int64_t g,
                      bool end_of_data) {
    // The recorder and the SVG pages get the very same calls, so the recorded operations can serve
    // as the expected content of the document.
    quelda::surface_fanout both;
    both.add(log);
    both.add(svg);
    both.open_screen(quelda::screen_size_for(driver));
    quelda::draw_page_layout(both, run, driver, g);
    // One state is carried through all four columns and handed to both plotting calls; starting it
    // anew inside the loop would lose what the column before left in it.
    quelda::trace_state traces = quelda::start_traces(run.peak_magnitude);
    std::array<std::int16_t, 100> frame{};
    int x0 = 34;
    for (int k = 0; k < 4; ++k) {
        // Sets samples 0, 10, 20 and 30 in turn to -4000, -1000, 2000 and 5000. The frame is not
        // cleared between columns, so its range widens from column to column.
        frame[static_cast<std::size_t>(10 * k)] = static_cast<std::int16_t>(3000 * k - 4000);
        quelda::plot_envelope(both, traces, run.condition.pixels_per_frame, x0, frame);
        quelda::frame_result r;
        // The pitches are 150, 80, 190 and 210, so the values jump down and up again between
        // neighbouring columns.
        r.pitch = static_cast<std::int16_t>(k == 1 ? 80 : 150 + 20 * k);
        r.formant_frequency[0] = 500.0F + 100.0F * static_cast<float>(k);
        r.formant_frequency[1] = 1500.0F;
        quelda::plot_frame_values(both, traces, run.condition, x0, r);
        x0 += run.condition.pixels_per_frame;
    }
    capture stop(svg);
    quelda::finish_page(both, driver, g, end_of_data, stop);
    // The text kept at the prompt is returned, not svg.document(), which may already belong to the
    // cleared screen.
    return stop.document;
}

// What the element of a drawing operation must be; nothing for moves and colour changes.
std::optional<svg_element> element_of(const operation& op) {
    const std::string colour = [&] {
        // Eight bytes are just enough: the hash sign, six hexadecimal digits and the terminating
        // zero.
        char text[8];
        const auto c = quelda::palette[static_cast<std::size_t>(op.colour)];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
        return std::string(text);
    }();
    auto n = [](int v) { return std::to_string(v); };
    // Both kinds become the same element, so the recorder must give a lineto its starting point in
    // a and b, as it does for a line.
    if (op.name == "line" || op.name == "lineto") {
        return svg_element{"line",
                           {{"x1", n(op.a)},
                            {"y1", n(op.b)},
                            {"x2", n(op.c)},
                            {"y2", n(op.d)},
                            {"stroke", colour}},
                           "",
                           {}};
    }
    // Corners at x 10 and 30 give a width of 20, not 21: an SVG outline runs through the
    // coordinates themselves, so both corners lie on it.
    if (op.name == "rectangle") {
        return svg_element{"rect",
                           {{"x", n(op.a)},
                            {"y", n(op.b)},
                            {"width", n(op.c - op.a)},
                            {"height", n(op.d - op.b)},
                            {"stroke", colour}},
                           "",
                           {}};
    }
    if (op.name == "circle") {
        return svg_element{"circle",
                           {{"cx", n(op.a)}, {"cy", n(op.b)}, {"r", n(op.c)}, {"stroke", colour}},
                           "",
                           {}};
    }
    if (op.name == "text") {
        // SVG places text by its baseline while outtextxy gives the top. x and y stay as drawn,
        // and dy lowers the baseline by 7.
        std::map<std::string, std::string> attributes{
            {"x", n(op.a)}, {"y", n(op.b)}, {"dy", "7"}, {"fill", colour}};
        // Eight pixels per byte, so "80" is 16 wide whatever font a viewer picks. An empty text
        // has neither attribute.
        if (!op.text.empty()) {
            attributes["textLength"] = n(static_cast<int>(op.text.size()) * 8);
            attributes["lengthAdjust"] = "spacingAndGlyphs";
        }
        return svg_element{"text", attributes, op.text, {}};
    }
    return std::nullopt;
}

// The index goes into the messages because many elements of a page look alike. A drawing element
// must also have nothing nested in it.
void expect_same_element(const svg_element& got, const svg_element& want, std::size_t index) {
    EXPECT_EQ(got.name, want.name) << "element " << index;
    EXPECT_EQ(got.attributes, want.attributes) << "element " << index << " " << want.name;
    EXPECT_EQ(got.text, want.text) << "element " << index;
    EXPECT_TRUE(got.children.empty());
}

TEST(svg_pages, one_element_per_drawing_operation_in_call_order) {
    // The cases cover both drivers, the first page and later ones, and pages with and without more
    // data to follow.
    for (const auto& [driver, g, end] :
         std::vector<std::tuple<int, int, bool>>{{9, 0, false}, {12, 1, true}, {9, 4, true}}) {
        SCOPED_TRACE("driver " + std::to_string(driver) + ", page " + std::to_string(g));
        // The folder name plays no part here, as the document is taken from memory through capture
        // and not from a file.
        quelda::svg_pages svg("unused");
        recording_surface log;
        const std::string document = draw_page(svg, log, small_run("speech.raw"), driver, g, end);
        const svg_element root = svg_parser(document).document();

        std::vector<svg_element> expected;
        for (const operation& op : log.ops) {
            if (op.name == "clear") {
                break; // after the key: the next page
            }
            if (auto e = element_of(op)) {
                expected.push_back(*e);
            }
        }
        const auto& elements = quelda::testing::drawing_elements(root);
        // Asserted before the loop, which indexes both lists by the same i.
        ASSERT_EQ(elements.size(), expected.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            expect_same_element(elements[i], expected[i], i);
        }
    }
}

TEST(svg_pages, a_page_is_the_screen_with_its_cleared_background) {
    // The driver decides the height alone: 9 gives 480 lines and 12 gives 400, both 640 wide.
    for (const auto& [driver, height] : std::vector<std::pair<int, int>>{{9, 480}, {12, 400}}) {
        quelda::svg_pages svg("unused");
        recording_surface log;
        const svg_element root =
            svg_parser(draw_page(svg, log, small_run("s"), driver, 0, false)).document();
        EXPECT_EQ(root.name, "svg");
        EXPECT_EQ(root.at("xmlns"), "http://www.w3.org/2000/svg");
        EXPECT_EQ(root.at("viewBox"), "0 0 640 " + std::to_string(height));
        EXPECT_EQ(root.number("width"), 640);
        EXPECT_EQ(root.number("height"), height);
        // The first child is the background and the second the group that holds the drawing, so
        // the background does not count among the drawing elements.
        ASSERT_EQ(root.children.size(), 2U);
        const svg_element& background = root.children[0];
        EXPECT_EQ(background.name, "rect");
        EXPECT_EQ(background.at("fill"), "#000000");
        EXPECT_EQ(background.number("width"), 640);
        EXPECT_EQ(background.number("height"), height);
        // Whole SVG coordinates lie on the borders between pixels. The shift by half a unit puts
        // them at pixel centres, so that a line one unit wide covers one row or column instead of
        // half of two.
        EXPECT_EQ(root.children[1].at("transform"), "translate(0.5 0.5)");
    }
}

TEST(svg_pages, the_pages_edge_cases_read_back) {
    quelda::svg_pages svg("unused");
    recording_surface log;
    const svg_element root =
        svg_parser(draw_page(svg, log, small_run("speech.raw"), 9, 1, true)).document();
    const auto& elements = quelda::testing::drawing_elements(root);
    // Finds the first text element with this text, at column x unless x is negative, and gives
    // null when there is none. The x tells apart equal labels of different scales. The result
    // points into root, which has to stay alive.
    auto find_text = [&](const std::string& text, int x = -1) -> const svg_element* {
        for (const svg_element& e : elements) {
            if (e.name == "text" && e.text == text && (x < 0 || e.number("x") == x)) {
                return &e;
            }
        }
        return nullptr;
    };
    // w = 2, page 1: the major ticks 3 to 6 at 34, 234, 434 and 634.
    for (const auto& [label, x] :
         std::vector<std::pair<std::string, int>>{{"3", 34}, {"4", 234}, {"5", 434}, {"6", 634}}) {
        const svg_element* e = find_text(label);
        ASSERT_NE(e, nullptr) << label;
        // A one-character label is 8 pixels wide, so starting 4 to the left centres it on its
        // tick: "3" belongs to the tick at 34 and starts at 30.
        EXPECT_EQ(e->number("x"), x - 4);
        EXPECT_EQ(e->number("y"), 356);
        EXPECT_EQ(e->at("fill"), "#FFFF55");
    }
    // P = 32767: "10" and a raised "4".
    ASSERT_NE(find_text("10", 8), nullptr);
    EXPECT_EQ(find_text("10", 8)->number("y"), 38);
    // The exponent follows the two 8 pixel characters of "10", at 8 + 16 = 24, and sits 4 pixels
    // higher.
    ASSERT_NE(find_text("4", 24), nullptr);
    EXPECT_EQ(find_text("4", 24)->number("y"), 34);
    // The pitch scale 6 pixels lower on VGA.
    ASSERT_NE(find_text("80", 8), nullptr);
    EXPECT_EQ(find_text("80", 8)->number("y"), 178);
    const svg_element* prompt = find_text("Hit RETURN to EXIT, PrintScreen for HARDCOPY.");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->number("y"), 463);
    EXPECT_EQ(prompt->at("fill"), "#FFFFFF");
    EXPECT_EQ(find_text(std::string(quelda::first_page_notice)), nullptr) << "page 1";
}

TEST(svg_pages, erasing_the_notice_is_an_element_in_black) {
    quelda::svg_pages svg("unused");
    recording_surface log;
    const svg_element root =
        svg_parser(draw_page(svg, log, small_run("speech.raw"), 9, 0, false)).document();
    // Later SVG elements are painted over earlier ones, so the order counts: the notice must come
    // in white first and then again in black at the same place, which hides it. Removing the first
    // element instead would break the rule of one element per operation.
    std::vector<std::string> fills;
    for (const svg_element& e : quelda::testing::drawing_elements(root)) {
        if (e.name == "text" && e.text == quelda::first_page_notice) {
            EXPECT_EQ(e.number("x"), 415);
            EXPECT_EQ(e.number("y"), 463);
            fills.push_back(e.at("fill"));
        }
    }
    EXPECT_EQ(fills, (std::vector<std::string>{"#FFFFFF", "#000000"}));
}

TEST(svg_pages, text_is_exact_and_escaped) {
    const struct {
        std::string drawn;
        std::string read;
    } cases[] = {
        {"a&b<c>\"d'.raw", "a&b<c>\"d'.raw"},
        {"caf\xC3\xA9.raw", "caf\xC3\xA9.raw"},     // valid UTF-8 stays
        {"bad\xE9.raw", "bad\xEF\xBF\xBD.raw"},     // a stray byte: U+FFFD
        {"tab\tbell\x07", "tab\tbell\xEF\xBF\xBD"}, // XML holds no bell
        {"  two  blanks ", "  two  blanks "},
    };
    // Every case gets its own pages, so that its text is the single element of the document.
    for (const auto& c : cases) {
        quelda::svg_pages svg("unused");
        svg.open_screen({640, 480});
        svg.outtextxy(402, 0, c.drawn);
        const svg_element root = svg_parser(svg.document()).document();
        const auto& elements = quelda::testing::drawing_elements(root);
        ASSERT_EQ(elements.size(), 1U);
        EXPECT_EQ(elements[0].text, c.read);
        // The width follows the bytes drawn, not the characters read back: the name with the
        // two-byte UTF-8 letter has 9 bytes and is 72 wide, though it shows 8 characters.
        EXPECT_EQ(elements[0].number("textLength"), 8 * static_cast<int>(c.drawn.size()));
    }
}

// The line drawn before the clear must be gone. moveto leaves no element itself but sets where the
// next lineto begins, so the one element left runs from (5, 6) to (7, 8).
TEST(svg_pages, cleardevice_starts_the_page_again) {
    quelda::svg_pages svg("unused");
    svg.open_screen({640, 480});
    svg.line(1, 2, 3, 4);
    svg.cleardevice();
    svg.moveto(5, 6);
    svg.lineto(7, 8);
    const svg_element root = svg_parser(svg.document()).document();
    const auto& elements = quelda::testing::drawing_elements(root);
    ASSERT_EQ(elements.size(), 1U);
    EXPECT_EQ(elements[0].number("x1"), 5);
    EXPECT_EQ(elements[0].number("y2"), 8);
}

TEST(svg_pages, written_into_their_folder_made_when_missing) {
    quelda::testing::temp_folder dir;
    const std::filesystem::path folder = dir.path() / "a" / "b";
    quelda::svg_pages svg(folder);
    // open comes first and prepares the folder, here two missing levels deep; open_screen then
    // begins the page.
    svg.open({640, 480});
    svg.open_screen({640, 480});
    svg.outtextxy(0, 0, "first");
    // Writes the file as the page stands at this moment. The index counts from 0 and the file
    // names from 1, so 0 becomes page-001.svg.
    svg.page_at_prompt(0);
    // Without the clear, "first" would still be the first element of the second page.
    svg.cleardevice();
    svg.outtextxy(0, 0, "second");
    svg.page_at_prompt(1);
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {"page-001.svg", "first"}, {"page-002.svg", "second"}}) {
        const svg_element root =
            svg_parser(quelda::testing::read_file((folder / file).string())).document();
        EXPECT_EQ(quelda::testing::drawing_elements(root).at(0).text, text);
    }
}

TEST(svg_pages, a_page_that_cannot_be_written_ends_the_run_with_status_1) {
    quelda::testing::temp_folder dir;
    std::filesystem::create_directories(dir.path() / "page-001.svg"); // in the file's way
    quelda::svg_pages svg(dir.path());
    svg.open({640, 480});
    svg.open_screen({640, 480});
    try {
        svg.page_at_prompt(0);
        // Reached when nothing was thrown; without it a page that was silently lost would pass the
        // test.
        FAIL() << "no error";
    } catch (const quelda::fatal_error& e) {
        EXPECT_EQ(e.status(), 1);
        EXPECT_EQ(e.where(), quelda::fatal_error::channel::standard_error);
        EXPECT_NE(e.message().find("page-001.svg"), std::string::npos) << e.message();
        EXPECT_EQ(e.message().back(), '\n');
    }

    const std::string in_the_way = dir.write("file", "x");
    // The constructor stands outside EXPECT_THROW, so it must accept a folder that cannot be made;
    // the error is due from open.
    quelda::svg_pages under_a_file(std::filesystem::path(in_the_way) / "pages");
    EXPECT_THROW(under_a_file.open({640, 480}), quelda::fatal_error);
}

// The pages a paged display gives when it draws on the raster screen and as SVG at once, each
// as the raster's palette indices and the SVG document at its prompt.
struct kept_page {
    // One byte per pixel, row by row, 640 to a row.
    std::vector<std::uint8_t> pixels;
    std::string svg;
};
// Placed among the outputs of the paged display, which calls it at each prompt. It copies both
// surfaces then, because the next page is drawn over the same two objects.
struct page_keeper final : quelda::page_place {
    // The surfaces belong to the page outputs, so the keeper must not be used once these are gone.
    page_keeper(const quelda::raster_screen& r, const quelda::svg_pages& s) : raster(r), svg(s) {}
    void page_at_prompt(std::int64_t) override {
        pages.push_back({{raster.pixels().begin(), raster.pixels().end()}, svg.document()});
    }
    const quelda::raster_screen& raster;
    const quelda::svg_pages& svg;
    std::vector<kept_page> pages;
};

// The tracks of column k of the first page: f0 150 + 10 k Hz but unvoiced in column 4 and
// 450 Hz (above Max. Pitch) in column 8; F1 500 + 20 k, F2 1500, F3 2500 from column 6, F4
// 3500 Hz.
quelda::frame_tracks first_page_tracks(int k) {
    quelda::frame_tracks t;
    t.has_tracks = true;
    // Column 3 has 150 + 30 = 180 Hz. The 0 of column 4 stands for unvoiced, and the 450 of column
    // 8 lies above the scale, so the track should break at both.
    t.f0_hz = k == 4 ? 0.0F : k == 8 ? 450.0F : 150.0F + 10.0F * static_cast<float>(k);
    t.formant_hz = {500.0F + 20.0F * static_cast<float>(k), 1500.0F, k >= 6 ? 2500.0F : 0.0F,
                    3500.0F};
    return t;
}

// Two pages of a run through a paged display: 12 columns on the first, each column's tracks
// three columns later (the last ones before the page's end) when with_tracks, and 2 columns
// on the second, to which tracks come only too late or too early.
std::vector<kept_page> pages_drawn(bool with_tracks) {
    // Declared first and so destroyed last: the folder is still there while the display and its
    // SVG pages are taken down.
    quelda::testing::temp_folder dir;
    quelda::page_outputs outputs;
    outputs.raster = std::make_unique<quelda::raster_screen>();
    outputs.svg = std::make_unique<quelda::svg_pages>(dir.path());
    // The keeper refers to the objects the two pointers own. Moving outputs into the display moves
    // the pointers and leaves the objects where they are, so the references stay good.
    auto keeper = std::make_unique<page_keeper>(*outputs.raster, *outputs.svg);
    // Taken before the keeper is moved into the places; it stays usable as long as the display
    // lives.
    page_keeper& kept = *keeper;
    outputs.places.push_back(std::move(keeper));
    quelda::paged_display screen(9, std::move(outputs));
    screen.open_screen();
    screen.start(small_run("speech.raw"));
    std::array<std::int16_t, 100> frame{};
    screen.draw_page_layout(0);
    for (int k = 0; k < 12; ++k) {
        frame[0] = static_cast<std::int16_t>(1000 * k);
        screen.plot_envelope(k, frame);
        quelda::frame_result r;
        r.pitch = static_cast<std::int16_t>(150 + 10 * k);
        r.formant_frequency[0] = 480.0F + 20.0F * static_cast<float>(k);
        screen.plot_frame_values(k, r);
        // Tracks lag three columns behind: columns 3 to 11 bring the tracks of columns 0 to 8, and
        // the loop below brings 9 to 11 before the page ends.
        if (with_tracks && k >= 3) {
            screen.plot_tracks(k - 3, first_page_tracks(k - 3));
        }
    }
    for (int k = 9; with_tracks && k < 12; ++k) {
        screen.plot_tracks(k, first_page_tracks(k));
    }
    screen.finish_page(0, false);
    if (with_tracks) {
        screen.plot_tracks(11, first_page_tracks(11)); // after its page's end
    }
    screen.draw_page_layout(1);
    for (int k = 0; k < 2; ++k) {
        if (with_tracks) {
            // At this point column k has no envelope yet, and the test expects such tracks to
            // leave no mark on the page.
            screen.plot_tracks(k, first_page_tracks(1)); // before its column
        }
        screen.plot_envelope(k, frame);
    }
    screen.finish_page(1, true);
    screen.close_screen();
    // The pages are copied into the result before the display, and the keeper with it, is
    // destroyed.
    return kept.pages;
}

TEST(svg_pages, tracks_are_drawn_over_the_traces_in_their_own_colour_on_both_surfaces) {
    const std::vector<kept_page> plain = pages_drawn(false);
    const std::vector<kept_page> tracked = pages_drawn(true);
    ASSERT_EQ(plain.size(), 2U);
    ASSERT_EQ(tracked.size(), 2U);
    constexpr int red = quelda::colour_tracks;
    EXPECT_EQ(quelda::palette[red].r, 0xFF);
    EXPECT_EQ(quelda::palette[red].g, 0x55);
    EXPECT_EQ(quelda::palette[red].b, 0x55);

    const std::vector<std::uint8_t>& page = tracked[0].pixels;
    auto at = [&](int x, int y) { return page[static_cast<std::size_t>(y * 640 + x)]; };
    // Where the scales put the tracks: f0 at x0 + 2 (150 Hz: 161, 160 Hz: 158), F1 at x0.
    const struct {
        const char* what;
        int x, y;
    } drawn[] = {
        {"f0 of column 0, 150 Hz", 36, 161},     {"f0 of column 1, 160 Hz", 38, 158},
        {"f0 of column 3, 180 Hz", 42, 153},     {"f0 of column 5, 200 Hz", 46, 148},
        {"F1 500 Hz joined to 520 Hz", 35, 326}, {"F2 1500 Hz", 56, 294},
        {"F3 from column 6, 2500 Hz", 46, 262},  {"F4 3500 Hz", 40, 230},
    };
    for (const auto& d : drawn) {
        EXPECT_EQ(at(d.x, d.y), red) << d.what;
    }
    // Searches rows top to bottom, both included, of one pixel column, so a stray joining line is
    // found at whatever height it crosses.
    auto red_in_column = [&](int x, int top, int bottom) {
        for (int y = top; y <= bottom; ++y) {
            if (at(x, y) == red) {
                return true;
            }
        }
        return false;
    };
    // Column 3 has its f0 at x 42 and column 5 at 46. A line joining them across the unvoiced
    // column would colour the three pixel columns between.
    for (const int x : {43, 44, 45}) {
        EXPECT_FALSE(red_in_column(x, 99, 180))
            << "the f0 track broken at the unvoiced column, x " << x;
    }
    // The same gap around column 8, between the f0 points of column 7 at x 50 and column 9 at x
    // 54.
    for (const int x : {51, 52, 53}) {
        EXPECT_FALSE(red_in_column(x, 99, 180)) << "and above Max. Pitch, x " << x;
    }
    // Column 6 starts at x 46. A line drawn from column 5, which has no F3, would show one pixel
    // to the left.
    EXPECT_FALSE(red_in_column(45, 258, 266)) << "F3 starts in column 6";
    // The last column has x0 = 56 and its f0 at 58, so 59 is the first pixel column past the
    // tracks.
    EXPECT_FALSE(red_in_column(59, 0, 479)) << "no track beyond the 12 columns drawn";

    // The tracks only add pixels and elements of their colour: the rest of the page is as
    // without them, and the second page, whose tracks came too late or too early, is too.
    int added = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] != plain[0].pixels[i]) {
            EXPECT_EQ(page[i], red) << "pixel " << i % 640 << ", " << i / 640;
            ++added;
        }
    }
    // Guards against an empty comparison: two equal pages would satisfy the loop above.
    EXPECT_GT(added, 60);
    EXPECT_EQ(tracked[1].pixels, plain[1].pixels);
    EXPECT_EQ(tracked[1].svg, plain[1].svg);

    const svg_element root = svg_parser(tracked[0].svg).document();
    std::vector<svg_element> others;
    int track_lines = 0;
    for (const svg_element& e : quelda::testing::drawing_elements(root)) {
        // Text elements have a fill and no stroke, hence the test for the attribute before it is
        // read.
        if (e.attributes.count("stroke") != 0 && e.at("stroke") == "#FF5555") {
            EXPECT_EQ(e.name, "line");
            ++track_lines;
        } else {
            others.push_back(e);
        }
    }
    // 12 columns: f0 in 10 (3 lone starts), F1, F2, F4 in 12 and F3 in 6 (a lone start each).
    EXPECT_EQ(track_lines, 10 + 12 + 12 + 6 + 12);
    const svg_element plain_root = svg_parser(plain[0].svg).document();
    const auto& plain_elements = quelda::testing::drawing_elements(plain_root);
    // With the track lines taken out, the remaining elements must match those of the plain page in
    // number, order and content.
    ASSERT_EQ(others.size(), plain_elements.size());
    for (std::size_t i = 0; i < others.size(); ++i) {
        expect_same_element(others[i], plain_elements[i], i);
    }

    // The SVG page drawn on a raster screen is the raster's page, pixel for pixel.
    auto replayed = std::make_unique<quelda::raster_screen>();
    replayed->open_screen({640, 480});
    quelda::testing::replay(root, *replayed);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), replayed->pixels().begin()));
}

} // namespace
