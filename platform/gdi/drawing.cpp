// Pens, brushes, the built-in font, system colours, and the drawing calls that paint them
// into a memory DC's pixels.
#include "gdi/bitmap_font.h"
#include "gdi/gdi_model.h"
#include "gdi/handle_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace gdi_model {
namespace {

enum class Kind { Pen, Brush, Font };

// What a pen, brush or font handle stands for. Selecting it puts the handle, not the object, into
// a DC; a stock object outlives attempts to delete it.
struct DrawingObject {
    Kind kind;
    COLORREF color = 0;
    bool hollow = false; // a null pen or brush draws nothing
    bool stock = false;
};

HandleTable<DrawingObject>& Objects()
{
    static HandleTable<DrawingObject> table;
    return table;
}

// The table shares ownership of the object, so a drawing call that has found it can finish even if
// the handle is removed meanwhile.
HGDIOBJ Add(DrawingObject object)
{
    return AsHandle<HGDIOBJ>(Objects().Add(std::make_shared<DrawingObject>(object)));
}

struct SystemColor {
    int index;
    COLORREF color;
};

// The classic scheme of Windows.
constexpr SystemColor kSystemColors[] = {
    {COLOR_WINDOW, RGB(255, 255, 255)},       {COLOR_WINDOWTEXT, RGB(0, 0, 0)},
    {COLOR_APPWORKSPACE, RGB(171, 171, 171)}, {COLOR_BTNFACE, RGB(240, 240, 240)},
    {COLOR_BTNSHADOW, RGB(160, 160, 160)},    {COLOR_BTNTEXT, RGB(0, 0, 0)},
    {COLOR_BTNHIGHLIGHT, RGB(255, 255, 255)},
};

// Each member registers itself in the object table as it is built. The handles stay valid because
// DeleteDrawingObject does not remove stock objects. systemBrushes runs parallel to kSystemColors,
// so one index serves both.
struct StockObjects {
    HGDIOBJ whiteBrush = Add({Kind::Brush, RGB(255, 255, 255), false, true});
    HGDIOBJ blackBrush = Add({Kind::Brush, RGB(0, 0, 0), false, true});
    HGDIOBJ nullBrush = Add({Kind::Brush, 0, true, true});
    HGDIOBJ whitePen = Add({Kind::Pen, RGB(255, 255, 255), false, true});
    HGDIOBJ blackPen = Add({Kind::Pen, RGB(0, 0, 0), false, true});
    HGDIOBJ nullPen = Add({Kind::Pen, 0, true, true});
    HGDIOBJ font = Add({Kind::Font, 0, false, true});
    HGDIOBJ systemBrushes[std::size(kSystemColors)];

    StockObjects()
    {
        for (std::size_t i = 0; i < std::size(kSystemColors); ++i)
            systemBrushes[i] = Add({Kind::Brush, kSystemColors[i].color, false, true});
    }
};

const StockObjects& Stock()
{
    // Built once, on first use, even when several threads arrive together.
    static const StockObjects stock;
    return stock;
}

std::shared_ptr<DrawingObject> Find(HGDIOBJ handle)
{
    return Objects().Find(handle);
}

// Paints the part of [left, right) x [top, bottom) that lies in the surface and in clip.
void Fill(const Surface& surface, LONG left, LONG top, LONG right, LONG bottom, COLORREF color, const RECT& clip)
{
    // The right and bottom edges are exclusive: a span from -3 to 4 on a wide enough surface
    // paints x = 0 to 3. If the limits cross, the loops below do not run, so empty or outlying
    // rectangles need no test of their own.
    left = std::max({left, clip.left, LONG{0}});
    top = std::max({top, clip.top, LONG{0}});
    right = std::min({right, clip.right, surface.width});
    bottom = std::min({bottom, clip.bottom, surface.height});
    const BYTE pixel[4] = {GetBValue(color), GetGValue(color), GetRValue(color), 0};
    // On a 1-bit surface only pure white sets a bit; every other colour, even a light grey such as
    // RGB(240, 240, 240), clears it.
    const bool white = color == RGB(255, 255, 255);
    for (LONG y = top; y < bottom; ++y) {
        BYTE* row = surface.Row(y);
        for (LONG x = left; x < right; ++x) {
            if (surface.bitsPerPixel == 32) {
                std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), pixel, 4);
            } else {
                // The leftmost pixel is the top bit of its byte: x = 10 is byte 1, mask 0x20.
                const BYTE mask = static_cast<BYTE>(0x80u >> (x & 7));
                row[x >> 3] = white ? static_cast<BYTE>(row[x >> 3] | mask) : static_cast<BYTE>(row[x >> 3] & ~mask);
            }
        }
    }
}

// For callers that want no clipping of their own; Fill still keeps to the surface.
constexpr RECT kEverywhere = {-0x7fffffff, -0x7fffffff, 0x7fffffff, 0x7fffffff};

std::shared_ptr<DeviceContext> Dc(HDC hdc)
{
    return FindDc(hdc);
}

// Where a line of `width` pixels starts in the rectangle, by the alignment flags.
POINT TextOrigin(const RECT& rect, LONG width, UINT format)
{
    POINT origin{rect.left, rect.top};
    if (format & DT_CENTER)
        origin.x = rect.left + (rect.right - rect.left - width) / 2;
    else if (format & DT_RIGHT)
        origin.x = rect.right - width;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            origin.y = rect.top + (rect.bottom - rect.top - kCellHeight) / 2;
        else if (format & DT_BOTTOM)
            origin.y = rect.bottom - kCellHeight;
    }
    return origin;
}

// Paints only the set pixels, leaving the background as it is. Each goes through Fill as a 1 x 1
// rectangle, which takes care of clipping and of both depths. The sixth column of a cell stays
// empty and separates the characters.
void DrawGlyphs(const Surface& surface, std::string_view text, POINT origin, COLORREF color, const RECT& clip)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast keeps bytes above 127 from turning negative where char is signed.
        const Glyph& glyph = GlyphOf(static_cast<unsigned char>(text[i]));
        const LONG cellX = origin.x + static_cast<LONG>(i) * kCellWidth;
        // Column 0 tests bit 4 and column 4 tests bit 0.
        for (int row = 0; row < kCellHeight; ++row)
            for (int x = 0; x < kGlyphWidth; ++x)
                if (glyph[static_cast<std::size_t>(row)] & (1u << (kGlyphWidth - 1 - x)))
                    Fill(surface, cellX + x, origin.y + row, cellX + x + 1, origin.y + row + 1, color, clip);
    }
}

} // namespace

DrawingState DefaultDrawingState()
{
    const StockObjects& stock = Stock();
    return DrawingState{stock.blackPen, stock.whiteBrush, stock.font};
}

bool IsDrawingObject(HGDIOBJ handle)
{
    return Find(handle) != nullptr;
}

// The object's kind picks the slot, and the handle that was there is returned so that the caller
// can put it back later.
HGDIOBJ SelectDrawingObject(DeviceContext& dc, HGDIOBJ handle)
{
    const auto object = Find(handle);
    if (!object)
        return nullptr;
    HGDIOBJ& slot = object->kind == Kind::Pen ? dc.drawing.pen : object->kind == Kind::Brush ? dc.drawing.brush
                                                                                             : dc.drawing.font;
    return std::exchange(slot, handle);
}

BOOL DeleteDrawingObject(HGDIOBJ handle)
{
    const auto object = Find(handle);
    if (!object)
        return FALSE;
    // Deleting a stock object succeeds without effect, so callers need not tell stock handles from
    // their own.
    if (!object->stock)
        Objects().Remove(handle);
    return TRUE;
}

} // namespace gdi_model

using namespace gdi_model;

HPEN CreatePen(int iStyle, int cWidth, COLORREF color)
{
    // Widths 0 and 1 both mean a one-pixel line, which is why the width is not stored. Wider or
    // patterned pens are refused.
    if ((iStyle != PS_SOLID && iStyle != PS_NULL) || cWidth < 0 || cWidth > 1)
        return nullptr;
    return static_cast<HPEN>(Add({Kind::Pen, color, iStyle == PS_NULL, false}));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    return static_cast<HBRUSH>(Add({Kind::Brush, color, false, false}));
}

HGDIOBJ GetStockObject(int i)
{
    const StockObjects& stock = Stock();
    switch (i) {
    case WHITE_BRUSH:
        return stock.whiteBrush;
    case BLACK_BRUSH:
        return stock.blackBrush;
    case NULL_BRUSH:
        return stock.nullBrush;
    case WHITE_PEN:
        return stock.whitePen;
    case BLACK_PEN:
        return stock.blackPen;
    case NULL_PEN:
        return stock.nullPen;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
        return stock.font;
    default:
        return nullptr;
    }
}

DWORD GetSysColor(int nIndex)
{
    // An index without an entry gives 0, the same value as black, so the result alone does not
    // show whether the colour is known.
    for (const SystemColor& entry : kSystemColors)
        if (entry.index == nIndex)
            return entry.color;
    return 0;
}

// Hands out the shared stock brush rather than a new one; repeated calls return the same handle,
// and deleting it has no effect.
HBRUSH GetSysColorBrush(int nIndex)
{
    for (std::size_t i = 0; i < std::size(kSystemColors); ++i)
        if (kSystemColors[i].index == nIndex)
            return static_cast<HBRUSH>(Stock().systemBrushes[i]);
    return nullptr;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    auto dc = Dc(hdc);
    // Returns the previous colour; CLR_INVALID marks an unknown DC.
    return dc ? std::exchange(dc->drawing.textColor, color) : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    auto dc = Dc(hdc);
    return dc ? std::exchange(dc->drawing.backgroundColor, color) : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode)
{
    auto dc = Dc(hdc);
    // An invalid mode leaves the current one unchanged, and 0 reports the failure.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->drawing.backgroundMode, mode);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    auto dc = Dc(hdc);
    if (!dc)
        return FALSE;
    // Corners may come in either order; the fills below need left <= right and top <= bottom.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    Surface* surface = dc->RasterTarget();
    // The DC holds handles only, so the objects are looked up at each call. If one has been
    // deleted or the DC has no pixels, nothing is painted and the call still succeeds.
    const auto pen = Find(dc->drawing.pen);
    const auto brush = Find(dc->drawing.brush);
    if (!surface || !pen || !brush)
        return TRUE;
    // Without a pen the inside reaches the edges, short of the right and bottom ones.
    const LONG inset = pen->hollow ? 0 : 1;
    // For corners 0 and 10 with a pen, the inside covers 1 to 8 and the outline takes 0 and 9;
    // with a null pen the inside covers 0 to 8.
    if (!brush->hollow)
        Fill(*surface, left + inset, top + inset, right - 1, bottom - 1, brush->color, kEverywhere);
    // Without this test a rectangle of zero width would still get a left and a right edge, each
    // one pixel wide.
    if (!pen->hollow && right - left >= 1 && bottom - top >= 1) {
        Fill(*surface, left, top, right, top + 1, pen->color, kEverywhere);
        Fill(*surface, left, bottom - 1, right, bottom, pen->color, kEverywhere);
        Fill(*surface, left, top, left + 1, bottom, pen->color, kEverywhere);
        Fill(*surface, right - 1, top, right, bottom, pen->color, kEverywhere);
    }
    return TRUE;
}

int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    auto dc = Dc(hdc);
    // Null text is accepted only with a count of 0. A negative count with null text is refused
    // here, before strlen would read it.
    if (!dc || !lprc || (!lpchText && cchText != 0))
        return 0;
    const std::string_view text(lpchText ? lpchText : "",
                                cchText < 0 ? std::strlen(lpchText) : static_cast<std::size_t>(cchText));
    // The character count is capped before the multiplication, so that the width fits a LONG.
    const LONG width = static_cast<LONG>(std::min<std::size_t>(text.size(), 0x7fffffff / kCellWidth)) * kCellWidth;
    // Measures only and paints nothing: 5 characters make the rectangle 30 wide and 9 high from
    // its left and top. The text counts as a single line whatever it contains.
    if (format & DT_CALCRECT) {
        lprc->right = lprc->left + width;
        lprc->bottom = lprc->top + kCellHeight;
        return kCellHeight;
    }
    Surface* surface = dc->RasterTarget();
    if (!surface)
        return kCellHeight;
    const POINT origin = TextOrigin(*lprc, width, format);
    const RECT clip = (format & DT_NOCLIP) ? kEverywhere : *lprc;
    // The background goes first, since it would otherwise cover the glyphs. It spans the whole
    // cells, gaps included, within the same clip.
    if (dc->drawing.backgroundMode == OPAQUE)
        Fill(*surface, origin.x, origin.y, origin.x + width, origin.y + kCellHeight, dc->drawing.backgroundColor, clip);
    DrawGlyphs(*surface, text, origin, dc->drawing.textColor, clip);
    return kCellHeight;
}
