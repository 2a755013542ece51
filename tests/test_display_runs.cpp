// Whole runs of the program with its pages written as PNG and SVG files, and without pages.
#include "display/raster_screen.hpp"
#include "run_fixture.hpp"
#include "svg_reader.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

namespace {

using quelda::testing::outcome;
using quelda::testing::read_file;
using quelda::testing::run_program;
using quelda::testing::temp_folder;

// Pixels lie row by row, three bytes each and without padding. A default image is 0 by 0, which is
// also what read_png gives back when it cannot open a file. at() checks no bounds, so callers keep
// x and y inside width and height.
struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<std::uint8_t, 3> at(int x, int y) const {
        // The pixel at (34, 18) of a 640 wide image starts at byte 3 * (18 * 640 + 34) = 34662.
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Reads in libpng's two steps: the first call takes the header, the second decodes the pixels. The
// function returns a value, so a problem is recorded with ADD_FAILURE, which lets the test go on,
// and not with an ASSERT.
rgb_image read_png(const std::filesystem::path& file) {
    png_image image{};
    // libpng wants the version set and the rest zeroed before the first call.
    image.version = PNG_IMAGE_VERSION;
    rgb_image out;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        ADD_FAILURE() << file << ": " << image.message;
        return out;
    }
    // Has to be set between the two calls: it asks libpng to convert whatever the file holds to
    // three bytes a pixel, and PNG_IMAGE_SIZE below is worked out from it.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which is the layout at() counts on.
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << file << ": " << image.message;
    }
    return out;
}

// Turns a palette index into the byte triple that at() returns, so that raster pixels and PNG
// pixels can be compared. The index must lie inside the palette.
std::array<std::uint8_t, 3> colour(int index) {
    const quelda::rgb c = quelda::palette[static_cast<std::size_t>(index)];
    return {c.r, c.g, c.b};
}

// The SVG page drawn on a raster screen must give the PNG page, pixel for pixel.
void expect_same_page(const std::filesystem::path& svg_file, const rgb_image& png, int height) {
    // The SVG file goes through the parser and its elements are replayed as drawing calls, so a
    // wrong coordinate, colour or order in it shows up as a differing pixel.
    const auto svg = quelda::testing::svg_parser(read_file(svg_file.string())).document();
    auto screen = std::make_unique<quelda::raster_screen>();
    screen->open_screen({640, height});
    quelda::testing::replay(svg, *screen);
    // The size is asserted before the loops because at() would otherwise read past the end of a
    // smaller image. A failing ASSERT leaves this function, not the calling test.
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, height);
    // Differences are counted and reported once; an expectation per pixel could print 640 * 480 =
    // 307200 failures.
    int differences = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 640; ++x) {
            differences += png.at(x, y) != colour(screen->pixel(x, y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(differences, 0) << svg_file;
}

std::string sample(const std::string& name) {
    return std::string(QUELDA_SOURCE_DIR) + "/samples/" + name;
}

// GoogleTest builds a new fixture for every test, so each one starts with its own folder, its own
// copies of the two samples and a fresh reference run without pages.
class display_runs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("speech.raw", read_file(sample("vowels.raw")));
        dir.write("quelda.cfg", read_file(sample("quelda.cfg")));
        // Leaves plain.txt in the folder, the report that tests below compare theirs with. Their
        // own reports need other names, or they would overwrite it.
        reference = run_program(dir, "--no-display speech.raw quelda.cfg plain.txt");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test compares
        // against a broken reference.
        ASSERT_EQ(reference.status, 0);
        ASSERT_EQ(reference.err, "");
    }
    temp_folder dir;
    outcome reference;
};

TEST_F(display_runs, png_and_svg_pages_of_one_run_show_the_same_pages) {
    // Neither png nor png/deep exists beforehand, so the run has to make both levels.
    const outcome r =
        run_program(dir, "--pages png/deep --svg svg speech.raw quelda.cfg report.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reference.out) << "standard output carries only the specified messages";
    EXPECT_EQ(r.err, "");
    // 350 frames of 300 columns: two pages.
    for (const char* page : {"page-001", "page-002"}) {
        SCOPED_TRACE(page);
        const rgb_image png = read_png(dir.path() / "png/deep" / (std::string(page) + ".png"));
        expect_same_page(dir.path() / "svg" / (std::string(page) + ".svg"), png, 480);
        EXPECT_EQ(png.at(34, 18), colour(14)); // the waveform panel's corner, #FFFF55
        // The line above would still hold if the palette entry changed, since both sides would
        // change with it; the literal bytes pin the colour itself.
        EXPECT_EQ(png.at(34, 18), (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0x55}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "png/deep/page-003.png"));
    const std::string last = read_file(dir.file("svg/page-002.svg"));
    // The > and < of the surrounding tags are part of the search, so the prompt must be the
    // element's whole text.
    EXPECT_NE(last.find(">Hit RETURN to EXIT, PrintScreen for HARDCOPY.<"), std::string::npos);
    const std::string first = read_file(dir.file("svg/page-001.svg"));
    EXPECT_NE(first.find(">Hit RETURN for NEXT, PrintScreen for HARDCOPY.<"), std::string::npos);
    // The report is the same as without pages, but for its own name.
    const std::string plain = read_file(dir.file("plain.txt"));
    const std::string report = read_file(dir.file("report.txt"));
    // What stands before the Analysis heading names the report and is cut off. If the heading were
    // absent, find would give npos and substr would throw, which fails the test too.
    EXPECT_EQ(report.substr(report.find("\nAnalysis")), plain.substr(plain.find("\nAnalysis")));
}

// With tracks the pages are a default run's with the tracks drawn over them: every pixel that
// differs is the tracks' colour, the PNG and SVG pages still agree, and the report is the same.
TEST_F(display_runs, pages_with_tracks_add_only_the_tracks_colour) {
    const outcome plain = run_program(dir, "--pages plain speech.raw quelda.cfg plain-pages.txt");
    const outcome tracked =
        run_program(dir, "--tracks --pages png --svg svg speech.raw quelda.cfg tracked.txt");
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    EXPECT_EQ(tracked.out, plain.out);
    EXPECT_EQ(read_file(dir.file("tracked.txt"))
                  .substr(read_file(dir.file("tracked.txt")).find("\nAnalysis")),
              read_file(dir.file("plain-pages.txt"))
                  .substr(read_file(dir.file("plain-pages.txt")).find("\nAnalysis")));
    for (const char* page : {"page-001", "page-002"}) {
        SCOPED_TRACE(page);
        const rgb_image with = read_png(dir.path() / "png" / (std::string(page) + ".png"));
        const rgb_image without = read_png(dir.path() / "plain" / (std::string(page) + ".png"));
        ASSERT_EQ(with.rgb.size(), without.rgb.size());
        int drawn = 0;
        int other = 0;
        for (int y = 0; y < with.height; ++y) {
            for (int x = 0; x < with.width; ++x) {
                if (with.at(x, y) != without.at(x, y)) {
                    // The conditional picks one of the two counters and the increment applies to
                    // that one: a changed pixel is either in the tracks' colour or counted as
                    // other.
                    ++(with.at(x, y) == colour(12) ? drawn : other);
                }
            }
        }
        // Without this bound a run that drew no tracks at all would pass, as no pixel would then
        // differ.
        EXPECT_GT(drawn, 100) << "the tracks are drawn";
        EXPECT_EQ(other, 0) << "nothing but the tracks changes";
        expect_same_page(dir.path() / "svg" / (std::string(page) + ".svg"), with, 480);
    }
}

TEST_F(display_runs, pc98_pages_are_640_by_400_with_their_own_prompt) {
    const outcome r = run_program(dir, "--machine pc98 --pages png --svg svg speech.raw");
    EXPECT_EQ(r.status, 0);
    const rgb_image png = read_png(dir.path() / "png/page-002.png");
    expect_same_page(dir.path() / "svg/page-002.svg", png, 400);
    const auto svg =
        quelda::testing::svg_parser(read_file(dir.file("svg/page-002.svg"))).document();
    EXPECT_EQ(svg.at("viewBox"), "0 0 640 400");
    bool prompt = false;
    for (const auto& e : quelda::testing::drawing_elements(svg)) {
        // Text and position are tested on the same element. Row 383 is 17 above the bottom of 400
        // lines, as 463 is on the 480 line screen.
        prompt = prompt || (e.text == "Hit RETURN to EXIT, SHIFT+COPY for HARDCOPY." &&
                            e.number("x") == 0 && e.number("y") == 383);
    }
    EXPECT_TRUE(prompt);
}

TEST_F(display_runs, without_a_display_server_the_run_says_once_how_to_save_the_pages) {
    const outcome r = run_program(dir, "speech.raw quelda.cfg report.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reference.out);
    // The whole of standard error is compared, so a second notice or any other message fails the
    // test.
    EXPECT_EQ(r.err, "quelda: no display server, so the pages are not shown; --pages DIR saves "
                     "them as PNG files, --svg DIR as SVG files\n");

    const outcome none = run_program(dir, "--no-display speech.raw");
    EXPECT_EQ(none.err, "");
}

TEST_F(display_runs, a_page_file_that_cannot_be_written_ends_the_run_keeping_the_report) {
    // A directory with the page's name makes opening it for writing fail whatever the user's
    // permissions are, which a read-only file would not do for root.
    std::filesystem::create_directories(dir.path() / "png/page-001.png"); // in the file's way
    const outcome r = run_program(dir, "--pages png speech.raw quelda.cfg plain-2.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot write the page"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("page-001.png"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "png/page-002.png"));
    // The run ends at the first page's prompt: its frames are in the report, none after.
    const std::string plain = read_file(dir.file("plain.txt"));
    const std::string cut = read_file(dir.file("plain-2.txt"));
    // The line break in front makes the match start at a row of the report, not at a 301 inside
    // some other column.
    const std::size_t frame_301 = plain.find("\n 301 ");
    // Needed before the arithmetic below: npos + 1 would wrap round to 0.
    ASSERT_NE(frame_301, std::string::npos);
    // The expected text runs from the heading up to and including the line break before row 301,
    // so the cut report has to end with the complete row of frame 300.
    EXPECT_EQ(cut.substr(cut.find("\nAnalysis")),
              plain.substr(plain.find("\nAnalysis"), frame_301 + 1 - plain.find("\nAnalysis")));
}

TEST_F(display_runs, a_page_folder_that_cannot_be_made_is_an_error) {
    // A plain file stands where the parent directory would have to be, so the folder cannot be
    // created below it.
    dir.write("taken", "a file");
    const outcome r = run_program(dir, "--svg taken/pages speech.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot make the page folder taken/pages"), std::string::npos) << r.err;
}

} // namespace
