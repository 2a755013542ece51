// What each build does with the places for pages it has: a build without the window runs
// without pages and says so once, whatever display server is named; a build without PNG
// refuses --pages before it opens any file; SVG pages need no library and are in every build.
#include "display/display_factory.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using quelda::testing::outcome;
using quelda::testing::read_file;
using quelda::testing::run_program;
using quelda::testing::temp_folder;

class display_builds : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string samples = std::string(QUELDA_SOURCE_DIR) + "/samples/";
        dir.write("speech.raw", read_file(samples + "vowels.raw"));
        dir.write("quelda.cfg", read_file(samples + "quelda.cfg"));
        reference = run_program(dir, "--no-display speech.raw quelda.cfg plain.txt");
        ASSERT_EQ(reference.status, 0);
    }
    // The report of a run, less the header line that names the result file.
    std::string frames_of(const std::string& report) const {
        const std::string text = read_file(dir.file(report));
        return text.substr(std::min(text.find("\nAnalysis"), text.size()));
    }
    temp_folder dir;
    outcome reference;
};

TEST_F(display_builds, without_a_window_a_named_display_server_still_gets_no_pages) {
    if (quelda::window_built()) {
        GTEST_SKIP() << "this build opens a window when a display server is named";
    }
    const outcome r = run_program(dir, "speech.raw quelda.cfg report.txt", "DISPLAY=:99");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reference.out);
    const std::string how = quelda::png_pages_built()
                                ? "--pages DIR saves them as PNG files, --svg DIR as SVG files"
                                : "--svg DIR saves them as SVG files";
    EXPECT_EQ(r.err, "quelda: this build of quelda has no window, so the pages are not shown; " +
                         how + "\n");
    EXPECT_EQ(frames_of("report.txt"), frames_of("plain.txt"));
}

TEST_F(display_builds, png_pages_are_written_or_refused_before_any_file_is_opened) {
    const outcome r = run_program(dir, "--pages png speech.raw quelda.cfg report.txt");
    if (quelda::png_pages_built()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "png/page-002.png"));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quelda: this build of quelda cannot write PNG pages (--pages); --svg DIR "
                     "writes them as SVG files\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "report.txt"));
}

TEST_F(display_builds, svg_pages_are_written_by_every_build) {
    const outcome r = run_program(dir, "--svg svg speech.raw quelda.cfg report.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_file(dir.file("svg/page-002.svg")).find(">Hit RETURN to EXIT, "),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "svg/page-003.svg"));
    EXPECT_EQ(frames_of("report.txt"), frames_of("plain.txt"));
}

} // namespace
