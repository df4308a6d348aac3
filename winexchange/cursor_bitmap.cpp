#include "winexchange/cursor_bitmap.h"

#include "gdiplus/gdiplus.h"
#include "imagearray/failure.h"
#include "kernel/file_service.h"
#include "winexchange/gdi_handles.h"

#include <memory>
#include <optional>
#include <string>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace orvik {

namespace {

constexpr ARGB kOpaqueWhite = 0xFFFFFFFF;

struct GraphicsDeleter {
    void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};

} // namespace

OwnedBitmap LoadCursorBitmap(const OLECHAR* path)
{
    const std::optional<std::string> name = NarrowFileName(path);
    if (!name)
        return {};
    OwnedCursor cursor(LoadCursorFromFileA(name->c_str()));
    if (!cursor) {
        if (std::string reason = CursorFailureReason(); !reason.empty())
            NoteFailure(std::move(reason));
        return {};
    }

    ICONINFO info{};
    if (!GetIconInfo(cursor.get(), &info))
        return {};
    OwnedGdiBitmap mask(info.hbmMask);
    OwnedGdiBitmap colour(info.hbmColor);
    if (!mask)
        return {};

    // The mask's size is the picture's; a monochrome cursor's mask holds the AND mask
    // above the XOR mask, so the cursor itself is half as tall.
    OwnedBitmap measuring;
    GdipCreateBitmapFromHBITMAP(mask.get(), nullptr, measuring.out());
    UINT width = 0;
    UINT height = 0;
    GdipGetImageHeight(measuring.get(), &height);
    GdipGetImageWidth(measuring.get(), &width);
    if (!colour)
        height /= 2;

    OwnedBitmap result;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppRGB, nullptr,
                                  result.out()) != Ok)
        return {};
    GpGraphics* made = nullptr;
    if (GdipGetImageGraphicsContext(result.get(), &made) != Ok)
        return {};
    std::unique_ptr<GpGraphics, GraphicsDeleter> graphics(made);
    if (GdipGraphicsClear(graphics.get(), kOpaqueWhite) != Ok)
        return {};

    HDC dc = nullptr;
    if (GdipGetDC(graphics.get(), &dc) != Ok)
        return {};
    const BOOL drawn = DrawIcon(dc, 0, 0, cursor.get());
    if (GdipReleaseDC(graphics.get(), dc) != Ok || !drawn)
        return {};
    graphics.reset();
    return result;
}

} // namespace orvik
