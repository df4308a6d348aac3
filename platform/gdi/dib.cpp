// A bitmap's rows as device-independent pixels.
#include "gdi/gdi_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace gdi_model;

namespace {

// Bytes of one DIB row: padded to 32 bits.
std::int64_t DibStride(LONG width, WORD bitCount)
{
    // Works in bits and rounds up to whole 32-bit words: 33 pixels of 1 bit need two words, 8
    // bytes. The 64-bit product keeps wide rows from overflowing.
    return (static_cast<std::int64_t>(width) * bitCount + 31) / 32 * 4;
}

void FillHeader(BITMAPINFOHEADER& header, const Surface& s)
{
    // A bit count of 0 asks for the bitmap's own format. Otherwise the caller's format stands and
    // only the image size is filled in.
    if (header.biBitCount == 0) {
        header.biWidth = s.width;
        header.biHeight = s.height;
        header.biPlanes = 1;
        header.biBitCount = s.bitsPerPixel;
        header.biCompression = BI_RGB;
    }
    std::int64_t height = header.biHeight;
    header.biSizeImage = static_cast<DWORD>(DibStride(header.biWidth, header.biBitCount) * (height < 0 ? -height : height));
}

// The colour table of a 1-bit DIB of a monochrome or colour bitmap: black, then white.
void FillMonochromeTable(BITMAPINFO& info)
{
    // Two entries are written, so a caller asking for 1 bit must provide room for both behind the
    // header.
    RGBQUAD* colours = info.bmiColors;
    colours[0] = RGBQUAD{0, 0, 0, 0};
    colours[1] = RGBQUAD{0xff, 0xff, 0xff, 0};
}

} // namespace

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage)
{
    auto bitmap = FindBitmap(hbm);
    // The DC only has to exist; the pixels come from the bitmap alone.
    if (!FindDc(hdc) || !bitmap || !lpbmi || usage != DIB_RGB_COLORS)
        return 0;
    BITMAPINFOHEADER& header = lpbmi->bmiHeader;
    const Surface& s = bitmap->surface;
    if (header.biSize < sizeof(BITMAPINFOHEADER))
        return 0;
    // The query form: without a buffer and with a bit count of 0, only the header is filled in.
    if (!lpvBits && header.biBitCount == 0) {
        FillHeader(header, s);
        return s.height;
    }
    WORD bitCount = header.biBitCount;
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biPlanes != 1 || header.biCompression != BI_RGB ||
        (bitCount != 1 && bitCount != 24 && bitCount != 32))
        return 0;
    std::int64_t stride = DibStride(header.biWidth, bitCount);
    std::int64_t dibHeight = header.biHeight;
    dibHeight = dibHeight < 0 ? -dibHeight : dibHeight;
    if (stride * dibHeight > static_cast<std::int64_t>(kMaxBitmapBytes))
        return 0;
    FillHeader(header, s);
    if (bitCount == 1)
        FillMonochromeTable(*lpbmi);
    if (!lpvBits)
        return s.height;

    // Scan line k is bitmap row k from the top in a top-down DIB, from the bottom otherwise.
    bool topDown = header.biHeight < 0;
    std::int64_t first = start;
    // Stops at the end of the request, the bitmap or the DIB, whichever comes first: start 8 with
    // 5 lines of a 10-row bitmap and DIB gives last = 10, so two lines.
    std::int64_t last = std::min({first + cLines, static_cast<std::int64_t>(s.height), dibHeight});
    if (first >= last)
        return 0;
    LONG width = std::min(header.biWidth, s.width);
    // A one-row surface that is pointed at a new buffer for each scan line, so CopySurface does
    // the depth conversion.
    Surface row{width, 1, static_cast<WORD>(bitCount == 1 ? 1 : 32), 0, nullptr};
    std::vector<BYTE> wide;
    if (bitCount == 24)
        wide.resize(4 * static_cast<std::size_t>(width));
    auto* out = static_cast<BYTE*>(lpvBits);
    for (std::int64_t k = first; k < last; ++k, out += stride) {
        LONG y = static_cast<LONG>(topDown ? k : s.height - 1 - k);
        // Clears the padding and the pixels to the right of a bitmap narrower than the DIB, which
        // the copy does not reach.
        std::memset(out, 0, static_cast<std::size_t>(stride));
        if (bitCount == 24) {
            // Through one 32-bit row, then to three bytes a pixel.
            row.bits = wide.data();
            CopySurface(s, 0, y, width, 1, row, 0, 0);
            // Keeps the first three bytes of each pixel and drops the fourth.
            for (LONG x = 0; x < width; ++x)
                std::memcpy(out + 3 * static_cast<std::ptrdiff_t>(x), wide.data() + 4 * static_cast<std::ptrdiff_t>(x), 3);
        } else {
            row.bits = out;
            CopySurface(s, 0, y, width, 1, row, 0, 0);
        }
    }
    // The count of lines written, which may be less than cLines.
    return static_cast<int>(last - first);
}
