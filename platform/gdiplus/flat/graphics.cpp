// Bitmaps from GDI bitmaps, and graphics objects on bitmaps: clearing, and device contexts
// through which GDI draws straight into a bitmap's pixels.
#include "gdi/gdi_model.h"
#include "gdiplus/flat/engine_state.h"
#include "gdiplus/flat/flat_call.h"
#include "gdiplus/gdiplus.h"
#include "gdiplus/model/image_model.h"

#include <algorithm>
#include <memory>

namespace Gdiplus {

// A graphics object draws into one bitmap. While it has handed out a device context the
// bitmap stays locked for it, and the graphics object is busy.
class GpGraphics {
public:
    explicit GpGraphics(GpBitmap* target) : bitmap(target) {}

    GpBitmap* bitmap;
    HDC dc = nullptr;
    BitmapData locked{};
};

namespace DllExports {

using gdiplus_engine::AsBitmap;
using gdiplus_engine::FlatCall;
using gdiplus_engine::Require;

namespace {

bool Is32Bit(PixelFormat format)
{
    return format == PixelFormat32bppRGB || format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB;
}

// 32-bit formats are drawn in place; every other format through a 32-bit ARGB copy that
// the unlock writes back.
PixelFormat DrawingFormat(GpBitmap* bitmap)
{
    PixelFormat own = AsBitmap(bitmap)->frame.format;
    return Is32Bit(own) ? own : PixelFormat32bppARGB;
}

Status LockForDrawing(GpBitmap* bitmap, UINT mode, BitmapData& data)
{
    return GdipBitmapLockBits(bitmap, nullptr, mode, DrawingFormat(bitmap), &data);
}

struct DcDeleter {
    void operator()(HDC__* dc) const { DeleteDC(dc); }
};

} // namespace

GpStatus WINGDIPAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap)
{
    return FlatCall([&] {
        Require(bitmap != nullptr);
        *bitmap = nullptr;
        Require(gdiplus_engine::EngineIsRunning(), GdiplusNotInitialized);
        BITMAP record{};
        Require(hbm && GetObjectA(hbm, sizeof record, &record) == static_cast<int>(sizeof record));
        // Monochrome bitmaps keep their two colours as an indexed picture, as GDI+ does.
        const bool monochrome = record.bmBitsPixel == 1;
        GpBitmap* made = nullptr;
        Status status = GdipCreateBitmapFromScan0(record.bmWidth, record.bmHeight, 0,
                                                  monochrome ? PixelFormat1bppIndexed : PixelFormat32bppRGB, nullptr, &made);
        if (status != Ok)
            return status;
        std::unique_ptr<GpBitmap, Status (*)(GpImage*)> result(made, GdipDisposeImage);

        BitmapData data{};
        Require(GdipBitmapLockBits(made, nullptr, ImageLockModeWrite, AsBitmap(made)->frame.format, &data) == Ok);
        std::unique_ptr<HDC__, DcDeleter> dc(CreateCompatibleDC(nullptr));
        BITMAPINFO request[2]{}; // room for the two colours of a 1-bit request
        BITMAPINFOHEADER& header = request[0].bmiHeader;
        header = {sizeof(BITMAPINFOHEADER), record.bmWidth, -record.bmHeight, 1, static_cast<WORD>(monochrome ? 1 : 32),
                  BI_RGB, 0, 0, 0, 0, 0};
        // Row by row: the engine's rows need not be padded as a DIB's are.
        bool copied = dc != nullptr;
        for (LONG y = 0; copied && y < record.bmHeight; ++y) {
            auto* row = static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
            copied = GetDIBits(dc.get(), hbm, static_cast<UINT>(y), 1, row, request, DIB_RGB_COLORS) == 1;
        }
        GdipBitmapUnlockBits(made, &data);
        Require(copied, GenericError);
        *bitmap = result.release();
        return Ok;
    });
}

GpStatus WINGDIPAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics)
{
    return FlatCall([&] {
        Require(image && graphics);
        *graphics = nullptr;
        Require(gdiplus_engine::EngineIsRunning(), GdiplusNotInitialized);
        // GDI+ draws on no indexed picture.
        Require((AsBitmap(image)->frame.format & PixelFormatIndexed) == 0, OutOfMemory);
        *graphics = new GpGraphics(AsBitmap(image));
        return Ok;
    });
}

GpStatus WINGDIPAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color)
{
    return FlatCall([&] {
        Require(graphics != nullptr);
        Require(!graphics->dc, ObjectBusy);
        BitmapData data{};
        Status status = LockForDrawing(graphics->bitmap, ImageLockModeWrite, data);
        if (status != Ok)
            return status;
        const BYTE a = static_cast<BYTE>(color >> 24);
        auto channel = [&](int shift) {
            BYTE value = static_cast<BYTE>(color >> shift);
            return data.PixelFormat == PixelFormat32bppPARGB ? static_cast<BYTE>((value * a + 127) / 255) : value;
        };
        const BYTE pixel[4] = {channel(0), channel(8), channel(16), a};
        for (UINT y = 0; y < data.Height; ++y) {
            BYTE* out = static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
            for (UINT x = 0; x < data.Width; ++x, out += 4)
                std::copy(pixel, pixel + 4, out);
        }
        return GdipBitmapUnlockBits(graphics->bitmap, &data);
    });
}

GpStatus WINGDIPAPI GdipGetDC(GpGraphics* graphics, HDC* hdc)
{
    return FlatCall([&] {
        Require(graphics && hdc);
        *hdc = nullptr;
        Require(!graphics->dc, ObjectBusy);
        BitmapData data{};
        Status status = LockForDrawing(graphics->bitmap, ImageLockModeRead | ImageLockModeWrite, data);
        if (status != Ok)
            return status;
        HDC dc = gdi_model::CreateMemoryDcOver(gdi_model::Bitmap::Over(
            static_cast<LONG>(data.Width), static_cast<LONG>(data.Height), data.Stride, static_cast<BYTE*>(data.Scan0)));
        if (!dc) {
            GdipBitmapUnlockBits(graphics->bitmap, &data);
            return OutOfMemory;
        }
        graphics->dc = dc;
        graphics->locked = data;
        *hdc = dc;
        return Ok;
    });
}

GpStatus WINGDIPAPI GdipReleaseDC(GpGraphics* graphics, HDC hdc)
{
    return FlatCall([&] {
        Require(graphics && hdc && graphics->dc == hdc);
        DeleteDC(hdc);
        graphics->dc = nullptr;
        return GdipBitmapUnlockBits(graphics->bitmap, &graphics->locked);
    });
}

GpStatus WINGDIPAPI GdipDeleteGraphics(GpGraphics* graphics)
{
    return FlatCall([&] {
        Require(graphics != nullptr);
        if (graphics->dc)
            GdipReleaseDC(graphics, graphics->dc);
        delete graphics;
        return Ok;
    });
}

} // namespace DllExports
} // namespace Gdiplus
