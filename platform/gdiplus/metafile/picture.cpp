// The metafile picture: its canvas, and the rule that damage ends a picture without
// undoing what was drawn.
#include "gdiplus/metafile/player.h"

#include "base/sizes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gdiplus_engine::metafile {

namespace {

// Cairo draws into images of at most 32767 pixels a side; larger canvases are drawn in tiles.
constexpr UINT kTile = 16384;

} // namespace

void DescribePicture(Frame& frame, Point size, Point origin, Point pixelsPerMm)
{
    const double width = std::max(size.x, 1.0), height = std::max(size.y, 1.0);
    Require(std::isfinite(width) && std::isfinite(height) && std::isfinite(origin.x) && std::isfinite(origin.y),
            Gdiplus::InvalidParameter, "metafile: the header gives a size or origin that is no number");
    if (width > orvik::kMaxImageArrayBytes || height > orvik::kMaxImageArrayBytes ||
        !orvik::ImageArrayFits(std::int64_t(width), std::int64_t(height)))
        ThrowStatus(Gdiplus::OutOfMemory, orvik::PictureLimitReason(std::int64_t(std::min<double>(width, 1e15)),
                                                                    std::int64_t(std::min<double>(height, 1e15))));
    frame.Describe(UINT(width), UINT(height), PixelFormat32bppRGB);
    frame.dpiX = static_cast<REAL>(pixelsPerMm.x * 25.4);
    frame.dpiY = static_cast<REAL>(pixelsPerMm.y * 25.4);
}

bool DrawPicture(const Frame& canvas, PixelFormat format, BYTE* top, INT stride, Point origin, Device& dc,
                 const std::function<void()>& play)
{
    if (format != PixelFormat32bppRGB && format != PixelFormat32bppARGB)
        return false;
    // Cairo draws top-down only: rows asked for bottom-up are drawn top-down into the same
    // memory, then reversed in place.
    const bool bottomUp = stride < 0;
    const std::size_t pitch = static_cast<std::size_t>(std::abs(std::int64_t{stride}));
    BYTE* const lowest = bottomUp ? top + static_cast<std::ptrdiff_t>(canvas.height - 1) * stride : top;
    const auto row = [&](UINT y) { return lowest + y * pitch; };
    const std::size_t rowBytes = 4 * std::size_t{canvas.width};
    for (UINT y = 0; y < canvas.height; ++y)
        std::memset(row(y), 0xff, rowBytes);
    for (UINT tileTop = 0; tileTop < canvas.height; tileTop += kTile) {
        for (UINT left = 0; left < canvas.width; left += kTile) {
            dc.Begin(row(tileTop) + 4 * std::size_t{left}, std::min(kTile, canvas.width - left),
                     std::min(kTile, canvas.height - tileTop), static_cast<std::ptrdiff_t>(pitch),
                     {origin.x + left, origin.y + tileTop});
            play();
        }
    }
    // Leaves the canvas: Cairo holds no pointer into the rows once drawing is done.
    dc.Begin(nullptr, 0, 0, 0, origin);
    // Raster operations may leave any fourth byte; an RGB canvas is opaque.
    if (format == PixelFormat32bppARGB)
        for (UINT y = 0; y < canvas.height; ++y)
            for (std::size_t alpha = 3; alpha < rowBytes; alpha += 4)
                row(y)[alpha] = 0xff;
    if (bottomUp) {
        std::vector<BYTE> spare(rowBytes);
        for (UINT y = 0; y < canvas.height / 2; ++y) {
            BYTE* const mirror = row(canvas.height - 1 - y);
            std::memcpy(spare.data(), row(y), rowBytes);
            std::memcpy(row(y), mirror, rowBytes);
            std::memcpy(mirror, spare.data(), rowBytes);
        }
    }
    return true;
}

void PlayUntilDamaged(const std::function<void()>& play)
{
    try {
        play();
    } catch (const StatusError&) {
        // Damaged or unsupported data in a record, or a record asking for more memory than
        // it may have (a bitmap 65535 pixels a side): the picture keeps what was drawn.
    } catch (const PictureEnds&) {
    }
}

} // namespace gdiplus_engine::metafile

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORVIK_ADDRESS_SANITIZER)
// Fontconfig keeps the fonts it has matched for the life of the process; the leak checker
// would report them at exit in every program that drew text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
