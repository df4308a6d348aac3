/*
 * Turns an Image array into an engine bitmap of one of seven layouts. The array is locked and
 * measured, the bitmap type picks the layout, and the layout fixes the pixel format and row
 * length. Then either the array's own storage serves as the pixels, or the conversion buffer is
 * renewed and filled row by row. The fillers keep the array's bottom-up order, and one flip by the
 * engine at the end puts the top row first.
 */
#include "gdiplus_bridge/bitmap_conversion.h"

#include "bitonal/bitonal.h"
#include "imagearray/failure.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

enum class Layout { Rgb32, Rgb24, Lightness, Luminance, Maximum, Threshold, Dither };

Layout LayoutOf(LONG bitmapType)
{
    switch (bitmapType) {
    case 0: return Layout::Rgb32;
    case 1: return Layout::Rgb24;
    case 2: return Layout::Lightness;
    case 3: return Layout::Luminance;
    case 4: return Layout::Maximum;
    case 6: return Layout::Dither;
    default: return Layout::Threshold;
    }
}

struct Format {
    PixelFormat pixelFormat;
    int bitsPerPixel;
};

Format FormatOf(Layout layout)
{
    switch (layout) {
    case Layout::Rgb32: return {PixelFormat32bppRGB, 32};
    case Layout::Rgb24: return {PixelFormat24bppRGB, 24};
    case Layout::Lightness:
    case Layout::Luminance:
    case Layout::Maximum: return {PixelFormat8bppIndexed, 8};
    case Layout::Threshold:
    case Layout::Dither: return {PixelFormat1bppIndexed, 1};
    }
    return {PixelFormat32bppRGB, 32};
}

// Keeps the Image array locked while its storage is read.
class ArrayLock {
public:
    // When the lock fails, Require raises inside the constructor, so the destructor does not run
    // and nothing is unlocked that was never locked.
    explicit ArrayLock(SAFEARRAY* array) : array_(array) { Require(SUCCEEDED(SafeArrayLock(array_))); }
    ArrayLock(const ArrayLock&) = delete;
    ArrayLock& operator=(const ArrayLock&) = delete;
    ~ArrayLock() { SafeArrayUnlock(array_); }

private:
    SAFEARRAY* array_;
};

LONG Extent(SAFEARRAY* array, UINT dimension)
{
    LONG lower = 0;
    LONG upper = 0;
    Require(SUCCEEDED(SafeArrayGetLBound(array, dimension, &lower)) &&
            SUCCEEDED(SafeArrayGetUBound(array, dimension, &upper)));
    // Worked out in 64 bits because the bounds may span more than a LONG holds: -2147483648 to
    // 2147483647 gives 4294967296, which is refused. An empty dimension, its upper bound one below
    // the lower, gives 0 and is left for the caller to reject.
    const std::int64_t extent = std::int64_t{upper} - lower + 1;
    Require(extent >= 0 && extent <= 0x7FFFFFFF);
    return static_cast<LONG>(extent);
}

// The pixel rows as the array holds them: 4 bytes a pixel, row 0 the bottom row.
struct Pixels {
    const BYTE* data;
    std::size_t width;
    std::size_t height;
    const BYTE* row(std::size_t y) const { return data + 4 * width * y; }
};

inline int Lightness(const BYTE* pixel)
{
    const int high = std::max({pixel[0], pixel[1], pixel[2]});
    const int low = std::min({pixel[0], pixel[1], pixel[2]});
    // The half is dropped: bytes 10, 20 and 201 give 211 / 2 = 105.
    return (high + low) / 2;
}

inline int Maximum(const BYTE* pixel) { return std::max({pixel[0], pixel[1], pixel[2]}); }

// Double precision in this order; some neutral grays come out one level lower.
inline int Luminance(const BYTE* pixel)
{
    // The weights follow the byte order blue, green, red. Bytes 100, 150 and 200 give 11 + 88.5 +
    // 60 = 159.5, stored as 159. Regrouping the sums can change the rounding and so the level.
    double sum = 0.11 * pixel[0];
    sum = sum + 0.59 * pixel[1];
    sum = sum + 0.30 * pixel[2];
    return static_cast<int>(sum);
}

// Needs a width of at least 1, which the caller has checked, because width - 1 would wrap round at
// 0. At width 4 the stride is exactly 12, so a four-byte copy of the last pixel at offset 9 would
// reach byte 12, the start of the next row.
void CopyRgb(const Pixels& pixels, BYTE* out, std::size_t stride)
{
    for (std::size_t y = 0; y < pixels.height; ++y) {
        const BYTE* source = pixels.row(y);
        BYTE* target = out + stride * y;
        // Four bytes a pixel, the fourth overwritten by the next pixel; the last pixel on
        // its own, so nothing is written past the row.
        const std::size_t last = pixels.width - 1;
        for (std::size_t x = 0; x < last; ++x)
            std::memcpy(target + 3 * x, source + 4 * x, 4);
        std::memcpy(target + 3 * last, source + 4 * last, 3);
    }
}

// The measure must return 0 to 255, since the cast keeps only the low byte. Padding after the last
// pixel is not written and stays 0 from the buffer's renewal.
template <typename Measure>
void WriteGray(const Pixels& pixels, BYTE* out, std::size_t stride, Measure measure)
{
    for (std::size_t y = 0; y < pixels.height; ++y) {
        const BYTE* source = pixels.row(y);
        BYTE* target = out + stride * y;
        for (std::size_t x = 0; x < pixels.width; ++x, source += 4)
            target[x] = static_cast<BYTE>(measure(source));
    }
}

// The 1-bpp packing: pixel x to byte x / 8, bit 7 - x % 8 (bit 0 shows black, bit 1
// white); the bits past the last pixel stay 0.
template <typename BitOf>
void PackRow(BYTE* row, std::size_t width, BitOf bitOf)
{
    // bitOf must return 0 or 1, as its result is ORed in whole; the first pixel of each eight ends
    // up in the highest bit.
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        unsigned byte = 0;
        for (std::size_t i = 0; i < 8; ++i)
            byte = byte << 1 | bitOf(x + i);
        row[x >> 3] = static_cast<BYTE>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        const std::size_t used = width - x;
        for (; x < width; ++x)
            byte = byte << 1 | bitOf(x);
        // The leftover bits are moved up to the high end. At width 10, pixels 8 and 9 are
        // collected as two bits and shifted by 6, into bits 7 and 6 of byte 1.
        row[width >> 3] = static_cast<BYTE>(byte << (8 - used));
    }
}

void PackThreshold(const Pixels& pixels, BYTE* out, std::size_t stride)
{
    for (std::size_t y = 0; y < pixels.height; ++y) {
        const BYTE* source = pixels.row(y);
        // The limit itself is white: pure red has lightness 255 / 2 = 127 and shows white, while
        // 126 shows black.
        PackRow(out + stride * y, pixels.width,
                [source](std::size_t x) { return static_cast<unsigned>(Lightness(source + 4 * x) >= 127); });
    }
}

// The diffusion's level index 0 covers most of the picture; it shows white.
class DitherRows final : public BitonalRows {
public:
    DitherRows(BYTE* out, std::size_t stride, std::size_t width) : out_(out), stride_(stride), width_(width) {}

    // The decisions are packed as the bitmap's rows are: each byte inverted, the bits past
    // the last pixel kept 0.
    void TakeRow(LONG row, const BYTE* decisions) override
    {
        BYTE* out = out_ + stride_ * static_cast<std::size_t>(row);
        const std::size_t whole = width_ >> 3;
        for (std::size_t i = 0; i < whole; ++i)
            out[i] = static_cast<BYTE>(~decisions[i]);
        // The mask keeps the top used bits of the byte. With 3 pixels left, 0xFF00 >> 3 is 0x1FE0,
        // whose low byte is 0xE0; decisions of 0x40 invert to 0xBF and are stored as 0xA0.
        if (const std::size_t used = width_ & 7)
            out[whole] = static_cast<BYTE>(~decisions[whole] & (0xFF00u >> used));
    }

private:
    BYTE* out_;
    std::size_t stride_;
    std::size_t width_;
};

void Fill(Layout layout, const Pixels& pixels, BYTE* out, std::size_t stride)
{
    switch (layout) {
    // One block copy is enough because 32-bit rows need no padding: the stride is exactly 4 *
    // width. The fourth bytes go along, which AlphaUse::Kept depends on.
    case Layout::Rgb32: std::memcpy(out, pixels.data, 4 * pixels.width * pixels.height); break;
    case Layout::Rgb24: CopyRgb(pixels, out, stride); break;
    case Layout::Lightness: WriteGray(pixels, out, stride, Lightness); break;
    case Layout::Luminance: WriteGray(pixels, out, stride, Luminance); break;
    case Layout::Maximum: WriteGray(pixels, out, stride, Maximum); break;
    case Layout::Threshold: PackThreshold(pixels, out, stride); break;
    case Layout::Dither: {
        DitherRows rows(out, stride, pixels.width);
        DiffuseToBitonal(pixels.data, static_cast<LONG>(pixels.width), static_cast<LONG>(pixels.height), rows);
        break;
    }
    }
}

// Gray index i shows gray level i (alpha 0 in every entry).
void SetGrayRamp(GpBitmap* bitmap, PaletteBuffer& palette)
{
    ColorPalette* block = palette.get();
    Require(block != nullptr);
    block->Flags = PaletteFlagsGrayScale;
    block->Count = PaletteBuffer::kEntries;
    ARGB* entries = palette.entries();
    // The product repeats i in the three colour bytes: 0x80 becomes 0x00808080.
    for (ARGB i = 0; i < PaletteBuffer::kEntries; ++i)
        entries[i] = i * 0x010101u;
    Require(GdipSetImagePalette(bitmap, block) == Ok);
}

} // namespace

OwnedBitmap CreateBitmapFromImageArray(SAFEARRAY** image, LONG bitmapType, ConversionBuffer& buffer,
                                       PaletteBuffer& palette, PixelStorage storage, AlphaUse alpha)
{
    Require(image && *image);
    SAFEARRAY* array = *image;
    // Held from before the bounds are read until the function returns, also when a later Require
    // raises.
    const ArrayLock lock(array);
    Require(SafeArrayGetDim(array) == 3);
    // A SAFEARRAY's storage runs fastest along dimension 1, so channels, width, height in this
    // order means whole 4-byte pixels side by side, row after row.
    const LONG channels = Extent(array, 1);
    const LONG width = Extent(array, 2);
    const LONG height = Extent(array, 3);
    Require(channels == 4 && width >= 1 && height >= 1 && array->pvData);
    const Pixels pixels{static_cast<const BYTE*>(array->pvData), static_cast<std::size_t>(width),
                        static_cast<std::size_t>(height)};

    const Layout layout = LayoutOf(bitmapType);
    Format format = FormatOf(layout);
    if (layout == Layout::Rgb32 && alpha == AlphaUse::Kept)
        format.pixelFormat = PixelFormat32bppARGB; // the array's layout: straight alpha
    // Rows are rounded up to whole 32-bit units, as the engine expects. Ten pixels take (240 + 31)
    // / 32 * 4 = 32 bytes at 24 bits, and (10 + 31) / 32 * 4 = 4 bytes at 1 bit.
    const std::int64_t stride = (std::int64_t{format.bitsPerPixel} * width + 31) / 32 * 4;
    Require(stride * height <= 0x7FFFFFFF);

    BYTE* scan0 = nullptr;
    if (layout == Layout::Rgb32 && storage == PixelStorage::InPlace) {
        scan0 = static_cast<BYTE*>(array->pvData);
    } else {
        // Renewing frees the storage of the previous conversion, so a bitmap still built over this
        // buffer must no longer be used.
        scan0 = buffer.Renew(static_cast<std::size_t>(stride * height));
        Fill(layout, pixels, scan0, static_cast<std::size_t>(stride));
    }

    OwnedBitmap bitmap;
    Require(GdipCreateBitmapFromScan0(width, height, static_cast<INT>(stride), format.pixelFormat, scan0,
                                      bitmap.out()) == Ok &&
            bitmap);
    // The 1-bit bitmaps keep the engine's own palette, black for 0 and white for 1, which the
    // packed bits are made for.
    if (format.bitsPerPixel == 8)
        SetGrayRamp(bitmap.get(), palette);
    // With a positive stride the engine takes the first stored row as the top one, but the array
    // starts with the bottom row, so the picture is upside down until this call.
    Require(GdipImageRotateFlip(bitmap.get(), RotateNoneFlipY) == Ok);
    return bitmap;
}

} // namespace orvik
