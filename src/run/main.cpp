// quelda data_file [condition_file] [out_file]: parses the command line and hands over.

#include "display/display_factory.hpp"
#include "input/resampler.hpp"
#include "quelda/error.hpp"
#include "run/command_line.hpp"
#include "run/driver.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interrupt_seen = 0;

extern "C" void on_interrupt(int) {
    interrupt_seen = 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace quelda;
    pin_scalar_resampler_engine(); // before any thread
    const std::string program = argc > 0 ? argv[0] : "quelda";
    int status = 0;
    try {
        const command_line line = parse_command_line(argc, argv);
        if (line.help) {
            std::fputs(help_text(program).c_str(), stdout);
        } else if (line.version) {
            std::fputs(version_text().c_str(), stdout);
        } else if (line.positional.empty()) {
            std::fputs(usage_message(program).c_str(), stdout);
        } else {
            std::signal(SIGINT, on_interrupt);
            run_request request;
            request.speech_file_name = line.positional[0];
            if (line.positional.size() > 1) {
                request.condition_file_name = line.positional[1];
            }
            if (line.positional.size() > 2) {
                request.result_file_name = line.positional[2];
            }
            request.table_file_name = line.table_file_name;
            request.input = line.input;
            request.vectors = line.vectors;
            request.jobs = line.jobs;
            request.keep_going = line.keep_going;
            request.interrupted = [] { return interrupt_seen != 0; };
            request.progress = isatty(STDERR_FILENO) ? stderr : nullptr;
            display_options display = line.display;
            display.interrupted = [] { return interrupt_seen != 0; };
            const auto screen = make_display(display);
            run(request, *screen);
        }
    } catch (const fatal_error& error) {
        std::FILE* out = error.where() == fatal_error::channel::standard_output ? stdout : stderr;
        std::fputs(error.message().c_str(), out);
        status = error.status();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelda: %s\n", error.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
