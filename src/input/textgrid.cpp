/*
 * Reads a Praat TextGrid, in its text or its binary form, into a textgrid of tiers and items, and
 * picks tiers from it by name. read_textgrid loads the whole file and passes the bytes to
 * parse_textgrid, which chooses value_reader or binary_reader by the first bytes. Both readers
 * offer the same calls, so the templates read_grid and read_tier hold the order of the values and
 * the checks on times once for both forms. The readers only go forward, so the calls must follow
 * the order of the file. Whatever does not fit ends in a fatal_error that gives the line, or the
 * byte in a binary file.
 */
#include "input/textgrid.hpp"

#include "quelda/error.hpp"
#include "quelda/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace quelda {

namespace {

[[noreturn]] void refuse(const std::string& file_name, std::int64_t line, const std::string& what) {
    throw fatal_error(fatal_error::cause::read,
                      "quelda: " + file_name + ", line " + std::to_string(line) + ": " + what +
                          "\n",
                      1, fatal_error::channel::standard_error);
}

// The line after the character c at text[i]: LF, CRLF and a lone CR each end a line.
bool ends_line(std::string_view text, std::size_t i) {
    // The CR of a CRLF does not count, so the pair adds one line: in "a\r\nb" only the LF at index
    // 2 ends a line.
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// The file's text as UTF-8, its encoding checked: UTF-16 after a byte-order mark, else UTF-8
// with or without one. No NUL: a file of UTF-16 without its mark is refused for it.
std::string utf8_text(std::string_view bytes, const std::string& file_name) {
    // Plain char may be signed, and a byte such as 0xFE would then compare as a negative number.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::int64_t line = 1;
    std::string text;
    const bool big = bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    const bool little = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    if (big || little) {
        if (bytes.size() % 2 != 0) {
            refuse(file_name, 1, "UTF-16 of an odd number of bytes");
        }
        text.reserve(bytes.size() / 2);
        const auto unit = [&](std::size_t i) -> std::uint32_t {
            // The bytes 00 41 after a big-endian mark and 41 00 after a little-endian one both
            // give 0x41.
            return big ? (byte(i) << 8) | byte(i + 1) : (byte(i + 1) << 8) | byte(i);
        };
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            std::uint32_t c = unit(i);
            if (c >= 0xD800 && c <= 0xDBFF) {
                // At the end of the file the missing unit counts as 0, which is no low surrogate,
                // so the test below refuses that case too.
                const std::uint32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
                if (low < 0xDC00 || low > 0xDFFF) {
                    refuse(file_name, line, "bad UTF-16: a high surrogate without its low one");
                }
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600. The extra step of i passes over the low one.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                refuse(file_name, line, "bad UTF-16: a low surrogate without its high one");
            } else if (c == 0) {
                refuse(file_name, line, "a NUL character");
            } else if (c == '\n') {
                ++line;
            }
            append_utf8(c, text);
        }
        return text;
    }
    // The mark must go, as value_reader would refuse its first byte as an unexpected character.
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        bytes.remove_prefix(3);
    }
    for (std::size_t i = 0; i < bytes.size();) {
        // A length of 0 stands for a malformed sequence; any other length moves i to the start of
        // the next character.
        const std::size_t length = utf8_sequence_length(bytes.substr(i));
        if (length == 0) {
            refuse(file_name, line,
                   "a byte that is not UTF-8 (a TextGrid is UTF-8, or UTF-16 with its byte-order "
                   "mark)");
        }
        if (bytes[i] == '\0') {
            refuse(file_name, line, "a NUL byte (a UTF-16 TextGrid needs its byte-order mark)");
        }
        if (ends_line(bytes, i)) {
            ++line;
        }
        i += length;
    }
    return std::string(bytes);
}

// A name or text of the file in a message, on one line: in double quotes, its control
// characters escaped, cut after 40 bytes (at a character's start) with "...".
std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::size_t end = std::min(text.size(), longest);
    // Bytes of the form 10xxxxxx continue a character. If a two-byte character fills bytes 39 and
    // 40, text[40] is such a byte and end moves back to 39, which leaves the character out whole.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    std::string out = "\"";
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            // The two hexadecimal digits, high one first: 0x1B is shown as \x1b.
            out.push_back("0123456789abcdef"[c >> 4]);
            out.push_back("0123456789abcdef"[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + (end < text.size() ? "...\"" : "\"");
}

// The values of the file one after another, with the line each begins on.
class value_reader {
  public:
    // Both the text and the file name are referred to, not copied, so they must outlive the
    // reader.
    value_reader(std::string_view text, const std::string& file_name)
        : text_(text), file_name_(file_name) {}

    std::int64_t line() const { return line_; }
    [[noreturn]] void refuse(const std::string& what) const {
        quelda::refuse(file_name_, line_, what);
    }

    // The next value as a number; what names it in a message.
    double number(const std::string& what) {
        const std::string_view value = next(what);
        if (kind_ != kind::number) {
            refuse(what + " is not a number: found " + shown());
        }
        std::string_view digits = value;
        // std::from_chars takes a leading minus but no plus, so "+1.5" is parsed as "1.5".
        if (!digits.empty() && digits[0] == '+') {
            digits.remove_prefix(1);
        }
        double x = 0;
        const auto [end, failure] =
            std::from_chars(digits.data(), digits.data() + digits.size(), x);
        // The whole value must be used up: "1.5s" parses as 1.5 but stops at the s and is refused.
        // Infinities and numbers out of range are refused as well.
        if (failure != std::errc() || end != digits.data() + digits.size() || !std::isfinite(x)) {
            refuse(what + " is not a number: found " + shown());
        }
        return x;
    }

    // A count: a whole number from 0.
    std::int64_t count(const std::string& what) {
        const double x = number(what);
        // The upper bound keeps the conversion to a 64-bit integer in range; a count written as
        // "3.0" passes, "2.5" does not.
        if (!(x >= 0) || x != std::floor(x) || x > 1e15) {
            refuse(what + " is not a count: found " + shown());
        }
        return static_cast<std::int64_t>(x);
    }

    std::string text(const std::string& what) {
        // The view that next returns still has its quotes, so the contents are taken from string_.
        next(what);
        if (kind_ != kind::text) {
            refuse(what + " is not a text in double quotes: found " + shown());
        }
        return string_;
    }

    // A class name: a text like any other here.
    std::string class_text(const std::string& what) { return text(what); }

    std::string flag(const std::string& what) {
        // Any word in angle brackets gets through here, brackets included; read_grid checks that
        // it is one of the two flags.
        const std::string_view value = next(what);
        if (kind_ != kind::flag) {
            refuse(what + " is not <exists> or <absent>: found " + shown());
        }
        return std::string(value);
    }

    // True when only names, signs and comments are left.
    bool at_end() {
        // Skipping moves the position for good, which does no harm as next would skip the same
        // characters. An unclosed '[' is refused here too.
        skip();
        return pos_ == text_.size();
    }

  private:
    // What next found last; the typed calls check it, and shown words its message by it.
    enum class kind { number, text, flag };

    void advance() {
        // The line goes up as its last character is passed, so line_ is the line of the character
        // at pos_. Every move of pos_ has to go through here to keep that true.
        if (ends_line(text_, pos_)) {
            ++line_;
        }
        ++pos_;
    }

    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // Past white space, names ("xmin", "intervals:"), "=", ":", "?", "[...]" and comments.
    void skip() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (is_space(c) || c == '=' || c == ':' || c == '?') {
                advance();
            } else if (c == '!') {
                // The line end is left for the outer loop, which passes it as white space.
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') {
                    advance();
                }
            } else if (c == '[') {
                // An index such as the 1 of "intervals [1]:" goes with its brackets, or it would
                // be read as a value. The brackets must close on the same line.
                while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') {
                    advance();
                }
                if (pos_ == text_.size() || text_[pos_] != ']') {
                    refuse("a '[' without its ']'");
                }
                advance();
            } else if (is_letter(c)) {
                // Digits and signs inside a word go with it, so "item2" yields no number and the
                // "?" of "tiers?" is passed too. A quote, '<' or '[' ends the word, as a value or
                // an index may follow without a space.
                while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '"' &&
                       text_[pos_] != '<' && text_[pos_] != '[') {
                    advance();
                }
            } else {
                // Whatever else stands here begins a value or is an error, which next decides.
                return;
            }
        }
    }

    // The next value's text (a text's value is in string_).
    std::string_view next(const std::string& what) {
        skip();
        if (pos_ == text_.size()) {
            // On the last line, not the empty one after its line end.
            if (!text_.empty() && ends_line(text_, text_.size() - 1)) {
                // After "a\n" the count stands at 2, though the last line with anything on it is
                // 1.
                --line_;
            }
            refuse("the file ends before " + what);
        }
        const std::size_t begin = pos_;
        const char c = text_[pos_];
        if (c == '"') {
            // A text may run over several lines, and a missing end quote would otherwise be
            // reported at the end of the file, far from its cause.
            const std::int64_t first_line = line_;
            string_.clear();
            advance();
            for (;;) {
                if (pos_ == text_.size()) {
                    line_ = first_line;
                    refuse("the file ends inside the text that begins here");
                }
                // A quote inside a text is written twice. The first is passed and, if another
                // follows, that one is kept: "a""b" gives a"b. A quote with no other behind it
                // ends the text.
                if (text_[pos_] == '"') {
                    advance();
                    if (pos_ == text_.size() || text_[pos_] != '"') {
                        break;
                    }
                }
                string_.push_back(text_[pos_]);
                advance();
            }
            kind_ = kind::text;
            return text_.substr(begin, pos_ - begin);
        }
        if (c == '<') {
            // White space ends the search, so a stray '<' is reported on its own line.
            while (pos_ < text_.size() && text_[pos_] != '>' && !is_space(text_[pos_])) {
                advance();
            }
            if (pos_ == text_.size() || text_[pos_] != '>') {
                refuse("a '<' without its '>'");
            }
            advance();
            kind_ = kind::flag;
            value_ = text_.substr(begin, pos_ - begin);
            return value_;
        }
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            // Taken up to the next white space whatever it holds, so "12abc" reaches number() as
            // one value and is refused, not split into 12 and a name.
            while (pos_ < text_.size() && !is_space(text_[pos_])) {
                advance();
            }
            kind_ = kind::number;
            value_ = text_.substr(begin, pos_ - begin);
            return value_;
        }
        refuse("unexpected character " + quoted(text_.substr(pos_, 1)) + " where " + what +
               " should be");
    }

    // The value just read, for a message.
    std::string shown() const {
        // A text leaves value_ untouched, so value_ may still hold an earlier value; the kind says
        // which member is current.
        std::string out;
        if (kind_ == kind::text) {
            out.append("the text ").append(quoted(string_));
        } else if (kind_ == kind::flag) {
            out.append("the flag ").append(quoted(value_));
        } else {
            out.append(quoted(value_));
        }
        return out;
    }

    std::string_view text_;
    const std::string& file_name_;
    std::size_t pos_ = 0;
    std::int64_t line_ = 1;
    kind kind_ = kind::number;
    std::string_view value_;
    std::string string_;
};

// Praat's binary TextGrid: after "ooBinaryFile", big-endian values one after another:
// a class name as a byte of length and its bytes; a number as an IEEE double; a count as a
// 32-bit integer; the flag of tiers as a byte (1 for <exists>); a text as a 16-bit length
// and its bytes (ASCII), or 0xFFFF, a 16-bit length and that many UTF-16 code units.
class binary_reader {
  public:
    // start is the offset of the first value, and must not lie past the end of the bytes, since
    // take and unsigned_value subtract it from the size.
    binary_reader(std::string_view bytes, std::size_t start, const std::string& file_name)
        : bytes_(bytes), file_name_(file_name), pos_(start), value_start_(start) {}

    // There are no lines in this form, so a message gives the offset, from 0, at which the current
    // value begins.
    [[noreturn]] void refuse(const std::string& what) const {
        throw fatal_error(fatal_error::cause::read,
                          "quelda: " + file_name_ + ", byte " + std::to_string(value_start_) +
                              ": " + what + "\n",
                          1, fatal_error::channel::standard_error);
    }

    double number(const std::string& what) {
        // The eight bytes are the number's own bit pattern: 3F F0 and six zero bytes give 1.0.
        // Patterns for infinity and NaN are refused, so the comparisons of times in read_tier can
        // rely on ordinary numbers.
        const std::uint64_t bits = unsigned_value(8, what);
        const double x = std::bit_cast<double>(bits);
        if (!std::isfinite(x)) {
            refuse(what + " is not a finite number");
        }
        return x;
    }

    std::int64_t count(const std::string& what) {
        // The 32 bits are taken as signed: FF FF FF FF becomes -1 and is refused, not read as over
        // four billion items.
        const auto n =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(unsigned_value(4, what)));
        if (n < 0) {
            refuse(what + " is not a count: " + std::to_string(n));
        }
        return n;
    }

    std::string class_text(const std::string& what) {
        const auto length = static_cast<std::size_t>(unsigned_value(1, what));
        return checked_text(take(length, what), what);
    }

    std::string text(const std::string& what) {
        auto length = static_cast<std::size_t>(unsigned_value(2, what));
        // 0xFFFF marks the UTF-16 form, so a text in the one-byte form has at most 65534 bytes.
        if (length != 0xFFFF) {
            return checked_text(take(length, what), what);
        }
        // The count of characters, a pair of surrogates being one.
        const std::size_t start = value_start_;
        length = static_cast<std::size_t>(unsigned_value(2, what));
        value_start_ = start; // a message names where the text begins
        std::string out;
        for (std::size_t k = 0; k < length; ++k) {
            std::uint32_t c = unit(take(2, what));
            if (c >= 0xD800 && c <= 0xDBFF) {
                // The second half of a pair is taken within the same turn of the loop: a length of
                // 1 followed by D83D DE00 uses four bytes and gives one character.
                const std::uint32_t low = unit(take(2, what));
                if (low < 0xDC00 || low > 0xDFFF) {
                    refuse("bad UTF-16 in " + what);
                }
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0) {
                refuse("bad UTF-16 in " + what);
            }
            append_utf8(c, out);
        }
        return out;
    }

    std::string flag(const std::string& what) {
        const std::uint64_t b = unsigned_value(1, what);
        if (b > 1) {
            refuse(what + " is " + std::to_string(b) + ", not 0 or 1");
        }
        // Gives the same words as the text form, so read_grid needs no case of its own.
        return b == 1 ? "<exists>" : "<absent>";
    }

    bool at_end() {
        // If bytes are left over, the refusal that follows names the first of them.
        value_start_ = pos_;
        return pos_ == bytes_.size();
    }

  private:
    static std::uint32_t unit(std::string_view two) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(two[0])) << 8) |
               static_cast<unsigned char>(two[1]);
    }

    std::string_view take(std::size_t n, const std::string& what) {
        // pos_ is never past the end, so the subtraction cannot wrap, whereas pos_ + n could for a
        // huge n. value_start_ stays, so a message names where the value began.
        if (bytes_.size() - pos_ < n) {
            refuse("the file ends inside " + what);
        }
        const std::string_view out = bytes_.substr(pos_, n);
        pos_ += n;
        return out;
    }

    std::uint64_t unsigned_value(std::size_t n, const std::string& what) {
        value_start_ = pos_;
        if (bytes_.size() - pos_ < n) {
            refuse("the file ends before " + what);
        }
        // The first byte weighs most: 01 02 gives 1 * 256 + 2 = 258.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[pos_ + i]);
        }
        pos_ += n;
        return value;
    }

    std::string checked_text(std::string_view text, const std::string& what) const {
        // Goes character by character, so a sequence cut short by the text's length is refused; a
        // NUL is refused as in the text form.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = utf8_sequence_length(text.substr(i));
            if (length == 0 || text[i] == '\0') {
                refuse(what + " is not ASCII or UTF-8");
            }
            i += length;
        }
        return std::string(text);
    }

    std::string_view bytes_;
    const std::string& file_name_;
    std::size_t pos_;
    std::size_t value_start_;
};

// Fills one tier with the values in file order: class, name, start, end, count, then the items.
// number counts from 1 and serves only the messages. The tier must come in empty, as each item is
// compared with the last one in it.
template <class reader> void read_tier(reader& in, textgrid_tier& tier, std::int64_t number) {
    std::string of = " of tier " + std::to_string(number);
    const std::string kind = in.class_text("the class" + of);
    if (kind != "IntervalTier" && kind != "TextTier") {
        in.refuse("tier " + std::to_string(number) + " is of class " + quoted(kind) +
                  ", not \"IntervalTier\" or \"TextTier\"");
    }
    tier.points = kind == "TextTier";
    tier.name = in.text("the name" + of);
    // From here on the name is known, and every later message about this tier carries it.
    of += " (" + quoted(tier.name) + ")";
    tier.xmin = in.number("the start" + of);
    tier.xmax = in.number("the end" + of);
    // A tier of no length is let through; only a negative one is refused.
    if (tier.xmax < tier.xmin) {
        in.refuse("tier " + std::to_string(number) + " (" + quoted(tier.name) +
                  ") ends before it starts");
    }
    const char* item = tier.points ? "point " : "interval ";
    const std::int64_t count =
        in.count(std::string("the count of ") + (tier.points ? "points" : "intervals") + of);
    // Nothing is reserved by the count, so memory grows only with items really read, and a count
    // far too high ends in the reader's refusal at the end of the file.
    for (std::int64_t i = 1; i <= count; ++i) {
        const std::string which = item + std::to_string(i) + of;
        textgrid_item entry;
        if (tier.points) {
            entry.start_s = in.number("the time of " + which);
            // A point is stored as an item of no length, so both kinds of tier share one type.
            entry.end_s = entry.start_s;
            entry.label = in.text("the mark of " + which);
            // Two points at the same time are accepted; only a step back is refused.
            if (!tier.items.empty() && entry.start_s < tier.items.back().start_s) {
                in.refuse(which + " comes before the point ahead of it (at " +
                          std::to_string(tier.items.back().start_s) + " s)");
            }
        } else {
            entry.start_s = in.number("the start of " + which);
            entry.end_s = in.number("the end of " + which);
            entry.label = in.text("the text of " + which);
            // An interval of no length is refused too, unlike a tier of no length.
            if (!(entry.end_s > entry.start_s)) {
                in.refuse(which + " does not end after it starts");
            }
            // Intervals may touch or leave a gap: after 0 to 1, a start at 1 or 1.2 passes and one
            // at 0.9 is refused.
            if (!tier.items.empty() && entry.start_s < tier.items.back().end_s) {
                in.refuse(which + " starts before the interval ahead of it ends");
            }
        }
        tier.items.push_back(std::move(entry));
    }
}

// What follows the object class, alike in every format.
template <class reader> textgrid read_grid(reader& in) {
    // Each number, flag or count moves the reader on, so these statements must keep the order of
    // the file.
    textgrid grid;
    grid.xmin = in.number("the start of the TextGrid");
    grid.xmax = in.number("the end of the TextGrid");
    if (grid.xmax < grid.xmin) {
        in.refuse("the TextGrid ends before it starts");
    }
    const std::string tiers = in.flag("the flag of tiers");
    // Needed for the text form, whose reader lets any word in angle brackets through.
    if (tiers != "<exists>" && tiers != "<absent>") {
        in.refuse("the flag of tiers is " + tiers + ", not <exists> or <absent>");
    }
    // With <absent> no count follows, and the grid is returned without tiers.
    if (tiers == "<exists>") {
        const std::int64_t count = in.count("the count of tiers");
        for (std::int64_t t = 1; t <= count; ++t) {
            // The tier is filled in place. The reference lasts long enough, since the next
            // emplace_back, which may move the tiers, comes only after read_tier has returned.
            read_tier(in, grid.tiers.emplace_back(), t);
        }
    }
    // A count that is too low shows up only here, as values left over once everything counted has
    // been read.
    if (!in.at_end()) {
        in.refuse("more than the " + std::to_string(grid.tiers.size()) +
                  " tiers that the file counts, or more items in its last tier than it counts");
    }
    return grid;
}

} // namespace

// Tells the two forms apart by their first bytes and checks the object class before the shared
// reading begins. shown_name is used in messages only; no file is opened here.
textgrid parse_textgrid(std::string_view bytes, const std::string& shown_name) {
    constexpr std::string_view binary = "ooBinaryFile";
    // substr stops at the end of a shorter input, which then simply compares unequal and is taken
    // as text.
    if (bytes.substr(0, binary.size()) == binary) {
        binary_reader in(bytes, binary.size(), shown_name);
        const std::string object = in.class_text("the object class");
        if (object != "TextGrid") {
            in.refuse("not a TextGrid: the object class is " + quoted(object));
        }
        return read_grid(in);
    }
    // The reader keeps a view of this string, so it has to stay alive until read_grid returns.
    const std::string text = utf8_text(bytes, shown_name);
    value_reader in(text, shown_name);
    // An empty file, or one of bare words, gets this message in place of the one about the file
    // ending early.
    if (in.at_end()) {
        in.refuse("not a Praat text file: there is no file type \"ooTextFile\"");
    }
    const std::string type = in.text("the file type");
    // The long and the short form go the same way from here: the names that the long one adds are
    // skipped as words, which leaves the same values in the same order.
    if (type != "ooTextFile" && type != "ooTextFile short") {
        in.refuse("not a Praat text file: its type is " + quoted(type) + ", not \"ooTextFile\"");
    }
    const std::string object = in.text("the object class");
    if (object != "TextGrid") {
        in.refuse("not a TextGrid: the object class is " + quoted(object));
    }
    return read_grid(in);
}

textgrid read_textgrid(const std::string& file_name) {
    // Builds the error without throwing it, so each throw stands in plain sight at its own place.
    const auto unusable = [&](enum fatal_error::cause why, const char* verb,
                              const std::string& reason) {
        return fatal_error(why,
                           "quelda: cannot " + std::string(verb) + " the TextGrid " + file_name +
                               ": " + reason + "\n",
                           1, fatal_error::channel::standard_error);
    };
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(file_name.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        // Copied at once, as building the message makes calls that may change errno.
        const int error = errno;
        throw unusable(fatal_error::cause::open, "open",
                       error == ENOENT ? "it is not there" : std::strerror(error));
    }
    // A folder would fail at its first read and a device such as /dev/zero never end: a
    // TextGrid is a file or a pipe.
    struct stat info {};
    // Asks about the file already open, not about the name, which could lead to another file by
    // now.
    if (fstat(fileno(file.get()), &info) != 0) {
        throw unusable(fatal_error::cause::open, "open", std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        throw unusable(fatal_error::cause::open, "read",
                       S_ISDIR(info.st_mode) ? "it is a folder, not a file"
                                             : "it is not a file or a pipe");
    }
    std::string bytes;
    char block[65536];
    std::size_t got = 0;
    // fread gives 0 both at the end and on a failure, so ferror is asked after the loop. The size
    // is not taken from fstat, as a pipe has none to give.
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
        bytes.append(block, got);
    }
    if (std::ferror(file.get())) {
        throw unusable(fatal_error::cause::read, "read", std::strerror(errno));
    }
    return parse_textgrid(bytes, file_name);
}

// The pointers lead into grid.tiers, so they hold only as long as the grid lives and its tiers are
// not moved. The result follows the order of the names, and for each name the order of the file.
std::vector<const textgrid_tier*> chosen_tiers(const textgrid& grid,
                                               const std::vector<std::string>& names,
                                               const std::string& file_name) {
    std::vector<const textgrid_tier*> chosen;
    // Without names every interval tier is taken and the point tiers are left out; the result may
    // be empty, which is no error here.
    if (names.empty()) {
        for (const textgrid_tier& tier : grid.tiers) {
            if (!tier.points) {
                chosen.push_back(&tier);
            }
        }
        return chosen;
    }
    for (const std::string& name : names) {
        bool found = false;
        for (const textgrid_tier& tier : grid.tiers) {
            // The search goes on after a match, as tiers may share a name and all of them are
            // taken. A point tier counts here as well, and a name given twice brings its tiers in
            // twice.
            if (tier.name == name) {
                chosen.push_back(&tier);
                found = true;
            }
        }
        if (!found) {
            // The names that do exist are listed, so that a misspelt one can be put right from the
            // message alone.
            std::string there;
            for (const textgrid_tier& tier : grid.tiers) {
                there += there.empty() ? "" : ", ";
                there += quoted(tier.name);
            }
            throw fatal_error(fatal_error::cause::usage,
                              "quelda: " + file_name + " has no tier " + quoted(name) +
                                  "; its tiers are " + (there.empty() ? "none" : there) + "\n",
                              1, fatal_error::channel::standard_error);
        }
    }
    return chosen;
}

} // namespace quelda
