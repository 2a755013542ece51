#include "run/conditions.hpp"

#include "quelda/config.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h> // newlocale, strtod_l: numbers read as in the "C" locale
#include <memory>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelda {

namespace {

constexpr std::size_t chunk_length = 79;

// The values' names, as the bundled file and the report write them, and their ranges.
struct value_kind {
    const char* name;
    const char* range;
};
constexpr std::array<value_kind, 9> value_kinds = {{
    {"Sample Freq", "6400 to 32000 Hz"},
    {"Min. Pitch", "80 to 500 Hz"},
    {"Max. Pitch", "above Min. Pitch, at most 500 Hz"},
    {"Frame Length", "10 to 640 samples"},
    {"WindowLength", "80 to 1280 samples"},
    {"Pixels/Frame", "1 to 10"},
    {"Voiced Thres", "0.0 to 1.5"},
    {"Ampl. Thres", "0 or more"},
    {"LPC Order", "0 to 14"},
}};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string ordinal(int n) {
    const char* suffix = n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

// "the 3rd value, Max. Pitch"
std::string value_called(int number) {
    return "the " + ordinal(number) + " value, " + value_kinds[number - 1].name;
}

// A name before "=" as it is compared: lower case, without white space.
std::string folded(std::string_view label) {
    std::string out;
    for (const char c : label) {
        if (!is_blank(c)) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return out;
}

// Text of the file quoted in an explanation: without its line end, other control bytes as
// "?".
std::string shown(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return out;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return shown(text);
}

// The shortest text that reads back as the same number.
template <typename Real> std::string number_text(Real value) {
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

// A value line: its value text and where it stands.
struct value_line {
    std::string text; // after the first "=", with the line end
    std::int64_t line = 0;
};

// Reads the file in chunks and says what a user would not expect of it.
class condition_reader {
  public:
    condition_reader(std::FILE* file, std::string_view name, std::FILE* notes)
        : file_(file), name_(name), notes_(notes) {}

    // The value line of value number, skipping comments and empty lines; none at the end
    // of the file.
    std::optional<value_line> next(int number) {
        while (const auto chunk = read_chunk()) {
            const std::string& line = *chunk;
            const bool remainder = cut_;
            cut_ = line.size() == chunk_length && line.back() != '\n';
            bool blank = true;
            for (const char c : line) {
                blank = blank && is_blank(c);
            }
            if (remainder && !blank && noted_long_line_ != chunk_line_) {
                noted_long_line_ = chunk_line_;
                note("line " + std::to_string(chunk_line_) +
                     " is longer than 78 characters: it is read in pieces of 79, and each "
                     "piece after the first is read as a line of its own");
            }
            if (line[0] == '/' || blank) {
                continue;
            }
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                std::string why = "line " + std::to_string(chunk_line_) + ": \"" + shown(line) +
                                  "\" is read as " + value_called(number) +
                                  ", but has no \"=\" before it";
                if (line[0] == '#') {
                    why += "; comments begin with \"/\"";
                }
                fail(fatal_error::condition_value(number, illegal_value_message(number)), why);
            }
            if (line[0] == '#') {
                note("line " + std::to_string(chunk_line_) + ": \"" + shown(line) +
                     "\" is read as " + value_called(number) + "; comments begin with \"/\"");
            }
            check_label(std::string_view(line).substr(0, equals), number);
            return value_line{line.substr(equals + 1), chunk_line_};
        }
        if (std::ferror(file_) == 0 && read_ >= max_condition_file_bytes) {
            fail(cannot_open(),
                 "stops after " + std::to_string(max_condition_file_bytes) +
                     " bytes without all its values; a condition file is a few lines of text");
        }
        return std::nullopt;
    }

    value_line required(int number) {
        auto line = next(number);
        if (!line) {
            std::string why = "ends before " + value_called(number);
            why += " (the first five values are required)";
            fail(
                fatal_error(fatal_error::cause::condition_missing, "** Not enough data in file **"),
                why);
        }
        return *line;
    }

    // "** Illegal file data #n **", explained: "NAME line L: Max. Pitch = 600 is out of
    // range (above Min. Pitch, at most 500 Hz)".
    [[noreturn]] void out_of_range(int number, const value_line& line, const std::string& read) {
        fail(fatal_error::condition_value(number, illegal_value_message(number)),
             "line " + std::to_string(line.line) + ": " + value_kinds[number - 1].name + " = " +
                 read + " is out of range (" + value_kinds[number - 1].range + ")");
    }

    // The number at the start of a value text, noted when a decimal comma follows it; end is
    // where the number read ends.
    void check_comma(const value_line& line, std::size_t end, const std::string& read) {
        const std::string& text = line.text;
        if (end + 1 >= text.size() || text[end] != ',' || text[end + 1] < '0' ||
            text[end + 1] > '9') {
            return;
        }
        std::size_t begin = 0;
        while (begin < end && is_blank(text[begin])) {
            ++begin;
        }
        std::size_t stop = end;
        while (stop < text.size() && (text[stop] == ',' || text[stop] == '.' ||
                                      (text[stop] >= '0' && text[stop] <= '9'))) {
            ++stop;
        }
        note("line " + std::to_string(line.line) + ": \"" + text.substr(begin, stop - begin) +
             "\" is read as " + read + "; the decimal mark is \".\"");
    }

    // An error of the file with its explanation, which begins with the file's name.
    [[noreturn]] void fail(fatal_error error, const std::string& why) const {
        error.explain(name_ + " " + why);
        throw error;
    }
    // The file cannot be used: it is one that cannot be opened.
    fatal_error cannot_open() const {
        return fatal_error(fatal_error::cause::condition_open,
                           "** Error to open configuration file:" + name_ + " **");
    }

    bool read_failed() const { return std::ferror(file_) != 0; }
    int read_error() const { return read_error_; } // errno of the read that failed

  private:
    // Up to 79 characters: a line with its line end, or the first 79 characters of a longer
    // one. A byte-order mark at the start of the file is no character of it.
    std::optional<std::string> read_chunk() {
        if (chunk_ends_line_) {
            ++line_;
        }
        chunk_line_ = line_;
        std::string chunk;
        while (chunk.size() < chunk_length && read_ < max_condition_file_bytes) {
            const int c = std::getc(file_);
            if (c == EOF) {
                read_error_ = std::ferror(file_) != 0 ? errno : 0;
                break;
            }
            ++read_;
            chunk.push_back(static_cast<char>(c));
            if (read_ == 3 && chunk == "\xEF\xBB\xBF") {
                chunk.clear();
                continue;
            }
            if (c == '\n') {
                break;
            }
        }
        chunk_ends_line_ = !chunk.empty() && chunk.back() == '\n';
        if (chunk.empty()) {
            return std::nullopt;
        }
        return chunk;
    }

    // A label of the nine names, in any case and spacing, that is not the name of the value
    // the line stands for: the values are taken by their order alone.
    void check_label(std::string_view label, int number) {
        const std::string key = folded(label);
        for (int n = 1; n <= 9; ++n) {
            if (n != number && key == folded(value_kinds[n - 1].name)) {
                note("line " + std::to_string(chunk_line_) + " says \"" + trimmed(label) +
                     "\" but the " + ordinal(number) + " value is " + value_kinds[number - 1].name);
            }
        }
    }

    void note(const std::string& text) const {
        if (notes_ != nullptr) {
            std::fprintf(notes_, "quelda: %s %s\n", name_.c_str(), text.c_str());
        }
    }

    std::FILE* file_;
    std::string name_;
    std::FILE* notes_;
    std::int64_t read_ = 0;        // bytes read, up to max_condition_file_bytes
    std::int64_t line_ = 1;        // the line the next chunk begins on
    std::int64_t chunk_line_ = 1;  // the line of the chunk read last
    bool chunk_ends_line_ = false; // the chunk read last ended with its line end
    bool cut_ = false;             // the chunk read last is 79 characters of a longer line
    std::int64_t noted_long_line_ = 0;
    int read_error_ = 0;
};

// Rounds to float as the hardware does, overflowing to infinity, without leaving the range
// in which a conversion is defined.
float narrow_to_float(double value) {
    constexpr double overflow = 0x1.ffffffp127; // halfway between FLT_MAX and 2^128
    if (std::fabs(value) >= overflow) {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        return value > 0 ? infinity : -infinity;
    }
    return static_cast<float>(value);
}

// Where the number that atof reads in text ends (0 without a number).
std::size_t real_end(const std::string& text) {
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    if (c_locale == locale_t{}) {
        std::strtod(text.c_str(), &end);
    } else {
        strtod_l(text.c_str(), &end, c_locale);
        freelocale(c_locale);
    }
    return static_cast<std::size_t>(end - text.c_str());
}

// Where the number that atol reads in text ends.
std::size_t integer_end(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    return i > digits ? i : 0;
}

std::int32_t read_integer(condition_reader& reader, const value_line& line) {
    const std::int32_t value = integer_value(line.text);
    reader.check_comma(line, integer_end(line.text), std::to_string(value));
    return value;
}

double read_real(condition_reader& reader, const value_line& line) {
    const double value = real_value(line.text);
    reader.check_comma(line, real_end(line.text), number_text(value));
    return value;
}

std::int16_t checked(condition_reader& reader, const value_line& line, int lowest, int highest,
                     int number) {
    const std::int32_t value = read_integer(reader, line);
    if (value < lowest || value > highest) {
        reader.out_of_range(number, line, std::to_string(value));
    }
    return static_cast<std::int16_t>(value);
}

// A length given in milliseconds, in samples: fs t / 1000 rounded, halves upward, with t
// as a float. Checked before it is converted to an integer.
std::int16_t length_in_samples(condition_reader& reader, const value_line& line, int fs, int lowest,
                               int highest, int number) {
    const float t = narrow_to_float(read_real(reader, line));
    const double samples = fs * static_cast<double>(t) / 1000.0 + 0.5;
    if (!(samples >= lowest && samples < highest + 1)) {
        std::string read = number_text(t) + " ms";
        if (std::fabs(samples) < 1e15) {
            read += " (" + std::to_string(static_cast<std::int64_t>(samples)) + " samples at " +
                    std::to_string(fs) + " Hz)";
        }
        reader.out_of_range(number, line, read);
    }
    return static_cast<std::int16_t>(samples);
}

analysis_condition read_values(condition_reader& reader) {
    analysis_condition c;
    c.sampling_frequency = checked(reader, reader.required(1), 6400, 32000, 1);
    c.min_pitch = checked(reader, reader.required(2), 80, 500, 2);
    const value_line max_line = reader.required(3);
    c.max_pitch = checked(reader, max_line, 80, 500, 3);
    if (c.max_pitch <= c.min_pitch) {
        reader.out_of_range(3, max_line, std::to_string(c.max_pitch));
    }
    c.frame_length = length_in_samples(reader, reader.required(4), c.sampling_frequency, 10,
                                       max_frame_length, 4);
    c.window_length = length_in_samples(reader, reader.required(5), c.sampling_frequency, 80,
                                        max_window_length, 5);
    if (const auto line = reader.next(6)) {
        c.pixels_per_frame = checked(reader, *line, 1, 10, 6);
    } else {
        return c;
    }
    if (const auto line = reader.next(7)) {
        const double threshold = read_real(reader, *line);
        const float stored = narrow_to_float(threshold);
        if (!(stored >= 0.0F && stored <= 1.5F)) {
            reader.out_of_range(7, *line, number_text(stored));
        }
        c.voiced_threshold = stored;
        c.voicing_threshold = threshold;
    } else {
        return c;
    }
    if (const auto line = reader.next(8)) {
        const std::int32_t threshold = read_integer(reader, *line);
        if (threshold < 0) {
            reader.out_of_range(8, *line, std::to_string(threshold));
        }
        c.amplitude_threshold = threshold;
    } else {
        return c;
    }
    if (const auto line = reader.next(9)) {
        c.lpc_order = checked(reader, *line, 0, max_lpc_order, 9);
    }
    return c;
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Why a condition file cannot be used, before it is read: none when it is a regular file or
// a pipe. A file that is not there says where the sample one is.
std::string unusable(const struct stat& info, int error) {
    if (error == ENOENT) {
        return "is not there; a sample condition file is installed as " + bundled_condition_file() +
               " (samples/quelda.cfg in the source tree), and quelda --help shows the format";
    }
    if (error != 0) {
        return "cannot be opened: " + std::string(std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        return "is a folder, not a condition file";
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        return "is not a regular file or a pipe: a condition file is a few lines of text";
    }
    return {};
}

} // namespace

std::int32_t integer_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), limit + 1);
    }
    if (negative) {
        return static_cast<std::int32_t>(-magnitude);
    }
    return static_cast<std::int32_t>(std::min(magnitude, limit));
}

double real_value(std::string_view text) {
    const std::string terminated(text);
    // strtod as in the "C" locale, whatever locale the process runs in: a host program
    // whose locale writes decimal commas must not read "25.6" as 25.
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) {
        return std::strtod(terminated.c_str(), nullptr);
    }
    const double value = strtod_l(terminated.c_str(), nullptr, c_locale);
    freelocale(c_locale);
    return value;
}

std::string illegal_value_message(int number) {
    return "** Illegal file data #" + std::to_string(number) + " **";
}

std::string bundled_condition_file() {
    // PREFIX/bin/quelda beside PREFIX/share/quelda/quelda.cfg, wherever the prefix is.
    std::array<char, 4096> exe{};
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length > 0) {
        std::string path(exe.data(), static_cast<std::size_t>(length));
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash) + "/../share/quelda/quelda.cfg";
            std::array<char, 4096> real{};
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                realpath(path.c_str(), real.data()) != nullptr) {
                return real.data();
            }
        }
    }
    return QUELDA_DATA_DIR "/quelda.cfg";
}

analysis_condition read_conditions(std::FILE* file, std::string_view name, std::FILE* notes) {
    condition_reader reader(file, name, notes);
    return read_values(reader);
}

analysis_condition read_condition_file(const std::string& condition_file_name, std::FILE* notes) {
    const std::string& name = condition_file_name;
    const fatal_error cannot_open(fatal_error::cause::condition_open,
                                  "** Error to open configuration file:" + name + " **");
    // stat first: a device or a folder is refused before it is opened.
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) {
        const int error = errno;
        throw fatal_error(cannot_open).explain(name + " " + unusable(info, error));
    }
    if (const std::string why = unusable(info, 0); !why.empty()) {
        throw fatal_error(cannot_open).explain(name + " " + why);
    }
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(name.c_str(), "r"));
    if (!file) {
        const int error = errno;
        throw fatal_error(cannot_open).explain(name + " " + unusable(info, error));
    }
    if (fstat(fileno(file.get()), &info) != 0) {
        throw fatal_error(cannot_open);
    }
    if (const std::string why = unusable(info, 0); !why.empty()) {
        throw fatal_error(cannot_open).explain(name + " " + why);
    }
    // A file that fails to be read is one that could not be opened, not one that is short
    // or whose optional values were left out.
    condition_reader reader(file.get(), name, notes);
    const auto read_error = [&] {
        const int error = reader.read_error() != 0 ? reader.read_error() : EIO;
        return fatal_error(cannot_open)
            .explain(name + " cannot be read: " + std::string(std::strerror(error)));
    };
    analysis_condition c;
    try {
        c = read_values(reader);
    } catch (const fatal_error&) {
        if (reader.read_failed()) {
            throw read_error();
        }
        throw;
    }
    if (reader.read_failed()) {
        throw read_error();
    }
    return c;
}

} // namespace quelda
