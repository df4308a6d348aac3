// Engine-internal: a picture of any number of colours reduced to a palette of at most 256,
// for the GIF encoder.
#pragma once

#include "gdiplus/model/image_model.h"

#include <cstddef>
#include <vector>

namespace gdiplus_engine {

// One byte a pixel, top row first, and the palette the bytes index.
struct IndexedPicture {
    std::vector<ARGB> palette;
    std::vector<BYTE> indices;
    // The entry that stands for transparent pixels; -1 when there is none.
    int transparent = -1;
};

// Rows of blue, green, red and a fourth byte (PixelFormat32bppARGB's and 32bppRGB's layout),
// `stride` bytes from one to the next; the fourth byte is straight alpha, or ignored.
struct ColourRows {
    const BYTE* top;
    UINT width;
    UINT height;
    std::ptrdiff_t stride;
    bool alphaIgnored;

    const BYTE* Row(UINT y) const { return top + static_cast<std::ptrdiff_t>(y) * stride; }
    // Pixels with alpha below 128 become the one transparent entry.
    bool Transparent(const BYTE* pixel) const { return !alphaIgnored && pixel[3] < 128; }
};

// Reduces the rows to at most 256 colours: transparent pixels to one entry, the others opaque. A picture that has
// no more colours than fit keeps them exactly. Others get a palette from a variance-based
// median cut (each step splits the box of colours with the largest squared error, where the
// cut leaves the least error) and Floyd-Steinberg error diffusion onto it.
IndexedPicture ReduceColours(const ColourRows& rows);

} // namespace gdiplus_engine
