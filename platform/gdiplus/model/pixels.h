// Engine-internal: pixel conversions between the engine's formats, one row at a time.
//
// Storage layouts (GDI+'s): indexed formats pack the leftmost pixel into the most
// significant bits; 16-bit formats are little-endian words; 24- and 32-bit formats are
// blue, green, red (, alpha) bytes; 48- and 64-bit formats are little-endian 16-bit
// blue, green, red (, alpha) channels on the full 0-65535 scale. Conversions pass through
// straight (unpremultiplied) 8-bit BGRA; 16-bit channels are rounded to 8 bits.
#pragma once

#include "gdiplus/model/image_model.h"

#include <functional>

namespace gdiplus_engine {

// The palette an indexed row is read through (always 256 entries, missing ones opaque
// black), and the one a row is matched against when written into an indexed format.
struct ConversionPalette {
    ARGB entries[256];
    UINT count = 0;
};
ConversionPalette MakeConversionPalette(const Frame& frame);

// Converts `count` pixels: source pixels from index `sourceX` of `source`, destination
// pixels from index `destinationX` of `destination`. Writing into an indexed format picks
// the nearest palette entry.
using RowConverter = void (*)(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                              const ConversionPalette& palette);

// The routine for this pair of known formats; never null.
RowConverter PickRowConverter(PixelFormat from, PixelFormat to);

// Runs `work(begin, end)` over bands of rows [0, rows) that together cover them once: on
// this thread for small pictures, else on worker threads that are joined before it
// returns. `work` must touch only its own rows. The first exception thrown is rethrown.
void ForRowBands(UINT rows, std::size_t bytesPerRow, const std::function<void(UINT begin, UINT end)>& work);

// The pages of `rows` rows of `rowBytes` bytes from `top` on (a negative stride going up)
// had before one thread fills them, when they are many (base/prefault.h).
void PrefaultRows(BYTE* top, INT stride, UINT rows, std::size_t rowBytes);

// 16-bit channel to 8 bits, rounded.
inline BYTE Reduce16(unsigned value) { return static_cast<BYTE>((value * 255u + 32767u) / 65535u); }

} // namespace gdiplus_engine
