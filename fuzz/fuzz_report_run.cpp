// A whole run, as the program makes it with a report, a table, PNG pages and SVG pages: the
// input is
// the condition file up to its first NUL byte, then the speech file (raw samples, or audio
// when it begins with a magic word). The run either ends normally, with two report lines,
// one table line and one frame record for each frame column and a PNG and an SVG for each
// page, or with a fatal error of status 1. Inputs of odd length are drawn in the PC-98 layout
// (640 x 400), the others in the VGA one; the table is CSV, TSV or JSON by the length too,
// and every other pair of lengths runs with tracks (a pitch range and a ceiling by the
// length): each frame then comes with its tracks, every frame of the run.

#include "display/display_factory.hpp"
#include "fuzz_files.hpp"
#include "output/frame_receiver.hpp"
#include "quelda/error.hpp"
#include "run/driver.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quelda;
using fuzzing::check;

// Checks that the frames come numbered from 1 in order, and counts them.
class frame_counter final : public frame_receiver {
  public:
    void begin(const run_description& run) override {
        frames_per_page = run.state.frames_per_page;
        tracks = run.tracks;
    }
    void receive(const frame_record& frame) override {
        check(frame.frame_number == ++frames, "the frames are not numbered 1, 2, 3, ...");
        check(frame.tracks.has_tracks == tracks, "a frame without its tracks");
        check(!frame.tracks.voiced ||
                  (frame.tracks.f0_hz >= f0_min && frame.tracks.f0_hz <= f0_max),
              "a voiced track's f0 out of the run's pitch range");
    }
    bool wants_tracks() const override { return tracks; }
    void finish() override {}

    std::int64_t frames = 0;
    int frames_per_page = 0;
    bool tracks = false;
    float f0_min = 0.0F; // the run's pitch range, as the rows hold it
    float f0_max = 0.0F;
};

std::int64_t lines_of(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

std::int64_t files_in(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return 0;
    }
    const auto files = std::filesystem::directory_iterator(folder);
    return std::distance(begin(files), end(files));
}

constexpr std::int64_t report_header_lines = 17;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& scratch = fuzzing::scratch_folder::get();
    const std::uint8_t* end = data + size;
    const std::uint8_t* nul = std::find(data, end, 0);
    const std::uint8_t* speech = nul == end ? end : nul + 1;

    run_request request;
    request.condition_file_name =
        scratch.write("c.cfg", data, static_cast<std::size_t>(nul - data));
    request.speech_file_name =
        scratch.write("speech.raw", speech, static_cast<std::size_t>(end - speech));
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::report, scratch.file("report.txt")));
    const char* const tables[] = {"table.csv", "table.tsv", "table.json"};
    request.outputs.push_back(
        quelda::output_named(quelda::output_kind::table, scratch.file(tables[size % 3])));
    request.input.notes = nullptr;
    // The frames in the caller's thread: the same every time, and no threads started for each
    // input (the workers give the same bits, which their own tests prove).
    request.jobs = 1;
    if ((size / 2) % 2 == 1) {
        track_settings tracks;
        const double lows[] = {40.0, 60.0, 75.5, 300.0};
        tracks.f0_min_hz = lows[(size / 4) % 4];
        tracks.f0_max_hz = tracks.f0_min_hz + 100.0 + static_cast<double>((size * 37) % 600);
        const int ceilings[] = {0, 3000, 5500, 8000};
        tracks.formant_ceiling_hz = ceilings[(size / 16) % 4];
        request.tracks = tracks;
    }
    frame_counter counter;
    if (request.tracks) {
        counter.f0_min = static_cast<float>(request.tracks->f0_min_hz);
        counter.f0_max = static_cast<float>(request.tracks->f0_max_hz);
    }
    request.receivers.push_back(&counter);
    display_options pages;
    pages.pages_dir = scratch.file("png");
    pages.svg_dir = scratch.file("svg");
    pages.driver_number = size % 2 != 0 ? pc98_driver : vga_driver;
    std::filesystem::remove_all(pages.pages_dir);
    std::filesystem::remove_all(pages.svg_dir);
    const auto screen = make_display(pages);
    try {
        const run_totals totals = run(request, *screen);
        check(totals.frames == counter.frames, "the totals do not count the frames received");
        check(lines_of(request.outputs.front().path) == report_header_lines + 2 * counter.frames,
              "the report does not hold two lines for each frame");
        if (size % 3 != 2) {
            check(lines_of(request.outputs.back().path) == 1 + counter.frames,
                  "the table does not hold a line of names and one line for each frame");
        }
        const std::int64_t fpp = counter.frames_per_page;
        const std::int64_t pages_drawn = (counter.frames + fpp - 1) / fpp;
        check(files_in(pages.pages_dir) == pages_drawn, "not one PNG file for each page");
        check(files_in(pages.svg_dir) == pages_drawn, "not one SVG file for each page");
    } catch (const fatal_error& error) {
        check(error.status() == 1, "a run ended with a status other than 1");
    }
    return 0;
}
