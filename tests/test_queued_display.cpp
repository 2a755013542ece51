/*
 * Checks that a display behind a queue receives the calls a direct one would, in order and on its
 * own thread, while the run making them does not wait for a slow screen. A second thread plays the
 * run and calls the queue; the test's thread calls serve, which passes the calls on to a logging
 * display made on that thread. The run must finish with run_ended, after which serve returns the
 * failure, if there was one. The second test follows an error the other way, from the screen back
 * into the run.
 */
#include "display/queued_display.hpp"
#include "quelda/error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quelda {
namespace {

// Logs every call with the values it was given; optionally holds its first idle until
// released (a stopped screen) and throws at a page's end.
class logging_display final : public display {
  public:
    int open_screen() override {
        on_own_thread();
        log << "open;";
        // An arbitrary driver number that has to travel back through the queue to the run's
        // thread.
        return 12;
    }
    void start(const display_context& c) override {
        on_own_thread();
        log << "start " << c.speech_file_name << ";";
    }
    void draw_page_layout(std::int64_t g) override {
        on_own_thread();
        log << "page " << g << ";";
    }
    void plot_envelope(int x0, std::span<const std::int16_t> shown) override {
        on_own_thread();
        // The first and last samples go into the log because they tell which column's samples
        // really arrived.
        log << "env " << x0 << " " << shown.size() << " " << shown.front() << " " << shown.back()
            << ";";
    }
    void plot_frame_values(int x0, const frame_result& r) override {
        on_own_thread();
        log << "values " << x0 << " " << r.pitch << ";";
    }
    void plot_tracks(int x0, const frame_tracks& t) override {
        on_own_thread();
        log << "tracks " << x0 << " " << t.f0_hz << " " << t.formant_hz[3] << ";";
    }
    void finish_page(std::int64_t g, bool end_of_data) override {
        on_own_thread();
        // Thrown before the log line is written, so a failed page leaves no "finish" entry.
        if (g == throw_at_page) {
            throw fatal_error("cannot show page\n", 1);
        }
        log << "finish " << g << (end_of_data ? " end" : "") << ";";
    }
    void close_screen() override {
        on_own_thread();
        log << "close;";
    }
    bool shows_pages() const override { return true; }
    // Idle calls are counted but not logged: their number depends on timing, and the log must
    // equal that of a display drawn directly. Spinning here keeps the screen's thread from taking
    // further calls until stopped is cleared.
    void idle() override {
        on_own_thread();
        ++idles;
        while (stopped.load()) {
            std::this_thread::yield();
        }
    }
    void on_own_thread() {
        if (std::this_thread::get_id() != thread) {
            ++calls_elsewhere;
        }
    }

    std::ostringstream log;
    // Taken at construction, so the display must be made on the thread that will call serve.
    std::thread::id thread = std::this_thread::get_id();
    int calls_elsewhere = 0;
    // Atomic because the run's thread reads it while the screen's thread counts.
    std::atomic<int> idles = 0;
    // Pages count from 0, so -1 matches none.
    std::int64_t throw_at_page = -1;
    std::atomic<bool> stopped = false;
};

// At 10000 samples a second a column of 100 samples lasts 10 ms, and a page of 300 columns 3 s.
constexpr int L = 100;

display_context live_context() {
    display_context context;
    context.speech_file_name = "(live: test)";
    context.condition.sampling_frequency = 10000;
    context.condition.frame_length = L;
    context.frames_per_page = 300;
    // A live run has no known length, so both counts are -1.
    context.frame_count = -1;
    context.page_count = -1;
    return context;
}

// The driver's calls for pages of 300 columns, every third analysed, with the capture's idle
// and arrival between columns, and each column's tracks 50 columns later (the page's last
// ones before its end); returns the driver number.
int draw_pages(display& screen, int pages, const std::function<void()>& between_columns) {
    const int driver_number = screen.open_screen();
    screen.start(live_context());
    std::vector<std::int16_t> frame(L);
    constexpr int look_ahead = 50;
    // The values name their column: page 2, column 299 gives 2 * 300 + 299 + 0.25 = 899.25 and
    // 3299. The quarter is exact in a float, so the log text is too.
    const auto tracks_of = [&](int g, int k) {
        frame_tracks tracks;
        tracks.has_tracks = true;
        tracks.f0_hz = static_cast<float>(g * 300 + k) + 0.25F;
        tracks.formant_hz[3] = 3000.0F + static_cast<float>(k);
        screen.plot_tracks(k, tracks);
    };
    for (int g = 0; g < pages; ++g) {
        screen.draw_page_layout(g);
        for (int k = 0; k < 300; ++k) {
            between_columns();
            const int column = g * 300 + k;
            // The one buffer is overwritten for every column. A queue that kept the span rather
            // than the samples would show a later column's values, and the logs would differ.
            frame.front() = static_cast<std::int16_t>(column);
            frame.back() = static_cast<std::int16_t>(-column);
            screen.plot_envelope(34 + 2 * k, frame);
            if (column % 3 == 0) {
                frame_result result;
                result.pitch = static_cast<std::int16_t>(column);
                screen.plot_frame_values(34 + 2 * k, result);
            }
            // Column 50 brings the tracks of column 0 and column 299 those of 249; the loop after
            // this one draws the 50 still owed, 250 to 299, before the page is finished.
            if (k >= look_ahead) {
                tracks_of(g, k - look_ahead);
            }
        }
        for (int k = 300 - look_ahead; k < 300; ++k) {
            tracks_of(g, k);
        }
        screen.finish_page(g, g + 1 == pages);
    }
    screen.close_screen();
    return driver_number;
}

std::string text_of(std::FILE* file) {
    // The stream was last written to, and C asks for a repositioning before it is read; this also
    // goes back to the start.
    std::rewind(file);
    std::string text;
    // The character stays an int until it is compared with EOF, so no byte of the text can pass
    // for the end.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(queued_display, a_stopped_screen_holds_back_no_call_and_then_shows_them_all_in_order) {
    // Drawn without a queue, this log is the expected result for the queued one.
    logging_display direct;
    draw_pages(direct, 3, [] {});

    logging_display shown;
    std::FILE* notes = std::tmpfile();
    ASSERT_NE(notes, nullptr);
    queued_display queued(shown, notes);
    std::atomic<bool> run_done = false;
    int arrivals = 0;
    int driver_number = 0;
    std::thread run([&] {
        driver_number = draw_pages(queued, 3, [&] {
            queued.idle();
            queued.arrived(queued_display::clock_type::now());
            // The screen stops after the first page's first columns.
            if (shown.idles > 0) {
                // Set again at each later column, which is harmless: the release waits for
                // run_done, and that comes after the last column, so nothing can stop the screen a
                // second time.
                shown.stopped = true;
            }
        });
        // Must come before the screen is released. If drawing waited for the stopped screen, this
        // line would not be reached and the test would hang rather than pass.
        run_done = true;
        queued.run_ended(nullptr);
    });
    // Released only once every call of the run is made: the run never waited for it.
    std::thread release([&] {
        while (!run_done.load()) {
            std::this_thread::yield();
        }
        shown.stopped = false;
    });
    // Called on this thread because shown was made here.
    const std::exception_ptr failure =
        queued.serve([&](queued_display::clock_type::time_point) { ++arrivals; });
    // Joined before driver_number is read, as the run's thread writes it.
    run.join();
    release.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(driver_number, 12);
    EXPECT_TRUE(queued.shows_pages());
    EXPECT_EQ(shown.log.str(), direct.log.str()); // every call, each envelope's own samples
    EXPECT_NE(direct.log.str().find("tracks 299 899.25 3299;finish 2 end;"), std::string::npos)
        << "the tracks come with their values, before their page's end";
    EXPECT_EQ(shown.calls_elsewhere, 0) << "a call left the screen's thread";
    // 3 pages of 300 columns, with one arrival before each column.
    EXPECT_EQ(arrivals, 900);
    const std::string said = text_of(notes);
    std::fclose(notes);
    // The delay in seconds varies from run to run, so the text is checked on either side of the
    // number.
    EXPECT_NE(said.find("quelda: the screen is "), std::string::npos) << said;
    EXPECT_NE(said.find(" s behind the microphone; every frame is kept and reported\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("quelda: the screen has caught up with the microphone\n"),
              std::string::npos)
        << said;
}

TEST(queued_display, what_the_screen_throws_ends_the_run) {
    logging_display shown;
    shown.throw_at_page = 0;
    // Without a notes file there is nowhere to write messages about a lagging screen, and this
    // test looks for none.
    queued_display queued(shown, nullptr);
    std::string thrown_in_run;
    std::thread run([&] {
        std::exception_ptr failure;
        try {
            queued.open_screen();
            queued.start(live_context());
            queued.draw_page_layout(0);
            // The error arises on the screen's thread when it takes up this call, so the run may
            // learn of it only from a later call.
            queued.finish_page(0, false);
            // As a capture calls it while it waits for samples, until the failure is known.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                queued.idle();
                std::this_thread::yield();
            }
            // Reached only if ten seconds of idle calls threw nothing. If this call does not throw
            // either, thrown_in_run stays empty and the comparison below fails.
            queued.draw_page_layout(1);
        } catch (const fatal_error& error) {
            thrown_in_run = error.message();
            failure = std::current_exception();
        }
        // Called whether or not something was thrown, so that serve learns in both cases that the
        // run is over.
        queued.run_ended(failure);
    });
    // The run reports no arrivals, so no callback is given.
    const std::exception_ptr failure = queued.serve(nullptr);
    run.join();
    EXPECT_EQ(thrown_in_run, "cannot show page\n");
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.message(), "cannot show page\n");
    }
    // Neither the failed finish nor a page 1 appears: after the throw no further drawing reached
    // the screen.
    EXPECT_EQ(shown.log.str(), "open;start (live: test);page 0;");
}

} // namespace
} // namespace quelda
