/*
 * Formats numbers as printf would, but through std::to_chars and into fixed storage.
 * format_report_record sends its fields and separators in order to a field_writer, which turns
 * each number into digits in a local buffer, pads it on the left and appends it. A failed append
 * is remembered in the writer, so the sequence runs without checks between fields and is tested
 * once at the end. integer_field and fixed_field use the same writer on a stack buffer, so a
 * single field matches the one in a record.
 */
#include "output/report_record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quelda {

namespace {

// The longest fixed-point text of a double at the precisions of the report: a sign, 309
// integer digits, the point and 3 decimals.
constexpr std::size_t widest_number = 1 + 309 + 1 + 3;
// fixed() clamps to this; raising it means raising the decimals counted in widest_number too,
// since the digits buffer has no slack.
constexpr int widest_precision = 3;

// Writes fields one after another into [p, end); once one does not fit, nothing more is
// written and fits() is false.
class field_writer {
  public:
    field_writer(char* out, std::size_t capacity) : p_(out), end_(out + capacity) {}

    void text(const char* s, std::size_t len) {
        // The room is checked before copying, so a piece goes in whole or not at all, and a short
        // piece after a failed one is refused too.
        if (!fits_ || static_cast<std::size_t>(end_ - p_) < len) {
            fits_ = false;
            return;
        }
        std::memcpy(p_, s, len);
        p_ += len;
    }
    template <std::size_t N> void text(const char (&s)[N]) { text(s, N - 1); }

    // "%*lld"
    void integer(std::int64_t value, int width) {
        // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot
        // run out of room.
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
        padded(digits, static_cast<std::size_t>(r.ptr - digits), width);
    }

    // "%*.*f", precision 0 .. 3
    void fixed(double value, int width, int precision) {
        char digits[widest_number];
        std::size_t len = 0;
        if (std::isnan(value)) {
            // to_chars writes no sign on a NaN; printf writes its sign bit.
            const char* nan = std::signbit(value) ? "-nan" : "nan";
            len = std::strlen(nan);
            std::memcpy(digits, nan, len);
        } else {
            // Fixed notation with a precision is printf's "%.*f" in the "C" locale.
            const std::to_chars_result r =
                std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed,
                              std::clamp(precision, 0, widest_precision));
            len = static_cast<std::size_t>(r.ptr - digits);
        }
        padded(digits, len, width);
    }

    bool fits() const { return fits_; }
    char* end() const { return p_; }

  private:
    // Right-aligns: width 6 and the 5 characters 0.500 give one leading space. A width at or below
    // the length, zero or negative, adds none.
    void padded(const char* digits, std::size_t len, int width) {
        constexpr char spaces[] = "                                ";
        for (std::size_t fill = width > 0 && static_cast<std::size_t>(width) > len
                                    ? static_cast<std::size_t>(width) - len
                                    : 0;
             fill > 0;) {
            const std::size_t n = std::min(fill, sizeof spaces - 1);
            text(spaces, n);
            fill -= n;
        }
        text(digits, len);
    }

    char* p_;
    char* end_;
    bool fits_ = true;
};

} // namespace

std::size_t format_report_record(char* out, std::size_t capacity, std::int64_t frame_number,
                                 const frame_result& result, int lpc_order) {
    // Half the order, rounded down, but no more than the entries of formant_frequency, so a large
    // order does not index past them.
    const int formants = std::min(lpc_order / 2, static_cast<int>(result.formant_frequency.size()));
    field_writer w(out, capacity);
    w.integer(frame_number, 4);
    w.text("  ");
    w.integer(result.amplitude, 5);
    w.text("  ");
    w.integer(result.pitch, 3);
    w.text("  ");
    w.fixed(static_cast<double>(result.C_MAX), 6, 3);
    w.text("  ");
    w.fixed(static_cast<double>(result.k1), 6, 3);
    w.text(" ");
    for (int i = 0; i < formants; ++i) {
        w.fixed(static_cast<double>(result.formant_frequency[i]), 5, 0);
        w.text(" ");
    }
    w.text("\n       ");
    w.fixed(static_cast<double>(result.amplitude_db), 4, 1);
    w.text("                      ");
    for (int i = 0; i < formants; ++i) {
        w.fixed(static_cast<double>(result.formant_bandwidth[i]), 5, 0);
        w.text(" ");
    }
    w.text("\n");
    // A complete record has text in it, so 0 can only mean that it did not fit.
    return w.fits() ? static_cast<std::size_t>(w.end() - out) : 0;
}

std::string integer_field(std::int64_t value, int width) {
    char buffer[64];
    field_writer w(buffer, sizeof buffer);
    // The cap keeps the field inside the buffer: 40 characters at most by width, 20 by the digits.
    w.integer(value, std::min(width, 40));
    return std::string(buffer, w.end());
}

std::string fixed_field(double value, int width, int precision) {
    char buffer[widest_number + 64];
    field_writer w(buffer, sizeof buffer);
    w.fixed(value, std::min(width, 40), precision);
    return std::string(buffer, w.end());
}

} // namespace quelda
