// Metafiles' bitmap records: DIBs copied onto the white canvas of the picture's frame, pixel
// for pixel as the metafile export records them; damaged files end their picture early.
#include "metafile_support.h"

namespace format_test {
namespace {

using Metafiles = EngineTest;

ARGB Colours(UINT x, UINT y) { return (x * 50 + y * 7) << 16 | (y * 90) << 8 | (x * 30 + 5) | (x + y) << 24; }

// What the canvas holds at (x, y): the picture's colour, opaque, or white.
std::vector<BYTE> Picture(UINT width, UINT height, const std::function<ARGB(UINT, UINT)>& at)
{
    std::vector<BYTE> pixels;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            for (int shift : {0, 8, 16})
                pixels.push_back(static_cast<BYTE>(at(x, y) >> shift));
    return pixels;
}

TEST_F(Metafiles, OneBitmapAsTheMetafileExportRecordsIt)
{
    // The export's files: a plain WMF and an EMF, each one SetDIBitsToDevice of a 32-bit DIB
    // whose fourth bytes carry alpha (ignored by the drawing).
    constexpr UINT width = 5, height = 3;
    const std::vector<BYTE> dib = PackedDib(width, height, 32, Colours);
    const struct {
        const char* what;
        std::vector<BYTE> file;
        GUID format;
        REAL dpi;
    } cases[] = {
        {"wmf", Wmf({SetDibToDevice(0, 0, width, height, dib)}), ImageFormatWMF, 96},
        {"emf", Emf(0, 0, width, height, {EmfDibRecord(false, 0, 0, 0, 0, width, height, dib)}), ImageFormatEMF, 100},
        {"emf at 96 dpi", Emf(0, 0, width, height, {EmfDibRecord(false, 0, 0, 0, 0, width, height, dib)}, 96 / 25.4),
         ImageFormatEMF, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(c.file, bitmap), Ok);
        EXPECT_EQ(RawFormatOf(bitmap.get()), c.format);
        EXPECT_EQ(WidthOf(bitmap.get()), width);
        EXPECT_EQ(HeightOf(bitmap.get()), height);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), Picture(width, height, Colours));
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB)[3], 255);
        REAL dpi = 0;
        EXPECT_EQ(GdipGetImageHorizontalResolution(bitmap.get(), &dpi), Ok);
        EXPECT_NEAR(dpi, c.dpi, 0.2);
        UINT frames = 0;
        EXPECT_EQ(GdipImageGetFrameCount(bitmap.get(), &FrameDimensionPage, &frames), Ok);
        EXPECT_EQ(frames, 1u);
    }
}

TEST_F(Metafiles, StretchedBitmapsLandInTheFrameOnWhite)
{
    // Two pixels, red and blue, stretched over a part of the frame.
    auto pair = [](UINT x, UINT) -> ARGB { return x == 0 ? 0xff0000u : 0x0000ffu; };
    const std::vector<BYTE> dib = PackedDib(2, 1, 24, pair);
    auto expected = [](UINT x, UINT y) -> ARGB {
        if (x < 4 || x >= 14 || y < 2 || y >= 6)
            return 0xffffffu;
        return x < 9 ? 0xff0000u : 0x0000ffu;
    };
    // The same picture drawn in different mappings: a placeable file's box at 192 units an
    // inch (half-size logical units), and an EMF whose frame starts at (100, 50).
    const Placeable box{10, 20, 50, 36, 192};
    auto mirrored = [](UINT x, UINT y) { return x >= 4 && x < 14 && y >= 2 && y < 6 ? (x < 9 ? 0x0000ffu : 0xff0000u) : 0xffffffu; };
    const struct {
        const char* what;
        std::vector<BYTE> file;
        std::function<ARGB(UINT, UINT)> picture;
    } cases[] = {
        {"placeable", Wmf({StretchDib(18, 24, 20, 8, 2, 1, dib)}, &box), expected},
        {"emf", Emf(100, 50, 20, 8, {EmfDibRecord(true, 104, 52, 10, 4, 2, 1, dib)}), expected},
        {"emf mirrored", Emf(100, 50, 20, 8, {EmfDibRecord(true, 114, 52, -10, 4, 2, 1, dib)}), mirrored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(c.file, bitmap), Ok);
        ASSERT_EQ(WidthOf(bitmap.get()), 20u);
        ASSERT_EQ(HeightOf(bitmap.get()), 8u);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), Picture(20, 8, c.picture));
    }
}

TEST_F(Metafiles, RasterOperationsCombineBitsWithTheCanvas)
{
    // A black-and-white checker over a grey field: AND keeps black, OR keeps white, XOR
    // inverts under white; PATCOPY without a bitmap fills with the brush.
    auto checker = [](UINT x, UINT y) -> ARGB { return (x + y) % 2 ? 0xffffffu : 0u; };
    const std::vector<BYTE> dib = PackedDib(2, 2, 24, checker);
    const WmfRecord grey[] = {WmfSolidBrush(0x808080), WmfSelect(0), {0x061D, {0x0021, 0x00F0, 2, 2, 0, 0}, {}}};
    const struct {
        std::uint32_t rop;
        ARGB black, white;  // what a black and a white source pixel leave on grey
    } cases[] = {
        {0x00CC0020, 0x000000u, 0xffffffu},  // SRCCOPY
        {0x008800C6, 0x000000u, 0x808080u},  // SRCAND
        {0x00EE0086, 0x808080u, 0xffffffu},  // SRCPAINT
        {0x00660046, 0x808080u, 0x7f7f7fu},  // SRCINVERT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rop);
        std::vector<WmfRecord> records(std::begin(grey), std::end(grey));
        records.push_back({0x0F43, {c.rop & 0xffff, c.rop >> 16, 0, 2, 2, 0, 0, 2, 2, 0, 0}, dib});
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(PixelWmf(2, 2, records), bitmap), Ok);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB),
                  Picture(2, 2, [&](UINT x, UINT y) { return checker(x, y) ? c.white : c.black; }));
    }
}

TEST_F(Metafiles, DamageEndsThePictureAndImpossibleFilesFail)
{
    const std::vector<BYTE> dib = PackedDib(2, 2, 24, Colours);
    // A record cut short after a whole bitmap: the bitmap stands on its canvas.
    std::vector<BYTE> cut = Wmf({SetDibToDevice(0, 0, 2, 2, dib), SetDibToDevice(0, 0, 2, 2, dib)});
    cut.resize(cut.size() - 12);
    Bitmap kept;
    ASSERT_EQ(LoadBytes(cut, kept), Ok);
    EXPECT_EQ(Locked(kept.get(), PixelFormat24bppRGB), Picture(2, 2, Colours));
    // Unknown records are passed over.
    Bitmap skipped;
    ASSERT_EQ(LoadBytes(Wmf({{0x0777, {1, 2, 3}, {}}, SetDibToDevice(0, 0, 2, 2, dib)}), skipped), Ok);
    EXPECT_EQ(Locked(skipped.get(), PixelFormat24bppRGB), Picture(2, 2, Colours));

    const Placeable noInch{0, 0, 10, 10, 0};
    const struct {
        const char* what;
        std::vector<BYTE> file;
        Status status;
    } cases[] = {
        {"a plain file that draws nothing", Wmf({{0x0201, {0, 0}, {}}}), InvalidParameter},
        {"a placeable box without units", Wmf({}, &noInch), InvalidParameter},
        {"a frame beyond the Image array's limit", Emf(0, 0, 60000, 60000, {}), OutOfMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        EXPECT_EQ(LoadBytes(c.file, bitmap), c.status);
        EXPECT_EQ(bitmap, nullptr);
    }
}

} // namespace
} // namespace format_test
