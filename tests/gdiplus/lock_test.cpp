// Locking converts every pixel format into the two forms the bridge reads.
#include "engine_fixture.h"

#include <array>

namespace engine_test {
namespace {

// One row of two pixels and what it must read as. In the 16bpp 565 case, for instance, the bytes
// E0 07 form 0x07E0, which is full green alone, so the first four expected bytes are 0, 255, 0,
// 255.
struct FormatCase {
    const char* name;
    PixelFormat format;
    std::vector<BYTE> pixels;        // two pixels in the format's own layout
    std::vector<ARGB> palette;       // set when not empty
    std::array<BYTE, 8> expected;    // the two pixels locked as 32bppARGB: B, G, R, A each
};

// Two pixels each; the expected bytes are straight (unpremultiplied) alpha, 16-bit channels
// rounded to 8 bits, and for indexed formats the palette entry including its alpha.
const FormatCase kCases[] = {
    {"1bpp default palette", PixelFormat1bppIndexed, {0x80}, {}, {255, 255, 255, 255, 0, 0, 0, 255}},
    {"1bpp palette alpha", PixelFormat1bppIndexed, {0x40}, {0x80102030, 0xFF405060},
     {0x30, 0x20, 0x10, 0x80, 0x60, 0x50, 0x40, 0xFF}},
    {"4bpp high nibble first", PixelFormat4bppIndexed, {0x21}, {0xFF000000, 0xFF0000FF, 0x40FF0000},
     {0, 0, 255, 0x40, 255, 0, 0, 255}},
    {"8bpp palette alpha", PixelFormat8bppIndexed, {2, 0}, {0xFF112233, 0, 0x00445566},
     {0x66, 0x55, 0x44, 0x00, 0x33, 0x22, 0x11, 0xFF}},
    {"16bpp grey", PixelFormat16bppGrayScale, {0x80, 0x80, 0xFF, 0x00}, {}, {128, 128, 128, 255, 1, 1, 1, 255}},
    {"16bpp 555", PixelFormat16bppRGB555, {0x00, 0x7C, 0x21, 0x04}, {}, {0, 0, 255, 255, 8, 8, 8, 255}},
    {"16bpp 565", PixelFormat16bppRGB565, {0xE0, 0x07, 0x1F, 0x00}, {}, {0, 255, 0, 255, 255, 0, 0, 255}},
    {"16bpp 1555", PixelFormat16bppARGB1555, {0x1F, 0x80, 0x1F, 0x00}, {}, {255, 0, 0, 255, 255, 0, 0, 0}},
    {"24bpp", PixelFormat24bppRGB, {1, 2, 3, 4, 5, 6}, {}, {1, 2, 3, 255, 4, 5, 6, 255}},
    {"32bpp RGB ignores its fourth byte", PixelFormat32bppRGB, {1, 2, 3, 0, 4, 5, 6, 9}, {},
     {1, 2, 3, 255, 4, 5, 6, 255}},
    {"32bpp ARGB", PixelFormat32bppARGB, {1, 2, 3, 128, 4, 5, 6, 0}, {}, {1, 2, 3, 128, 4, 5, 6, 0}},
    {"32bpp PARGB unpremultiplied", PixelFormat32bppPARGB, {64, 32, 0, 128, 9, 9, 9, 0}, {},
     {128, 64, 0, 128, 0, 0, 0, 0}},
    {"48bpp", PixelFormat48bppRGB, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x7F, 0x00, 0x81, 0x00, 0x01, 0x01}, {},
     {255, 128, 0, 255, 0, 1, 1, 255}},
    {"64bpp ARGB", PixelFormat64bppARGB,
     {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, {},
     {0, 255, 0, 128, 255, 255, 255, 0}},
    {"64bpp PARGB unpremultiplied", PixelFormat64bppPARGB,
     {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {},
     {128, 0, 0, 128, 0, 0, 0, 255}},
};

using Lock = EngineTest;

// Wraps each case's bytes in a bitmap two pixels wide and reads it back through two locks, with
// the 24-bit result derived from the 32-bit one so that the table needs a single expectation.
TEST_F(Lock, EveryFormatReadsAs24And32Bit)
{
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The bitmap works on this memory rather than on a copy, so the vector is declared first
        // and outlives it.
        std::vector<BYTE> storage = c.pixels;
        // With a single row the padded size is also the stride: one byte of 1bpp becomes 4, while
        // the 12 bytes of 48bpp stay 12.
        storage.resize((storage.size() + 3) / 4 * 4, 0);  // one row, padded to a multiple of four bytes
        Bitmap bitmap = FromScan0(2, 1, static_cast<INT>(storage.size()), c.format, storage.data());
        ASSERT_NE(bitmap, nullptr);
        // An indexed case with an empty palette keeps the one the bitmap was created with, which
        // is what the first case checks.
        if (!c.palette.empty()) {
            ASSERT_EQ(SetPalette(bitmap.get(), c.palette, PaletteFlagsHasAlpha), Ok);
        }
        const std::vector<BYTE> argb = Locked(bitmap.get(), PixelFormat32bppARGB);
        EXPECT_EQ(argb, std::vector<BYTE>(c.expected.begin(), c.expected.end()));
        const std::vector<BYTE> rgb = Locked(bitmap.get(), PixelFormat24bppRGB);
        // Alpha is dropped, not blended: the ARGB pixel 4, 5, 6 with alpha 0 still reads as 4, 5,
        // 6.
        const std::vector<BYTE> expectedRgb = {c.expected[0], c.expected[1], c.expected[2],
                                               c.expected[4], c.expected[5], c.expected[6]};
        EXPECT_EQ(rgb, expectedRgb);
    }
}

// Equal pointers and strides show that no conversion buffer stands between the caller and the
// pixels when the formats agree.
TEST_F(Lock, OwnFormatHandsOutTheStorageItself)
{
    std::vector<BYTE> storage(4 * 3 * 2, 7);
    Bitmap bitmap = FromScan0(3, 2, 12, PixelFormat32bppRGB, storage.data());
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat32bppRGB, &data), Ok);
    EXPECT_EQ(data.Scan0, storage.data());
    EXPECT_EQ(data.Stride, 12);
    // A second lock while the first is held is refused.
    BitmapData second{};
    // The refusal leaves the first lock intact, so the unlock below still succeeds; the one after
    // it finds nothing locked.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat32bppRGB, &second), WrongState);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), WrongState);
}

TEST_F(Lock, WriteLockInAnotherFormatIsWrittenBackOnUnlock)
{
    // Without caller memory the bitmap has storage of its own, which the final comparison expects
    // to start as zeros.
    Bitmap bitmap = FromScan0(2, 2, 0, PixelFormat24bppRGB, nullptr);
    // Position (1, 1), size 1 by 1: the lower right pixel alone.
    const Rect lower(1, 1, 1, 1);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), &lower, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
    // Scan0 points at the rectangle's first pixel, not the bitmap's. The alpha byte stays unset
    // because the 24-bit storage has no place for it.
    static_cast<BYTE*>(data.Scan0)[0] = 10;
    static_cast<BYTE*>(data.Scan0)[1] = 20;
    static_cast<BYTE*>(data.Scan0)[2] = 30;
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    // Rows come back without padding, 6 bytes each, so the written pixel is at 6 + 3 = 9 and its
    // three neighbours must still be zero.
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30}));
}

TEST_F(Lock, RefusesBadRectanglesAndFormats)
{
    Bitmap bitmap = FromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr);
    BitmapData data{};
    // In turn: a negative left edge, a width of 5 in a bitmap of 4, a right edge at 3 + 2 = 5, and
    // an empty width.
    for (const Rect& r : {Rect(-1, 0, 2, 2), Rect(0, 0, 5, 1), Rect(3, 3, 2, 1), Rect(0, 0, 0, 1)}) {
        EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), &r, ImageLockModeRead, PixelFormat24bppRGB, &data), InvalidParameter);
    }
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, 0x12345, &data), InvalidParameter);
    // Flags of 0 ask for neither reading nor writing, which is refused even though the format and
    // the rectangle are valid.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 0, PixelFormat24bppRGB, &data), InvalidParameter);
}

} // namespace
} // namespace engine_test
