// Metafiles' drawing records, each family on a small file written here: exact pixels of
// lines and fills (GDI's pixel rules, no antialiasing), mapping modes, clipping, world
// transforms, the object table, and text placed by its alignment.
#include "metafile_support.h"

namespace format_test {
namespace {

using MetafileDrawing = EngineTest;

std::string Drawn(const std::vector<BYTE>& file)
{
    Bitmap bitmap;
    EXPECT_EQ(LoadBytes(file, bitmap), Ok);
    return bitmap ? Ascii(bitmap.get()) : std::string();
}

TEST_F(MetafileDrawing, OnePixelLinesLeaveTheirLastPixelOut)
{
    // MoveTo/LineTo (y first) with the default one-pixel black pen: from the first point up
    // to, not including, the last, along either axis; a pen 3 units wide is 3 pixels thick.
    const std::vector<BYTE> file = PixelWmf(8, 8, {{0x0214, {1, 1}, {}}, {0x0213, {1, 6}, {}},
                                                   {0x0214, {2, 0}, {}}, {0x0213, {5, 0}, {}},
                                                   WmfPen(0x0200, 3, 0), WmfSelect(0),
                                                   {0x0214, {6, 2}, {}}, {0x0213, {6, 6}, {}}});
    EXPECT_EQ(Drawn(file), AsciiOf(8, 8, [](UINT x, UINT y) {
                  return (y == 1 && x >= 1 && x < 6) || (x == 0 && y >= 2 && y < 5) || (y >= 5 && y < 8 && x >= 2 && x < 6);
              }));
}

TEST_F(MetafileDrawing, OnePixelLinesLeaveOutTheirEndWhicheverWayTheyRun)
{
    // GDI leaves out a line's end point, not its lower or left one: a line drawn leftwards
    // or upwards keeps its first pixel; diagonals step one pixel per column.
    const struct {
        const char* what;
        int x0, y0, x1, y1;
        std::function<bool(UINT, UINT)> inside;
    } cases[] = {
        {"leftwards", 7, 2, 2, 2, [](UINT x, UINT y) { return y == 2 && x >= 3 && x <= 7; }},
        {"upwards", 4, 8, 4, 1, [](UINT x, UINT y) { return x == 4 && y >= 2 && y <= 8; }},
        {"down and right", 1, 1, 6, 6, [](UINT x, UINT y) { return x == y && x >= 1 && x <= 5; }},
        {"up and left", 6, 6, 1, 1, [](UINT x, UINT y) { return x == y && x >= 2 && x <= 6; }},
        {"up and right", 1, 6, 6, 1, [](UINT x, UINT y) { return x + y == 7 && x >= 1 && x <= 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> file = PixelWmf(10, 10, {{0x0214, {Word(c.y0), Word(c.x0)}, {}}, {0x0213, {Word(c.y1), Word(c.x1)}, {}}});
        EXPECT_EQ(Drawn(file), AsciiOf(10, 10, c.inside));
    }
}

TEST_F(MetafileDrawing, DashedLinesShowTheBackgroundInTheirGapsWhenOpaque)
{
    // A dotted one-pixel pen: three pixels on, three off, running on round the corner of a
    // polyline; the gaps take the background colour (red) when the mode is opaque and stay
    // untouched when transparent.
    const std::vector<unsigned> corner = {3, 0, 1, 8, 1, 8, 6};  // (0, 1) to (8, 1) to (8, 6)
    auto expected = [](char gap) {
        std::string text = std::string(10, '.') + "\n";
        for (char c : std::string("###xxx###"))
            text += c == 'x' ? gap : c;
        text += ".\n";
        // Down from the corner, whose pixel ends the second dot: a gap, then a dot up to
        // the end point, which stays out.
        for (char c : std::string("xxx#"))
            text += std::string(8, '.') + (c == 'x' ? gap : c) + ".\n";
        return text + std::string(10, '.') + "\n" + std::string(10, '.') + "\n";
    };
    for (const auto& [mode, gap] : {std::pair{2u, '?'}, std::pair{1u, '.'}}) {
        SCOPED_TRACE(mode);
        const std::vector<BYTE> file = PixelWmf(10, 8, {{0x0201, {0x00ff, 0}, {}}, {0x0102, {mode}, {}}, WmfPen(2, 1, 0),
                                                        WmfSelect(0), {0x0325, corner, {}}});
        EXPECT_EQ(Drawn(file), expected(gap));
    }
}

TEST_F(MetafileDrawing, RectanglesCoverTheirBoxUnderEveryMappingMode)
{
    // The same device rectangle, pixels (10, 5) to (29, 14), from logical units of each
    // mapping mode on a reference device of 10 pixels a millimetre (fixed modes count y upwards).
    struct Case {
        const char* mode;
        std::vector<EmfRecord> mapping;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {"text", {EmfInts(17, {1})}, 10, 5, 30, 15},
        {"lometric", {EmfInts(17, {2})}, 10, -5, 30, -15},
        {"himetric", {EmfInts(17, {3})}, 100, -50, 300, -150},
        {"loenglish", {EmfInts(17, {4})}, 4, -2, 12, -6},
        {"hienglish", {EmfInts(17, {5})}, 39, -20, 118, -59},
        {"twips", {EmfInts(17, {6})}, 57, -28, 170, -85},
        {"isotropic", {EmfInts(17, {7}), EmfInts(9, {100, 100}), EmfInts(11, {200, 400}), EmfInts(12, {0, 1})}, 5, 2, 15, 7},
        {"anisotropic", {EmfInts(17, {8}), EmfInts(9, {10, 10}), EmfInts(11, {20, 10})}, 5, 5, 15, 15},
    };
    const std::string expected = AsciiOf(40, 20, [](UINT x, UINT y) { return x >= 10 && x < 30 && y >= 5 && y < 15; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<EmfRecord> records = EmfBlackInk();
        records.insert(records.end(), c.mapping.begin(), c.mapping.end());
        records.push_back(EmfRectangle(c.left, c.top, c.right, c.bottom));
        EXPECT_EQ(Drawn(Emf(0, 0, 40, 20, records, 10)), expected);
    }
}

TEST_F(MetafileDrawing, ShapesFollowGdisPixelRules)
{
    // Without a pen a rectangle loses its right and bottom pixel; with one, its outline is
    // the box's edge pixels; a self-crossing polygon fills its middle only when winding.
    const WmfRecord nullPen = WmfPen(5, 0, 0);
    const std::vector<unsigned> star = {5, 5, 0, 8, 9, 0, 3, 10, 3, 2, 9};  // a pentagram in 10 x 10
    const struct {
        const char* what;
        std::vector<WmfRecord> records;
        std::function<bool(UINT, UINT)> inside;
    } cases[] = {
        {"filled without a pen", {nullPen, WmfSelect(0), WmfSolidBrush(0), WmfSelect(1), WmfRectangle(2, 2, 7, 6)},
         [](UINT x, UINT y) { return x >= 2 && x < 6 && y >= 2 && y < 5; }},
        {"outlined, white inside", {WmfRectangle(2, 2, 7, 6)},
         [](UINT x, UINT y) { return x >= 2 && x < 7 && y >= 2 && y < 6 && (x == 2 || x == 6 || y == 2 || y == 5); }},
        {"star, alternate", {nullPen, WmfSelect(0), WmfSolidBrush(0), WmfSelect(1), {0x0324, star, {}}},
         [](UINT x, UINT y) { return x == 5 && y == 5 ? false : true; }},
        {"star, winding", {nullPen, WmfSelect(0), WmfSolidBrush(0), WmfSelect(1), {0x0106, {2}, {}}, {0x0324, star, {}}},
         [](UINT x, UINT y) { return x == 5 && y == 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string drawn = Drawn(PixelWmf(10, 10, c.records));
        if (std::string(c.what).starts_with("star")) {
            // Only the middle pixel tells the two fill modes apart.
            ASSERT_EQ(drawn.size(), 110u);
            EXPECT_EQ(drawn[5 * 11 + 5] == '#', c.inside(5, 5));
        } else {
            EXPECT_EQ(drawn, AsciiOf(10, 10, c.inside));
        }
    }
}

TEST_F(MetafileDrawing, ClipsIntersectAndExclude)
{
    // A rectangle over the whole picture through IntersectClipRect (2, 1)-(10, 7) less
    // ExcludeClipRect (4, 3)-(6, 5); RestoreDC brings the unclipped state back.
    std::vector<EmfRecord> records = EmfBlackInk();
    records.push_back({33, {}});
    records.push_back(EmfInts(30, {2, 1, 10, 7}));
    records.push_back(EmfInts(29, {4, 3, 6, 5}));
    records.push_back(EmfRectangle(0, 0, 12, 8));
    records.push_back(EmfInts(34, {-1}));
    records.push_back(EmfRectangle(10, 0, 12, 8));
    EXPECT_EQ(Drawn(Emf(0, 0, 12, 8, records)), AsciiOf(12, 8, [](UINT x, UINT y) {
                  const bool clip = x >= 2 && x < 10 && y >= 1 && y < 7 && !(x >= 4 && x < 6 && y >= 3 && y < 5);
                  return clip || x >= 10;
              }));
    // Two clips that do not meet leave nothing to draw in.
    std::vector<EmfRecord> apart = EmfBlackInk();
    for (EmfRecord r : {EmfInts(30, {0, 0, 2, 2}), EmfInts(30, {4, 4, 6, 6}), EmfRectangle(0, 0, 12, 8)})
        apart.push_back(r);
    EXPECT_EQ(Drawn(Emf(0, 0, 12, 8, apart)), AsciiOf(12, 8, [](UINT, UINT) { return false; }));
}

TEST_F(MetafileDrawing, WorldTransformsScaleAndTurn)
{
    auto transform = [](float m11, float m12, float m21, float m22, float dx, float dy) {
        return Writer().F32(m11).F32(m12).F32(m21).F32(m22).F32(dx).F32(dy);
    };
    std::vector<EmfRecord> scaled = EmfBlackInk();
    scaled.push_back({35, transform(2, 0, 0, 2, 1, 0).bytes});
    scaled.push_back(EmfRectangle(1, 1, 4, 3));
    EXPECT_EQ(Drawn(Emf(0, 0, 10, 8, scaled)), AsciiOf(10, 8, [](UINT x, UINT y) { return x >= 3 && x < 9 && y >= 2 && y < 6; }));
    // A quarter turn (x' = -y, y' = x) then a shift, applied by ModifyWorldTransform.
    std::vector<EmfRecord> turned = EmfBlackInk();
    turned.push_back({36, transform(0, 1, -1, 0, 8, 0).U32(4).bytes});
    turned.push_back(EmfRectangle(1, 2, 6, 4));
    EXPECT_EQ(Drawn(Emf(0, 0, 10, 8, turned)), AsciiOf(10, 8, [](UINT x, UINT y) { return x >= 4 && x < 6 && y >= 1 && y < 6; }));
}

TEST_F(MetafileDrawing, WmfObjectsTakeTheLowestFreeSlot)
{
    // The null pen takes slot 0, a red brush 1, a blue one 2; deleting 1 frees it for the
    // green brush, which selecting 1 then picks. RestoreDC brings the blue selection back.
    const std::vector<BYTE> file = PixelWmf(4, 2, {WmfPen(5, 0, 0), WmfSolidBrush(0xff0000), WmfSolidBrush(0x0000ff),
                                                   WmfSelect(0), WmfSelect(2), WmfDelete(1), WmfSolidBrush(0x00ff00),
                                                   {0x001E, {}, {}}, WmfSelect(1), WmfRectangle(0, 0, 3, 2),
                                                   {0x0127, {Word(-1)}, {}}, WmfRectangle(2, 0, 5, 2)});
    Bitmap bitmap;
    ASSERT_EQ(LoadBytes(file, bitmap), Ok);
    const std::vector<BYTE> pixels = Locked(bitmap.get(), PixelFormat24bppRGB);
    auto at = [&](UINT x) { return ARGB(pixels[3 * x + 2]) << 16 | ARGB(pixels[3 * x + 1]) << 8 | pixels[3 * x]; };
    EXPECT_EQ(at(0), 0x00ff00u);
    EXPECT_EQ(at(1), 0x00ff00u);
    EXPECT_EQ(at(2), 0x0000ffu);
    EXPECT_EQ(at(3), 0x0000ffu);
}

// ExtTextOutW of `text` at (x, y), with advances when given.
EmfRecord ExtTextOut(int x, int y, const std::u16string& text, const std::vector<int>& advances = {})
{
    const std::uint32_t textAt = 76, count = std::uint32_t(text.size());
    const std::uint32_t advancesAt = textAt + (2 * count + 3) / 4 * 4;
    Writer w;
    w.S32(0).S32(0).S32(-1).S32(-1).U32(1).F32(1).F32(1);  // bounds, graphics mode, scales
    w.S32(x).S32(y).U32(count).U32(textAt).U32(0).S32(0).S32(0).S32(-1).S32(-1).U32(advances.empty() ? 0 : advancesAt);
    for (char16_t c : text)
        w.U16(c);
    while (w.bytes.size() + 8 < advancesAt)
        w.bytes.push_back(0);
    for (int a : advances)
        w.S32(a);
    return {84, w.bytes};
}

TEST_F(MetafileDrawing, TextIsPlacedByItsAlignment)
{
    // "HHH" in 20-pixel characters at (60, 40), transparent background; capitals rise from
    // the baseline to about 0.73 em and have no descent. Checked by the ink's bounding box.
    auto text = [](std::uint32_t align, EmfRecord run, int escapement = 0) {
        return Emf(0, 0, 120, 80, {EmfInts(18, {1}), EmfFont(20, escapement), EmfSelect(1), EmfInts(22, {int(align)}), run});
    };
    const Ink leftTop = InkOf(text(0, ExtTextOut(60, 40, u"HHH")));
    EXPECT_GE(leftTop.left, 60);
    EXPECT_LE(leftTop.left, 63);
    EXPECT_GE(leftTop.top, 41);
    EXPECT_LE(leftTop.top, 48);
    const int width = leftTop.right - leftTop.left;
    EXPECT_GT(width, 30);

    const Ink centreBaseline = InkOf(text(6 | 24, ExtTextOut(60, 40, u"HHH")));
    EXPECT_NEAR((centreBaseline.left + centreBaseline.right) / 2.0, 60, 2);
    EXPECT_NEAR(centreBaseline.bottom, 39, 1);

    const Ink rightBottom = InkOf(text(2 | 8, ExtTextOut(60, 40, u"HHH")));
    EXPECT_LE(rightBottom.right, 59);
    EXPECT_GE(rightBottom.right, 56);
    EXPECT_LT(rightBottom.bottom, 38);  // the font's descent lies under the capitals
    EXPECT_GT(rightBottom.bottom, 30);

    // Advances of 25 pixels space the characters out; an escapement of 90 degrees runs the
    // text upwards from its reference point.
    const Ink one = InkOf(text(0, ExtTextOut(10, 10, u"H")));
    const Ink spaced = InkOf(text(0, ExtTextOut(10, 10, u"HHH", {25, 25, 25})));
    EXPECT_NEAR(spaced.right - spaced.left, 50 + one.right - one.left, 1);
    const Ink upwards = InkOf(text(24, ExtTextOut(60, 70, u"HHH"), 900));
    EXPECT_GT(upwards.bottom - upwards.top, upwards.right - upwards.left);
    EXPECT_LE(upwards.bottom, 70);
    EXPECT_LE(upwards.right, 60);
}

TEST_F(MetafileDrawing, PathsFillStrokeAndClip)
{
    // A rectangle in a path bracket, filled; then the path of a second one as the clip of a
    // fill over everything.
    std::vector<EmfRecord> filled = EmfBlackInk();
    for (EmfRecord r : {EmfInts(59, {}), EmfRectangle(2, 1, 6, 4), EmfInts(60, {}), EmfInts(62, {0, 0, 0, 0})})
        filled.push_back(r);
    EXPECT_EQ(Drawn(Emf(0, 0, 8, 6, filled)), AsciiOf(8, 6, [](UINT x, UINT y) { return x >= 2 && x < 5 && y >= 1 && y < 3; }));
    std::vector<EmfRecord> clipped = EmfBlackInk();
    for (EmfRecord r : {EmfInts(59, {}), EmfRectangle(2, 1, 6, 4), EmfInts(60, {}), EmfInts(67, {5}), EmfRectangle(0, 0, 8, 6)})
        clipped.push_back(r);
    EXPECT_EQ(Drawn(Emf(0, 0, 8, 6, clipped)), AsciiOf(8, 6, [](UINT x, UINT y) { return x >= 2 && x < 5 && y >= 1 && y < 3; }));
}

} // namespace
} // namespace format_test
