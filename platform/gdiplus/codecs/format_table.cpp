// The format table: one row per file format the engine knows.
#include "gdiplus/codecs/codec.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace gdiplus_engine {

// The format glue, each defined by its own file.
extern const Codec kBmpCodec, kJpegCodec, kGifCodec, kEmfCodec, kWmfCodec, kTiffCodec, kPngCodec, kIconCodec;

namespace {

// The built-in codecs' class identifiers share all but the first field.
constexpr CLSID CodecClsid(std::uint32_t data1)
{
    return {data1, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
}

// In the order GDI+ lists its built-in codecs.
const FormatEntry kFormats[] = {
    {&Gdiplus::ImageFormatBMP, CodecClsid(0x557cf400), u"Built-in BMP Codec", u"BMP", u"*.BMP;*.DIB;*.RLE",
     u"image/bmp", true, &kBmpCodec},
    {&Gdiplus::ImageFormatJPEG, CodecClsid(0x557cf401), u"Built-in JPEG Codec", u"JPEG",
     u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", true, &kJpegCodec},
    {&Gdiplus::ImageFormatGIF, CodecClsid(0x557cf402), u"Built-in GIF Codec", u"GIF", u"*.GIF", u"image/gif", true,
     &kGifCodec},
    {&Gdiplus::ImageFormatEMF, CodecClsid(0x557cf403), u"Built-in EMF Codec", u"EMF", u"*.EMF",
     u"image/x-emf", false, &kEmfCodec},
    {&Gdiplus::ImageFormatWMF, CodecClsid(0x557cf404), u"Built-in WMF Codec", u"WMF", u"*.WMF",
     u"image/x-wmf", false, &kWmfCodec},
    {&Gdiplus::ImageFormatTIFF, CodecClsid(0x557cf405), u"Built-in TIFF Codec", u"TIFF", u"*.TIF;*.TIFF",
     u"image/tiff", true, &kTiffCodec},
    {&Gdiplus::ImageFormatPNG, CodecClsid(0x557cf406), u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png", true,
     &kPngCodec},
    {&Gdiplus::ImageFormatIcon, CodecClsid(0x557cf407), u"Built-in ICO Codec", u"ICO", u"*.ICO",
     u"image/x-icon", false, &kIconCodec},
};

} // namespace

std::span<const FormatEntry> Formats() { return kFormats; }

// Asks each row's codec in table order and returns the first that accepts the bytes, or null when
// none does.
const FormatEntry* RecogniseFormat(std::span<const BYTE> file)
{
    for (const FormatEntry& entry : kFormats)
        if (entry.codec && entry.codec->recognises(file))
            return &entry;
    return nullptr;
}

// Rows not listed as encoders (EMF, WMF and icon) give null even when their identifier matches.
const FormatEntry* FindEncoder(const CLSID& clsid)
{
    for (const FormatEntry& entry : kFormats)
        if (entry.listedAsEncoder && entry.clsid == clsid)
            return &entry;
    return nullptr;
}

namespace {
constexpr double kMetresPerInch = 0.0254;
}

// Undoes the rounding of files that store whole pixels per metre. 2835 gives 72.009, and 72 dpi is
// 2834.65 per metre, within 1 of the input, so the result is 72. 3000 gives 76.2, but 76 dpi is
// about 2992 per metre, so 76.2 stands.
REAL PerMetreToDpi(double perMetre)
{
    const double dpi = perMetre * kMetresPerInch;
    const double whole = std::round(dpi);
    // Without the test for zero, 0.5 per metre would come back as 0 dpi instead of 0.0127.
    if (whole > 0 && std::abs(whole / kMetresPerInch - perMetre) < 1.0)
        return static_cast<REAL>(whole);
    return static_cast<REAL>(dpi);
}

// Rounds to the nearest whole number: 96 dpi is 3779.53 per metre, stored as 3780, which
// PerMetreToDpi turns back into 96. Negative input gives 0, and the upper clamp holds the result
// to 39,370,079, well inside a DWORD.
DWORD DpiToPerMetre(REAL dpi)
{
    return static_cast<DWORD>(std::lround(std::clamp(static_cast<double>(dpi), 0.0, 1.0e6) / kMetresPerInch));
}

} // namespace gdiplus_engine
