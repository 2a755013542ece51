// Reads tables back as text, independently of the writers: delimited lines split at their
// separator, and a small JSON parser that keeps numbers as the text they were written as.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quelda::testing {

// Turns the text of a table into columns and rows of strings, so that values can be compared
// exactly as they were written. Delimited text goes through read_delimited, which cuts it into
// lines and has split cut each line into fields. JSON takes two steps: json_parser::parse builds a
// tree of json_value by recursive descent, then json_rows picks the column names and the cells out
// of that tree. Both routes end in the same delimited_text, so one comparison can serve either
// form. Malformed input is reported by throwing std::runtime_error.
struct delimited_text {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

inline std::vector<std::string> split(const std::string& line, char separator) {
    // Starting with one empty field makes the count one more than the separators: "a,,b" gives
    // "a", "" and "b", and an empty line gives one empty field. There is no quoting, so a
    // separator always ends a field.
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

// Every line must end with "\n" and hold as many fields as the first.
inline delimited_text read_delimited(const std::string& text, char separator) {
    if (text.empty() || text.back() != '\n') {
        throw std::runtime_error("the table does not end with a line end");
    }
    delimited_text table;
    std::size_t start = 0;
    while (start < text.size()) {
        // The check above guarantees that a line end is found from any start inside the text, so
        // end is never npos.
        const std::size_t end = text.find('\n', start);
        std::vector<std::string> fields = split(text.substr(start, end - start), separator);
        start = end + 1;
        // The first line becomes the header. split never returns an empty list, so columns is
        // filled after that line and this branch is taken once.
        if (table.columns.empty()) {
            table.columns = std::move(fields);
        } else if (fields.size() != table.columns.size()) {
            throw std::runtime_error("a row of " + std::to_string(fields.size()) + " fields");
        } else {
            table.rows.push_back(std::move(fields));
        }
    }
    return table;
}

struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    // Only the members that belong to this kind carry a value; the others keep their defaults.
    kind what = kind::null;
    std::string text; // a number as written, or a string decoded
    bool boolean = false;
    std::vector<json_value> items;
    // An object's members in document order: names[i] names values[i]. (Two vectors, since
    // a pair holding a json_value cannot be declared inside json_value.)
    std::vector<std::string> names;
    std::vector<json_value> values;

    // Linear search over the names. With duplicate keys the first one wins, as both are stored.
    // The reference points into this object, so it must not outlive it.
    const json_value& operator[](const std::string& key) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == key) {
                return values[i];
            }
        }
        throw std::runtime_error("no member " + key);
    }
    bool has(const std::string& key) const {
        for (const std::string& name : names) {
            if (name == key) {
                return true;
            }
        }
        return false;
    }
};

// A strict reader of one JSON document (RFC 8259); throws std::runtime_error at the first
// fault, with its offset.
class json_parser {
  public:
    // Space is skipped on both sides of the value because value() itself starts at a significant
    // character and stops right after its last one. Anything left over is an error, so "1 2" is
    // refused.
    static json_value parse(const std::string& text) {
        json_parser p(text);
        p.skip_space();
        json_value v = p.value();
        p.skip_space();
        if (p.at_ != text.size()) {
            p.fail("text after the document");
        }
        return v;
    }

  private:
    explicit json_parser(const std::string& text) : s_(text) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    // Gives '\0' at the end of the text instead of reading past it. No caller accepts '\0', so
    // running out of input ends in the same failures as a wrong character.
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    void expect(char c) {
        if (peek() != c) {
            fail(std::string("expected '") + c + "'");
        }
        ++at_;
    }
    void skip_space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
            ++at_;
        }
    }
    // Checks the letters one by one and not what follows them: in "truex" the x is left for the
    // caller, which refuses it.
    void word(const char* w) {
        for (; *w != '\0'; ++w) {
            expect(*w);
        }
    }

    // Chooses the kind by the first character and calls itself for nested values. The position
    // must already be on that character, hence the skip_space calls before each call.
    json_value value() {
        json_value v;
        switch (peek()) {
        case '{':
            v.what = json_value::kind::object;
            ++at_;
            skip_space();
            if (peek() == '}') {
                ++at_;
                return v;
            }
            for (;;) {
                // After a comma the loop demands another member, so a trailing comma as in
                // {"a":1,} fails when string() expects a quote.
                skip_space();
                std::string key = string();
                skip_space();
                expect(':');
                skip_space();
                v.names.push_back(std::move(key));
                v.values.push_back(value());
                skip_space();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return v;
            }
        case '[':
            v.what = json_value::kind::array;
            ++at_;
            skip_space();
            if (peek() == ']') {
                ++at_;
                return v;
            }
            for (;;) {
                skip_space();
                // A trailing comma as in [1,] reaches value() at the ']', which falls through to
                // number() and fails for want of a digit.
                v.items.push_back(value());
                skip_space();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return v;
            }
        case '"':
            v.what = json_value::kind::string;
            v.text = string();
            return v;
        case 't':
            word("true");
            v.what = json_value::kind::boolean;
            v.boolean = true;
            return v;
        case 'f':
            word("false");
            v.what = json_value::kind::boolean;
            return v;
        case 'n':
            word("null");
            return v;
        // Whatever starts no other kind is tried as a number, so stray characters and an empty
        // document fail in number() with "expected a digit".
        default:
            v.what = json_value::kind::number;
            v.text = number();
            return v;
        }
    }

    // Only moves the position over the number's grammar and returns the characters passed, without
    // converting them: 1.50 stays "1.50".
    std::string number() {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (peek() >= '0' && peek() <= '9') {
                ++at_;
            }
            if (at_ == from) {
                fail("expected a digit");
            }
        };
        if (peek() == '-') {
            ++at_;
        }
        // A leading zero stands alone. For "01" only "0" is taken and the 1 is left for the caller
        // to refuse.
        if (peek() == '0') {
            ++at_;
        } else {
            digits();
        }
        if (peek() == '.') {
            ++at_;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') {
                ++at_;
            }
            digits();
        }
        return s_.substr(start, at_ - start);
    }

    unsigned hex4() {
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            ++at_;
            // Each digit shifts the earlier ones up by four bits, so "00e9" builds 0, 0, 0xE and
            // 0xE9.
            u <<= 4;
            if (c >= '0' && c <= '9') {
                u |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                u |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                u |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("bad \\u escape");
            }
        }
        return u;
    }

    // Picks one to four bytes by the size of the code point; surrogates are already refused by
    // string(). For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The
    // shifts bind tighter than & and |.
    static void append_utf8(std::string& out, unsigned u) {
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | u >> 6));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | u >> 12));
            out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | u >> 18));
            out.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_ >= s_.size()) {
                fail("unterminated string");
            }
            // Unsigned, so that the bytes of multi-byte UTF-8 characters are not negative and do
            // not fail the control character test below. They are copied as they stand.
            const auto c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') {
                return out;
            }
            if (c < 0x20) {
                fail("control character in a string");
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            const char e = peek();
            ++at_;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned u = hex4();
                if (u >= 0xD800 && u <= 0xDBFF) {
                    word("\\u");
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) {
                        fail("lone surrogate");
                    }
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    fail("lone surrogate");
                }
                append_utf8(out, u);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the parser, which holds because the parser
    // lives only inside parse().
    const std::string& s_;
    std::size_t at_ = 0;
};

// The rows of a JSON table as text, null as the empty text, as in a delimited table.
inline delimited_text json_rows(const json_value& document) {
    delimited_text table;
    for (const json_value& name : document["columns"].items) {
        table.columns.push_back(name.text);
    }
    for (const json_value& frame : document["frames"].items) {
        std::vector<std::string> row;
        for (const json_value& cell : frame.items) {
            if (cell.what != json_value::kind::null && cell.what != json_value::kind::number) {
                throw std::runtime_error("a cell that is neither a number nor null");
            }
            // A null cell needs no case of its own, as value() leaves its text empty.
            row.push_back(cell.text);
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

} // namespace quelda::testing
