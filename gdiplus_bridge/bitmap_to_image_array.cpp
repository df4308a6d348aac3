#include "gdiplus_bridge/bitmap_conversion.h"

#include "imagearray/image_array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// Formats without alpha, read in their 24-bit RGB form; every other one is read as 32-bit
// ARGB so that its own alpha (or its palette's) comes along.
bool ReadsAs24Bit(PixelFormat format)
{
    switch (format) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat16bppGrayScale:
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
        return true;
    default:
        return false;
    }
}

// A lock the engine handed out, given back when the holder goes.
class PixelLock {
public:
    PixelLock(GpBitmap* bitmap, const Rect& rect, PixelFormat format)
        : bitmap_(bitmap), locked_(GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, format, &data_) == Ok)
    {
    }
    PixelLock(const PixelLock&) = delete;
    PixelLock& operator=(const PixelLock&) = delete;
    ~PixelLock()
    {
        if (locked_)
            GdipBitmapUnlockBits(bitmap_, &data_);
    }

    // Locked, and the record describes the rectangle with rows of at least rowBytes.
    bool Holds(const Rect& rect, std::int64_t rowBytes) const
    {
        return locked_ && data_.Scan0 && data_.Width == static_cast<UINT>(rect.Width) &&
               data_.Height == static_cast<UINT>(rect.Height) && std::llabs(data_.Stride) >= rowBytes;
    }
    const BitmapData& data() const { return data_; }

private:
    GpBitmap* bitmap_;
    BitmapData data_{};
    bool locked_;
};

template <int SourceBytes>
void CopyRows(const BitmapData& data, bool flipped, BYTE* out, std::size_t width, std::size_t height)
{
    const BYTE* scan0 = static_cast<const BYTE*>(data.Scan0);
    for (std::size_t y = 0; y < height; ++y) {
        // Row 0 of the array is the bottom row: the first locked row once the bitmap is
        // upside down, the last one if it could not be turned.
        const std::size_t r = flipped ? y : height - 1 - y;
        const BYTE* source = scan0 + static_cast<std::ptrdiff_t>(r) * data.Stride;
        BYTE* target = out + 4 * width * y;
        if constexpr (SourceBytes == 4) {
            std::memcpy(target, source, 4 * width);
        } else {
            for (std::size_t x = 0; x < width; ++x, source += 3, target += 4) {
                target[0] = source[0];
                target[1] = source[1];
                target[2] = source[2];
                target[3] = 255;
            }
        }
    }
}

} // namespace

bool BitmapToImageArray(GpBitmap* bitmap, SAFEARRAY** image)
{
    if (!bitmap || !image)
        return false;
    ClearImageArray(image);

    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return false;
    *image = CreateImageArray(static_cast<LONG>(width), static_cast<LONG>(height));
    if (!*image)
        return false;

    const bool flipped = GdipImageRotateFlip(bitmap, RotateNoneFlipY) == Ok;
    PixelFormat format = PixelFormatUndefined;
    GdipGetImagePixelFormat(bitmap, &format);

    const Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    BYTE* out = static_cast<BYTE*>((*image)->pvData);
    if (ReadsAs24Bit(format)) {
        const PixelLock lock(bitmap, rect, PixelFormat24bppRGB);
        if (lock.Holds(rect, std::int64_t{3} * width)) {
            CopyRows<3>(lock.data(), flipped, out, width, height);
            return true;
        }
    }
    const PixelLock lock(bitmap, rect, PixelFormat32bppARGB);
    if (!lock.Holds(rect, std::int64_t{4} * width))
        return false;
    CopyRows<4>(lock.data(), flipped, out, width, height);
    return true;
}

} // namespace orvik
