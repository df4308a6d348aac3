// Device contexts, bitmaps and device-independent pixels, through the GDI calls only.
#include "gdi/gdi.h"
#include "gdi/xvfb_server.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using orvik_test::DisplayVariable;
using orvik_test::XvfbServer;

// A distinct pixel for every position: blue x, green y, red 0x80.
std::vector<BYTE> Pattern(int width, int height)
{
    // Rows run top-down without padding, four bytes a pixel in the order blue, green, red, unused.
    // In a pattern 4 wide, pixel (2, 1) starts at byte 24 and reads 2, 1, 0x80, 0. The casts wrap
    // at 256, so positions stay distinct only below that size.
    std::vector<BYTE> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {static_cast<BYTE>(x), static_cast<BYTE>(y), 0x80, 0});
    return pixels;
}

BITMAPINFO Request(LONG width, LONG height, WORD bitCount)
{
    // A positive height asks for bottom-up rows and a negative one for top-down rows. The size
    // field stays 0 for GetDIBits to fill in.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, bitCount, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

// The bitmap's pixels as top-down 32-bit rows.
std::vector<BYTE> Pixels(HBITMAP bitmap, int width, int height)
{
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<BYTE> pixels(4 * static_cast<std::size_t>(width) * height);
    BITMAPINFO info = Request(width, -height, 32);
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // vector.
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS), height);
    DeleteDC(dc);
    return pixels;
}

TEST(Gdi, BitBltCopiesTheOverlapBetweenMemoryDcs)
{
    // The pattern is a temporary that dies at the end of this statement, so the bitmap has to hold
    // its own copy of the bits.
    HBITMAP source = CreateBitmap(4, 3, 1, 32, Pattern(4, 3).data());
    HBITMAP target = CreateBitmap(4, 3, 1, 32, nullptr);
    HDC sourceDc = CreateCompatibleDC(nullptr);
    HDC targetDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSource = SelectObject(sourceDc, source);
    HGDIOBJ oldTarget = SelectObject(targetDc, target);
    ASSERT_TRUE(oldSource && oldTarget);

    // Shifted by (1, 1) and clipped by the target; then a block that lies wholly outside.
    EXPECT_TRUE(BitBlt(targetDc, 1, 1, 4, 3, sourceDc, 0, 0, SRCCOPY));
    // Succeeds without touching the target. Its block covers (1, 1), which the first copy has
    // already filled, so the loop below would notice if it had been cleared.
    EXPECT_TRUE(BitBlt(targetDc, 0, 0, 2, 2, sourceDc, 10, 10, SRCCOPY));
    EXPECT_FALSE(BitBlt(targetDc, 0, 0, 2, 2, sourceDc, 0, 0, 0x00330008u)); // NOTSRCCOPY
    // A bitmap handle posing as a DC has to be refused by its kind, not just for being null.
    EXPECT_FALSE(BitBlt(targetDc, 0, 0, 2, 2, reinterpret_cast<HDC>(source), 0, 0, SRCCOPY));

    // GetDIBits requires that the bitmap is not selected into a DC, so the old object goes back
    // before the pixels are read.
    SelectObject(targetDc, oldTarget);
    std::vector<BYTE> got = Pixels(target, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const BYTE* p = &got[4 * (y * 4 + x)];
            // Target (3, 2) comes from source (2, 1) and so expects {2, 1, 0x80}. Row 0 and column
            // 0 were never written and expect the zeros of a bitmap created without bits.
            std::array<BYTE, 3> expected{};
            if (x >= 1 && y >= 1)
                expected = {static_cast<BYTE>(x - 1), static_cast<BYTE>(y - 1), 0x80};
            EXPECT_EQ((std::array<BYTE, 3>{p[0], p[1], p[2]}), expected) << x << "," << y;
        }
    SelectObject(sourceDc, oldSource);
    EXPECT_TRUE(DeleteDC(sourceDc));
    EXPECT_TRUE(DeleteDC(targetDc));
    EXPECT_TRUE(DeleteObject(source));
    EXPECT_TRUE(DeleteObject(target));
}

TEST(Gdi, GetDIBitsLaysOutRowsByTheRequest)
{
    const int width = 3, height = 2;
    HBITMAP bitmap = CreateBitmap(width, height, 1, 32, Pattern(width, height).data());
    HDC dc = CreateCompatibleDC(nullptr);
    struct Case {
        LONG biHeight;
        WORD bitCount;
        std::size_t stride;
    };
    // Rows are rounded up to four bytes: three pixels take 12 bytes at 32 bits, and 9 bytes padded
    // to 12 at 24 bits, so the stride is the same in each case.
    for (Case c : {Case{-height, 32, 12}, Case{height, 32, 12}, Case{-height, 24, 12}, Case{height, 24, 12}}) {
        SCOPED_TRACE(testing::Message() << c.biHeight << " " << c.bitCount);
        BITMAPINFO info = Request(width, c.biHeight, c.bitCount);
        // The filler differs from zero, so padding that was skipped rather than cleared shows up.
        std::vector<BYTE> dib(c.stride * height, 0xEE);
        ASSERT_EQ(GetDIBits(dc, bitmap, 0, height, dib.data(), &info, DIB_RGB_COLORS), height);
        EXPECT_EQ(info.bmiHeader.biSizeImage, c.stride * height);
        for (int row = 0; row < height; ++row) {
            // With a height of 2, bottom-up row 0 holds picture row 1 and row 1 holds picture row
            // 0.
            int y = c.biHeight < 0 ? row : height - 1 - row; // the picture row it holds
            for (int x = 0; x < width; ++x) {
                const BYTE* p = &dib[row * c.stride + x * (c.bitCount / 8)];
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], y);
                EXPECT_EQ(p[2], 0x80);
            }
        }
        // 24-bit rows end in padding, set to zero.
        if (c.bitCount == 24) {
            EXPECT_EQ(dib[9] | dib[10] | dib[11], 0);
        }
    }

    // A query fills in the bitmap's own format.
    BITMAPINFO query = Request(0, 0, 0);
    // A bit count of 0 with no buffer asks for the format alone; the size that comes back is 3 * 4
    // * 2 = 24 bytes.
    EXPECT_NE(GetDIBits(dc, bitmap, 0, height, nullptr, &query, DIB_RGB_COLORS), 0);
    EXPECT_EQ(query.bmiHeader.biWidth, width);
    EXPECT_EQ(query.bmiHeader.biHeight, height);
    EXPECT_EQ(query.bmiHeader.biBitCount, 32);
    EXPECT_EQ(query.bmiHeader.biSizeImage, 24u);

    // A part of the rows: scan line 1 of a bottom-up DIB is the picture's top row.
    BITMAPINFO info = Request(width, height, 32);
    std::vector<BYTE> one(12);
    EXPECT_EQ(GetDIBits(dc, bitmap, 1, 5, one.data(), &info, DIB_RGB_COLORS), 1);
    // Byte 1 is the green of the first pixel, which holds its y; the bottom row would give 1.
    EXPECT_EQ(one[1], 0);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

TEST(Gdi, GetDIBitsRefusesWhatItCannotDeliver)
{
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    // More than the 16 bytes a 2 x 2 picture needs at 32 bits, so a request that was wrongly
    // accepted would still write inside the buffer.
    std::vector<BYTE> dib(64);
    struct Case {
        const char* what;
        BITMAPINFO info;
        UINT usage;
    };
    BITMAPINFO bitfields = Request(2, 2, 32);
    bitfields.bmiHeader.biCompression = 3;
    BITMAPINFO shortHeader = Request(2, 2, 32);
    // Smaller than the 40 bytes of a BITMAPINFOHEADER.
    shortHeader.bmiHeader.biSize = 12;
    for (const Case& c : {Case{"16-bit", Request(2, 2, 16), DIB_RGB_COLORS}, Case{"bit fields", bitfields, DIB_RGB_COLORS},
                          Case{"palette indices", Request(2, 2, 32), DIB_PAL_COLORS}, Case{"zero width", Request(0, 2, 32), DIB_RGB_COLORS},
                          Case{"zero height", Request(2, 0, 32), DIB_RGB_COLORS}, Case{"short header", shortHeader, DIB_RGB_COLORS}}) {
        // GetDIBits may write to the header, and the case is const, so each call gets a copy.
        BITMAPINFO info = c.info;
        EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, dib.data(), &info, c.usage), 0) << c.what;
    }
    // This request is valid in itself, so the two refusals below can only come from the handles.
    BITMAPINFO info = Request(2, 2, 32);
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, 2, dib.data(), &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, reinterpret_cast<HBITMAP>(dc), 0, 2, dib.data(), &info, DIB_RGB_COLORS), 0);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

TEST(Gdi, MonochromeBitmapsKeepTheirBitsAndConvertToBlackAndWhite)
{
    // 10 x 2, rows padded to 16 bits: 1010000000, 0000000001.
    const BYTE bits[] = {0xA0, 0x00, 0x00, 0x40};
    // The highest bit is the leftmost pixel: 0xA0 sets x = 0 and 2 of the first row, and 0x40 in
    // the second byte of the last row sets x = 8 + 1 = 9.
    HBITMAP mono = CreateBitmap(10, 2, 1, 1, bits);
    BITMAP record{};
    ASSERT_EQ(GetObjectA(mono, sizeof record, &record), static_cast<int>(sizeof record));
    EXPECT_EQ(record.bmWidth, 10);
    EXPECT_EQ(record.bmHeight, 2);
    EXPECT_EQ(record.bmWidthBytes, 2);
    EXPECT_EQ(record.bmBitsPixel, 1);
    // With no buffer, the call returns the size one would need.
    EXPECT_EQ(GetObjectA(mono, 0, nullptr), static_cast<int>(sizeof(BITMAP)));

    HDC dc = CreateCompatibleDC(nullptr);
    // BITMAPINFO has room for one colour, but a 1-bit DIB returns two. The extra member takes the
    // second; without it the call would write past the end of the structure.
    struct {
        BITMAPINFO info;
        RGBQUAD second;
    } request{Request(10, -2, 1), {}};
    std::vector<BYTE> dib(8, 0xEE);
    ASSERT_EQ(GetDIBits(dc, mono, 0, 2, dib.data(), &request.info, DIB_RGB_COLORS), 2);
    // DIB rows are padded to 32 bits while the bitmap's own are padded to 16, so each two-byte row
    // gains two zero bytes.
    EXPECT_EQ(dib, (std::vector<BYTE>{0xA0, 0x00, 0, 0, 0x00, 0x40, 0, 0}));
    EXPECT_EQ(request.info.bmiColors[0].rgbRed, 0);
    EXPECT_EQ(request.second.rgbRed, 0xff);

    std::vector<BYTE> colour = Pixels(mono, 10, 2);
    EXPECT_EQ(colour[0], 0xff);                  // (0, 0) set: white
    EXPECT_EQ(colour[4], 0);                     // (1, 0) clear: black
    EXPECT_EQ(colour[4 * (10 + 9) + 2], 0xff);   // (9, 1) set

    // A memory DC holding a monochrome bitmap makes monochrome bitmaps.
    HBITMAP compatible = CreateCompatibleBitmap(dc, 4, 4);
    // Nothing was selected into dc, so it still holds the monochrome bitmap that a new memory DC
    // starts with.
    ASSERT_EQ(GetObjectA(compatible, sizeof record, &record), static_cast<int>(sizeof record));
    EXPECT_EQ(record.bmBitsPixel, 1);
    DeleteObject(compatible);
    DeleteObject(mono);
    DeleteDC(dc);
}

TEST(Gdi, SelectionAndDeletionFollowWindowsRules)
{
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    // SelectObject returns the object it replaces, here the stock bitmap of a new memory DC, which
    // is needed later to free ours.
    HGDIOBJ stock = SelectObject(first, bitmap);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(second, bitmap), nullptr) << "already selected into another DC";
    EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
    // Putting the stock bitmap back releases ours, which is why the second DC accepts it on the
    // next line.
    EXPECT_EQ(SelectObject(first, stock), bitmap);
    EXPECT_NE(SelectObject(second, bitmap), nullptr);
    EXPECT_TRUE(DeleteDC(second)) << "deleting the DC lets go of the bitmap";
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap)) << "stale handle";
    EXPECT_EQ(GetObjectA(bitmap, sizeof(BITMAP), nullptr), 0);
    EXPECT_TRUE(DeleteObject(stock)) << "stock objects are left alone";
    // The stock bitmap can still be selected after the DeleteObject above, so that call reported
    // success without destroying it.
    EXPECT_NE(SelectObject(first, stock), nullptr);
    EXPECT_TRUE(DeleteDC(first));
    EXPECT_FALSE(DeleteDC(first));

    EXPECT_EQ(CreateBitmap(2, 2, 1, 24, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(-1, 2, 1, 32, nullptr), nullptr);
    // The size would be 4 * 10^10 bytes, which does not fit in 32 bits either, so a check made
    // after a 32-bit multiplication could miss it.
    EXPECT_EQ(CreateBitmap(100000, 100000, 1, 32, nullptr), nullptr) << "beyond 2^31 - 1 bytes";
    // Null asks for a DC without a model, but a value that is no DC handle is an error.
    EXPECT_EQ(CreateCompatibleDC(reinterpret_cast<HDC>(std::uintptr_t{12})), nullptr);
}

TEST(Gdi, WithoutADisplayTheDisplayDcFails)
{
    DisplayVariable none(nullptr);
    EXPECT_EQ(CreateDCA("DISPLAY", nullptr, nullptr, nullptr), nullptr);
    // Memory DCs need no display.
    HDC memory = CreateCompatibleDC(nullptr);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GetDeviceCaps(memory, HORZRES), 0);
    EXPECT_EQ(GetDeviceCaps(memory, LOGPIXELSX), 96);
    DeleteDC(memory);
}

TEST(Gdi, TheDisplayDcReadsThePrimaryScreen)
{
    const int width = 160, height = 120;
    XvfbServer server(width, height);
    if (!server.available())
        GTEST_SKIP() << "Xvfb is not available";
    server.PaintRoot(0x3366CC, 0xFF0000);
    // Declared after the server and so destroyed before it, which keeps the server alive for as
    // long as its name is in use here.
    DisplayVariable display(&server.name());

    EXPECT_EQ(CreateDCA("WINSPOOL", nullptr, nullptr, nullptr), nullptr);
    // The driver name is matched without regard to case; the test without a display spells it in
    // capitals.
    HDC screen = CreateDCA("display", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), width);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), height);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);

    HDC memory = CreateCompatibleDC(screen);
    // A memory DC takes its size from the DC it was made from; one made from null without a
    // display reports 0.
    EXPECT_EQ(GetDeviceCaps(memory, HORZRES), width);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    // A new memory DC holds only a tiny monochrome bitmap, so a full-size one has to be selected
    // before the copy.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    ASSERT_NE(previous, nullptr);
    // The screen's top rows land one row down; what lies past the screen's edge stays 0.
    ASSERT_TRUE(BitBlt(memory, 0, 1, width, height, screen, 8, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(screen, 0, 0, 4, 4, memory, 0, 0, SRCCOPY)) << "the screen is only a source";
    SelectObject(memory, previous);

    std::vector<BYTE> got = Pixels(bitmap, width, height);
    // Puts the bytes blue, green, red back together as 0xRRGGBB, so CC 66 33 in memory compares as
    // 0x3366CC.
    auto pixel = [&](int x, int y) {
        const BYTE* p = &got[4 * (static_cast<std::size_t>(y) * width + x)];
        return static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
    };
    EXPECT_EQ(pixel(0, 0), 0u);
    // Target (x, y) shows screen (x + 8, y - 1), so row 1 holds the screen's top row in the second
    // paint colour and row 2 is the first in the main colour.
    EXPECT_EQ(pixel(0, 1), 0xFF0000u);
    // Column 151 reads screen column 159, the last one; column 152 would need column 160 and
    // therefore stays 0.
    EXPECT_EQ(pixel(width - 9, 1), 0xFF0000u);
    EXPECT_EQ(pixel(width - 8, 1), 0u);
    EXPECT_EQ(pixel(0, 2), 0x3366CCu);
    EXPECT_EQ(pixel(width / 2, height - 1), 0x3366CCu);
    DeleteObject(bitmap);
    DeleteDC(memory);
    DeleteDC(screen);
}

TEST(Gdi, TenBitScreenChannelsAreRoundedToEightBits)
{
    const int width = 8, height = 4;
    XvfbServer server(width, height, 30);
    if (!server.available())
        GTEST_SKIP() << "Xvfb is not available";
    // #3366CC as a 30-bit screen holds it (each channel's bits repeated to ten), top row
    // white at full scale.
    auto ten = [](unsigned long eight) { return eight << 2 | eight >> 6; };
    // ten() turns 0x33 into 0x0CC, 0x66 into 0x199 and 0xCC into 0x333. Scaled back by 255/1023,
    // 0x199 gives about 101.95, which is 0x66 only when rounded; cutting it off would give 0x65.
    server.PaintRoot(ten(0x33) << 20 | ten(0x66) << 10 | ten(0xcc), 0x3ffffffful);
    DisplayVariable display(&server.name());
    HDC screen = CreateDCA("display", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    ASSERT_TRUE(BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY));
    SelectObject(memory, previous);
    const std::vector<BYTE> got = Pixels(bitmap, width, height);
    // The first pixel lies in the white top row; its unused fourth byte is left out of the
    // comparison.
    EXPECT_EQ(std::vector<BYTE>(got.begin(), got.begin() + 3), (std::vector<BYTE>{255, 255, 255}));
    // The last pixel fills bytes 124 to 127, and the range stops before 127, the unused byte.
    EXPECT_EQ(std::vector<BYTE>(got.end() - 4, got.end() - 1), (std::vector<BYTE>{0xcc, 0x66, 0x33}));
    DeleteObject(bitmap);
    DeleteDC(memory);
    DeleteDC(screen);
}

} // namespace
