// quelda data_file [condition_file] [out_file]: parses the command line and hands over.

#include "display/display_factory.hpp"
#include "input/resampler.hpp"
#include "quelda/error.hpp"
#include "run/command_line.hpp"
#include "run/driver.hpp"
#include "run/interrupts.hpp"
#include "run/live.hpp"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Asked by the frame loop and the window: false, or it ends the run by throwing.
bool interrupted() {
    const int signal = quelda::interrupt_signal();
    if (signal == 0) {
        return false;
    }
    throw quelda::fatal_error::interrupt(signal, std::string("quelda: ") +
                                                     quelda::interrupt_wording(signal) +
                                                     "; the report holds every frame so far\n");
}

// A message as the program has always printed it, without a line end; on a terminal a line end
// follows it, so that the prompt does not run on behind it.
void print_message(const std::string& message, std::FILE* out) {
    std::fputs(message.c_str(), out);
    if (!message.empty() && message.back() != '\n' && isatty(fileno(out)) == 1) {
        std::fputc('\n', out);
    }
}

// What a live and a file run take alike from the command line; the operands from first on
// are the condition file and the report.
quelda::run_request request_from(const quelda::command_line& line, std::size_t first) {
    quelda::run_request request;
    if (line.positional.size() > first) {
        request.condition_file_name = line.positional[first];
    }
    request.outputs = quelda::planned_outputs(line);
    request.textgrid_file_name = line.textgrid_file_name;
    request.tier_names = line.tier_names;
    request.html_audio = line.html_audio;
    request.vectors = line.vectors;
    request.keep_going = line.keep_going;
    request.tracks = line.tracks;
    request.progress = isatty(STDERR_FILENO) ? stderr : nullptr;
    return request;
}

// Standard error as a stream of its own, on a copy of its descriptor, unbuffered as standard
// error is so that the two keep their order: a decoder behind the frames mutes standard error
// while it decodes MP3 audio (libmpg123 prints there, and nothing quiets it), but not this.
std::FILE* own_standard_error() {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return stderr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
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
        } else if (line.live.list_devices) {
            std::fputs(audio_input_list().c_str(), stdout);
        } else if (line.live.on) {
            handle_interrupts();
            // No speech file: the operands are the condition file and the report.
            run_request request = request_from(line, 0);
            // A signal ends the capture, and the run reports every frame captured before its
            // message and status.
            run_live(request, line.live, line.display,
                     [] { return quelda::interrupt_signal() != 0; });
            interrupted();
        } else if (line.positional.empty()) {
            print_message(usage_message(program), stdout);
        } else {
            handle_interrupts();
            run_request request = request_from(line, 1);
            request.speech_file_name = line.positional[0];
            request.input = line.input;
            request.jobs = line.jobs;
            request.interrupted = interrupted;
            // The run's own notes while a recording may be decoded behind its frames.
            std::FILE* const notes = own_standard_error();
            request.input.notes = request.input.notes == stderr ? notes : request.input.notes;
            request.skip_notes = notes;
            request.progress = request.progress != nullptr ? notes : nullptr;
            display_options display = line.display;
            display.interrupted = interrupted;
            const auto screen = make_display(display);
            run(request, *screen);
        }
    } catch (const fatal_error& error) {
        std::FILE* out = error.where() == fatal_error::channel::standard_output ? stdout : stderr;
        print_message(error.message(), out);
        if (!error.detail().empty()) {
            std::fflush(stdout); // the message first, as it reads on a terminal
            std::fprintf(stderr, "quelda: %s\n", error.detail().c_str());
        }
        status = error.status();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelda: %s\n", error.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
