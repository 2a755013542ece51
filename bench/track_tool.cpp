// quelda_track_tool IN_FILE OUT.csv [--fs HZ] [--frame-ms 10] [--window-ms 25.6]
//                   [--pitch-range 60:600] [--formant-ceiling HZ] [--cost NAME=VALUE]...
//
// Runs the tracks on one speech file, read through quelda's own reader at the file's rate
// (raw samples: --fs HZ), and writes one CSV row per frame at quelda's frame centres:
//   time_s = ((frame + r) L - N/2) / fs,  frame from 1, r = (N div L) div 2,
//   L = round(frame_ms fs / 1000), N = round(window_ms fs / 1000) (halves upward).
// Until the run has --tracks, this is how the accuracy benchmark (bench/accuracy/run.sh)
// reaches the trackers.
//
// The CSV columns, in this order (an empty field where there is no value):
//   time_s     six decimals
//   f0_hz      the f0 track, empty when unvoiced
//   voiced     1 or 0
//   strength   the voicing strength, 0 .. 1
//   f1_hz, f2_hz, f3_hz, f4_hz, b1_hz, b2_hz, b3_hz, b4_hz
//              the formant tracks and their bandwidths
// The values are those of quelda --tracks's track columns (the same stages, fed the same
// way), but for the decimals.
//
// For tuning, --cost NAME=VALUE sets one of the f0 path's costs (f0_path_costs).
#include "analysis/tracks.hpp"
#include "input/open_source.hpp"
#include "quelda/error.hpp"
#include "quelda/track_settings.hpp"
#include "run/command_line.hpp"
#include "run/long_options.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Turns a speech file into a CSV of pitch and formant tracks. main reads the options, opens the
// source and settles its rate, loads all samples into memory, then pushes one span of samples per
// frame through the track chain. The chain may hand values back later than their frames went in,
// so times and values are gathered in two vectors and matched by index when the CSV is written.
// Bad options end in refuse; later failures are thrown and reported at the end of main. The
// rounding here sends halves upward: 2.5 gives 3, -2.5 gives -2.
long round_half_up(double v) {
    return static_cast<long>(std::floor(v + 0.5));
}

// Prints nothing for NaN or infinity, which leaves the CSV field empty; the caller writes the
// commas, so the columns stay aligned.
void put(std::FILE* out, double v, const char* format) {
    if (std::isfinite(v)) {
        std::fprintf(out, format, v);
    }
}

const char* const usage =
    "usage: quelda_track_tool IN_FILE OUT.csv [--fs HZ] [--frame-ms MS] [--window-ms MS]\n"
    "                         [--pitch-range MIN:MAX] [--formant-ceiling HZ]\n"
    "                         [--cost NAME=VALUE]...\n"
    "  --fs HZ                the rate of a raw file's samples, 6400 to 32000 (an audio\n"
    "                         file says its own, which must lie there too)\n"
    "  --frame-ms MS          the frame step, 1 to 1000 ms (default 10)\n"
    "  --window-ms MS         the window, 1 to 1000 ms (default 25.6)\n"
    "  --pitch-range MIN:MAX  the f0 track's range in Hz, 40 <= MIN < MAX <= 1000 (default\n"
    "                         60:600)\n"
    "  --formant-ceiling HZ   the formants' ceiling, a whole number from 3000 to 8000 Hz\n"
    "                         (default: each frame's own, as quelda --tracks chooses it)\n"
    "  --cost NAME=VALUE      one of the f0 path's costs, for tuning\n";

// Starts the tool's messages. The handler at the end of main looks for this same prefix to avoid
// printing it twice.
const std::string program = "quelda_track_tool";

// Callers depend on this not returning: milliseconds would otherwise go on to return a value
// outside its range.
[[noreturn]] void refuse(const std::string& text) {
    quelda::refuse_option(program, text);
}

// The whole of text as a number; false for anything else (a sign, digits, a point, an
// exponent).
bool read_number(std::string_view text, double& v) {
    const char* const end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so the end is compared too: "12ms"
    // stops at the m and is refused. It also accepts "inf" and "nan", which isfinite turns away.
    // Leading spaces and a plus sign are not accepted, and the locale has no effect.
    const auto [stop, failure] = std::from_chars(text.data(), end, v);
    return failure == std::errc() && stop == end && std::isfinite(v);
}

// A length of time in ms from 1 to 1000, the value of option.
double milliseconds(const std::string& option, const std::string& text) {
    double v = 0;
    // Both limits are allowed. The lower one also keeps the frame step L in main above zero, where
    // it is a divisor.
    if (!read_number(text, v) || !(v >= 1.0 && v <= 1000.0)) {
        refuse("option '" + option + "' needs a number of ms from 1 to 1000, not '" + text + "'");
    }
    return v;
}

} // namespace

int main(int argc, char** argv) {
    try {
        double frame_ms = 10.0, window_ms = 25.6;
        // Collects the pitch range and the formant ceiling from the options; what is not given
        // keeps the defaults of track_settings.
        quelda::track_settings range;
        // 0 stands for no --fs given; the option itself refuses anything below 6400, so the two
        // cannot be confused.
        int raw_fs = 0;
        quelda::f0_path_costs costs;
        std::vector<std::string> operands;
        quelda::long_options arguments(argc, argv, program);
        while (arguments.next()) {
            const std::string_view arg = arguments.arg();
            if (arguments.is_operand()) {
                // The option reader hands -h over as an operand, so it is caught here. Once the
                // options have ended, it is an ordinary file name.
                if (arg == "-h" && !arguments.options_ended()) {
                    std::fputs(usage, stdout);
                    return 0;
                }
                operands.emplace_back(arg);
                continue;
            }
            const std::string name(arguments.name());
            if (name == "--help") {
                arguments.no_value();
                std::fputs(usage, stdout);
                return 0;
            } else if (name == "--frame-ms") {
                frame_ms = milliseconds(name, arguments.value());
            } else if (name == "--window-ms") {
                window_ms = milliseconds(name, arguments.value());
            } else if (name == "--cost") {
                // For tuning: --cost NAME=VALUE sets one of the path's costs.
                const std::string item = arguments.value();
                // Splits at the first equals sign: "quiet=0.5" gives the key quiet and the value
                // 0.5. The test for npos must come before the substr, because npos + 1 wraps to 0
                // and the whole text would be read as the number.
                const std::size_t eq = item.find('=');
                const std::string key = item.substr(0, eq);
                double v = 0;
                if (eq == std::string::npos ||
                    !read_number(std::string_view(item).substr(eq + 1), v)) {
                    refuse("option '--cost' needs NAME=NUMBER, not '" + item + "'");
                }
                // Maps the name to the address of its member in costs, or to null for an unknown
                // name. A new cost needs a line here before it can be set. When a name is given
                // twice, the later value stands.
                double* field = key == "lag_weight"        ? &costs.lag_weight
                                : key == "voicing_bias"    ? &costs.voicing_bias
                                : key == "freq_weight"     ? &costs.freq_weight
                                : key == "double_cost"     ? &costs.double_cost
                                : key == "trans_cost"      ? &costs.trans_cost
                                : key == "trans_amp"       ? &costs.trans_amp
                                : key == "level_weight"    ? &costs.level_weight
                                : key == "quiet"           ? &costs.quiet
                                : key == "peak_decay"      ? &costs.peak_decay
                                : key == "q_limit"         ? &costs.q_limit
                                : key == "decay_weight"    ? &costs.decay_weight
                                : key == "decay_ref"       ? &costs.decay_ref
                                : key == "half_weight"     ? &costs.half_weight
                                : key == "noise_weight"    ? &costs.noise_weight
                                : key == "floor_rise"      ? &costs.floor_rise
                                : key == "hold_from"       ? &costs.hold_from
                                : key == "hold_full"       ? &costs.hold_full
                                : key == "hold_fall_low"   ? &costs.hold_fall_low
                                : key == "hold_fall_high"  ? &costs.hold_fall_high
                                : key == "hold_depth_low"  ? &costs.hold_depth_low
                                : key == "hold_depth_high" ? &costs.hold_depth_high
                                : key == "hold_continue"   ? &costs.hold_continue
                                                           : nullptr;
                if (field == nullptr) {
                    refuse("option '--cost' names no cost of the f0 path: '" + key + "'");
                }
                *field = v;
            } else if (name == "--fs") {
                const std::string text = arguments.value();
                const char* const end = text.data() + text.size();
                // Parsed as an int, so "16000.5" stops at the point and is refused, and a number
                // too large for an int comes back as an error.
                const auto [stop, failure] = std::from_chars(text.data(), end, raw_fs);
                if (failure != std::errc() || stop != end || raw_fs < 6400 || raw_fs > 32000) {
                    refuse("option '--fs' needs a whole number of Hz from 6400 to 32000, not '" +
                           text + "'");
                }
            } else if (name == "--pitch-range") {
                quelda::parse_pitch_range(program, arguments.value(), range);
            } else if (name == "--formant-ceiling") {
                quelda::parse_formant_ceiling(program, arguments.value(), range);
            } else {
                refuse("unknown option '" + std::string(arg) + "'");
            }
        }
        if (operands.size() != 2) {
            // operands[2] is the first surplus name; it is read only in the branch where there are
            // more than two operands.
            refuse(operands.size() < 2 ? "needs IN_FILE and OUT.csv"
                                       : "takes IN_FILE and OUT.csv, not '" + operands[2] + "'");
        }
        const std::string in_name = operands[0];
        const std::string out_name = operands[1];
        const double f0_min = range.f0_min_hz;
        const double f0_max = range.f0_max_hz;
        quelda::input_options options;
        options.notes = nullptr;
        std::unique_ptr<quelda::sample_source> source = quelda::open_source(in_name, options);
        int fs = static_cast<int>(source->info().source_rate_hz);
        // A source rate of 0 means that the file does not state one, so --fs must supply it. If
        // the file does state its rate, --fs is accepted only when it is equal.
        if (fs == 0) {
            if (raw_fs == 0) {
                throw quelda::fatal_error(program + ": " + in_name +
                                          " holds raw samples: give their rate with --fs HZ\n");
            }
            fs = raw_fs;
        } else if (raw_fs != 0 && raw_fs != fs) {
            throw quelda::fatal_error(program + ": " + in_name + " says its rate, " +
                                      std::to_string(fs) + " Hz; --fs is for raw files\n");
        }
        // A rate from --fs has passed this range already; the check is for the rate an audio file
        // states.
        if (fs < 6400 || fs > 32000) {
            throw quelda::fatal_error(program + ": " + in_name + " is at " + std::to_string(fs) +
                                      " Hz; the tracks take 6400 to 32000 Hz\n");
        }
        // The count is taken before reading because the reading loop does not learn how many
        // samples of its last block are real.
        const quelda::speech_scan scan = source->pre_scan(fs);
        if (scan.sample_count < 0) {
            throw quelda::fatal_error(program + ": " + in_name +
                                      " is not a file whose samples can be counted\n");
        }
        std::vector<std::int16_t> x;
        std::array<std::int16_t, 4096> block{};
        for (bool ended = false; !ended;) {
            // Whole blocks of 4096 are appended, including the last one. The resize below cuts the
            // surplus: for 10,000 samples, three blocks hold 12,288 values and the final 2288 are
            // dropped.
            ended = source->read_frame(block.data(), static_cast<int>(block.size()));
            x.insert(x.end(), block.begin(), block.end());
        }
        x.resize(static_cast<std::size_t>(scan.sample_count));

        // At 16 kHz with the defaults, L is 160, N is 409.6 rounded to 410, and r is (410 / 160) /
        // 2 = 2 / 2 = 1, in whole-number division. The smallest values allowed, 1 ms at 6400 Hz,
        // give L = 6, so the division by L is sound.
        const long L = round_half_up(frame_ms * fs / 1000.0);
        const long N = round_half_up(window_ms * fs / 1000.0);
        const long r = (N / L) / 2;
        quelda::track_settings settings;
        settings.f0_min_hz = f0_min;
        settings.f0_max_hz = f0_max;
        settings.formant_ceiling_hz = range.formant_ceiling_hz;
        auto tables = std::make_unique<quelda::track_tables>();
        quelda::make_track_tables(fs, static_cast<int>(L), static_cast<int>(N), settings, *tables);
        auto work = std::make_unique<quelda::track_work>();
        auto chain = std::make_unique<quelda::track_chain>();
        quelda::start_track_chain(*chain, *tables);
        // Starts the chain's f0 path with the costs from the options. It must come after
        // start_track_chain, so that the chain's own start cannot replace them, and before the
        // first frame is pushed.
        quelda::f0_path_start(chain->path, tables->f0, tables->f0_lookahead, costs);

        // Frames as the run reports them: one per L samples read, each fed to the tracks as
        // the run feeds them.
        const auto frames = static_cast<std::int64_t>(x.size()) / L;
        // One time per frame pushed, in the same order as the values later taken from the chain;
        // entry i of times belongs to entry i of track.
        std::vector<double> times;
        std::vector<quelda::frame_tracks> track;
        // The samples around one frame centre, reused for each frame; the centre sample sits at
        // index before.
        std::vector<std::int16_t> span(static_cast<std::size_t>(tables->before + tables->after));
        quelda::track_frame_inputs inputs;
        quelda::frame_tracks value;
        for (std::int64_t f = 1; f <= frames; ++f) {
            // The centre as a sample index, with N / 2 cut to a whole number. With L 100, N 256
            // and r 1, frame 1 is centred on 200 - 128 = 72.
            const std::int64_t c = (f + r) * L - N / 2;
            // The time uses N / 2.0, so an odd window keeps its half sample: N = 257 subtracts
            // 128.5 here but 128 above. Rounding to whole microseconds first makes halves go
            // upward instead of leaving them to printf. Sample 72 at 10 kHz gives 7200
            // microseconds, printed as 0.007200.
            times.push_back(static_cast<double>(round_half_up(
                                static_cast<double>((f + r) * L - N / 2.0) / fs * 1e6)) /
                            1e6);
            for (std::size_t i = 0; i < span.size(); ++i) {
                const std::int64_t n = c - tables->before + static_cast<std::int64_t>(i);
                // Positions outside the file read as 0, so frames near either end still get a full
                // span. If before were 100, a centre at 72 would put zeros in the first 28
                // entries.
                span[i] = n >= 0 && n < static_cast<std::int64_t>(x.size())
                              ? x[static_cast<std::size_t>(n)]
                              : std::int16_t{0};
            }
            quelda::track_inputs_of(*tables, span.data(), *work, inputs);
            quelda::push_track_frame(*chain, inputs);
            // A push may release no value, one or several, so the chain is emptied each time.
            while (quelda::take_track_frame(*chain, value)) {
                track.push_back(value);
            }
        }
        // Tells the chain that no more frames will come, so that it can decide those it still
        // holds; without this and the loop after it, the last rows could be lacking.
        quelda::finish_track_chain(*chain);
        while (quelda::take_track_frame(*chain, value)) {
            track.push_back(value);
        }

        // Opened only after the analysis is done, so an error in the input leaves an existing
        // output file as it was.
        std::FILE* out = std::fopen(out_name.c_str(), "w");
        if (out == nullptr) {
            throw quelda::fatal_error(program + ": cannot write " + out_name + ": " +
                                      std::strerror(errno) + "\n");
        }
        std::fprintf(out, "time_s,f0_hz,voiced,strength,f1_hz,f2_hz,f3_hz,f4_hz,b1_hz,b2_hz,"
                          "b3_hz,b4_hz\n");
        for (std::size_t i = 0; i < track.size(); ++i) {
            const quelda::frame_tracks& t = track[i];
            std::fprintf(out, "%.6f,", times[i]);
            // An unvoiced frame prints nothing between two commas: the time ends with one and the
            // next format begins with one, giving for example "0.007200,,0,0.1234".
            if (t.voiced) {
                std::fprintf(out, "%.3f", static_cast<double>(t.f0_hz));
            }
            std::fprintf(out, ",%d,%.4f", t.voiced ? 1 : 0,
                         static_cast<double>(t.voicing_strength));
            // All frequencies come first, then all bandwidths, as in the header. Each value brings
            // its own leading comma, so a missing one still takes up its column.
            for (const auto* values : {&t.formant_hz, &t.formant_bandwidth}) {
                for (float v : *values) {
                    std::fputc(',', out);
                    // 0: no value.
                    put(out, v > 0.0F ? static_cast<double>(v) : NAN, "%.1f");
                }
            }
            std::fputc('\n', out);
        }
        // Output is buffered, so a full disk may show only when fclose writes out the rest.
        if (std::ferror(out) != 0 || std::fclose(out) != 0) {
            throw quelda::fatal_error(program + ": cannot write " + out_name + "\n");
        }
    } catch (const quelda::fatal_error& e) {
        // On standard error whatever the run would print it on: standard output is no
        // report here. The reader's "** Error to open NAME **" gets the tool's name.
        const std::string& message = e.message();
        // rfind with position 0 tests only the start of the message, so text that already begins
        // with the tool's name does not get it again.
        if (message.rfind(program + ":", 0) != 0) {
            std::fprintf(stderr, "%s: ", program.c_str());
        }
        std::fputs(message.c_str(), stderr);
        // The empty test must come first, as back() on an empty string is undefined.
        if (message.empty() || message.back() != '\n') {
            std::fputc('\n', stderr);
        }
        if (!e.detail().empty()) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), e.detail().c_str());
        }
        // A fatal error carries its own exit status; other exceptions, such as a failed
        // allocation, end with 1.
        return e.status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 1;
    }
    return 0;
}
