// Conversions between engine bitmaps and Image arrays.
#pragma once

#include "gdiplus/gdiplus.h"
#include "gdiplus_bridge/conversion_buffers.h"
#include "gdiplus_bridge/owned_bitmap.h"

namespace orvik {

// Replaces the array the variable holds by a new Image array of the bitmap's pixels, rows
// bottom-up, with the bitmap's straight alpha (255 for formats without one). The bitmap
// is left upside down. False when the bitmap or the variable is missing (nothing changed),
// when the array cannot be created (the variable is null) or when the pixels cannot be
// read (the variable keeps the new array, all bytes 0).
bool BitmapToImageArray(Gdiplus::GpBitmap* bitmap, SAFEARRAY** image);

// Bitmap types: what CreateBitmapFromImageArray builds.
//   0  32-bit RGB over the Image array itself (its alpha is ignored)
//   1  24-bit RGB
//   2  8-bit gray, lightness (max + min) / 2
//   3  8-bit gray, luminance 0.11 B + 0.59 G + 0.30 R, truncated
//   4  8-bit gray, max(R, G, B)
//   5  1-bit threshold: black below lightness 127, white otherwise (also every other value)
//   6  1-bit after the bitonal diffusion: the level covering most of the picture white
inline constexpr LONG kBitmapTypeRgb32 = 0;
inline constexpr LONG kBitmapTypeDither = 6;

// Where the pixels of a type 0 bitmap live.
enum class PixelStorage {
    // Over the Image array's own storage: no pixel is copied, and the array must stay as
    // it is while the bitmap is in use.
    InPlace,
    // Copied into the conversion buffer, so that the bitmap no longer depends on the array
    // (for a bitmap kept beyond the call that made it). Other types always use the buffer.
    Private,
};

// What a type 0 bitmap makes of the array's fourth byte.
enum class AlphaUse {
    Ignored, // 32-bit RGB
    Kept,    // 32-bit ARGB with the array's straight alpha, for writers that carry it
};

// A top-down bitmap of the Image array's pixels in the format of bitmapType. Every type
// but an in-place type 0 renews the conversion buffer and builds the bitmap over it; the
// 8-bit types fill the palette buffer with a gray ramp. The array is read only, and locked
// meanwhile. Raises Failure when the array is missing, not 3-dimensional, not 4 channels
// or without pixels, when memory cannot be had, or when the engine refuses a call.
OwnedBitmap CreateBitmapFromImageArray(SAFEARRAY** image, LONG bitmapType, ConversionBuffer& buffer,
                                       PaletteBuffer& palette, PixelStorage storage = PixelStorage::InPlace,
                                       AlphaUse alpha = AlphaUse::Ignored);

} // namespace orvik
