// quelda-batch --out DIR [options] [PATH...]: parses the command line and hands over.

#include "batch/batch_command_line.hpp"
#include "batch/batch_run.hpp"
#include "input/resampler.hpp"
#include "quelda/error.hpp"
#include "run/command_line.hpp"
#include "run/interrupts.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int main(int argc, char** argv) {
    using namespace quelda;
    pin_scalar_resampler_engine(); // before any thread
    const std::string program = argc > 0 ? argv[0] : "quelda-batch";
    int status = 0;
    try {
        const batch::batch_options options = batch::parse_batch_command_line(argc, argv);
        if (options.help) {
            std::fputs(batch::batch_help_text(program).c_str(), stdout);
        } else if (options.version) {
            std::fputs(("quelda-batch, " + version_text()).c_str(), stdout);
        } else if (options.merge_dir) {
            status = batch::merge_summaries(*options.merge_dir, stdout);
        } else {
            handle_interrupts();
            batch::batch_environment environment;
            environment.interrupt_signal = [] { return interrupt_signal(); };
            // The progress line goes through a copy of standard error, so that it stays on the
            // terminal while a reader mutes standard error itself for a moment.
            std::unique_ptr<std::FILE, file_closer> progress;
            if (isatty(STDERR_FILENO)) {
                const int copy = dup(STDERR_FILENO);
                progress.reset(copy >= 0 ? fdopen(copy, "w") : nullptr);
            }
            environment.progress = progress.get();
            status = batch::run_batch(options, environment);
        }
    } catch (const fatal_error& error) {
        std::FILE* out = error.where() == fatal_error::channel::standard_output ? stdout : stderr;
        std::fputs(error.message().c_str(), out);
        status = error.status();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelda-batch: %s\n", error.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
