// Stand-in internal: the built-in bitmap font of the drawing calls, 5 x 7 pixels with two
// rows of descenders, in a cell 6 pixels wide and 9 high.
#pragma once

#include <array>
#include <cstdint>

namespace gdi_model {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kCellWidth = 6;
inline constexpr int kCellHeight = 9;

// One row a byte, the leftmost pixel in bit 4; characters without a glyph get a hollow box.
using Glyph = std::array<std::uint8_t, kCellHeight>;
const Glyph& GlyphOf(unsigned char c);

} // namespace gdi_model
