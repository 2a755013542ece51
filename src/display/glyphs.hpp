// The 8 x 8 glyphs of the screen's text: one for each printable ASCII character (32 to 126),
// drawn for this program, and a hollow box for every other byte. Capitals and digits stand
// in rows 0 to 6, descenders reach row 7; columns 6 and 7 stay empty, so that the glyphs of
// a text are 3 pixels apart.
#pragma once

#include <array>
#include <cstdint>

namespace quelda {

// One byte per row, top row first; the leftmost pixel is bit 7.
using glyph = std::array<std::uint8_t, 8>;

const glyph& glyph_for(unsigned char c);

} // namespace quelda
