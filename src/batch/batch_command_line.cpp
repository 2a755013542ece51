/*
 * Turns the arguments of quelda-batch into one batch_options, and writes the two texts that go
 * with them: the help, and the part of an input's fingerprint that stands for the output options.
 * Parsing goes in two steps: a loop takes the arguments in any order, then checks that need the
 * whole command line run on the result. A refusal ends the parse by an exception, so a caller gets
 * a checked batch_options or none. The fingerprint text is compared from run to run by --resume,
 * so its wording is a stored format and not just a message.
 */
#include "batch/batch_command_line.hpp"

#include "display/display_factory.hpp"
#include "quelda/config.hpp"
#include "quelda/error.hpp"
#include "run/command_line.hpp"
#include "run/long_options.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace quelda::batch {

namespace {

// Callers read an optional's value right after the test that calls this, so it must never return.
// The refuse of batch_error.hpp is another overload, which also takes a cause.
[[noreturn]] void refuse(const std::string& text) {
    refuse_option("quelda-batch", text);
}

// A whole decimal number from 1 to limit, or nothing.
std::optional<int> count_value(std::string_view text, int limit) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading space or plus sign and stops at the first character that is not
    // a digit, so the end is compared too: "8x" parses as 8 but ends one character early. "-3"
    // parses whole and falls to the test against 1, and a number too large for int comes back as
    // an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > limit) {
        return std::nullopt;
    }
    return value;
}

// The TextGrid options as the fingerprint sees them; nothing without --textgrids, so that
// fingerprints made before them stay as they were.
std::string tiers_text(const batch_options& options) {
    if (!options.textgrids) {
        return {};
    }
    std::string text = " textgrids=1";
    for (const std::string& tier : options.tier_names) {
        // The length before each name keeps different lists apart even when a name holds spaces or
        // the word tier=: the tiers F1 and vowel give " tier=2:F1 tier=5:vowel". The names stay in
        // the order given, so the same tiers in another order make another fingerprint.
        text.append(" tier=").append(std::to_string(tier.size())).append(":").append(tier);
    }
    return text;
}

// The tracks' settings as the fingerprint sees them; nothing without --tracks.
std::string tracks_text(const batch_options& options) {
    if (!options.tracks) {
        return {};
    }
    // The longest text fits: 8 characters for the label, at most 24 for each %.17g, 11 for the
    // int, two colons and the closing null make 70. Seventeen digits tell any two doubles apart,
    // so the smallest change of a limit changes the fingerprint.
    char text[96];
    std::snprintf(text, sizeof text, " tracks=%.17g:%.17g:%d", options.tracks->f0_min_hz,
                  options.tracks->f0_max_hz, options.tracks->formant_ceiling_hz);
    return text;
}

} // namespace

// Paths, --list and --tier gather in the order given; for the other options that take a value, the
// last one given wins.
batch_options parse_batch_command_line(int argc, const char* const* argv) {
    batch_options result;
    bool out_given = false;
    long_options options(argc, argv, "quelda-batch");
    track_options tracks;
    while (options.next()) {
        if (options.is_operand()) {
            result.paths.emplace_back(options.arg());
            continue;
        }
        // Asked before the chain of names below, which has no branch for these options and would
        // refuse them as unknown.
        if (tracks.take(options)) {
            continue; // --tracks, --pitch-range or --formant-ceiling
        }
        const std::string_view arg = options.arg();
        const std::string_view name = options.name();
        // Each branch that knows its option calls exactly one of these two, and a new branch has
        // to do the same.
        const auto take_value = [&] { return options.value(); };
        const auto no_value = [&] { options.no_value(); };
        if (name == "--out") {
            result.out_dir = take_value();
            // Records that the option was there, whatever its value, for the checks after the
            // loop.
            out_given = true;
        } else if (name == "--conditions") {
            result.conditions = take_value();
        } else if (name == "--list") {
            result.lists.push_back(take_value());
        } else if (name == "--table") {
            result.table = take_value();
            // The format is also the ending of the table's file, and an empty one means no table,
            // so nothing but these three spellings may pass; CSV in capitals is refused.
            if (result.table != "csv" && result.table != "tsv" && result.table != "json") {
                refuse("--table wants a format, csv, tsv or json, not '" + result.table + "'");
            }
        } else if (name == "--no-report") {
            no_value();
            result.report = false;
        } else if (name == "--pages") {
            no_value();
            result.pages = true;
        } else if (name == "--svg") {
            no_value();
            result.svg = true;
        } else if (name == "--jobs") {
            const std::string jobs = take_value();
            // Zero is refused here, so a jobs of 0 in the result can only mean that the option was
            // not given.
            const auto count = count_value(jobs, 4096);
            if (!count) {
                refuse("--jobs wants a number of files at a time from 1 to 4096, not '" + jobs +
                       "'");
            }
            result.jobs = *count;
        } else if (name == "--keep-going") {
            no_value();
            result.keep_going = true;
        } else if (name == "--keep-extension") {
            no_value();
            result.keep_extension = true;
        } else if (name == "--textgrids") {
            no_value();
            result.textgrids = true;
        } else if (name == "--textgrid-dir") {
            result.textgrid_dir = take_value();
            // The folder alone turns the interval tables on; --textgrids need not be given as
            // well.
            result.textgrids = true;
        } else if (name == "--tier") {
            result.tier_names.push_back(take_value());
        } else if (name == "--html") {
            no_value();
            result.html = true;
        } else if (name == "--resume") {
            no_value();
            result.resume = true;
        } else if (name == "--shard") {
            // Kept in a named string, since the views cut from it below point into its text.
            const std::string shard = take_value();
            const auto slash = shard.find('/');
            // N is read first because it is the limit for K. 3/8 gives n = 8 and then k = 3; 9/8
            // fails as K is above 8, and 3/8/2 fails as "8/2" is not a whole number. A missing
            // slash or a bad N leaves k empty too, so one test of k covers every case, and a k
            // with a value means n has one.
            const auto n = slash == std::string::npos
                               ? std::nullopt
                               : count_value(std::string_view(shard).substr(slash + 1), 1000000);
            const auto k =
                n ? count_value(std::string_view(shard).substr(0, slash), *n) : std::nullopt;
            if (!k) {
                refuse("--shard wants K/N, the K-th of N parts with 1 <= K <= N, not '" + shard +
                       "'");
            }
            result.shard_k = *k;
            result.shard_n = *n;
            // Set for 1/1 as well, which therefore writes summary-1-of-1.csv and not summary.csv.
            result.sharded = true;
        } else if (name == "--merge-summaries") {
            result.merge_dir = take_value();
        } else if (name == "--help") {
            no_value();
            result.help = true;
        } else if (name == "--version") {
            no_value();
            result.version = true;
        } else {
            refuse("unknown option '" + std::string(arg) + "'");
        }
    }
    // Returns ahead of the checks below, so --help needs no --out and no inputs. The loop has
    // still read every argument, so an unknown option beside --help is refused.
    if (result.help || result.version) {
        return result;
    }
    // A merge has its folder in merge_dir and must leave before the check for --out, which would
    // refuse it.
    if (result.merge_dir) {
        if (out_given || !result.paths.empty() || !result.lists.empty()) {
            refuse("--merge-summaries DIR takes no inputs and no --out");
        }
        return result;
    }
    if (result.pages && !png_pages_built()) {
        refuse("this build cannot write PNG pages (--pages); --svg writes them as SVG files");
    }
    // An ordinary condition, not an #if, so the macro needs a value, 0 or 1, in every build.
    if (result.html && !QUELDA_WITH_HTML) {
        refuse("this build cannot write web pages (--html): it was built without FFTW");
    }
    if (!out_given) {
        refuse("the output folder is missing (--out DIR)");
    }
    // Left until all arguments are read, since --pitch-range and --formant-ceiling may stand
    // before or after --tracks.
    result.tracks = tracks.settings(options);
    // Tested here and not in the loop, so that --tier may come before --textgrids.
    if (!result.tier_names.empty() && !result.textgrids) {
        refuse("--tier needs --textgrids or --textgrid-dir");
    }
    // Sees only that something was named; folders or lists that turn out to hold no inputs are
    // refused later, when the batch gathers them.
    if (result.paths.empty() && result.lists.empty()) {
        refuse("no inputs: name files or folders, or --list FILE");
    }
    return result;
}

// Without further options this gives "report=1 table= pages=0 svg=0 keep_going=0". The parts after
// these five add nothing when their option is off; a new option must do the same, or no stored
// fingerprint would match and --resume would run every input again. --jobs and --shard are left
// out as they do not change what an input's files hold, and the condition file and the TextGrid
// enter the fingerprint by hashes of their own.
std::string output_options_text(const batch_options& options) {
    return std::string("report=") + (options.report ? "1" : "0") + " table=" + options.table +
           " pages=" + (options.pages ? "1" : "0") + " svg=" + (options.svg ? "1" : "0") +
           " keep_going=" + (options.keep_going ? "1" : "0") + tiers_text(options) +
           (options.html ? " html=1" : "") + tracks_text(options);
}

std::string batch_help_text(const std::string& program) {
    // The limits, defaults, file names and exit statuses in this text are carried out elsewhere
    // and have to be kept in step by hand. The 21 passed to track_options_help is the column where
    // the descriptions of the other options start.
    return "Usage: " + program +
           " --out DIR [options] [PATH...]\n"
           "       " +
           program +
           " --merge-summaries DIR\n"
           "\n"
           "Analyses a corpus with quelda, file by file, several at a time. Every PATH is a\n"
           "speech file or a folder searched for audio files (.wav, .flac, .ogg, .opus, .mp3,\n"
           ".aif, .aiff, .aifc, .au, .snd, .caf, .w64, .rf64, .sph, .nist, .voc, .xi, .wve)\n"
           "and bare samples (.raw, .pcm).\n"
           "The outputs mirror each input's path below the folder common to all inputs:\n"
           "DIR/NAME.txt (the report), DIR/NAME.csv (a table), DIR/NAME/page-001.png or .svg.\n"
           "Each is written under a temporary name and renamed into place when done.\n"
           "DIR/summary.csv lists every finished input: its status (ok, error, skipped), the\n"
           "message, counts, seconds and a fingerprint of the input, its conditions and the\n"
           "options.\n"
           "\n"
           "Options:\n"
           "  --out DIR          the output folder (made when missing)\n"
           "  --conditions CFG   the condition file of every input without its own (default\n"
           "                     quelda.cfg)\n"
           "  --list FILE        inputs one a line, each optionally followed by a tab and its\n"
           "                     own condition file; - reads the list from standard input\n"
           "  --table FORMAT     a table of the frames beside each report: DIR/NAME.csv,\n"
           "                     .tsv or .json for FORMAT csv, tsv or json\n"
           "  --no-report        no report files\n"
           "  --pages            the pages as PNG files in DIR/NAME/\n"
           "  --svg              the pages as SVG files in DIR/NAME/\n"
           "  --jobs N           N files at a time (default: the cores this process may use);\n"
           "                     each file gets frame workers for its share of the cores\n"
           "  --resume           skip the inputs done before with the same fingerprint and\n"
           "                     outputs; a failed input keeps its error unless its\n"
           "                     fingerprint changed\n"
           "  --shard K/N        only the K-th of N parts of the sorted inputs, with its own\n"
           "                     summary DIR/summary-K-of-N.csv\n"
           "  --keep-going       a frame whose prediction error vvv is not above zero is\n"
           "                     reported as not analysed instead of ending its run\n"
           "  --keep-extension   the outputs named after the whole file name: a.wav and\n"
           "                     a.mp3 give a.wav.txt and a.mp3.txt (a.wav.csv, a.wav/)\n"
           "  --textgrids        measure each input's labelled intervals from the Praat\n"
           "                     TextGrid beside it (same name, ending .TextGrid in any\n"
           "                     case): DIR/NAME.intervals.csv, and DIR/intervals.csv for\n"
           "                     the whole corpus with a first column input; an input\n"
           "                     without its TextGrid fails in the summary\n"
           "  --textgrid-dir TG  --textgrids with the TextGrids under TG at the inputs'\n"
           "                     relative paths\n"
           "  --tier NAME        with --textgrids: measure the tier NAME (again for more);\n"
           "                     default every interval tier\n"
           "  --html             a web page of each input, DIR/NAME.html (as quelda --html\n"
           "                     writes it), and DIR/index.html listing every input with its\n"
           "                     figures and a thumbnail, linking to its page\n" +
           track_options_help(21, "the summary gains the share of voiced frames, the median\n"
                                  "f0 and the mean F1-F3 of the voiced frames") +
           "  --merge-summaries DIR  join DIR/summary-*-of-N.csv into DIR/summary.csv (and\n"
           "                     DIR/intervals-*-of-N.csv into DIR/intervals.csv, the\n"
           "                     shards' galleries into DIR/index.html)\n"
           "  --help, --version\n"
           "\n"
           "Warnings that the root finder did not converge, and the frames left unanalysed\n"
           "under --keep-going, are counted per input in the summary (not_converged_frames,\n"
           "vvv_skipped_frames) instead of being printed.\n"
           "\n"
           "Exit status: 0 when every input is ok or skipped, 2 when some failed, 1 for a\n"
           "usage or set-up error, 128 + the signal after one ends the batch early: 130 for\n"
           "Ctrl+C, 143 for SIGTERM, also SIGHUP and SIGPIPE (--resume finishes the work).\n";
}

} // namespace quelda::batch
