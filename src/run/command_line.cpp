/*
 * Turns the arguments into a command_line, and derives from it the list of outputs; the help,
 * usage and version texts are built here too. parse_command_line() walks the arguments once,
 * storing operands and option values and refusing a malformed value on the spot. Rules that tie
 * several options together are checked after the last argument, so the order of the options does
 * not matter to them. The three track options are gathered by track_options: take() is offered
 * each option, and settings() gives the outcome at the end. planned_outputs() reads the finished
 * command_line, whose operands shift by one place when the run is live.
 */
#include "run/command_line.hpp"

#include "quelda/config.hpp"
#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/long_options.hpp"
#include "run/usable_cores.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace quelda {

namespace {

constexpr double max_duration_s = 86400; // a day

// Being noreturn, it lets the parsers below go on after a check as if the value were good, with no
// error result to hand back.
[[noreturn]] void refuse(const std::string& text) {
    refuse_option("quelda", text);
}

// A count of workers from 1 to max_jobs, in decimal digits only.
int parse_jobs(const std::string& text) {
    int jobs = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, jobs);
    // from_chars takes no leading blank or plus sign, so " 8" and "+8" fail outright, and a number
    // too large for int sets failure. It stops at the first character it cannot use: "8x" reads as
    // 8 with stop before the x, which stop != end catches. A minus sign is read, so "-2" is turned
    // away by jobs < 1.
    if (failure != std::errc() || stop != end || jobs < 1 || jobs > max_jobs) {
        refuse("option '--jobs' needs a whole number from 1 to " + std::to_string(max_jobs) +
               ", not '" + text + "'");
    }
    return jobs;
}

} // namespace

// Splits the text at its first colon and reads one number from each side. settings is written
// after both numbers have passed, so a refused value leaves it as it was. "60:600" sets f0_min_hz
// to 60 and f0_max_hz to 600.
void parse_pitch_range(const std::string& program, const std::string& text,
                       track_settings& settings) {
    const std::size_t colon = text.find(':');
    double low = 0;
    double high = 0;
    bool good = colon != std::string::npos;
    if (good) {
        const char* const begin = text.data();
        const char* const mid = begin + colon;
        const char* const end = begin + text.size();
        const auto first = std::from_chars(begin, mid, low);
        // mid + 1 is at most end, as the colon is itself a character of text. For "60:" the two
        // are equal, and from_chars reports an empty range as an error.
        const auto second = std::from_chars(mid + 1, end, high);
        // Each number must use up its whole side, which turns away "60 :600", "60:600Hz" and
        // "60:600:700". The comparison of low with high is strict, so "100:100" is refused.
        // from_chars can also read "nan", but no comparison with it is true, so it is refused as
        // well.
        good = first.ec == std::errc() && first.ptr == mid && second.ec == std::errc() &&
               second.ptr == end && low >= track_pitch_lowest_hz && low < high &&
               high <= track_pitch_highest_hz;
    }
    if (!good) {
        // The limits 40 and 1000 are written out in this message, so a change of
        // track_pitch_lowest_hz or track_pitch_highest_hz has to be made here too.
        refuse_option(program, "option '--pitch-range' needs MIN:MAX in Hz with 40 <= MIN < MAX "
                               "<= 1000, not '" +
                                   text + "'");
    }
    settings.f0_min_hz = low;
    settings.f0_max_hz = high;
}

// Reads an int, so "5500.5" stops at the point and is refused, as is "5500Hz". Both limits are
// themselves allowed, and settings changes on success alone.
void parse_formant_ceiling(const std::string& program, const std::string& text,
                           track_settings& settings) {
    int hz = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, hz);
    if (failure != std::errc() || stop != end || hz < track_ceiling_lowest_hz ||
        hz > track_ceiling_highest_hz) {
        refuse_option(program, "option '--formant-ceiling' needs a whole number of Hz from " +
                                   std::to_string(track_ceiling_lowest_hz) + " to " +
                                   std::to_string(track_ceiling_highest_hz) + ", not '" + text +
                                   "'");
    }
    settings.formant_ceiling_hz = hz;
}

// Each branch checks the name before it asks for a value. An option that is not one of the three
// is therefore left untouched when false is returned, and the caller can still take its value.
bool track_options::take(long_options& options) {
    const std::string_view name = options.name();
    if (name == "--tracks") {
        options.no_value();
        tracks_ = true;
    } else if (name == "--pitch-range") {
        parse_pitch_range(options.program(), options.value(), settings_);
        // Noted here and judged in settings(), because --tracks may still follow: "--pitch-range
        // 60:600 --tracks" is as good as the other order.
        values_ = true;
    } else if (name == "--formant-ceiling") {
        parse_formant_ceiling(options.program(), options.value(), settings_);
        values_ = true;
    } else {
        return false;
    }
    return true;
}

std::optional<track_settings> track_options::settings(const long_options& options) const {
    if (values_ && !tracks_) {
        options.refuse("options '--pitch-range' and '--formant-ceiling' need '--tracks'");
    }
    // With --tracks alone, settings_ goes out just as it was constructed. A range or ceiling that
    // was given has replaced its part of it.
    return tracks_ ? std::optional(settings_) : std::nullopt;
}

std::string track_options_help(std::size_t column, std::string_view more_on_tracks) {
    const std::string pad(column, ' ');
    // "  --tracks" is 10 characters wide, so column - 10 blanks bring the description to column;
    // for 20 that is 10 blanks. column is unsigned, so a value below 10 would wrap round to a huge
    // count.
    std::string text = "  --tracks" + std::string(column - 10, ' ') +
                       "also follow f0 and the formants F1-F4 across frames, each\n" + pad +
                       "frame decided up to 1 s of audio later (0.76 s at 10 ms\n" + pad +
                       "frames): the table's last columns and the pages gain them;\n" + pad +
                       "the report and standard output stay as they are";
    // Adds more_on_tracks line by line. The first line follows a semicolon, as it carries on the
    // sentence above, and later ones follow a bare line end. For "a\nb" the pieces are "a" at 0
    // and "b" at 2; no line end is left after that, so min cuts npos to the size 3, at becomes 4
    // and the loop ends. An empty view adds nothing, and a line end at the very end adds no blank
    // line.
    for (std::size_t at = 0; at < more_on_tracks.size();) {
        const std::size_t end = std::min(more_on_tracks.find('\n', at), more_on_tracks.size());
        text.append(at == 0 ? ";\n" : "\n").append(pad).append(more_on_tracks.substr(at, end - at));
        at = end + 1;
    }
    return text + "\n" +
           "  --pitch-range MIN:MAX  with --tracks: the f0 track's range in Hz (40 to 1000;\n" +
           pad + "default 60:600, whatever the condition file says)\n" +
           "  --formant-ceiling HZ   with --tracks: the formants' ceiling, 3000 to 8000 Hz\n" +
           pad + "(default: the one that fits the speaker, from the data)\n";
}

// --help and --version merely set a flag and parsing goes on, so a bad option or a forbidden
// combination is refused even beside them.
command_line parse_command_line(int argc, const char* const* argv) {
    command_line result;
    long_options options(argc, argv, "quelda");
    track_options tracks;
    while (options.next()) {
        // -h arrives as an operand, so this test has to come before the general one below, which
        // would store it as a file name. Once the options have ended, the name is left to that
        // test.
        if (options.is_operand() && options.arg() == "-h" && !options.options_ended()) {
            result.help = true; // a speech file of that name is read as ./-h or after --
            continue;
        }
        if (options.is_operand()) {
            result.positional.emplace_back(options.arg());
            continue;
        }
        // A true answer means that the option has been dealt with, value included. On false the
        // chain below looks at it, and its last branch refuses a name that nobody knows.
        if (tracks.take(options)) {
            continue; // --tracks, --pitch-range or --formant-ceiling
        }
        const std::string_view arg = options.arg();
        const std::string_view name = options.name();
        // Whether an option takes a value is known only in its own branch, so the branch of each
        // known option calls one of these two. A new option has to do the same.
        const auto take_value = [&] { return options.value(); };
        const auto no_value = [&] { options.no_value(); };
        if (name == "--no-display") {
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
            // An option with a single value keeps the last one given: "--table a.csv --table
            // b.csv" writes to b.csv alone.
            result.table_file_name = take_value();
        } else if (name == "--textgrid") {
            result.textgrid_file_name = take_value();
        } else if (name == "--tier") {
            // Unlike the file options, --tier adds up: each use appends a name, in the order
            // given, and an empty list means that no tier was named.
            result.tier_names.push_back(take_value());
        } else if (name == "--intervals") {
            result.intervals_file_name = take_value();
        } else if (name == "--praat") {
            result.praat_dir = take_value();
        } else if (name == "--html") {
            result.html_file_name = take_value();
        } else if (name == "--html-no-audio") {
            no_value();
            result.html_audio = false;
        } else if (name == "--raw") {
            no_value();
            result.input.force_raw = true;
        } else if (name == "--channel") {
            const std::string channel = take_value();
            int n = 0;
            const auto [end, error] =
                std::from_chars(channel.data(), channel.data() + channel.size(), n);
            // n < 1 refuses 0 as well as negative numbers. This matters because a channel of 0
            // stands for no --channel in the test against --live further down.
            if (error != std::errc{} || end != channel.data() + channel.size() || n < 1) {
                refuse("option '--channel' needs a channel number from 1, not '" + channel + "'");
            }
            result.input.channel = n;
        } else if (name == "--jobs") {
            result.jobs = parse_jobs(take_value());
        } else if (name == "--keep-going") {
            no_value();
            result.keep_going = true;
        } else if (name == "--live") {
            no_value();
            result.live.on = true;
        } else if (name == "--list-devices") {
            no_value();
            result.live.list_devices = true;
        } else if (name == "--device") {
            result.live.device = take_value();
        } else if (name == "--duration") {
            const std::string seconds = take_value();
            double s = 0;
            const auto [end, error] =
                std::from_chars(seconds.data(), seconds.data() + seconds.size(), s);
            // Written as !(s > 0) and not s <= 0 so that "nan", which from_chars reads, is refused
            // too. "inf" passes that part but exceeds max_duration_s. The upper bound itself is
            // allowed: "0.5" and "86400" are taken, "0" and "86400.5" are not.
            if (error != std::errc{} || end != seconds.data() + seconds.size() || !(s > 0) ||
                s > max_duration_s) {
                refuse("option '--duration' needs seconds above 0 and at most 86400, not '" +
                       seconds + "'");
            }
            result.live.duration_s = s;
        } else if (name == "--record") {
            result.live.record_file_name = take_value();
        } else if (name == "--latency") {
            no_value();
            result.live.latency = true;
        } else if (name == "--machine") {
            const std::string machine = take_value();
            // The name is compared as typed, so "VGA" is refused; the same holds for the paths of
            // --vector-path.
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
            // vectors is set by now, since an unknown name was refused without returning. What is
            // left to ask is whether this processor can run the path, and asking here turns avx512
            // away on a processor without it while the command line is still being read.
            if (!processor_runs(*result.vectors)) {
                refuse("this processor does not run the " + path + " path");
            }
        } else {
            refuse("unknown option '" + std::string(arg) + "'");
        }
    }
    // Pages in files are pages all the same: asked for with none, the run would write nothing.
    if (!result.display.enabled && !result.display.pages_dir.empty()) {
        refuse("option '--pages' writes the pages that '--no-display' turns off");
    }
    if (!result.display.enabled && !result.display.svg_dir.empty()) {
        refuse("option '--svg' writes the pages that '--no-display' turns off");
    }
    // All options have been seen at this point, so settings() can tell a range that lacks --tracks
    // from one whose --tracks came later.
    result.tracks = tracks.settings(options);
    const live_options& live = result.live;
    // One of the four is enough to refuse. list_devices is not part of the test, so --list-devices
    // is accepted without --live.
    if (!live.on &&
        (!live.device.empty() || live.duration_s || live.record_file_name || live.latency)) {
        refuse("options '--device', '--duration', '--record' and '--latency' need '--live'");
    }
    if (live.on && (result.input.force_raw || result.input.channel != 0)) {
        refuse("options '--raw' and '--channel' are for files, not '--live'");
    }
    // The option is recognised in every build, so that a build without the web page gives the
    // reason instead of calling the option unknown.
    if (result.html_file_name && !QUELDA_WITH_HTML) {
        refuse("option '--html' is not in this build of quelda (it was built without FFTW)");
    }
    // html_audio starts as true and is cleared by --html-no-audio alone, so false here means that
    // the option was given.
    if (!result.html_audio && !result.html_file_name) {
        refuse("option '--html-no-audio' needs '--html'");
    }
    if (live.on && result.html_file_name) {
        refuse("option '--html' is for files, not '--live'");
    }
    // parse_jobs() lets nothing below 1 through, so 0 means that --jobs was not given. Even
    // "--jobs 1" is therefore refused with --live.
    if (live.on && result.jobs != 0) {
        refuse("option '--jobs' is for files: '--live' analyses each frame as it comes, on one "
               "thread");
    }
    if (result.intervals_file_name && !result.textgrid_file_name) {
        refuse("option '--intervals' needs '--textgrid'");
    }
    if (!result.tier_names.empty() && !result.textgrid_file_name) {
        refuse("option '--tier' needs '--textgrid'");
    }
    // A TextGrid is read, not written, so it needs an output that uses it: "--textgrid a.TextGrid"
    // alone is refused, and adding "--intervals b.csv" makes it good.
    if (result.textgrid_file_name && !result.intervals_file_name && !result.praat_dir &&
        !result.html_file_name) {
        refuse("option '--textgrid' needs '--intervals', '--praat' or '--html'");
    }
    // intervals_file_name needs no test of its own, because without --textgrid it was refused
    // above; with it, textgrid_file_name catches the pair.
    if (live.on && (result.textgrid_file_name || result.praat_dir)) {
        refuse("options '--textgrid', '--intervals' and '--praat' are for files, not '--live'");
    }
    // Arguments after the third (after the second when live: no data file) are ignored.
    const std::size_t positional_limit = live.on ? 2 : 3;
    // The size test matters because resize() would also lengthen a short list, adding empty names
    // that look like operands. For files "a b c d" becomes "a b c"; live, "a b c" becomes "a b".
    if (result.positional.size() > positional_limit) {
        result.positional.resize(positional_limit);
    }
    // Live, the first operand is the condition file, so it must not reach speech_file_name below.
    if (live.on) {
        return result;
    }
    // A command line with no operand is not refused here: positional stays empty for the caller to
    // judge, and speech_file_name keeps its initial value.
    if (!result.positional.empty()) {
        result.display.speech_file_name = result.positional[0];
    }
    return result;
}

std::vector<planned_output> planned_outputs(const command_line& line) {
    std::vector<planned_output> outputs;
    // No speech file when live: the operands are the condition file and the report.
    const std::size_t report_operand = line.live.on ? 1 : 2;
    // The operand exists when the size exceeds its index. A file run needs three operands, the
    // report being positional[2]; a live run needs two, the report being positional[1].
    if (line.positional.size() > report_operand) {
        outputs.push_back(output_named(output_kind::report, line.positional[report_operand]));
    }
    // The pairs point at the optional names, so *name is the optional and **name the string in it.
    // Their order here is the order of the result, so the place of a new entry matters. The
    // TextGrid is not among them, as it is an input.
    for (const auto& [kind, name] : {std::pair(output_kind::table, &line.table_file_name),
                                     std::pair(output_kind::intervals, &line.intervals_file_name),
                                     std::pair(output_kind::praat_folder, &line.praat_dir),
                                     std::pair(output_kind::web_page, &line.html_file_name)}) {
        if (*name) {
            outputs.push_back(output_named(kind, **name));
        }
    }
    // After parse_command_line() both folders are empty when the display is off, since it refuses
    // --pages and --svg together with --no-display.
    if (line.display.enabled) {
        // The braces make a list that holds copies of both names, and it lives until the loop
        // ends, so folder stays valid throughout. --pages and --svg together give two entries of
        // the same kind, the folder of --pages first.
        for (const std::string& folder : {line.display.pages_dir, line.display.svg_dir}) {
            if (!folder.empty()) {
                outputs.push_back(output_named(output_kind::pages, folder));
            }
        }
    }
    return outputs;
}

// Starts with a line end and has none at its end, unlike help_text() and version_text(), which
// both finish their last line.
std::string usage_message(const std::string& program) {
    return "\nUsage: " + program + " data_file [condition_file] [out_file]";
}

std::string help_text(const std::string& program) {
    // Descriptions start at column 20, and the 20 passed to track_options_help() lines its options
    // up with the rest. The ranges and defaults quoted are plain text: a changed limit, such as
    // max_duration_s or max_jobs, does not alter them by itself. program appears in the first line
    // alone; the --live example names quelda outright.
    return "Usage: " + program +
           " [options] data_file [condition_file] [out_file]\n"
           "\n"
           "Analyses a recording frame by frame: amplitude, pitch with a voiced/unvoiced\n"
           "decision, and formants by LPC. Shows the results page by page and, when\n"
           "out_file is given, writes a text report. The conditions come from\n"
           "condition_file (default quelda.cfg).\n"
           "\n"
           "data_file is an audio file (WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis or Opus,\n"
           "MP3, AU, CAF, NIST SPHERE, VOC, MAT5, XI, WVE), known by its first bytes or by\n"
           "a name ending in .mp3, or else bare signed 16-bit little-endian samples at the\n"
           "Sample Freq of the conditions (a note says so when the name is a recording's).\n"
           "Several channels are mixed to their mean; a file at another rate is resampled\n"
           "to the Sample Freq. Notes on standard error say so.\n"
           "\n"
           "Options:\n"
           "  --no-display      no pages at all: only the report (not with --pages, --svg)\n"
           "  --pages DIR       write every page as DIR/page-001.png, ... (no window, no\n"
           "                    waits); DIR is made when missing\n"
           "  --svg DIR         write every page as DIR/page-001.svg, ... (no window, no\n"
           "                    waits); may be given together with --pages\n"
           "  --table FILE      also write one row per frame to FILE, a table in the format\n"
           "                    that the name's ending gives: .csv, .tsv or .json\n"
           "  --textgrid FILE   a Praat TextGrid of data_file's labelled intervals, for\n"
           "                    --intervals, --praat and --html\n"
           "  --tier NAME       with --textgrid: measure the tier NAME (again for more\n"
           "                    tiers); default: every interval tier\n"
           "  --intervals FILE  with --textgrid: write one row per labelled interval (and\n"
           "                    per point of a point tier) to FILE: duration, f0, formants\n"
           "                    at 25, 50, 75 % and means; .csv, .tsv or .json\n"
           "  --praat DIR       write DIR/STEM.TextGrid (the voiced stretches, and the\n"
           "                    tiers of --textgrid), DIR/STEM.PitchTier and DIR/STEM.Formant\n"
           "                    for Praat, STEM being data_file's name without its ending;\n"
           "                    DIR is made when missing\n"
           "  --html FILE       also write the run as one web page, FILE: the waveform, a\n"
           "                    spectrogram with the pitch and formants, a cursor that reads\n"
           "                    out each frame, zoom and playback; nothing is fetched\n"
           "  --html-no-audio   leave the samples out of the page (no playback); files of\n"
           "                    more than 9 million samples (15 minutes at 10 kHz) are\n"
           "                    always left without them\n"
           "  --raw             read data_file as bare 16-bit samples whatever it begins\n"
           "                    with (as is any name ending in .raw or .pcm)\n"
           "  --channel N       analyse channel N (from 1) of an audio file instead of the\n"
           "                    mean of its channels\n"
           "  --live            analyse the default audio input as it comes instead of a\n"
           "                    file: quelda --live [options] [condition_file] [out_file]\n"
           "  --device NAME     with --live: the audio input of that name\n"
           "  --list-devices    show the names of the audio inputs and exit\n"
           "  --duration S      with --live: end after S seconds of samples (Sample Freq\n"
           "                    x S, rounded to the nearest sample); else Ctrl+C or closing\n"
           "                    the window ends the capture\n"
           "  --record FILE     with --live: also write the samples as a 16-bit WAV file\n"
           "  --latency         with --live: say at the end how long frames took from\n"
           "                    their last sample to the window\n"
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
           "                    instead of ending the run\n" +
           track_options_help(20) +
           "  -h, --help        show this text and exit\n"
           "  --version         show the version and exit\n"
           "  --                end of options: every later argument is a file name\n"
           "\n"
           "Without --pages and --svg the pages are shown in a window when a display server\n"
           "is reachable (else the run goes on without them). At the end of each page a key,\n"
           "in the window or on the terminal, shows the next one; PrintScreen or Ctrl+S saves\n"
           "the page shown as a PNG file in the current folder. Closing the window or Ctrl+C\n"
           "ends the run at once, keeping the report so far (exit status 130).\n"
           "\n"
           "With --live the samples come from the audio input at the Sample Freq as they are\n"
           "spoken, and the pages follow one another without waiting; Space pauses and\n"
           "resumes the window. Ctrl+C or closing the window ends the capture, and the run\n"
           "reports every frame captured (exit status 130).\n"
           "\n"
           "The condition file holds one value a line, after the first \"=\" (the name\n"
           "before it is for the reader; only the order counts); lines beginning with \"/\"\n"
           "are comments, text after a number is ignored, and the decimal mark is \".\".\n"
           "The first five values are required, the last four may be left out from the end:\n"
           "\n"
           "  / conditions for male speech\n"
           "  Sample Freq  = 10000      (Hz, 6400 to 32000)\n"
           "  Min. Pitch   = 80         (Hz, 80 to 500)\n"
           "  Max. Pitch   = 400        (Hz, above the minimum, up to 500)\n"
           "  Frame Length = 10         (ms; 10 to 640 samples)\n"
           "  WindowLength = 25.6       (ms; 80 to 1280 samples)\n"
           "  Pixels/Frame = 2          (1 to 10; default 2)\n"
           "  Voiced Thres = 0.8        (0.0 to 1.5; default 0.8)\n"
           "  Ampl. Thres  = 100        (frames at or below this RMS are not analysed;\n"
           "                             default 0)\n"
           "  LPC Order    = 10         (0 to 14; default 10)\n"
           "\n"
           "A sample is installed as " +
           bundled_condition_file() +
           ".\n"
           "\n"
           "Exit status: 0 after a normal end or this text, 1 after an error message;\n"
           "128 + N after signal N, keeping the report so far: 130 after Ctrl+C, 143 after\n"
           "SIGTERM, 129 after SIGHUP, 141 when standard output or error is a closed pipe.\n";
}

std::string version_text() {
    // QUELDA_VERSION has to be a string literal, because the compiler joins it to its two
    // neighbours; a number or a variable would not build.
    return "quelda " QUELDA_VERSION "\n";
}

} // namespace quelda
