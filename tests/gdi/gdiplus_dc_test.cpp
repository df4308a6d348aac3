// GDI and the imaging engine meeting: bitmaps from GDI bitmaps, and graphics objects whose
// device contexts draw into a bitmap's pixels.
#include "gdi/gdi.h"
#include "gdiplus/engine_fixture.h"

namespace {

using namespace engine_test;

// Fixture for the tests below. The helpers it adds hide the stride and storage arguments and turn
// a pixel read into a plain value that can be compared.
class GdiplusDc : public EngineTest {
protected:
    // Stride 0 with null storage makes the bitmap allocate its own pixels, so a test has no buffer
    // to keep alive.
    static Bitmap Make(INT width, INT height, PixelFormat format) { return FromScan0(width, height, 0, format, nullptr); }
    static ARGB Pixel(GpBitmap* bitmap, INT x, INT y)
    {
        ARGB colour = 0;
        // A failed read is recorded but does not stop the test; the caller then compares against
        // the 0 set above. ASSERT_EQ cannot be used here, since it needs a void function.
        EXPECT_EQ(GdipBitmapGetPixel(bitmap, x, y, &colour), Ok);
        return colour;
    }
};

// A 2 x 2 GDI bitmap: blue, green / red, white, in a memory DC of its own.
struct Source {
    Source()
    {
        // Four bytes a pixel in the order blue, green, red, unused, top row first: FF 00 00 00 is
        // blue. The unused bytes are 0, so alpha read from a copy of them means nothing.
        const BYTE pixels[] = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0};
        bitmap = CreateBitmap(2, 2, 1, 32, pixels);
        dc = CreateCompatibleDC(nullptr);
        // SelectObject returns the bitmap the new DC came with. It is kept because the destructor
        // has to put it back.
        previous = SelectObject(dc, bitmap);
    }
    ~Source()
    {
        // The order matters: GDI does not delete a bitmap while it is selected into a DC, so the
        // old one goes back first, then the DC goes, then the bitmap.
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap;
    HDC dc;
    HGDIOBJ previous;
};

TEST_F(GdiplusDc, TheDeviceContextDrawsIntoTheBitmapsPixels)
{
    for (PixelFormat format : {PixelFormat32bppRGB, PixelFormat32bppARGB, PixelFormat24bppRGB}) {
        SCOPED_TRACE(format);
        Bitmap bitmap = Make(4, 4, format);
        GpGraphics* graphics = nullptr;
        ASSERT_EQ(GdipGetImageGraphicsContext(bitmap.get(), &graphics), Ok);
        // A grey ground makes pixels the copy must not touch tell apart from the four colours it
        // brings.
        ASSERT_EQ(GdipGraphicsClear(graphics, 0xFF808080), Ok);
        HDC dc = nullptr;
        ASSERT_EQ(GdipGetDC(graphics, &dc), Ok);
        // While the DC is out, GDI owns the drawing: clearing and a second GdipGetDC both answer
        // ObjectBusy, and the bitmap cannot be locked either.
        EXPECT_EQ(GdipGraphicsClear(graphics, 0xFF000000), ObjectBusy);
        HDC second = nullptr;
        EXPECT_EQ(GdipGetDC(graphics, &second), ObjectBusy);
        BitmapData data{};
        EXPECT_NE(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok)
            << "locked while the DC is out";
        Source source;
        // The copy covers x 1 to 2 and y 1 to 2 of the 4 x 4 bitmap, leaving a grey border one
        // pixel wide.
        ASSERT_TRUE(BitBlt(dc, 1, 1, 2, 2, source.dc, 0, 0, SRCCOPY));
        // A DC that did not come from this graphics object is refused, and the refusal must not
        // end the loan: the proper release on the next line still succeeds.
        EXPECT_EQ(GdipReleaseDC(graphics, source.dc), InvalidParameter);
        ASSERT_EQ(GdipReleaseDC(graphics, dc), Ok);
        EXPECT_FALSE(DeleteDC(dc)) << "released with the graphics object";
        EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);

        // The top byte is masked off because two of the formats store no alpha and the GDI source
        // has 0 there. (2, 1) is source pixel (1, 0), hence green; (0, 0) and (3, 3) lie outside
        // the copy.
        EXPECT_EQ(Pixel(bitmap.get(), 0, 0) & 0xFFFFFF, 0x808080u);
        EXPECT_EQ(Pixel(bitmap.get(), 1, 1) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(Pixel(bitmap.get(), 2, 1) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(Pixel(bitmap.get(), 1, 2) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(Pixel(bitmap.get(), 3, 3) & 0xFFFFFF, 0x808080u);
    }
}

TEST_F(GdiplusDc, ClearingStoresTheColourInTheBitmapsFormat)
{
    struct Case {
        PixelFormat format;
        ARGB cleared;
        ARGB read;
    };
    // In the premultiplied format, red at alpha 0x80 is stored as 255 * 128 / 255 = 128 and read
    // back as 128 * 255 / 128 = 255, so this colour survives without rounding loss.
    for (Case c : {Case{PixelFormat32bppARGB, 0x80FF0000, 0x80FF0000}, Case{PixelFormat32bppPARGB, 0x80FF0000, 0x80FF0000},
                   Case{PixelFormat24bppRGB, 0xFF336699, 0xFF336699}}) {
        SCOPED_TRACE(c.format);
        Bitmap bitmap = Make(3, 2, c.format);
        GpGraphics* graphics = nullptr;
        ASSERT_EQ(GdipGetImageGraphicsContext(bitmap.get(), &graphics), Ok);
        ASSERT_EQ(GdipGraphicsClear(graphics, c.cleared), Ok);
        EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
        // (2, 1) is the last pixel of the 3 x 2 bitmap, so a clear that stopped short of the final
        // row or column would show.
        EXPECT_EQ(Pixel(bitmap.get(), 2, 1), c.read);
    }
    Bitmap indexed = Make(4, 4, PixelFormat8bppIndexed);
    GpGraphics* graphics = nullptr;
    // Graphics objects cannot be made for indexed bitmaps. The status is OutOfMemory, although
    // memory is not the reason, and the output pointer stays null.
    EXPECT_EQ(GdipGetImageGraphicsContext(indexed.get(), &graphics), OutOfMemory);
    EXPECT_EQ(graphics, nullptr);
}

TEST_F(GdiplusDc, DeletingTheGraphicsGivesBackItsDeviceContext)
{
    Bitmap bitmap = Make(2, 2, PixelFormat32bppRGB);
    GpGraphics* graphics = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap.get(), &graphics), Ok);
    HDC dc = nullptr;
    ASSERT_EQ(GdipGetDC(graphics, &dc), Ok);
    // The DC is deliberately not released first: deleting the graphics object has to end the loan
    // by itself, which the dead handle shows.
    EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
    EXPECT_FALSE(DeleteDC(dc));
    BitmapData data{};
    // A lock is refused while a DC is out, so success here proves that the bitmap is no longer
    // busy.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat32bppRGB, &data), Ok);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
}

TEST_F(GdiplusDc, BitmapsFromGdiBitmapsKeepTheirPixels)
{
    Source source;
    GpBitmap* made = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(source.bitmap, nullptr, &made), Ok);
    Bitmap colour(made);
    EXPECT_EQ(FormatOf(colour.get()), PixelFormat32bppRGB);
    // The source's fourth bytes are 0, yet the pixels read as opaque: the 32-bit RGB format has no
    // alpha, so FF is reported.
    EXPECT_EQ(Pixel(colour.get(), 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(colour.get(), 1, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(colour.get(), 0, 1), 0xFFFF0000u);

    // 20 x 2, bit 0 of row 0 and bit 19 of row 1 set (rows padded to 16 bits).
    const BYTE bits[] = {0x80, 0, 0, 0, 0, 0, 0x10, 0};
    // The leftmost pixel is the highest bit. A row of 20 bits takes 4 bytes once padded, so row 1
    // starts at byte 4; x = 19 is its byte 2, bit 0x80 >> 3 = 0x10.
    HBITMAP mono = CreateBitmap(20, 2, 1, 1, bits);
    ASSERT_EQ(GdipCreateBitmapFromHBITMAP(mono, nullptr, &made), Ok);
    Bitmap indexed(made);
    EXPECT_EQ(FormatOf(indexed.get()), PixelFormat1bppIndexed);
    UINT width = 0, height = 0;
    GdipGetImageWidth(indexed.get(), &width);
    GdipGetImageHeight(indexed.get(), &height);
    EXPECT_EQ(width, 20u);
    EXPECT_EQ(height, 2u);
    // Set bits are white and clear bits black. Checking the neighbours at x = 1 and x = 18 catches
    // bits read in the wrong order or shifted by one.
    EXPECT_EQ(Pixel(indexed.get(), 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(indexed.get(), 1, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(indexed.get(), 19, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(indexed.get(), 18, 1), 0xFF000000u);
    DeleteObject(mono);

    // A DC handle is not a bitmap handle. made still holds the pointer from the call before, so
    // the null check below proves that a failing call clears its output.
    EXPECT_EQ(GdipCreateBitmapFromHBITMAP(reinterpret_cast<HBITMAP>(source.dc), nullptr, &made), InvalidParameter);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(GdipCreateBitmapFromHBITMAP(source.bitmap, nullptr, nullptr), InvalidParameter);
}

} // namespace
