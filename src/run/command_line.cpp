#include "run/command_line.hpp"

#include "quelda/error.hpp"
#include "run/frame_pipeline.hpp"

#include <charconv>
#include <string_view>

namespace quelda {

namespace {

[[noreturn]] void refuse(const std::string& text) {
    throw fatal_error("quelda: " + text + "; try 'quelda --help'\n", 1,
                      fatal_error::channel::standard_error);
}

// A count of workers from 1 to max_jobs, in decimal digits only.
int parse_jobs(const std::string& text) {
    int jobs = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, jobs);
    if (failure != std::errc() || stop != end || jobs < 1 || jobs > max_jobs) {
        refuse("option '--jobs' needs a whole number from 1 to " + std::to_string(max_jobs) +
               ", not '" + text + "'");
    }
    return jobs;
}

} // namespace

command_line parse_command_line(int argc, const char* const* argv) {
    command_line result;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options are long ones: a single dash starts a file name.
        if (options_ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
            result.positional.emplace_back(arg);
            continue;
        }
        std::string_view name = arg;
        std::string value;
        bool has_value = false;
        if (const auto equals = arg.find('='); equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = std::string(arg.substr(equals + 1));
            has_value = true;
        }
        auto take_value = [&]() -> std::string {
            if (!has_value) {
                if (i + 1 >= argc) {
                    refuse("option '" + std::string(name) + "' needs a value");
                }
                value = argv[++i];
            }
            if (value.empty()) {
                refuse("option '" + std::string(name) + "' needs a value that is not empty");
            }
            return value;
        };
        auto no_value = [&] {
            if (has_value) {
                refuse("option '" + std::string(name) + "' takes no value");
            }
        };
        if (name == "--") {
            no_value();
            options_ended = true;
        } else if (name == "--no-display") {
            no_value();
            result.display.enabled = false;
        } else if (name == "--help") {
            no_value();
            result.help = true;
        } else if (name == "--version") {
            no_value();
            result.version = true;
        } else if (name == "--pages") {
            result.display.pages_dir = take_value();
        } else if (name == "--svg") {
            result.display.svg_dir = take_value();
        } else if (name == "--table") {
            result.table_file_name = take_value();
        } else if (name == "--raw") {
            no_value();
            result.input.force_raw = true;
        } else if (name == "--channel") {
            const std::string channel = take_value();
            int n = 0;
            const auto [end, error] =
                std::from_chars(channel.data(), channel.data() + channel.size(), n);
            if (error != std::errc{} || end != channel.data() + channel.size() || n < 1) {
                refuse("option '--channel' needs a channel number from 1, not '" + channel + "'");
            }
            result.input.channel = n;
        } else if (name == "--jobs") {
            result.jobs = parse_jobs(take_value());
        } else if (name == "--keep-going") {
            no_value();
            result.keep_going = true;
        } else if (name == "--machine") {
            const std::string machine = take_value();
            if (machine == "vga") {
                result.display.driver_number = vga_driver;
            } else if (machine == "pc98") {
                result.display.driver_number = pc98_driver;
            } else {
                refuse("unknown machine '" + machine + "' (vga or pc98)");
            }
        } else if (name == "--vector-path") {
            const std::string path = take_value();
            if (path == "sse2") {
                result.vectors = vector_path::sse2;
            } else if (path == "avx2") {
                result.vectors = vector_path::avx2;
            } else if (path == "avx512") {
                result.vectors = vector_path::avx512;
            } else {
                refuse("unknown vector path '" + path + "' (sse2, avx2 or avx512)");
            }
            if (!processor_runs(*result.vectors)) {
                refuse("this processor does not run the " + path + " path");
            }
        } else {
            refuse("unknown option '" + std::string(arg) + "'");
        }
    }
    // Arguments after the third are ignored.
    if (result.positional.size() > 3) {
        result.positional.resize(3);
    }
    if (!result.positional.empty()) {
        result.display.speech_file_name = result.positional[0];
    }
    return result;
}

std::string usage_message(const std::string& program) {
    return "\nUsage: " + program + " data_file [condition_file] [out_file]";
}

std::string help_text(const std::string& program) {
    return "Usage: " + program +
           " [options] data_file [condition_file] [out_file]\n"
           "\n"
           "Analyses a recording frame by frame: amplitude, pitch with a voiced/unvoiced\n"
           "decision, and formants by LPC. Shows the results page by page and, when\n"
           "out_file is given, writes a text report. The conditions come from\n"
           "condition_file (default quelda.cfg).\n"
           "\n"
           "data_file is an audio file (WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis or Opus,\n"
           "MP3, AU, CAF), known by its first bytes or by a name ending in .mp3, or else\n"
           "bare signed 16-bit little-endian samples at the Sample Freq of the conditions.\n"
           "Several channels are mixed to their mean; a file at another rate is resampled\n"
           "to the Sample Freq. Notes on standard error say so.\n"
           "\n"
           "Options:\n"
           "  --no-display      no pages at all: only the report\n"
           "  --pages DIR       write every page as DIR/page-001.png, ... (no window, no\n"
           "                    waits); DIR is made when missing\n"
           "  --svg DIR         write every page as DIR/page-001.svg, ... (no window, no\n"
           "                    waits); may be given together with --pages\n"
           "  --table FILE      also write one row per frame to FILE, a table in the format\n"
           "                    that the name's ending gives: .csv, .tsv or .json\n"
           "  --raw             read data_file as bare 16-bit samples whatever it begins\n"
           "                    with (as is any name ending in .raw or .pcm)\n"
           "  --channel N       analyse channel N (from 1) of an audio file instead of the\n"
           "                    mean of its channels\n"
           "  --machine M       page layout of machine M: vga (640 x 480, the default)\n"
           "                    or pc98 (640 x 400)\n"
           "  --vector-path P   for testing: run the lane-parallel sums on sse2, avx2 or\n"
           "                    avx512 (default: the widest this processor has); every\n"
           "                    path gives the same report\n"
           "  --jobs N          analyse frames on N worker threads (1 to 1024; default:\n"
           "                    the cores this process may use); the report, the pages and\n"
           "                    the messages are the same for every N\n"
           "  --keep-going      a frame whose prediction error (vvv) is not above zero is\n"
           "                    reported as not analysed, with a line on standard error,\n"
           "                    instead of ending the run\n"
           "  --help            show this text and exit\n"
           "  --version         show the version and exit\n"
           "  --                end of options: every later argument is a file name\n"
           "\n"
           "Without --pages and --svg the pages are shown in a window when a display server\n"
           "is reachable (else the run goes on without them). At the end of each page a key,\n"
           "in the window or on the terminal, shows the next one; PrintScreen or Ctrl+S saves\n"
           "the page shown as a PNG file in the current folder. Closing the window or Ctrl+C\n"
           "ends the run at once, keeping the report so far (exit status 130).\n"
           "\n"
           "Exit status: 0 after a normal end or this text, 1 after an error message;\n"
           "128 + N after signal N, keeping the report so far: 130 after Ctrl+C, 143 after\n"
           "SIGTERM, 129 after SIGHUP, 141 when standard output or error is a closed pipe.\n";
}

std::string version_text() {
    return "quelda " QUELDA_VERSION "\n";
}

} // namespace quelda
