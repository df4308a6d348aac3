// Engine-internal: device-independent bitmaps as icons and metafile records carry them
// (a header, a colour table, then rows of pixels), read into straight BGRA rows.
#pragma once

#include "gdiplus/image_model.h"

#include "base/byte_reader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gdiplus_engine {

using orvik::Little16;
using orvik::Little32;

struct DibLayout {
    UINT width = 0;
    UINT height = 0;
    bool topDown = false;
    unsigned bitCount = 0;
    // Bytes of the header and the colour table, where the rows may begin.
    std::size_t headerBytes = 0;
    // Bytes of one row, padded to 4.
    std::size_t stride = 0;
    // Colour table, opaque.
    std::vector<ARGB> colours;
    // Channel masks of 16- and 32-bit rows: red, green, blue, alpha (0: none).
    std::uint32_t masks[4] = {};
    // Plain 32-bit rows, whose fourth byte icons use as alpha.
    bool alphaInFourthByte = false;
    // Rows the bits must hold: stride x height, computed with overflow checks.
    std::size_t BitsBytes() const { return stride * height; }
};

// The header (BITMAPCOREHEADER, BITMAPINFOHEADER or a later version) and colour table at the
// start of `info`. `halfHeight` for icons, whose header counts the mask's rows too. Throws
// StatusError: InvalidParameter for a damaged header, UnknownImageFormat for compressed rows
// (run lengths, JPEG, PNG) or depths DIBs do not have, OutOfMemory past the size limit.
DibLayout ReadDibHeader(std::span<const BYTE> info, bool halfHeight = false);

// Row `y` (0 the top) of `bits` (at least BitsBytes() long) as `width` straight BGRA
// pixels. Plain 32-bit rows give their fourth byte as alpha, bit-field rows the value of
// their alpha mask (255 without one), every other depth 255.
void ReadDibRow(const DibLayout& layout, const BYTE* bits, UINT y, BYTE* out);

} // namespace gdiplus_engine
