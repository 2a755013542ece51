#include "run/live.hpp"

#include "quelda/config.hpp"

#if QUELDA_WITH_CAPTURE
#include "display/queued_display.hpp"
#include "input/capture_source.hpp"
#endif
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/interrupts.hpp"
#include "run/latency_meter.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>

namespace quelda {

#if QUELDA_WITH_CAPTURE

namespace {

using clock_type = std::chrono::steady_clock;

} // namespace

std::string audio_input_list() {
    std::string list;
    for (const std::string& name : audio_input_names()) {
        list += name + "\n";
    }
    return list;
}

run_totals run_live(run_request request, const live_options& live, display_options display,
                    const std::function<bool()>& interrupted) {
    // Creating the recording empties its file: never one the run reads or writes. Every
    // output is checked before the first is made.
    if (live.record_file_name) {
        request.outputs.push_back(output_named(output_kind::recording, *live.record_file_name));
    }
    refuse_clashing_outputs(plan_of(request));
    // From here on a signal reaches every thread, wherever it waits (an open of a FIFO as the
    // input, a read of it in SDL's audio thread), so that it ends the run within a second.
    const interrupt_relay relay;
    auto meter = std::make_unique<latency_meter>();
    std::atomic<bool> window_closed = false;
    queued_display* queue = nullptr;

    capture_options capture;
    capture.device = live.device;
    capture.duration_s = live.duration_s;
    capture.record_file_name = live.record_file_name;
    capture.interrupted = [&] { return window_closed.load() || (interrupted && interrupted()); };
    capture.idle = [&queue] {
        if (queue != nullptr) {
            queue->idle();
        }
    };
    if (live.latency) {
        capture.frame_arrived = [&queue](clock_type::time_point when) {
            if (queue != nullptr) {
                queue->arrived(when);
            }
        };
    }
    capture_source source(std::move(capture));
    // Made now, so that a recording that cannot be written ends the run before it starts;
    // its header is written once the rate is known.
    if (live.record_file_name) {
        std::FILE* file = std::fopen(live.record_file_name->c_str(), "wb");
        if (file == nullptr) {
            throw fatal_error(fatal_error::cause::write,
                              "quelda: cannot write the recording " + *live.record_file_name +
                                  ": " + std::strerror(errno) + "\n",
                              1, fatal_error::channel::standard_error);
        }
        std::fclose(file);
    }

    request.speech_file_name = "(live: " + source.device_name() + ")";
    request.source = &source;
    request.frames_as_they_come = true;
    // One column at a time, each as soon as its samples are in: workers would have the
    // pipeline cut columns a batch ahead, and a column would wait for the ones after it.
    request.jobs = 1;
    request.interrupted = nullptr; // the capture ends, and the frames captured are reported
    display.speech_file_name = request.speech_file_name;
    display.live = true;
    display.end_requested = [&window_closed] { window_closed = true; };
    display.watch = live.latency ? meter.get() : nullptr;
    const auto screen = make_display(display);
    queued_display queued(*screen, stderr);
    queue = &queued;

    // The frame loop (capture, analysis, report, table) on a thread of its own; this one,
    // which makes the window, shows what it draws, as fast as the screen takes it.
    run_totals totals;
    std::thread frame_loop([&] {
        std::exception_ptr failure;
        try {
            totals = run(request, queued);
        } catch (...) {
            failure = std::current_exception();
        }
        queued.run_ended(failure);
    });
    // The run's signals go to the frame loop's thread, so that they cut short its waits.
    sigset_t run_signals;
    sigset_t before;
    sigemptyset(&run_signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&run_signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &run_signals, &before);
    const std::exception_ptr failure =
        queued.serve([&meter](clock_type::time_point when) { meter->arrived(when); });
    frame_loop.join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    queue = nullptr;
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (live.latency) {
        meter->say(stderr);
    }
    if (window_closed) {
        throw fatal_error(fatal_error::cause::window_closed,
                          "quelda: the window was closed; the report holds every frame captured\n",
                          130, fatal_error::channel::standard_error);
    }
    return totals;
}

#else

namespace {

[[noreturn]] void no_capture() {
    throw fatal_error(fatal_error::cause::unsupported,
                      "quelda: this build of quelda has no SDL2 (QUELDA_WINDOW=OFF), so it "
                      "cannot capture audio: --live and --list-devices are refused\n",
                      1, fatal_error::channel::standard_error);
}

} // namespace

std::string audio_input_list() {
    no_capture();
}

run_totals run_live(run_request, const live_options&, display_options,
                    const std::function<bool()>&) {
    no_capture();
}

#endif

} // namespace quelda
