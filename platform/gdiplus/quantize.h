// Engine-internal: a picture of any number of colours reduced to a palette of at most 256,
// for the GIF encoder.
#pragma once

#include "gdiplus/image_model.h"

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

// Reduces straight blue, green, red, alpha rows (PixelFormat32bppARGB's layout). Pixels with
// alpha below 128 become one transparent entry; the others are opaque. A picture that has
// no more colours than fit keeps them exactly. Others get a palette from a variance-based
// median cut (each step splits the box of colours with the largest squared error, where the
// cut leaves the least error) and Floyd-Steinberg error diffusion onto it.
IndexedPicture ReduceColours(const BYTE* pixels, UINT width, UINT height, std::ptrdiff_t stride);

} // namespace gdiplus_engine
