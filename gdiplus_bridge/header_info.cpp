/*
 * Gathers a picture's header from engine queries and metadata items, without locking or converting
 * pixels. Most answers come from the pixel format; the palette is consulted only for indexed
 * pictures, and orientation and colour profile are read as property items. A query that yields
 * nothing leaves a neutral default in place, so the caller gets a filled header in any case.
 */
#include "gdiplus_bridge/header_info.h"

#include "gdiplus_bridge/metadata.h"
#include "gdiplus_bridge/record_block.h"
#include "imagearray/icc_description.h"

#include <cstring>
#include <iterator>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

struct FormatName {
    const GUID* format;
    const char* name;
};

const FormatName kFormatNames[] = {
    {&ImageFormatBMP, "BMP"},   {&ImageFormatJPEG, "JPEG"}, {&ImageFormatGIF, "GIF"},   {&ImageFormatTIFF, "TIFF"},
    {&ImageFormatPNG, "PNG"},   {&ImageFormatIcon, "ICO"},  {&ImageFormatEMF, "EMF"},   {&ImageFormatWMF, "WMF"},
};

const char* NameOf(const GUID& format)
{
    for (const FormatName& entry : kFormatNames)
        if (IsEqualGUID(*entry.format, format))
            return entry.name;
    // Raw formats outside the table, such as that of a bitmap made in memory, get an empty name.
    return "";
}

// Bits of one sample of the engine's pixel format: of the index where there is a palette.
LONG BitsPerSample(PixelFormat format)
{
    // The 16-bit colour formats report 5 although RGB565 has six green bits. The default of 8
    // serves the 24- and 32-bit formats, 8-bit indices and an undefined format alike.
    switch (format) {
    case PixelFormat1bppIndexed: return 1;
    case PixelFormat4bppIndexed: return 4;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555: return 5;
    case PixelFormat16bppGrayScale:
    case PixelFormat48bppRGB:
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB: return 16;
    default: return 8;
    }
}

bool PaletteHasAlpha(GpImage* image)
{
    INT size = 0;
    if (GdipGetImagePaletteSize(image, &size) != Ok || size < static_cast<INT>(sizeof(ColorPalette)))
        return false;
    const RecordBlock storage(static_cast<std::size_t>(size));
    if (!storage)
        return false;
    auto* palette = static_cast<ColorPalette*>(storage.get());
    // Relies on the palette's own flag; the entries are not examined.
    return GdipGetImagePalette(image, palette, size) == Ok && (palette->Flags & PaletteFlagsHasAlpha) != 0;
}

LONG OrientationOf(GpImage* image)
{
    // The value is a plain byte vector, so it is copied into a USHORT rather than read through a
    // cast pointer. Fewer than two bytes, or a number outside 1 to 8 such as 0 or 9, gives 1.
    const std::vector<BYTE> value = ReadItemValue(image, PropertyTagOrientation);
    USHORT orientation = 1;
    if (value.size() >= sizeof orientation)
        std::memcpy(&orientation, value.data(), sizeof orientation);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

} // namespace

PictureHeader ReadEngineHeader(GpImage* image)
{
    PictureHeader header;
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(image, &width);
    GdipGetImageHeight(image, &height);
    header.width = static_cast<LONG>(width);
    header.height = static_cast<LONG>(height);
    GUID format{};
    GdipGetImageRawFormat(image, &format);
    header.format = NameOf(format);
    PixelFormat pixels = PixelFormatUndefined;
    GdipGetImagePixelFormat(image, &pixels);
    header.bitsPerSample = BitsPerSample(pixels);
    // An indexed format says nothing of transparency by itself: a GIF's transparent colour, for
    // instance, is found only in its palette.
    header.hasAlpha = IsAlphaPixelFormat(pixels) || (IsIndexedPixelFormat(pixels) && PaletteHasAlpha(image));
    header.orientation = OrientationOf(image);
    header.colorProfile = IccProfileDescription(ReadItemValue(image, PropertyTagICCProfile));
    return header;
}

} // namespace orvik
