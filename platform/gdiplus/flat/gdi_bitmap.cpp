// GDI bitmaps made from engine bitmaps: the picture composited over a background colour in
// one pass, from a straight-alpha lock into the GDI bitmap's own rows.
#include "gdi/gdi_model.h"
#include "gdiplus/flat/flat_call.h"
#include "gdiplus/gdiplus.h"

namespace {

using gdiplus_engine::Require;

// The background as premultiplied blue, green, red and alpha.
struct Background {
    explicit Background(Gdiplus::ARGB colour)
    {
        alpha = colour >> 24;
        for (int channel = 0; channel < 3; ++channel)
            premultiplied[channel] = ((colour >> (8 * channel)) & 0xFF) * alpha / 255;
    }
    unsigned premultiplied[3];
    unsigned alpha;
};

// Straight BGRA pixels over the background, premultiplied BGRA out.
void CompositeRow(const BYTE* source, BYTE* target, UINT width, const Background& background)
{
    for (UINT x = 0; x < width; ++x, source += 4, target += 4) {
        const unsigned alpha = source[3];
        const unsigned rest = 255 - alpha;
        for (int channel = 0; channel < 3; ++channel)
            target[channel] =
                static_cast<BYTE>((source[channel] * alpha + background.premultiplied[channel] * rest + 127) / 255);
        target[3] = static_cast<BYTE>(alpha + (background.alpha * rest + 127) / 255);
    }
}

} // namespace

namespace Gdiplus {
namespace DllExports {

GpStatus WINGDIPAPI GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background)
{
    return gdiplus_engine::FlatCall([&] {
        Require(bitmap && hbmReturn);
        *hbmReturn = nullptr;
        BitmapData locked{};
        const Status status = GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &locked);
        if (status != Ok)
            return status;
        struct Unlock {
            GpBitmap* bitmap;
            BitmapData* data;
            ~Unlock() { GdipBitmapUnlockBits(bitmap, data); }
        } unlock{bitmap, &locked};

        auto target = gdi_model::Bitmap::Allocate(static_cast<LONG>(locked.Width), static_cast<LONG>(locked.Height), 32);
        Require(target != nullptr, OutOfMemory);
        const Background under(background);
        const auto* rows = static_cast<const BYTE*>(locked.Scan0);
        for (UINT y = 0; y < locked.Height; ++y)
            CompositeRow(rows + static_cast<std::ptrdiff_t>(y) * locked.Stride, target->surface.Row(static_cast<LONG>(y)),
                         locked.Width, under);
        *hbmReturn = gdi_model::AddBitmap(std::move(target));
        return Ok;
    });
}

} // namespace DllExports
} // namespace Gdiplus
