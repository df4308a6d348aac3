// Cursor files rendered as LoadImage's last source sees them.
#include "user/cursor_fixtures.h"
#include "winexchange/cursor_bitmap.h"
#include "winexchange/exchange_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace exchange_test;
using namespace cursor_fixture;

// Writes cursor files built in memory to a temporary folder, has orvik::LoadCursorBitmap turn each
// into a bitmap, and reads the pixels back through ImageArray as 0xAARRGGBB. Array rows run
// bottom-up, so row r of a 32 x 32 picture is array row 31 - r in the checks. Bitmap and
// conversion are asserted first, because At reads straight through the array's data pointer. Files
// of the corpus are loaded as well, and two of them are compared with Pillow's rendering; those
// tests skip when the corpus or Pillow is not there.
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFF;

class CursorBitmap : public EngineTest {
protected:
    orvik::OwnedBitmap Load(const Bytes& file, const char* name = "fixture.cur")
    {
        // The temporary UTF-16 string lives until the full expression ends, so the pointer from
        // c_str() stays valid for the whole call.
        return orvik::LoadCursorBitmap(Utf16(folder_.Write(name, file)).c_str());
    }

    TempFolder folder_;
};

// Top-left quarter transparent, the rest kColour; one red pixel marks the top-left of
// the opaque part.
constexpr std::uint32_t kColour = 0x2040C0;
Picture Quartered()
{
    Picture p = MakePicture(32, 32, kColour, [](int x, int y) { return x < 16 && y < 16; });
    // Where the AND mask is set, the colour is XORed into the background. Only 0 leaves the white
    // as it is, so the transparent pixels must not keep another colour.
    for (std::size_t i = 0; i < p.values.size(); ++i)
        if (p.transparent[i])
            p.values[i] = 0;
    // Picture values run top-down: index 16 * 32 + 16 = 528 is column 16 of row 16, the first
    // opaque pixel right of and below the transparent quarter.
    p.values[16 * 32 + 16] = 0xFF0000;
    return p;
}

TEST_F(CursorBitmap, AColourCursorIsDrawnOnOpaqueWhite)
{
    orvik::OwnedBitmap bitmap = Load(IconFile({{BmpEntry(Quartered(), 24), 5, 7}}));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(FormatOf(bitmap.get()), PixelFormat32bppRGB);

    ImageArray image(bitmap.get());
    ASSERT_TRUE(image.converted());
    ASSERT_EQ(image.width(), 32);
    ASSERT_EQ(image.height(), 32);
    // A 32bppRGB bitmap has no alpha of its own, so the array must still come out with 255 in
    // every alpha byte.
    EXPECT_TRUE(image.AllAlphaOpaque());
    // Array rows run bottom-up: the picture's top row is row 31.
    EXPECT_EQ(image.At(0, 31), kOpaqueWhite) << "transparent: white";
    // Array row 16 is picture row 15, which makes this the bottom-right pixel of the transparent
    // quarter; the next check is just right of the quarter, in the top row.
    EXPECT_EQ(image.At(15, 16), kOpaqueWhite);
    EXPECT_EQ(image.At(16, 31), 0xFF000000 | kColour);
    EXPECT_EQ(image.At(0, 0), 0xFF000000 | kColour);
    // The red pixel lies in picture row 16, hence array row 31 - 16 = 15. The file's hot spot is
    // (5, 7), so a picture shifted by it would have the red pixel somewhere else.
    EXPECT_EQ(image.At(16, 15), 0xFFFF0000u) << "the cursor starts at the top-left corner";
}

TEST_F(CursorBitmap, TheHotSpotMovesNothing)
{
    orvik::OwnedBitmap atOrigin = Load(IconFile({{BmpEntry(Quartered(), 24), 0, 0}}), "a.cur");
    orvik::OwnedBitmap offset = Load(IconFile({{BmpEntry(Quartered(), 24), 20, 30}}), "b.cur");
    ASSERT_TRUE(atOrigin && offset);
    ImageArray a(atOrigin.get()), b(offset.get());
    ASSERT_TRUE(a.converted() && b.converted());
    // ASSERT ends the test at the first differing pixel instead of reporting up to 1024 of them.
    for (LONG y = 0; y < 32; ++y)
        for (LONG x = 0; x < 32; ++x)
            ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
}

TEST_F(CursorBitmap, AMonochromeCursorHasItsOwnHeight)
{
    // AND mask clear on the left half (XOR: black top, white bottom), set on the right.
    Picture p = MakePicture(32, 32, 0, [](int x, int) { return x >= 16; });
    // At 1 bit the values are palette indices: 0 is black and 1 is white. Only the left half of
    // the lower 16 rows is set to 1; the transparent right half stays 0 so that it inverts
    // nothing.
    for (int y = 16; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            p.values[y * 32 + x] = 1;
    orvik::OwnedBitmap bitmap = Load(IconFile({{BmpEntry(p, 1, {0x000000, 0xFFFFFF})}}));
    ASSERT_TRUE(bitmap);
    ImageArray image(bitmap.get());
    ASSERT_TRUE(image.converted());
    EXPECT_EQ(image.width(), 32);
    // The mask bitmap of a monochrome cursor stacks the AND rows on the XOR rows, 32 + 32 = 64, so
    // the picture is only half as high as that bitmap.
    EXPECT_EQ(image.height(), 32) << "not the mask's 64";
    EXPECT_EQ(image.At(0, 31), 0xFF000000u);
    EXPECT_EQ(image.At(0, 0), kOpaqueWhite);
    // AND is set and XOR is 0 here, so this is the white background showing through, unlike the
    // white at (0, 0), which the cursor draws itself.
    EXPECT_EQ(image.At(31, 31), kOpaqueWhite);
}

TEST_F(CursorBitmap, AnAnimatedCursorGivesTheFrameItShowsFirst)
{
    auto frame = [](std::uint32_t colour) {
        return IconFile({{BmpEntry(MakePicture(32, 32, colour, [](int, int) { return false; }), 24)}});
    };
    // The sequence {1, 0} shows the second stored frame first, so the result must be 0x00BB00; a
    // loader that took the first stored frame would give 0x0000AA.
    orvik::OwnedBitmap bitmap = Load(AnimatedCursor({frame(0x0000AA), frame(0x00BB00)}, {1, 0}), "fixture.ani");
    ASSERT_TRUE(bitmap);
    ImageArray image(bitmap.get());
    ASSERT_TRUE(image.converted());
    EXPECT_EQ(image.At(3, 3), 0xFF00BB00u);
}

TEST_F(CursorBitmap, WhatIsNoCursorGivesNone)
{
    // The name ends in .cur, so the content and not the extension has to decide that this is no
    // cursor.
    EXPECT_FALSE(Load(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'u', 'r', 's', 'o', 'r', '\n'}, "text.cur"));
    EXPECT_FALSE(orvik::LoadCursorBitmap(nullptr));
    EXPECT_FALSE(orvik::LoadCursorBitmap(u"/nonexistent/orvik/none.cur"));
}

TEST_F(CursorBitmap, CorpusCursorsGiveTheirPictures)
{
    const std::filesystem::path corpus(ORVIK_CORPUS_DIR);
    if (!std::filesystem::is_directory(corpus / "cur"))
        GTEST_SKIP() << "corpus not found";
    for (const char* name : {"cur/deerstalker.cur", "cur/made_hopper32_hotspot.cur", "cur/mask_1.cur",
                             "ani/made_deerstalker_seq_rate.ani", "ani/made_hopper_3frames.ani"}) {
        orvik::OwnedBitmap bitmap = orvik::LoadCursorBitmap(Utf16((corpus / name).string()).c_str());
        ASSERT_TRUE(bitmap) << name;
        ImageArray image(bitmap.get());
        ASSERT_TRUE(image.converted()) << name;
        EXPECT_EQ(image.width(), 32) << name;
        EXPECT_EQ(image.height(), 32) << name;
        EXPECT_TRUE(image.AllAlphaOpaque()) << name;
    }
    // The animation starts with the deerstalker.
    orvik::OwnedBitmap still = orvik::LoadCursorBitmap(Utf16((corpus / "cur/deerstalker.cur").string()).c_str());
    orvik::OwnedBitmap animated = orvik::LoadCursorBitmap(Utf16((corpus / "ani/made_deerstalker_seq_rate.ani").string()).c_str());
    // Both files were already loaded and converted in the loop above, so neither step is asserted
    // again here.
    ImageArray a(still.get()), b(animated.get());
    for (LONG y = 0; y < 32; ++y)
        for (LONG x = 0; x < 32; ++x)
            ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;

    for (const char* name : {"broken/cur/made_deerstalker_truncated.cur", "broken/cur/no_cursors.cur",
                             "broken/ani/made_hopper_3frames_garbage_icon.ani", "broken/ani/made_hopper_3frames_no_anih.ani",
                             "broken/ani/made_hopper_3frames_truncated.ani"})
        EXPECT_FALSE(orvik::LoadCursorBitmap(Utf16((corpus / name).string()).c_str())) << name;
}

// Pillow's picture of a cursor file composited over white, as top-down RGB bytes; empty
// when Debian's Pillow is not there.
std::string PeerOverWhite(const std::string& path)
{
    if (!HavePillow())
        return {};
    // The script writes raw pixel bytes to standard output, three for each pixel. When Output has
    // no value the result is the empty string, which the caller's size check takes as a reason to
    // skip.
    return Output(std::string(kPillowPython) +
                  " -c \"import sys; from PIL import Image; "
                  "im = Image.open(sys.argv[1]).convert('RGBA'); "
                  "bg = Image.new('RGBA', im.size, (255, 255, 255, 255)); bg.alpha_composite(im); "
                  "sys.stdout.buffer.write(bg.convert('RGB').tobytes())\" '" +
                  path + "'")
        .value_or("");
}

TEST_F(CursorBitmap, ColourCorpusCursorsMatchAPeerOverWhite)
{
    for (const char* name : {"cur/deerstalker.cur", "cur/made_hopper32_hotspot.cur"}) {
        const std::string path = std::string(ORVIK_CORPUS_DIR) + "/" + name;
        std::string peer = PeerOverWhite(path);
        // A 32 x 32 picture is 3072 bytes. The one test covers a missing Pillow and a missing
        // corpus file alike, as neither gives that many bytes.
        if (peer.size() != 32 * 32 * 3)
            GTEST_SKIP() << "Pillow (/usr/bin/python3) or the corpus is not available";
        orvik::OwnedBitmap bitmap = orvik::LoadCursorBitmap(Utf16(path).c_str());
        ASSERT_TRUE(bitmap) << name;
        ImageArray image(bitmap.get());
        ASSERT_TRUE(image.converted());
        // Both blend by alpha; they may round differently by one.
        for (LONG y = 0; y < 32; ++y)
            for (LONG x = 0; x < 32; ++x) {
                // Pillow's rows run top-down, so y counts picture rows and has to be turned over
                // for the array.
                std::uint32_t ours = image.At(x, 31 - y);
                const char* theirs = &peer[3 * (static_cast<std::size_t>(y) * 32 + x)];
                // c = 0, 1, 2 shifts by 16, 8 and 0 for red, green and blue, the order of Pillow's
                // bytes. The cast to BYTE matters because char may be signed: 0xFF would otherwise
                // count as -1.
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE(std::abs(static_cast<int>((ours >> (16 - 8 * c)) & 0xFF) - static_cast<BYTE>(theirs[c])), 1)
                        << name << " " << x << "," << y;
            }
    }
}

} // namespace
