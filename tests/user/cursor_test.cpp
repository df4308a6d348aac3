// Cursor files through the USER calls: loading, the cursor's bitmaps, drawing.
#include "user/cursor_fixtures.h"
#include "user/user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace cursor_fixture;

// Writes cursor files into a scratch folder, loads them through LoadCursorFromFileA and checks
// each result from two sides: the bitmaps and hot spot GetIconInfo reports, and the pixels
// DrawIcon leaves on a known background. Load writes, loads and records the handle; Describe and
// Draw turn a handle into plain values and free the GDI objects they made. TearDown destroys the
// recorded handles, so a test that destroys one itself must first take it off the list. The corpus
// test at the end reads existing files instead and destroys its own handles.
constexpr std::uint32_t kColour = 0x2040C0;
constexpr std::uint32_t kGrey = 0x808080;

// The bytes lie blue, green, red, unused; swapping them into 0xRRGGBB and dropping the fourth lets
// a result be compared directly with the colour constants. Coordinates are not checked, so callers
// assert the bitmap's size first where it could vary.
std::uint32_t PixelAt(const std::vector<BYTE>& pixels, int width, int x, int y)
{
    const BYTE* p = &pixels[4 * (static_cast<std::size_t>(y) * width + x)];
    return static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

// The bitmap's pixels, top-down 32-bit rows.
std::vector<BYTE> Pixels(HBITMAP bitmap, int width, int height)
{
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height asks for top-down rows, so that row 0 comes first as PixelAt expects. At
    // 32 bits a row needs no padding, which makes 4 * width * height bytes exactly enough.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<BYTE> pixels(4 * static_cast<std::size_t>(width) * height);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS), height);
    DeleteDC(dc);
    return pixels;
}

// The cursor drawn at (x, y) onto a size x size picture of `background`.
std::vector<BYTE> Draw(HCURSOR cursor, std::uint32_t background, int x = 0, int y = 0, int size = 32)
{
    std::vector<BYTE> fill;
    for (int i = 0; i < size * size; ++i)
        fill.insert(fill.end(), {static_cast<BYTE>(background), static_cast<BYTE>(background >> 8),
                                 static_cast<BYTE>(background >> 16), 0});
    HBITMAP bitmap = CreateBitmap(size, size, 1, 32, fill.data());
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    EXPECT_TRUE(DrawIcon(dc, x, y, cursor));
    // GetDIBits needs a bitmap that is not selected into a device context, so the old one goes
    // back before Pixels reads this one.
    SelectObject(dc, previous);
    DeleteDC(dc);
    std::vector<BYTE> pixels = Pixels(bitmap, size, size);
    DeleteObject(bitmap);
    return pixels;
}

struct BitmapShape {
    LONG width;
    LONG height;
    WORD bits;
    bool operator==(const BitmapShape&) const = default;
};

BitmapShape ShapeOf(HBITMAP bitmap)
{
    // GetObjectA returns the number of bytes it stored; any other count than a whole BITMAP gives
    // the all-zero shape.
    BITMAP record{};
    if (GetObjectA(bitmap, sizeof record, &record) != static_cast<int>(sizeof record))
        return {};
    return {record.bmWidth, record.bmHeight, record.bmBitsPixel};
}

// What GetIconInfo tells of a cursor, its bitmaps deleted again; all empty when it fails.
struct Described {
    bool icon = false;
    DWORD hotX = 0;
    DWORD hotY = 0;
    BitmapShape mask{};
    BitmapShape colour{}; // all 0 without a colour bitmap
    std::vector<BYTE> maskPixels;
};

// GetIconInfo hands the caller new bitmaps to own, so both are deleted here and only values leave
// the function. The mask is read at its own reported size because a monochrome cursor's is twice
// as high: 32 x 64 for a 32 x 32 cursor.
Described Describe(HCURSOR cursor)
{
    ICONINFO info{};
    Described d;
    if (!GetIconInfo(cursor, &info))
        return d;
    d = {info.fIcon != FALSE, info.xHotspot, info.yHotspot, ShapeOf(info.hbmMask), {}, {}};
    if (info.hbmColor)
        d.colour = ShapeOf(info.hbmColor);
    d.maskPixels = Pixels(info.hbmMask, d.mask.width, d.mask.height);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    return d;
}

class Cursors : public testing::Test {
protected:
    // Loads under the same name overwrite the previous file, so a cursor loaded earlier must not
    // depend on it. A failed load returns null and is not recorded, which lets tests of bad files
    // use the same path.
    HCURSOR Load(const Bytes& file, const char* name = "fixture.cur")
    {
        HCURSOR cursor = LoadCursorFromFileA(folder_.Write(name, file).c_str());
        if (cursor)
            loaded_.push_back(cursor);
        return cursor;
    }
    void TearDown() override
    {
        for (HCURSOR c : loaded_)
            DestroyCursor(c);
    }

    TempFolder folder_;
    std::vector<HCURSOR> loaded_;
};

// Columns 0 to 15 are transparent and 16 to 31 opaque, so probes at x = 15 and x = 16 sit on
// either side of the edge.
auto LeftHalf = [](int x, int) { return x < 16; };

Picture HalfTransparent(std::uint32_t value)
{
    return MakePicture(32, 32, value, LeftHalf);
}

TEST_F(Cursors, ColourCursorsKeepTheirColoursWhereOpaque)
{
    struct Case {
        const char* what;
        Bytes entry;
        std::uint32_t drawn;
    };
    // Only index 5 has a colour; a wrongly unpacked index would draw black and fail the
    // comparison.
    std::vector<std::uint32_t> sixteen(16, 0);
    sixteen[5] = kColour;
    Picture indexed1 = MakePicture(32, 32, 1, LeftHalf);
    for (std::size_t i = 0; i < indexed1.values.size(); ++i)
        indexed1.values[i] = indexed1.transparent[i] ? 0 : 1;
    Picture indexed5 = MakePicture(32, 32, 5, LeftHalf);
    for (std::size_t i = 0; i < indexed5.values.size(); ++i)
        indexed5.values[i] = indexed5.transparent[i] ? 0 : 5;
    // Transparent pixels of colour cursors hold black, which the XOR leaves unchanged.
    Picture masked = HalfTransparent(kColour);
    for (std::size_t i = 0; i < masked.values.size(); ++i)
        if (masked.transparent[i])
            masked.values[i] = 0;
    Picture alpha = HalfTransparent(0xFF000000 | kColour);
    for (std::size_t i = 0; i < alpha.values.size(); ++i)
        if (alpha.transparent[i])
            alpha.values[i] = 0x00FFFFFF; // colour under zero alpha must not show
    // Sixteen-bit pixels keep five bits a channel, so the test colour must survive that. 0xFF
    // becomes 31 and scales back to 0xFF, whereas the 0x20 in kColour becomes 4 and could return
    // as 0x21. Black pixels stay black for the XOR.
    Picture magenta = masked;
    for (auto& v : magenta.values)
        v = v ? 0xFF00FF : 0;

    // Each row puts the same half-transparent picture through another encoding. The 8-bit table
    // stops at the six entries the pixels need. In the 32-bit row without alpha every fourth byte
    // is 0, so the AND mask has to decide what is opaque; reading those zeros as alpha would hide
    // the whole cursor. The PNG row has no AND mask, so its mask must come from the alpha.
    const Case cases[] = {
        {"1-bit in two colours", BmpEntry(indexed1, 1, {0x000000, kColour}), kColour},
        {"4-bit", BmpEntry(indexed5, 4, sixteen), kColour},
        {"8-bit, short colour table", BmpEntry(indexed5, 8, {0, 0, 0, 0, 0, kColour}), kColour},
        {"16-bit", BmpEntry(magenta, 16), 0xFF00FF},
        {"24-bit", BmpEntry(masked, 24), kColour},
        {"32-bit without alpha", BmpEntry(masked, 32), kColour},
        {"32-bit with alpha", BmpEntry(alpha, 32), kColour},
        {"PNG", PngEntry(alpha), kColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HCURSOR cursor = Load(IconFile({{c.entry, 5, 7}}));
        ASSERT_NE(cursor, nullptr);
        Described d = Describe(cursor);
        EXPECT_FALSE(d.icon);
        EXPECT_EQ(d.hotX, 5u);
        EXPECT_EQ(d.hotY, 7u);
        // This one is fatal because the pixel lookups below index maskPixels as 32 x 32.
        ASSERT_EQ(d.mask, (BitmapShape{32, 32, 1}));
        EXPECT_EQ(d.colour, (BitmapShape{32, 32, 32}));
        EXPECT_EQ(PixelAt(d.maskPixels, 32, 0, 0), 0xFFFFFFu) << "transparent: AND bit set";
        EXPECT_EQ(PixelAt(d.maskPixels, 32, 31, 31), 0u);

        // Drawn on grey, the hot spot moves nothing.
        std::vector<BYTE> drawn = Draw(cursor, kGrey);
        // The probes take the first and last transparent columns, then the first and last opaque
        // ones, at the top and bottom rows, so a picture flipped sideways or shifted by a column
        // fails.
        EXPECT_EQ(PixelAt(drawn, 32, 0, 0), kGrey);
        EXPECT_EQ(PixelAt(drawn, 32, 15, 31), kGrey);
        EXPECT_EQ(PixelAt(drawn, 32, 16, 0), c.drawn);
        EXPECT_EQ(PixelAt(drawn, 32, 31, 31), c.drawn);
    }
}

TEST_F(Cursors, AlphaIsBlendedOverWhatLiesBelow)
{
    // Alpha 0x80 is 128 of 255. Over white, red stays 255, while green and blue become 255 * 127 /
    // 255 = 127, giving 0xFF7F7F. No AND bit is set, so only the alpha can let the background
    // through.
    Picture half = MakePicture(32, 32, 0x80FF0000, [](int, int) { return false; });
    for (const Bytes& entry : {BmpEntry(half, 32), PngEntry(half)}) {
        HCURSOR cursor = Load(IconFile({{entry}}));
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(PixelAt(Draw(cursor, 0xFFFFFF), 32, 3, 3), 0xFF7F7Fu);
    }
}

TEST_F(Cursors, MonochromeCursorsApplyBothMasks)
{
    // Quadrants (AND, XOR): (0,0) black, (0,1) white, (1,0) what lies below, (1,1) its inverse.
    Picture p = MakePicture(32, 32, 0, [](int x, int) { return x >= 16; });
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            p.values[y * 32 + x] = y >= 16 ? 1 : 0;
    // The black and white table is what makes this cursor monochrome: the 1-bit case with kColour
    // in its table is expected to have a colour bitmap.
    HCURSOR cursor = Load(IconFile({{BmpEntry(p, 1, {0x000000, 0xFFFFFF})}}));
    ASSERT_NE(cursor, nullptr);

    Described d = Describe(cursor);
    EXPECT_EQ(d.colour, BitmapShape{}) << "no colour bitmap";
    // Without a colour bitmap both masks share one bitmap, the AND mask in rows 0 to 31 and the
    // XOR mask in rows 32 to 63. Row 20 of the XOR mask is therefore read at y = 52.
    ASSERT_EQ(d.mask, (BitmapShape{32, 64, 1}));
    EXPECT_EQ(PixelAt(d.maskPixels, 32, 20, 0), 0xFFFFFFu) << "AND mask above";
    EXPECT_EQ(PixelAt(d.maskPixels, 32, 2, 0), 0u);
    EXPECT_EQ(PixelAt(d.maskPixels, 32, 2, 32 + 20), 0xFFFFFFu) << "XOR mask below";
    EXPECT_EQ(PixelAt(d.maskPixels, 32, 2, 32 + 2), 0u);

    std::vector<BYTE> drawn = Draw(cursor, 0x404040);
    EXPECT_EQ(PixelAt(drawn, 32, 2, 2), 0x000000u);
    EXPECT_EQ(PixelAt(drawn, 32, 2, 20), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(drawn, 32, 20, 2), 0x404040u);
    // Both bits are set here, so the background is inverted: 0x40 ^ 0xFF = 0xBF in each channel.
    EXPECT_EQ(PixelAt(drawn, 32, 20, 20), 0xBFBFBFu);
}

TEST_F(Cursors, TheEntryNearestTheStandardSizeIsScaledToIt)
{
    auto solid = [](int size, std::uint32_t colour) { return MakePicture(size, size, colour, [](int, int) { return false; }); };
    // Every entry has its own colour, so the drawn pixel tells which was taken. The 8-bit 32 x 32
    // entry stands before the 24-bit one, so stopping at the first entry of the right size would
    // show 0x330000.
    HCURSOR chosen = Load(IconFile({{BmpEntry(solid(16, 0x110000), 24), 0, 0, 16, 16},
                                    {BmpEntry(solid(48, 0x220000), 24), 0, 0, 48, 48},
                                    {BmpEntry(MakePicture(32, 32, 1, [](int, int) { return false; }), 8, {0, 0x330000}), 0, 0},
                                    {BmpEntry(solid(32, 0x440000), 24), 0, 0}}));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(PixelAt(Draw(chosen, 0), 32, 9, 9), 0x440000u) << "32 x 32 at the deepest colours";

    // A 16 x 16 checkerboard of single pixels becomes one of 2 x 2 blocks.
    Picture board = solid(16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            board.values[y * 16 + x] = (x + y) % 2 ? 0xFFFFFF : 0x0000FF;
    HCURSOR small = Load(IconFile({{BmpEntry(board, 24), 3, 4, 16, 16}}));
    ASSERT_NE(small, nullptr);
    Described d = Describe(small);
    // The hot spot is scaled with the picture: 3 * 32 / 16 = 6 and 4 * 32 / 16 = 8.
    EXPECT_EQ(d.hotX, 6u);
    EXPECT_EQ(d.hotY, 8u);
    EXPECT_EQ(d.mask, (BitmapShape{32, 32, 1}));
    std::vector<BYTE> drawn = Draw(small, 0);
    // Target pixel (x, y) must equal source pixel (x / 2, y / 2) exactly, so smoothing between
    // neighbours would fail. For example (3, 0) comes from (1, 0), which is white.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(PixelAt(drawn, 32, x, y), (x / 2 + y / 2) % 2 ? 0xFFFFFFu : 0x0000FFu) << x << "," << y;

    // Scaling down halves the hot spot, 10 to 5 and 20 to 10, and a PNG entry goes the same way as
    // a BMP one.
    HCURSOR large = Load(IconFile({{PngEntry(solid(64, 0xFF00FF00)), 10, 20, 64, 64}}));
    ASSERT_NE(large, nullptr);
    d = Describe(large);
    EXPECT_EQ(d.hotX, 5u);
    EXPECT_EQ(d.hotY, 10u);
    EXPECT_EQ(d.colour, (BitmapShape{32, 32, 32}));
}

TEST_F(Cursors, IconFilesServeAsCursorsPointingWithTheirCentre)
{
    // In a .ico directory the two hot spot words hold planes and bit count instead. The 1 and 32
    // given here must not turn up as a hot spot; the centre of 32 x 32 is (16, 16).
    HCURSOR cursor = Load(IconFile({{BmpEntry(HalfTransparent(kColour), 24), 1, 32}}, 1), "fixture.ico");
    ASSERT_NE(cursor, nullptr);
    Described d = Describe(cursor);
    EXPECT_TRUE(d.icon);
    EXPECT_EQ(d.hotX, 16u);
    EXPECT_EQ(d.hotY, 16u);
}

TEST_F(Cursors, AnimatedCursorsShowTheirFirstStep)
{
    auto frame = [](std::uint32_t colour) {
        return IconFile({{BmpEntry(MakePicture(32, 32, colour, [](int, int) { return false; }), 24)}});
    };
    const std::vector<Bytes> frames = {frame(0x0000AA), frame(0x00BB00), frame(0xCC0000)};
    HCURSOR plain = Load(AnimatedCursor(frames), "plain.ani");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(PixelAt(Draw(plain, 0), 32, 4, 4), 0x0000AAu);
    // The first step names frame 2, so the third frame's colour must show; a loader that ignored
    // the sequence would draw 0x0000AA.
    HCURSOR sequenced = Load(AnimatedCursor(frames, {2, 0, 1}), "sequenced.ani");
    ASSERT_NE(sequenced, nullptr);
    EXPECT_EQ(PixelAt(Draw(sequenced, 0), 32, 4, 4), 0xCC0000u);
}

TEST_F(Cursors, MalformedFilesGiveNoCursor)
{
    const Bytes good = IconFile({{BmpEntry(HalfTransparent(kColour), 24)}});
    // Patches a copy of the good file, so each case differs from it in one field only. The offset
    // plus the patch must fit in the file, since std::copy does not grow it.
    auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
        Bytes file = good;
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
        return file;
    };
    // The 6-byte file header and one 16-byte directory entry come first: 6 + 16 = 22. Header
    // fields are then reached by their own offsets, such as 4 for the width, 14 for the bit count
    // and 32 for the number of colours.
    constexpr std::size_t kHeader = 22; // the entry's BITMAPINFOHEADER
    Bytes truncated(good.begin(), good.end() - 10);
    Bytes png = PngEntry(HalfTransparent(0xFF000000 | kColour));
    png.resize(png.size() / 2);
    auto frame = IconFile({{BmpEntry(HalfTransparent(kColour), 24)}});
    Bytes ani = AnimatedCursor({frame});
    Bytes aniTruncated(ani.begin(), ani.end() - 100);
    Bytes aniNoAnih = ani;
    // The "RIFF" tag, its size and "ACON" take 4 bytes each, which puts the "anih" tag at 12.
    std::copy_n("xxxx", 4, aniNoAnih.begin() + 12);

    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'c', 'u', 'r', 's', 'o', 'r', '\n'}},
        {"no entries", patched(4, {0, 0})},
        {"type 3", patched(2, {3, 0})},
        {"reserved word set", patched(0, {1, 0})},
        {"entry past the end", patched(18, {0xFF, 0xFF, 0, 0})},
        {"cut short in the masks", truncated},
        {"header size below 40", patched(kHeader, {12, 0, 0, 0})},
        {"width 0", patched(kHeader + 4, {0, 0, 0, 0})},
        {"width 2000", patched(kHeader + 4, {0xD0, 0x07, 0, 0})},
        {"negative height", patched(kHeader + 8, {0xC0, 0xFF, 0xFF, 0xFF})},
        {"2 bits a pixel", patched(kHeader + 14, {2, 0})},
        {"bit fields", patched(kHeader + 16, {3, 0, 0, 0})},
        {"colour table of more than 256 entries", patched(kHeader + 32, {1, 1, 0, 0})},
        {"cut-off PNG entry", IconFile({{png}})},
        {"animation cut short", aniTruncated},
        {"animation without its header", aniNoAnih},
        {"animation of raw bitmaps", AnimatedCursor({frame}, {}, 0)},
        {"more frames announced than present", [&] {
             Bytes more = ani;
             // The chunk's data starts 8 bytes after its tag, past tag and size, and the frame
             // count is its second 32-bit field. The count goes from 1 to 2 while the list still
             // holds one frame.
             more[12 + 8 + 4] = 2; // anih frame count
             return more;
         }()},
        {"first step past the frames", AnimatedCursor({frame}, {1})},
        {"garbage frame", AnimatedCursor({Bytes(200, 0xAB)})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.file), nullptr) << c.what;
    EXPECT_EQ(LoadCursorFromFileA(nullptr), nullptr);
    EXPECT_EQ(LoadCursorFromFileA((std::filesystem::temp_directory_path() / "orvik-no-such.cur").c_str()), nullptr);
    EXPECT_NE(Load(good), nullptr) << "the file the cases patch is itself good";
    // The animation is loaded as fixture.cur here, so its content and not its extension has to
    // identify it. It also shows that the damaged animations above fail through their damage.
    EXPECT_NE(Load(ani), nullptr);
}

TEST_F(Cursors, HandlesAreCheckedAndDrawingIsClipped)
{
    HCURSOR cursor = Load(IconFile({{BmpEntry(MakePicture(32, 32, kColour, [](int, int) { return false; }), 24)}}));
    ASSERT_NE(cursor, nullptr);
    // Placed at (20, 25), the cursor would reach (51, 56), so only columns 20 to 31 and rows 25 to
    // 31 can be drawn.
    std::vector<BYTE> corner = Draw(cursor, 0, 20, 25);
    EXPECT_EQ(PixelAt(corner, 32, 19, 31), 0u);
    EXPECT_EQ(PixelAt(corner, 32, 20, 25), kColour);
    EXPECT_EQ(PixelAt(corner, 32, 31, 31), kColour);
    EXPECT_EQ(PixelAt(corner, 32, 31, 24), 0u);
    // From (-30, -31) the 32 x 32 cursor ends at column 1 and row 0, leaving just two visible
    // pixels, (0, 0) and (1, 0).
    std::vector<BYTE> before = Draw(cursor, 0, -30, -31);
    EXPECT_EQ(PixelAt(before, 32, 1, 0), kColour);
    EXPECT_EQ(PixelAt(before, 32, 2, 0), 0u);
    EXPECT_EQ(PixelAt(before, 32, 0, 1), 0u);

    EXPECT_FALSE(GetIconInfo(cursor, nullptr));
    HDC dc = CreateCompatibleDC(nullptr); // holds a monochrome bitmap
    EXPECT_FALSE(DrawIcon(dc, 0, 0, cursor));
    EXPECT_FALSE(DrawIcon(nullptr, 0, 0, cursor));
    EXPECT_FALSE(DrawIcon(dc, 0, 0, reinterpret_cast<HCURSOR>(dc)));
    DeleteDC(dc);

    // The list is emptied first, or TearDown would destroy the handle again. The checks after it
    // expect a destroyed handle to be refused by both DestroyCursor and GetIconInfo.
    loaded_.clear();
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_FALSE(DestroyCursor(cursor));
    ICONINFO info{};
    EXPECT_FALSE(GetIconInfo(cursor, &info));
}

// A folder that does not exist gives an empty list rather than an error, which lets the caller
// skip. The order of the files is unspecified.
std::vector<std::filesystem::path> CorpusFiles(const char* folder)
{
    std::vector<std::filesystem::path> files;
    std::filesystem::path dir = std::filesystem::path(ORVIK_CORPUS_DIR) / folder;
    if (std::filesystem::is_directory(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            files.push_back(entry.path());
    return files;
}

TEST(CorpusCursors, GoodFilesLoadAtTheStandardSizeAndBrokenOnesDoNot)
{
    auto good = CorpusFiles("cur");
    auto goodAni = CorpusFiles("ani");
    good.insert(good.end(), goodAni.begin(), goodAni.end());
    if (good.empty())
        GTEST_SKIP() << "corpus not found";
    for (const auto& path : good) {
        HCURSOR cursor = LoadCursorFromFileA(path.c_str());
        ASSERT_NE(cursor, nullptr) << path;
        Described d = Describe(cursor);
        // mask_1.cur, 1 x 4 and monochrome, is enlarged like every other cursor.
        bool monochrome = d.colour == BitmapShape{};
        EXPECT_EQ(d.mask, (BitmapShape{32, monochrome ? 64 : 32, 1})) << path;
        // The comparison works both ways: mask_1.cur must come out monochrome, and no other file
        // may.
        EXPECT_EQ(monochrome, path.filename() == "mask_1.cur") << path;
        if (path.filename() == "made_hopper32_hotspot.cur") {
            EXPECT_EQ(d.hotX, 5u);
            EXPECT_EQ(d.hotY, 7u);
        }
        // There is no fixture to collect handles here, so each is destroyed in its own round.
        DestroyCursor(cursor);
    }
    auto broken = CorpusFiles("broken/cur");
    auto brokenAni = CorpusFiles("broken/ani");
    broken.insert(broken.end(), brokenAni.begin(), brokenAni.end());
    for (const auto& path : broken)
        EXPECT_EQ(LoadCursorFromFileA(path.c_str()), nullptr) << path;
}

} // namespace
