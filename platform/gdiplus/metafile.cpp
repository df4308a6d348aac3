// The metafile picture: its canvas, and the rule that damage ends a picture without
// undoing what was drawn.
#include "gdiplus/metafile.h"

#include "base/sizes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdiplus_engine::metafile {

namespace {

// Cairo draws into images of at most 32767 pixels a side; larger canvases are drawn in tiles.
constexpr UINT kTile = 16384;

} // namespace

void DrawPicture(Frame& frame, Point size, Point origin, Device& dc, const std::function<void()>& play)
{
    const double width = std::max(size.x, 1.0), height = std::max(size.y, 1.0);
    Require(std::isfinite(width) && std::isfinite(height) && std::isfinite(origin.x) && std::isfinite(origin.y));
    Require(width <= orvik::kMaxImageArrayBytes && height <= orvik::kMaxImageArrayBytes &&
                orvik::ImageArrayFits(std::int64_t(width), std::int64_t(height)),
            Gdiplus::OutOfMemory);
    frame.Allocate(UINT(width), UINT(height), PixelFormat32bppRGB);
    for (UINT y = 0; y < frame.height; ++y)
        std::memset(frame.Row(y), 0xff, 4 * std::size_t{frame.width});
    for (UINT top = 0; top < frame.height; top += kTile) {
        for (UINT left = 0; left < frame.width; left += kTile) {
            dc.Begin(frame.Row(top) + 4 * std::size_t{left}, std::min(kTile, frame.width - left),
                     std::min(kTile, frame.height - top), frame.stride, {origin.x + left, origin.y + top});
            play();
        }
    }
    // Leaves the canvas: Cairo holds no pointer into the frame once drawing is done.
    dc.Begin(nullptr, 0, 0, 0, origin);
}

void PlayUntilDamaged(const std::function<void()>& play)
{
    try {
        play();
    } catch (const StatusError& error) {
        // Damaged or unsupported data in a record; running out of memory is the caller's.
        if (error.status == Gdiplus::OutOfMemory)
            throw;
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
