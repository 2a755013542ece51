/*
 * Collects a page as SVG text: each drawing call appends an element to elements_, and document
 * wraps them in a header and a closing group. page_at_prompt writes that document to a file but
 * does not clear the elements; cleardevice does, and so begins the next page. Coordinates are
 * written as given, without clipping, since the viewer cuts at the edges. open must have made the
 * folder before the first page is written.
 */
#include "display/svg_pages.hpp"

#include "display/page_files.hpp"
#include "quelda/error.hpp"
#include "quelda/markup_text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

namespace quelda {

namespace {

// A starting reservation, not a limit: a fuller page makes the string grow.
constexpr std::size_t page_capacity = 512 * 1024;

void append_colour(std::string& out, int colour) {
    const rgb c = palette[static_cast<std::size_t>(colour & 15)];
    // Exactly the #, six hex digits and the terminating null.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    out += text;
}

// The length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t utf8_length(std::string_view text) {
    // The text must not be empty, as its first byte is read unchecked. An ASCII byte gives 0 as
    // well, so the caller deals with those first.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; 80 to BF are
    // continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, which is
        // accepted with length 3.
        code = (code << 6) | (byte(i) & 0x3FU);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the non-characters XML forbids.
    const std::uint32_t smallest = length == 3 ? 0x800 : 0x10000;
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong. Two-byte forms need no such
    // test, since their lead byte starts at C2.
    if ((length > 2 && code < smallest) || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        code == 0xFFFE || code == 0xFFFF) {
        return 0;
    }
    return length;
}

} // namespace

void append_xml_text(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Markup characters are replaced before anything else is tested. Of the controls below
            // 0x20 only the tab passes; a newline is replaced too.
            if (const char* reference = markup_reference(static_cast<char>(c), apostrophe::named)) {
                out += reference;
            } else if (c < 0x20 && c != '\t') {
                out += "\xEF\xBF\xBD";
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        if (const std::size_t length = utf8_length(text.substr(i)); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Going on by a single byte finds the next valid character again. A sequence cut off
            // at the end, such as E2 82, gives two replacement characters.
            ++i;
        }
    }
}

svg_pages::svg_pages(std::filesystem::path folder) : folder_(std::move(folder)) {
    elements_.reserve(page_capacity);
}

void svg_pages::open_screen(screen_size size) {
    size_ = size;
    cleardevice();
    colour_ = colour_white;
}

void svg_pages::add_number(int value) {
    char text[16];
    // to_chars writes no terminating null, so the end pointer marks the length. A 32-bit int needs
    // at most 11 characters.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    elements_.append(text, end);
}

void svg_pages::add_attribute(const char* name, int value) {
    elements_ += ' ';
    elements_ += name;
    elements_ += "=\"";
    add_number(value);
    elements_ += '"';
}

// Also closes the element, so it has to come after the other attributes.
void svg_pages::add_stroke() {
    elements_ += " stroke=\"";
    append_colour(elements_, colour_);
    elements_ += "\"/>\n";
}

void svg_pages::line(int x1, int y1, int x2, int y2) {
    elements_ += "<line";
    add_attribute("x1", x1);
    add_attribute("y1", y1);
    add_attribute("x2", x2);
    add_attribute("y2", y2);
    add_stroke();
}

void svg_pages::rectangle(int left, int top, int right, int bottom) {
    elements_ += "<rect";
    // SVG does not allow a negative width or height, so the corners are put in order: (50, 40) to
    // (10, 20) becomes x 10, y 20, width 40, height 20.
    add_attribute("x", std::min(left, right));
    add_attribute("y", std::min(top, bottom));
    add_attribute("width", std::abs(right - left));
    add_attribute("height", std::abs(bottom - top));
    add_stroke();
}

void svg_pages::moveto(int x, int y) {
    pen_x_ = x;
    pen_y_ = y;
}

void svg_pages::lineto(int x, int y) {
    line(pen_x_, pen_y_, x, y);
    moveto(x, y);
}

void svg_pages::circle(int x, int y, int radius) {
    elements_ += "<circle";
    add_attribute("cx", x);
    add_attribute("cy", y);
    add_attribute("r", radius);
    add_stroke();
}

void svg_pages::outtextxy(int x, int y, std::string_view text) {
    // The cell's top-left corner is (x, y); the baseline lies 7 pixels below it, and the text
    // is stretched to its 8 pixels a character.
    elements_ += "<text";
    add_attribute("x", x);
    add_attribute("y", y);
    elements_ += " dy=\"7\"";
    if (!text.empty()) {
        // The length counts bytes, as the raster screen gives each byte a cell: "abc" is 24 pixels
        // wide, and a two-byte character takes 16.
        add_attribute("textLength", static_cast<int>(text.size()) * glyph_size);
        elements_ += " lengthAdjust=\"spacingAndGlyphs\"";
    }
    // The surrounding group sets fill to none, so text without its own fill would not be seen.
    elements_ += " fill=\"";
    append_colour(elements_, colour_);
    elements_ += "\">";
    append_xml_text(elements_, text);
    elements_ += "</text>\n";
}

// The drawing colour stays as it was; only the elements and the pen start afresh.
void svg_pages::cleardevice() {
    // Whatever the page held is covered: it starts again with the cleared screen.
    elements_.clear();
    moveto(0, 0);
}

// Leaves the elements as they are, so drawing can go on afterwards and the page can be written
// again. The background rectangle stands outside the shifted group and so covers the view exactly.
std::string svg_pages::document() const {
    std::string out;
    out.reserve(elements_.size() + 1024);
    char head[640];
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" "
                  "height=\"%d\" viewBox=\"0 0 %d %d\" xml:space=\"preserve\">\n"
                  "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#000000\"/>\n"
                  "<g transform=\"translate(0.5 0.5)\" fill=\"none\" stroke-width=\"1\" "
                  "stroke-linecap=\"square\" font-family=\"monospace\" font-size=\"10\">\n",
                  size_.width, size_.height, size_.width, size_.height, size_.width, size_.height);
    out += head;
    out += elements_;
    out += "</g>\n</svg>\n";
    return out;
}

// The size is not needed here; the document takes it from open_screen.
void svg_pages::open(screen_size) {
    make_page_folder(folder_);
}

void svg_pages::page_at_prompt(std::int64_t g) {
    const std::filesystem::path file = folder_ / page_file_name(g, "svg");
    const std::string text = document();
    // Cleared so that an error left by an earlier call is not given as the reason.
    errno = 0;
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, closer> out(std::fopen(file.c_str(), "wb"));
    const bool opened = out != nullptr;
    bool written = opened && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    if (opened) {
        // Buffered data may fail only when it is flushed at closing, so the result of fclose
        // counts. It stands first in the condition so that the file is closed even after a short
        // write, and release keeps the deleter from closing it again.
        written = std::fclose(out.release()) == 0 && written;
    }
    if (!written) {
        // The reason is copied before the removal below, which could change errno.
        const std::string reason = errno != 0 ? std::strerror(errno) : "write failed";
        // When the file could not be opened, one already there under that name is left alone.
        if (opened) {
            // No page at all rather than a cut one (a full disk).
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        throw fatal_error(fatal_error::cause::write,
                          "quelda: cannot write the page " + file.string() + ": " + reason + "\n",
                          1, fatal_error::channel::standard_error);
    }
}

} // namespace quelda
