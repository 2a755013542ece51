// A small reader of the SVG pages for tests: parses the subset of XML the pages use
// (declaration, elements with quoted attributes, character data with the five entities) and
// replays the drawing elements onto any graphics surface.
#pragma once

#include "display/graphics_surface.hpp"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelda::testing {

// Turns page text into a tree of elements and draws that tree again through surface calls, so that
// a page can be compared with the operations expected of it. svg_parser works by recursive descent
// over one string with one shared position, which each step leaves just after what it has
// consumed. Markup outside the subset throws std::runtime_error rather than being skipped. The
// finished tree goes to replay(), which takes the children of the first group and maps each stroke
// or fill back to a palette index before drawing.
struct svg_element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text; // character data, unescaped
    // A vector of the still incomplete type is allowed since C++17, which lets the tree own its
    // nodes by value.
    std::vector<svg_element> children;

    // Throws std::out_of_range when the attribute is missing, as at() does, and
    // std::invalid_argument when its value does not begin with a number.
    int number(const std::string& attribute) const { return std::stoi(attributes.at(attribute)); }
    const std::string& at(const std::string& attribute) const { return attributes.at(attribute); }
};

class svg_parser {
  public:
    explicit svg_parser(std::string text) : s_(std::move(text)) {}

    // Call it once per parser: the position is not reset, so a second call starts at the end of
    // the text and throws.
    svg_element document() {
        skip_space();
        if (s_.compare(i_, 5, "<?xml") == 0) {
            i_ = s_.find("?>", i_);
            expect(i_ != std::string::npos, "unterminated declaration");
            i_ += 2;
        }
        skip_space();
        svg_element root = element();
        skip_space();
        expect(i_ == s_.size(), "text after the root element");
        return root;
    }

  private:
    void expect(bool ok, const char* what) const {
        if (!ok) {
            throw std::runtime_error(std::string(what) + " at " + std::to_string(i_));
        }
    }
    void skip_space() {
        // The cast is needed because std::isspace is undefined for negative values, which a plain
        // char can hold for bytes above 127.
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    }
    std::string name() {
        const std::size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) ||
                                  s_[i_] == '-' || s_[i_] == ':' || s_[i_] == '_')) {
            ++i_;
        }
        expect(i_ > start, "name expected");
        return s_.substr(start, i_ - start);
    }
    // Decodes in one pass, so "&amp;lt;" becomes "&lt;" and not "<". Errors give the position
    // where the value or text run starts, since i_ moves only after the call.
    std::string unescape(const std::string& raw) const {
        std::string out;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                expect(raw[k] != '<', "'<' in character data");
                out += raw[k];
                continue;
            }
            const std::size_t end = raw.find(';', k);
            expect(end != std::string::npos, "unterminated entity");
            const std::string entity = raw.substr(k + 1, end - k - 1);
            static const std::map<std::string, char> entities{
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            const auto it = entities.find(entity);
            expect(it != entities.end(), "unknown entity");
            out += it->second;
            // Skips the entity: in "a&lt;b" the '&' is at 1 and the ';' at 4, so the loop goes on
            // at 5 with 'b'.
            k = end;
        }
        return out;
    }
    svg_element element() {
        // At the end of the text s_[i_] is the terminating null character, so this check fails
        // cleanly without a separate test of the length.
        expect(s_[i_] == '<', "'<' expected");
        ++i_;
        svg_element e;
        e.name = name();
        for (;;) {
            skip_space();
            expect(i_ < s_.size(), "unterminated tag");
            if (s_.compare(i_, 2, "/>") == 0) {
                i_ += 2;
                return e;
            }
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            const std::string attribute = name();
            expect(e.attributes.count(attribute) == 0, "attribute twice");
            skip_space();
            expect(s_[i_] == '=', "'=' expected");
            ++i_;
            skip_space();
            expect(s_[i_] == '"', "quoted value expected");
            const std::size_t end = s_.find('"', i_ + 1);
            expect(end != std::string::npos, "unterminated value");
            e.attributes[attribute] = unescape(s_.substr(i_ + 1, end - i_ - 1));
            i_ = end + 1;
        }
        for (;;) {
            const std::size_t lt = s_.find('<', i_);
            expect(lt != std::string::npos, "unterminated element");
            // Text on either side of a child is joined into one string, white space kept; where it
            // was split is lost.
            e.text += unescape(s_.substr(i_, lt - i_));
            i_ = lt;
            if (s_.compare(i_, 2, "</") == 0) {
                i_ += 2;
                expect(name() == e.name, "mismatched end tag");
                skip_space();
                expect(s_[i_] == '>', "'>' expected");
                ++i_;
                return e;
            }
            // Here i_ is at the child's '<', as element() requires; it returns with i_ just after
            // the child.
            e.children.push_back(element());
        }
    }

    std::string s_;
    std::size_t i_ = 0;
};

// The palette index of an SVG colour; -1 for any other colour.
inline int colour_index(const std::string& colour) {
    for (std::size_t i = 0; i < palette.size(); ++i) {
        char text[8];
        // Seven characters and the terminator fill text exactly. The digits are upper case and the
        // comparison is exact, so "#ff0000" would not match "#FF0000".
        std::snprintf(text, sizeof text, "#%02X%02X%02X", palette[i].r, palette[i].g, palette[i].b);
        if (colour == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The drawing elements of a page: the children of its group, in document order.
inline const std::vector<svg_element>& drawing_elements(const svg_element& svg) {
    for (const svg_element& child : svg.children) {
        if (child.name == "g") {
            return child.children;
        }
    }
    throw std::runtime_error("no drawing group");
}

// Draws the page's elements, in order, onto a surface.
inline void replay(const svg_element& svg, graphics_surface& surface) {
    for (const svg_element& e : drawing_elements(svg)) {
        if (e.name == "line") {
            surface.setcolor(colour_index(e.at("stroke")));
            surface.line(e.number("x1"), e.number("y1"), e.number("x2"), e.number("y2"));
        } else if (e.name == "rect") {
            surface.setcolor(colour_index(e.at("stroke")));
            // SVG gives a size where the surface takes the opposite corner: x 10 and width 20 make
            // the right edge 30.
            surface.rectangle(e.number("x"), e.number("y"), e.number("x") + e.number("width"),
                              e.number("y") + e.number("height"));
        } else if (e.name == "circle") {
            surface.setcolor(colour_index(e.at("stroke")));
            surface.circle(e.number("cx"), e.number("cy"), e.number("r"));
        } else if (e.name == "text") {
            surface.setcolor(colour_index(e.at("fill")));
            surface.outtextxy(e.number("x"), e.number("y"), e.text);
        } else {
            throw std::runtime_error("unknown element " + e.name);
        }
    }
}

} // namespace quelda::testing
