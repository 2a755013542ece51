#include "run/conditions.hpp"

#include "quelda/error.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h> // newlocale, strtod_l: numbers read as in the "C" locale
#include <memory>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>

namespace quelda {

namespace {

constexpr std::size_t chunk_length = 79;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void illegal(int number) {
    throw fatal_error(illegal_value_message(number));
}

// Up to 79 characters: a line with its line end, or the first 79 characters of a longer one.
std::optional<std::string> read_chunk(std::FILE* file) {
    std::string chunk;
    while (chunk.size() < chunk_length) {
        const int c = std::getc(file);
        if (c == EOF) {
            break;
        }
        chunk.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    if (chunk.empty()) {
        return std::nullopt;
    }
    return chunk;
}

// The value text of the next value line, skipping comments and empty lines; none at the end
// of the file. number is the number of the value the line stands for.
std::optional<std::string> next_value_text(std::FILE* file, int number) {
    while (const auto chunk = read_chunk(file)) {
        const std::string& line = *chunk;
        if (line[0] == '/') {
            continue;
        }
        bool blank = true;
        for (const char c : line) {
            blank = blank && is_blank(c);
        }
        if (blank) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            illegal(number);
        }
        return line.substr(equals + 1);
    }
    return std::nullopt;
}

std::string next_required_line(std::FILE* file, int number) {
    auto text = next_value_text(file, number);
    if (!text) {
        throw fatal_error("** Not enough data in file **");
    }
    return *text;
}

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

// A length given in milliseconds, in samples: fs t / 1000 rounded, halves upward, with t
// as a float. Checked before it is converted to an integer.
std::int16_t length_in_samples(std::string_view text, int fs, int lowest, int highest, int number) {
    const float t = narrow_to_float(real_value(text));
    const double samples = fs * static_cast<double>(t) / 1000.0 + 0.5;
    if (!(samples >= lowest && samples < highest + 1)) {
        illegal(number);
    }
    return static_cast<std::int16_t>(samples);
}

std::int16_t checked(std::int32_t value, int lowest, int highest, int number) {
    if (value < lowest || value > highest) {
        illegal(number);
    }
    return static_cast<std::int16_t>(value);
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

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

analysis_condition read_conditions(std::FILE* file) {
    analysis_condition c;
    c.sampling_frequency = checked(integer_value(next_required_line(file, 1)), 6400, 32000, 1);
    c.min_pitch = checked(integer_value(next_required_line(file, 2)), 80, 500, 2);
    c.max_pitch = checked(integer_value(next_required_line(file, 3)), 80, 500, 3);
    if (c.max_pitch <= c.min_pitch) {
        illegal(3);
    }
    c.frame_length = length_in_samples(next_required_line(file, 4), c.sampling_frequency, 10,
                                       max_frame_length, 4);
    c.window_length = length_in_samples(next_required_line(file, 5), c.sampling_frequency, 80,
                                        max_window_length, 5);
    if (const auto text = next_value_text(file, 6)) {
        c.pixels_per_frame = checked(integer_value(*text), 1, 10, 6);
    } else {
        return c;
    }
    if (const auto text = next_value_text(file, 7)) {
        const double threshold = real_value(*text);
        const float stored = narrow_to_float(threshold);
        if (!(stored >= 0.0F && stored <= 1.5F)) {
            illegal(7);
        }
        c.voiced_threshold = stored;
        c.voicing_threshold = threshold;
    } else {
        return c;
    }
    if (const auto text = next_value_text(file, 8)) {
        const std::int32_t threshold = integer_value(*text);
        if (threshold < 0) {
            illegal(8);
        }
        c.amplitude_threshold = threshold;
    } else {
        return c;
    }
    if (const auto text = next_value_text(file, 9)) {
        c.lpc_order = checked(integer_value(*text), 0, max_lpc_order, 9);
    }
    return c;
}

analysis_condition read_condition_file(const std::string& condition_file_name) {
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(condition_file_name.c_str(), "r"));
    struct stat info {};
    const fatal_error cannot_open("** Error to open configuration file:" + condition_file_name +
                                  " **");
    if (!file || fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        throw cannot_open;
    }
    // A file that fails to be read is one that could not be opened, not one that is short
    // or whose optional values were left out.
    analysis_condition c;
    try {
        c = read_conditions(file.get());
    } catch (const fatal_error&) {
        if (std::ferror(file.get()) != 0) {
            throw cannot_open;
        }
        throw;
    }
    if (std::ferror(file.get()) != 0) {
        throw cannot_open;
    }
    return c;
}

} // namespace quelda
