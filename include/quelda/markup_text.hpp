// Text in markup, as character data and attribute values: the characters markup gives a
// meaning to, &, <, >, " and ', as character references. A web page writes ' as "&#39;"
// (HTML 4 has no &apos;), an SVG page, which is XML, as "&apos;". The web pages, the
// batch's gallery and the SVG pages all escape through here.
#pragma once

#include <string>
#include <string_view>

namespace quelda {

enum class apostrophe { numeric, named }; // "&#39;" or "&apos;"

// The reference that stands for c, or null for a character that stands for itself.
constexpr const char* markup_reference(char c, apostrophe way) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return way == apostrophe::named ? "&apos;" : "&#39;";
    default:
        return nullptr;
    }
}

// text with the five characters as references, for a web page's text and attribute values.
inline std::string html_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (const char* reference = markup_reference(c, apostrophe::numeric)) {
            out += reference;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace quelda
