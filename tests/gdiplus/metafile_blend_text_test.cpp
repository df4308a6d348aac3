// Metafile records beyond the plain drawing ones, each on a small file written here:
// blended, transparent, masked, turned and gradient fills, bitmaps of palette indices, device-bitmap
// pattern brushes, the short and multiple text records, and condensed fonts.
#include "metafile_support.h"

namespace format_test {
namespace {

using MetafileRecords = EngineTest;

std::vector<BYTE> Rgb(const std::vector<BYTE>& file)
{
    Bitmap bitmap;
    EXPECT_EQ(LoadBytes(file, bitmap), Ok);
    return bitmap ? Locked(bitmap.get(), PixelFormat24bppRGB) : std::vector<BYTE>();
}

ARGB RgbAt(const std::vector<BYTE>& pixels, std::size_t index)
{
    if (3 * index + 2 >= pixels.size())
        return 0xdeadbeefu;
    return ARGB(pixels[3 * index + 2]) << 16 | ARGB(pixels[3 * index + 1]) << 8 | pixels[3 * index];
}

// EMR_ALPHABLEND (114) or EMR_TRANSPARENTBLT (116) of a whole DIB at (x, y), one to one;
// `how` is the blend function or the transparent COLORREF.
EmfRecord BlendRecord(std::uint32_t type, int x, int y, UINT width, UINT height, std::uint32_t how, const std::vector<BYTE>& dib)
{
    Writer w;
    w.U32(0).U32(0).U32(0).U32(0);  // bounds
    w.S32(x).S32(y).U32(width).U32(height).U32(how).S32(0).S32(0);
    w.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(0);  // source transform, colour, usage
    w.U32(108).U32(40).U32(148).U32(static_cast<std::uint32_t>(dib.size() - 40)).U32(width).U32(height);
    return {type, w.Append(dib).bytes};
}

TEST_F(MetafileRecords, AlphaBlendAndTransparentBltMixWithTheCanvas)
{
    // Over a white canvas: a premultiplied pixel (red 100, alpha 100) adds to what its alpha
    // leaves of white; a constant alpha of 128 without per-pixel alpha halves black.
    const std::vector<BYTE> premultiplied = PackedDib(1, 1, 32, [](UINT, UINT) { return 0x64640000u; });
    const std::vector<BYTE> black = PackedDib(1, 1, 32, [](UINT, UINT) { return 0u; });
    const std::vector<BYTE> blended = Rgb(Emf(0, 0, 2, 1, {BlendRecord(114, 0, 0, 1, 1, 0x01ff0000u, premultiplied),
                                                          BlendRecord(114, 1, 0, 1, 1, 0x00800000u, black)}));
    ASSERT_EQ(blended.size(), 6u);
    const int expected[] = {155, 155, 255, 127, 127, 127};  // blue, green, red of each pixel
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(blended[i], expected[i], 1) << i;

    // TransparentBlt leaves the canvas where the source has the transparent colour (red).
    const std::vector<BYTE> dib = PackedDib(3, 1, 24, [](UINT x, UINT) { return x == 1 ? 0x0000ffu : 0xff0000u; });
    const std::vector<BYTE> keyed = Rgb(Emf(0, 0, 3, 1, {BlendRecord(116, 0, 0, 3, 1, 0x0000ff, dib)}));
    EXPECT_EQ(RgbAt(keyed, 0), 0xffffffu);
    EXPECT_EQ(RgbAt(keyed, 1), 0x0000ffu);
    EXPECT_EQ(RgbAt(keyed, 2), 0xffffffu);
}

// A one-bit DIB of one row: bit set (white) where `row` holds '1'.
std::vector<BYTE> MaskDib(const std::string& row)
{
    Writer w;
    w.U32(40).U32(std::uint32_t(row.size())).U32(1).U16(1).U16(1).U32(0).U32(4).U32(0).U32(0).U32(2).U32(0);
    w.U32(0).U32(0xffffff);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < row.size(); ++i)
        bits |= std::uint32_t(row[i] == '1') << (7 - i);
    return w.U32(bits).bytes;
}

// The offsets and sizes of a DIB placed at `at`, its header 40 bytes plus `tableBytes`.
void DibFields(Writer& w, std::uint32_t at, const std::vector<BYTE>& dib, std::uint32_t tableBytes = 0)
{
    const std::uint32_t infoBytes = 40 + tableBytes;
    w.U32(at).U32(infoBytes).U32(at + infoBytes).U32(std::uint32_t(dib.size()) - infoBytes);
}

TEST_F(MetafileRecords, MaskBltAndPlgBltApplyTheirMaskAndParallelogram)
{
    // MaskBlt of three blue pixels through the mask 1 0 1, SRCCOPY where it is set and the
    // destination kept where it is clear.
    const std::vector<BYTE> blue = PackedDib(3, 1, 24, [](UINT, UINT) { return 0x0000ffu; });
    const std::vector<BYTE> mask = MaskDib("101");
    Writer maskBlt;
    maskBlt.U32(0).U32(0).U32(0).U32(0).S32(0).S32(0).S32(3).S32(1).U32(0xAACC0020u).S32(0).S32(0);
    maskBlt.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(0);
    DibFields(maskBlt, 128, blue);
    maskBlt.S32(0).S32(0).U32(0);
    DibFields(maskBlt, std::uint32_t(128 + blue.size()), mask, 8);
    const std::vector<BYTE> masked = Rgb(Emf(0, 0, 3, 1, {{78, maskBlt.Append(blue).Append(mask).bytes}}));
    EXPECT_EQ(RgbAt(masked, 0), 0x0000ffu);
    EXPECT_EQ(RgbAt(masked, 1), 0xffffffu);
    EXPECT_EQ(RgbAt(masked, 2), 0x0000ffu);

    // PlgBlt of a 2 x 2 bitmap (red, green over blue, black) turned a quarter: its top-left
    // corner lands at (4, 0), its top edge runs down and its left edge leftwards.
    const ARGB colours[2][2] = {{0xff0000u, 0x00ff00u}, {0x0000ffu, 0}};
    const std::vector<BYTE> square = PackedDib(2, 2, 24, [&](UINT x, UINT y) { return colours[y][x]; });
    Writer plgBlt;
    plgBlt.U32(0).U32(0).U32(0).U32(0).S32(4).S32(0).S32(4).S32(2).S32(2).S32(0).S32(0).S32(0).S32(2).S32(2);
    plgBlt.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(0);
    DibFields(plgBlt, 140, square);
    plgBlt.S32(0).S32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    const std::vector<BYTE> turned = Rgb(Emf(0, 0, 5, 2, {{79, plgBlt.Append(square).bytes}}));
    EXPECT_EQ(RgbAt(turned, 3), 0xff0000u);
    EXPECT_EQ(RgbAt(turned, 2), 0x0000ffu);
    EXPECT_EQ(RgbAt(turned, 5 + 3), 0x00ff00u);
    EXPECT_EQ(RgbAt(turned, 5 + 2), 0x000000u);
    EXPECT_EQ(RgbAt(turned, 4), 0xffffffu);
    EXPECT_EQ(RgbAt(turned, 1), 0xffffffu);
}

// EMR_GRADIENTFILL (118) of `vertices` (x, y, 8-bit red, green, blue) and index groups.
EmfRecord GradientRecord(std::uint32_t mode, const std::vector<std::array<int, 5>>& vertices, const std::vector<std::uint32_t>& indices)
{
    Writer w;
    w.U32(0).U32(0).U32(0).U32(0);
    w.U32(std::uint32_t(vertices.size())).U32(std::uint32_t(indices.size() / (mode == 2 ? 3 : 2))).U32(mode);
    for (const auto& v : vertices)
        w.S32(v[0]).S32(v[1]).U16(unsigned(v[2]) << 8).U16(unsigned(v[3]) << 8).U16(unsigned(v[4]) << 8).U16(0);
    for (std::uint32_t i : indices)
        w.U32(i);
    return {118, w.bytes};
}

TEST_F(MetafileRecords, GradientFillsShadeRectanglesAndTriangles)
{
    // Across (0, 0)-(8, 2) from black to 240 red, and down (0, 2)-(8, 6) from blue to green:
    // the first column and row take the first vertex's colour, each step adds an equal share.
    const std::vector<BYTE> pixels = Rgb(Emf(0, 0, 8, 6, {GradientRecord(0, {{0, 0, 0, 0, 0}, {8, 2, 240, 0, 0}}, {0, 1}),
                                                         GradientRecord(1, {{0, 2, 0, 0, 200}, {8, 6, 0, 200, 0}}, {0, 1})}));
    ASSERT_EQ(pixels.size(), 3u * 48);
    for (UINT x = 0; x < 8; ++x) {
        EXPECT_NEAR(pixels[3 * (8 + x) + 2], 30.0 * x, 1) << x;
        EXPECT_EQ(pixels[3 * (8 + x)], 0) << x;
    }
    for (UINT y = 2; y < 6; ++y) {
        EXPECT_NEAR(pixels[3 * (8 * y + 3)], 200 - 50.0 * (y - 2), 1) << y;
        EXPECT_NEAR(pixels[3 * (8 * y + 3) + 1], 50.0 * (y - 2), 1) << y;
    }
    // A triangle: its corner pixel is near that vertex's colour (the shading is Cairo's,
    // within a few levels); its middle mixes all three; outside it the canvas stays.
    const std::vector<BYTE> triangle =
        Rgb(Emf(0, 0, 10, 10, {GradientRecord(2, {{1, 1, 255, 0, 0}, {8, 1, 0, 255, 0}, {1, 8, 0, 0, 255}}, {0, 1, 2})}));
    ASSERT_EQ(triangle.size(), 300u);
    const ARGB corner = RgbAt(triangle, 11);
    EXPECT_GT(corner >> 16 & 0xff, 200u);
    EXPECT_LT(corner >> 8 & 0xff, 40u);
    EXPECT_LT(corner & 0xff, 40u);
    EXPECT_EQ(RgbAt(triangle, 99), 0xffffffu);
    const ARGB middle = RgbAt(triangle, 3 * 10 + 3);
    EXPECT_GT(middle >> 16 & 0xff, 60u);
    EXPECT_GT(middle >> 8 & 0xff, 20u);
    EXPECT_GT(middle & 0xff, 20u);
}

// An 8-bit DIB of palette indices (DIB_PAL_COLORS): its table holds `table`, its one row
// the pixels' table entries.
std::vector<BYTE> IndexDib(const std::vector<unsigned>& table, const std::vector<BYTE>& row)
{
    Writer w;
    w.U32(40).U32(std::uint32_t(row.size())).U32(1).U16(1).U16(8).U32(0).U32(0).U32(0).U32(0);
    w.U32(std::uint32_t(table.size())).U32(0);
    for (unsigned index : table)
        w.U16(index);
    std::vector<BYTE> padded = row;
    padded.resize((row.size() + 3) / 4 * 4);
    return w.Append(padded).bytes;
}

TEST_F(MetafileRecords, PaletteIndexBitmapsTakeTheSelectedPalette)
{
    // Table entries 0 and 1 name palette entries 1 and 0; the palette is red, then blue.
    const std::vector<BYTE> dib = IndexDib({1, 0}, {0, 1, 1});
    // WMF: CreatePalette (start, count, entries), SelectPalette, StretchDIBits with usage 1.
    const std::vector<BYTE> wmf = Wmf({{0x00F7, {0x0300, 2, 0x00ff, 0, 0, 0x00ff}, {}},
                                       {0x0234, {0}, {}},
                                       {0x0F43, {0x0020, 0x00CC, 1, 1, 3, 0, 0, 1, 3, 0, 0}, dib}});
    const std::vector<BYTE> fromWmf = Rgb(wmf);
    EXPECT_EQ(RgbAt(fromWmf, 0), 0x0000ffu);
    EXPECT_EQ(RgbAt(fromWmf, 1), 0xff0000u);
    EXPECT_EQ(RgbAt(fromWmf, 2), 0xff0000u);

    // EMF: EMR_CREATEPALETTE, EMR_SELECTPALETTE, then EMR_STRETCHDIBITS with usage 1; without
    // a palette the default one's entries stand (13 red, 16 blue).
    Writer palette;
    palette.U32(1).U16(0x0300).U16(2).U32(0x0000ff).U32(0xff0000);
    auto stretch = [](const std::vector<BYTE>& bitmap) {
        const std::uint32_t infoBytes = 40 + 4;
        Writer w;
        w.U32(0).U32(0).U32(0).U32(0).S32(0).S32(0).S32(0).S32(0).U32(3).U32(1);
        w.U32(80).U32(infoBytes).U32(80 + infoBytes).U32(std::uint32_t(bitmap.size() - infoBytes));
        w.U32(1).U32(0x00CC0020).S32(3).S32(1);
        return EmfRecord{81, w.Append(bitmap).bytes};
    };
    const std::vector<BYTE> fromEmf = Rgb(Emf(0, 0, 3, 1, {{49, palette.bytes}, EmfInts(48, {1}), stretch(dib)}));
    EXPECT_EQ(RgbAt(fromEmf, 0), 0x0000ffu);
    EXPECT_EQ(RgbAt(fromEmf, 1), 0xff0000u);
    const std::vector<BYTE> byDefault = Rgb(Emf(0, 0, 3, 1, {stretch(IndexDib({13, 16}, {0, 1, 0}))}));
    EXPECT_EQ(RgbAt(byDefault, 0), 0xff0000u);
    EXPECT_EQ(RgbAt(byDefault, 1), 0x0000ffu);
}

TEST_F(MetafileRecords, DeviceBitmapPatternBrushesTileTheirBits)
{
    // META_CREATEPATTERNBRUSH of a one-bit 8 x 2 bitmap (rows of two bytes): 0 bits take the
    // text colour (black), 1 bits the background colour (white).
    const std::vector<unsigned> brush = {0, 8, 2, 2, 0x0101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00AA, 0x00F0};
    const std::vector<BYTE> file = PixelWmf(8, 4, {WmfPen(5, 0, 0), WmfSelect(0), {0x01F9, brush, {}}, WmfSelect(1),
                                                   WmfRectangle(0, 0, 9, 5)});
    Bitmap bitmap;
    ASSERT_EQ(LoadBytes(file, bitmap), Ok);
    EXPECT_EQ(Ascii(bitmap.get()), ".#.#.#.#\n....####\n.#.#.#.#\n....####\n");
}

// The same text, "HH" at (10, 10), by each text record.
std::vector<BYTE> TextPicture(EmfRecord run, int width = 0)
{
    return Emf(0, 0, 100, 40, {EmfInts(18, {1}), EmfFont(20, 0, width), EmfSelect(1), run});
}

// An EMRTEXT of two characters at `textAt`, without a rectangle or advances.
void EmrText(Writer& w, int x, int y, std::uint32_t textAt)
{
    w.S32(x).S32(y).U32(2).U32(textAt).U32(0).S32(0).S32(0).S32(0).S32(0).U32(0);
}

TEST_F(MetafileRecords, ShortAndMultipleTextRecordsDrawLikeExtTextOut)
{
    Writer ext;
    ext.S32(0).S32(0).S32(-1).S32(-1).U32(1).F32(1).F32(1);
    EmrText(ext, 10, 10, 76);
    ext.U16('H').U16('H');
    const Ink reference = InkOf(TextPicture({84, ext.bytes}));
    ASSERT_GT(reference.right, reference.left);

    // EMR_SMALLTEXTOUT without a rectangle, one byte a character; and with both.
    Writer small;
    small.S32(10).S32(10).U32(2).U32(0x0300).U32(1).F32(1).F32(1);
    small.bytes.push_back('H'), small.bytes.push_back('H'), small.U16(0);
    EXPECT_EQ(InkOf(TextPicture({108, small.bytes})), reference);
    Writer wide;
    wide.S32(10).S32(10).U32(2).U32(0).U32(1).F32(1).F32(1).S32(0).S32(0).S32(0).S32(0).U16('H').U16('H');
    EXPECT_EQ(InkOf(TextPicture({108, wide.bytes})), reference);

    // EMR_POLYTEXTOUTW of two strings: the second 50 pixels right of the first.
    Writer poly;
    poly.S32(0).S32(0).S32(-1).S32(-1).U32(1).F32(1).F32(1).U32(2);
    EmrText(poly, 10, 10, 120);
    EmrText(poly, 60, 10, 124);
    poly.U16('H').U16('H').U16('H').U16('H');
    const Ink both = InkOf(TextPicture({97, poly.bytes}));
    EXPECT_EQ(both.left, reference.left);
    EXPECT_EQ(both.right, reference.right + 50);
}

TEST_F(MetafileRecords, TheFontsWidthCondensesAndWidensText)
{
    Writer ext;
    ext.S32(0).S32(0).S32(-1).S32(-1).U32(1).F32(1).F32(1);
    EmrText(ext, 10, 10, 76);
    ext.U16('H').U16('H');
    const EmfRecord run{84, ext.bytes};
    const Ink natural = InkOf(TextPicture(run)), narrow = InkOf(TextPicture(run, 4)),
              wide = InkOf(TextPicture(run, 20));
    const int width = natural.right - natural.left;
    EXPECT_LT(narrow.right - narrow.left, width * 2 / 3);
    EXPECT_GT(wide.right - wide.left, width * 3 / 2);
    // The height stays the font's.
    EXPECT_NEAR(narrow.bottom - narrow.top, natural.bottom - natural.top, 1);
    EXPECT_NEAR(wide.bottom - wide.top, natural.bottom - natural.top, 1);
}

} // namespace
} // namespace format_test
