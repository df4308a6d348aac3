// Engine-internal: the image data of large 8-bit RGB PNG files, decoded without libpng.
#pragma once

#include "gdiplus/gdiplus.h"

#include <cstddef>
#include <span>

namespace gdiplus_engine {

// The Paeth predictor of PNG's filter type 4: the one of left, up and upper left nearest
// to left + up - upLeft, the first on a tie.
inline BYTE PaethPredictor(int left, int up, int upLeft)
{
    const int toLeft = up > upLeft ? up - upLeft : upLeft - up;
    const int toUp = left > upLeft ? left - upLeft : upLeft - left;
    const int toUpLeftSigned = left + up - 2 * upLeft;
    const int toUpLeft = toUpLeftSigned < 0 ? -toUpLeftSigned : toUpLeftSigned;
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return static_cast<BYTE>(left);
    return static_cast<BYTE>(toUp <= toUpLeft ? up : upLeft);
}

// Decodes the image data of a non-interlaced 8-bit RGB picture of width x height into
// 32-bit rows B,G,R,255 at `top` (from one row to the next one down: `stride`, whose
// magnitude is 4 * width, so that the rows are one block). `dataAt` is where the data of
// the first IDAT chunk begins in `file`. The chunks are read in place and inflated into
// the block itself, so nothing of the picture's size is allocated. False, with the block's
// bytes undefined, where the data is not whole and sound (a chunk's CRC or length, the
// zlib stream, its length, a filter type): the caller reads those as before.
bool DecodeRgbImageData(std::span<const BYTE> file, std::size_t dataAt, UINT width, UINT height, BYTE* top,
                        INT stride);

} // namespace gdiplus_engine
