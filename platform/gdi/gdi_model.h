// Stand-in internal: what stands behind GDI handles, for the GDI calls themselves and for
// the other stand-ins that draw through device contexts (USER's DrawIcon, the imaging
// engine's GdipGetDC).
//
// A device context is a DeviceContext: a memory DC draws into the pixels of the bitmap
// selected into it; the display DC (display.cpp) is a source that reads the screen. Kinds
// to come (metafile recorders, pens, brushes and text for the drawing calls) slot in as
// further DeviceContext and GdiObject kinds.
#pragma once

#include "gdi/gdi.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace gdi_model {

// Largest pixel storage a bitmap gets: what a 32-bit host can address anyway.
inline constexpr std::size_t kMaxBitmapBytes = 0x7fffffff;

// Pixels of a bitmap: top-down rows, 1 bit a pixel (most significant bit first, 1 white)
// or 32 bits a pixel (blue, green, red, a fourth byte).
struct Surface {
    LONG width = 0;
    LONG height = 0;
    WORD bitsPerPixel = 32;
    std::ptrdiff_t stride = 0;
    BYTE* bits = nullptr;

    BYTE* Row(LONG y) const { return bits + static_cast<std::ptrdiff_t>(y) * stride; }
};

class DeviceContext;

class GdiObject {
public:
    GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    virtual ~GdiObject() = default;
};

class Bitmap final : public GdiObject {
public:
    // Zeroed storage with Windows' row padding (16 bits for 1 bpp, none for 32 bpp); null
    // for a size that is not positive or too large.
    static std::shared_ptr<Bitmap> Allocate(LONG width, LONG height, WORD bitsPerPixel);
    // 32-bit pixels of the caller's, drawn into in place; they must outlive the bitmap.
    static std::shared_ptr<Bitmap> Over(LONG width, LONG height, std::ptrdiff_t stride, BYTE* topRow);

    Surface surface;
    // The stock bitmap of new memory DCs: never deleted, selected into any number of DCs.
    bool stock = false;
    // The memory DC holding it; a bitmap is selected into one DC at a time.
    const DeviceContext* selectedInto = nullptr;

private:
    std::vector<BYTE> storage_;
};

struct DeviceCaps {
    int horzRes = 0;
    int vertRes = 0;
    int logPixelsX = 96;
    int logPixelsY = 96;
};

// What a DC draws with (drawing.cpp): the selected pen, brush and font, and the text colours.
struct DrawingState {
    HGDIOBJ pen;
    HGDIOBJ brush;
    HGDIOBJ font;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backgroundColor = RGB(255, 255, 255);
    int backgroundMode = OPAQUE;
};
// A new DC's state: the black pen, the white brush and the system font.
DrawingState DefaultDrawingState();

class DeviceContext {
public:
    DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    virtual ~DeviceContext() = default;

    // The pixels drawing changes; null for a DC that is only a source.
    virtual Surface* RasterTarget() { return nullptr; }
    // Copies w x h pixels from (x, y) of this DC's picture into `target` at (tx, ty),
    // clipped to both; false when this DC's pixels cannot be read into that target.
    virtual bool CopyPixels(LONG x, LONG y, LONG w, LONG h, const Surface& target, LONG tx, LONG ty) = 0;
    virtual DeviceCaps Caps() = 0;
    // Whether a bitmap made for this DC is monochrome.
    virtual bool Monochrome() const { return false; }

    DrawingState drawing = DefaultDrawingState();
};

// Pens, brushes and fonts have handles of their own kind (drawing.cpp).
bool IsDrawingObject(HGDIOBJ handle);
// Selects a pen, brush or font into the DC; the previous one of that kind, or null.
HGDIOBJ SelectDrawingObject(DeviceContext& dc, HGDIOBJ handle);
// Stock objects stay; FALSE for an unknown handle.
BOOL DeleteDrawingObject(HGDIOBJ handle);

// Reaches the device context behind a handle; null for an unknown handle.
std::shared_ptr<DeviceContext> FindDc(HDC hdc);
std::shared_ptr<Bitmap> FindBitmap(HGDIOBJ handle);
// A new handle for a device context or a bitmap.
HDC AddDc(std::shared_ptr<DeviceContext> dc);
HBITMAP AddBitmap(std::shared_ptr<Bitmap> bitmap);
// The object, no longer reachable through its handle; null for an unknown handle.
std::shared_ptr<DeviceContext> RemoveDc(HDC hdc);
std::shared_ptr<Bitmap> RemoveBitmap(HGDIOBJ handle);

// The 1 x 1 monochrome bitmap that new memory DCs hold and empty sizes get.
struct StockBitmap {
    HBITMAP handle;
    std::shared_ptr<Bitmap> bitmap;
};
const StockBitmap& DefaultBitmap();

// A memory DC with `bitmap` selected, as GdipGetDC hands out over a bitmap's pixels.
HDC CreateMemoryDcOver(std::shared_ptr<Bitmap> bitmap);

// The primary screen's capabilities, for memory DCs made without a reference DC; sizes 0
// when no display can be reached.
DeviceCaps ScreenCaps();

// Copies the overlap of a w x h block from (x, y) of `source` to (tx, ty) of `target`,
// converting between 1 and 32 bits a pixel as GDI does with its default colours (0 black,
// 1 white; white becomes 1, every other colour 0).
void CopySurface(const Surface& source, LONG x, LONG y, LONG w, LONG h, const Surface& target, LONG tx, LONG ty);

// The overlap of a w x h block at (x, y) of a source sized sourceW x sourceH and at (tx, ty)
// of a target sized targetW x targetH; count 0 when they do not meet.
struct Overlap {
    LONG x = 0;
    LONG y = 0;
    LONG tx = 0;
    LONG ty = 0;
    LONG w = 0;
    LONG h = 0;
};
Overlap Clip(LONG x, LONG y, LONG w, LONG h, LONG sourceW, LONG sourceH, LONG tx, LONG ty, LONG targetW, LONG targetH);

} // namespace gdi_model
