// The web page's data as written: a long page's audio is the same for every number of
// threads, a stream a stretch; frames with tracks carry them and name them, frames without
// do not.
#include "input/memory_source.hpp"
#include "run/conditions.hpp"
#include "run/memory_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quelda {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A vowel-like buzz whose pitch glides, with a little noise (a noise-free periodic signal
// can end the analysis), at 10 kHz.
std::vector<std::int16_t> buzz(std::size_t count) {
    std::vector<std::int16_t> x(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        phase += 2 * 3.14159265358979 * (110 + 30 * std::sin(i * 1e-4)) / 10000;
        double v = 0;
        for (int k = 1; k <= 12; ++k) {
            v += std::sin(k * phase) / k * (k == 5 || k == 6 ? 3 : 1);
        }
        const auto noise = static_cast<double>((i * 7919 % 61)) - 30;
        x[i] = static_cast<std::int16_t>(std::lround(3000 * v + noise));
    }
    return x;
}

struct ran {
    std::vector<std::int16_t> x;
    memory_source source;
    memory_run run{"buzz.raw"};
    explicit ran(std::size_t count) : x(buzz(count)), source(x) {
        run_request request;
        request.condition = read_condition_file(QUELDA_SOURCE_DIR "/samples/quelda.cfg");
        request.source = &source;
        request.jobs = 2;
        run.run(request);
    }
};

std::string page_of(const memory_run& run, bool compressed, int jobs) {
    // A name of this process and test's own: ctest runs the tests side by side.
    const std::string path = testing::TempDir() + "/page-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(jobs) + ".html";
    run.write_page(path, path, true, compressed, jobs);
    std::string text = read_text(path);
    std::remove(path.c_str());
    return text;
}

TEST(html_page, a_long_pages_audio_is_the_same_for_every_number_of_threads) {
    // 13000 frames: four stretches of 4096 frames, the last one short.
    const ran r(1'300'000);
    ASSERT_FALSE(r.run.failure());
    const std::string one = page_of(r.run, true, 1);
    EXPECT_EQ(count_of(one, "class=\"q-vorbis\">T2dnUw"), 4U); // each an Ogg stream, "OggS"
    EXPECT_EQ(count_of(one, "class=\"q-audio\""), 0U);
    EXPECT_NE(one.find("\"audio_coding\": \"vorbis\", \"audio_stretch\": 409600"),
              std::string::npos);
    for (const int jobs : {2, 3, 8}) {
        EXPECT_EQ(page_of(r.run, true, jobs), one) << jobs << " threads";
    }
    // Carried as they are, the samples are one block a stretch too.
    const std::string plain = page_of(r.run, false, 3);
    EXPECT_EQ(count_of(plain, "class=\"q-audio\""), 4U);
    EXPECT_EQ(count_of(plain, "class=\"q-vorbis\""), 0U);
}

TEST(html_page, frames_with_tracks_carry_and_name_them) {
    const ran r(20'000);
    ASSERT_FALSE(r.run.failure());
    const std::string without = page_of(r.run, false, 1);
    EXPECT_NE(without.find("\"error\": null, \"tracks\": []}"), std::string::npos);
    memory_run::kept kept = r.run.contents();
    ASSERT_GT(kept.frames.size(), 150U);
    frame_record& f = kept.frames[150];
    f.tracks.has_tracks = true;
    f.tracks.f0_hz = 123.5F;
    f.tracks.formant_hz = {500, 1500, 0, 3500};
    f.tracks.formant_bandwidth = {60, 90.25F, 0, 200};
    const std::string with = page_of(memory_run(std::move(kept)), false, 1);
    EXPECT_NE(with.find("\"tracks\": [\"track_f0_hz\", \"track_f1_hz\", \"track_f2_hz\", "
                        "\"track_f3_hz\", \"track_f4_hz\", \"track_b1_hz\", \"track_b2_hz\", "
                        "\"track_b3_hz\", \"track_b4_hz\"]}"),
              std::string::npos);
    // The frame's line ends in its tracks' cells, an empty one where a track has no value;
    // the other frames' lines are as they were.
    EXPECT_NE(with.find(",123.5,500,1500,,3500,60,90.25,,200\n"), std::string::npos);
    EXPECT_EQ(count_of(with, "\n"), count_of(without, "\n"));
}

} // namespace
} // namespace quelda
