#include "gdiplus_bridge/bitmap_conversion.h"

#include "gdiplus_bridge/engine_status.h"
#include "imagearray/image_array.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// A 1- or 4-bit picture is read without alpha, whatever its palette says: true when its
// palette has an entry that is not opaque, so the array's alpha needs setting after the lock.
bool PaletteAlphaToUndo(GpBitmap* bitmap, PixelFormat format)
{
    if (format != PixelFormat1bppIndexed && format != PixelFormat4bppIndexed)
        return false;
    INT size = 0;
    if (GdipGetImagePaletteSize(bitmap, &size) != Ok || size < static_cast<INT>(sizeof(ColorPalette)))
        return true;
    std::vector<BYTE> block(static_cast<std::size_t>(size));
    auto* palette = reinterpret_cast<ColorPalette*>(block.data());
    if (GdipGetImagePalette(bitmap, palette, size) != Ok)
        return true;
    return !std::all_of(palette->Entries, palette->Entries + palette->Count,
                        [](ARGB entry) { return (entry >> 24) == 0xFF; });
}

// Locks the whole bitmap as 32-bit ARGB into the array's own rows, so that the engine
// converts (or decodes) each row into its final place: no copy afterwards. Array row 0 is
// the picture's bottom row: the first locked row once the bitmap is upside down, the last
// one if it could not be turned.
bool LockIntoArray(GpBitmap* bitmap, bool flipped, BYTE* out, UINT width, UINT height)
{
    const INT rowBytes = static_cast<INT>(4 * width);
    BitmapData data{};
    data.Width = width;
    data.Height = height;
    data.PixelFormat = PixelFormat32bppARGB;
    data.Stride = flipped ? rowBytes : -rowBytes;
    data.Scan0 = flipped ? out : out + static_cast<std::ptrdiff_t>(rowBytes) * (height - 1);
    const Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    if (!EngineSucceeded(GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead | ImageLockModeUserInputBuf,
                                            PixelFormat32bppARGB, &data)))
        return false;
    GdipBitmapUnlockBits(bitmap, &data);
    return true;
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

    BYTE* out = static_cast<BYTE*>((*image)->pvData);
    if (!LockIntoArray(bitmap, flipped, out, width, height))
        return false;
    if (PaletteAlphaToUndo(bitmap, format))
        SetImageArrayAlpha(image, 255);
    return true;
}

} // namespace orvik
