// A single-frame file is decoded when its pixels are first asked for: straight into the rows
// of a lock that brings its own, or into the bitmap's storage for everything else. Both
// ways give the same pixels, the upside-down turn included; the row routines that the
// loads use most give what the general conversion gives.
#include "engine_fixture.h"
#include "format_test_support.h"
#include "support/files.h"

#include <random>
#include <utility>

namespace engine_test {
namespace {

using LazyDecode = EngineTest;

TEST_F(LazyDecode, StraightIntoCallerRowsMatchesTheDecodedBitmap)
{
    // Metafile pictures are drawn top-down and their rows reversed for a bottom-up lock.
    auto rows = orvik_test::ManifestRowsOf<UINT>({"bmp", "jpeg", "wmf"}, orvik_test::Subfolders::Included);
    // The colour-managed JPEGs bring the CMYK one.
    for (const auto& row : orvik_test::ManifestRowsOf<UINT>({"icc"}, orvik_test::Subfolders::Included))
        if (row.file.ends_with(".jpg"))
            rows.push_back(row);
    ASSERT_GE(rows.size(), 50u);
    for (const auto& row : rows) {
        if (!row.loads)
            continue;
        for (const PixelFormat format : {PixelFormat32bppARGB, PixelFormat32bppRGB, PixelFormat24bppRGB}) {
            for (const auto& [turned, bottomUp] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
                SCOPED_TRACE(row.file + " format " + std::to_string(format) + (turned ? " turned" : "") +
                             (bottomUp ? " bottom-up" : ""));
                Bitmap direct, decoded;
                ASSERT_EQ(Load(CorpusPath(row.file), direct), Ok);
                ASSERT_EQ(Load(CorpusPath(row.file), decoded), Ok);
                if (turned) {
                    ASSERT_EQ(GdipImageRotateFlip(direct.get(), RotateNoneFlipY), Ok);
                    ASSERT_EQ(GdipImageRotateFlip(decoded.get(), RotateNoneFlipY), Ok);
                }
                // A pixel read first makes the bitmap decode into its own storage.
                ARGB first = 0;
                ASSERT_EQ(GdipBitmapGetPixel(decoded.get(), 0, 0, &first), Ok);
                const std::vector<BYTE> expected = Locked(decoded.get(), format);
                EXPECT_EQ(LockedIntoOwnRows(direct.get(), format, bottomUp), expected);
                // Read again after a decode straight into the caller's rows: the same.
                EXPECT_EQ(Locked(direct.get(), format), expected);
            }
        }
    }
}

// PNG pictures of a megapixel and more without chunks after their pixels (as Pillow writes
// them) are decoded late too; smaller ones at once.
TEST_F(LazyDecode, LargePngFilesGiveTheSamePixelsEitherWay)
{
    if (!HavePillow())
        GTEST_SKIP() << "needs Pillow";
    const ScratchFolder folder;
    for (const char* mode : {"RGB", "RGBA"}) {
        const std::string path = folder.file(std::string("large-") + mode + ".png");
        ASSERT_TRUE(Output(std::string(kPillowPython) + " -c \"import random, sys; from PIL import Image; " +
                           "random.seed(18); n = len(sys.argv[1]); " +
                           "Image.frombytes(sys.argv[1], (1024, 1100), random.randbytes(1024 * 1100 * n))" +
                           ".save(sys.argv[2])\" " + mode + " '" + path + "'"));
        for (const PixelFormat format : {PixelFormat32bppARGB, PixelFormat24bppRGB}) {
            SCOPED_TRACE(std::string(mode) + " as " + std::to_string(format));
            Bitmap direct, decoded;
            ASSERT_EQ(Load(path, direct), Ok);
            ASSERT_EQ(Load(path, decoded), Ok);
            ARGB first = 0;
            ASSERT_EQ(GdipBitmapGetPixel(decoded.get(), 0, 0, &first), Ok);
            EXPECT_EQ(LockedIntoOwnRows(direct.get(), format, true), Locked(decoded.get(), format));
        }
    }
}

TEST_F(LazyDecode, TurnsAskedForBeforeDecodingAreApplied)
{
    // 1 x 2 pixels, bottom-up in the file: red on top of blue.
    const ScratchFolder folder;
    const std::string path = folder.file("turn.bmp");
    orvik_test::WriteBytes(path, {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
                        0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        255, 0, 0, 0, 0, 0, 255, 0});
    const ARGB red = 0xFFFF0000u, blue = 0xFF0000FFu;
    for (const int turns : {0, 1, 2, 3}) {
        SCOPED_TRACE(turns);
        Bitmap bitmap;
        ASSERT_EQ(Load(path, bitmap), Ok);
        for (int i = 0; i < turns; ++i)
            ASSERT_EQ(GdipImageRotateFlip(bitmap.get(), RotateNoneFlipY), Ok);
        ARGB top = 0, bottom = 0;
        ASSERT_EQ(GdipBitmapGetPixel(bitmap.get(), 0, 0, &top), Ok);
        ASSERT_EQ(GdipBitmapGetPixel(bitmap.get(), 0, 1, &bottom), Ok);
        EXPECT_EQ(top, turns % 2 ? blue : red);
        EXPECT_EQ(bottom, turns % 2 ? red : blue);
    }
}

TEST_F(LazyDecode, AFileSavedBeforeItsPixelsWereReadKeepsThem)
{
    const ScratchFolder folder;
    const auto rows = orvik_test::ManifestRowsOf<UINT>({"jpeg"});
    ASSERT_FALSE(rows.empty());
    const std::string source = CorpusPath(rows.front().file);
    Bitmap loaded;
    ASSERT_EQ(Load(source, loaded), Ok);
    const std::string saved = folder.file("saved.bmp");
    ASSERT_EQ(format_test::SaveAs(loaded.get(), saved, u"image/bmp"), Ok);
    Bitmap original, copy;
    ASSERT_EQ(Load(source, original), Ok);
    ASSERT_EQ(Load(saved, copy), Ok);
    EXPECT_EQ(Locked(copy.get(), PixelFormat24bppRGB), Locked(original.get(), PixelFormat24bppRGB));
}

// Rows long enough for the vector loops and their tails, through the routines a load
// takes, against the general per-pixel conversion (PARGB's opaque pixels are the same
// bytes, and its routine is the general one).
TEST_F(LazyDecode, FastRowRoutinesGiveWhatTheGeneralConversionGives)
{
    std::mt19937 random(18);
    constexpr INT kWidth = 77;
    std::vector<BYTE> bgr(std::size_t{kWidth} * 3 + 1);
    for (BYTE& b : bgr)
        b = static_cast<BYTE>(random());
    std::vector<BYTE> indices(kWidth + 3);
    for (BYTE& b : indices)
        b = static_cast<BYTE>(random());
    std::vector<ARGB> palette(256);
    for (ARGB& entry : palette)
        entry = static_cast<ARGB>(random());

    Bitmap colour = FromScan0(kWidth, 1, static_cast<INT>(bgr.size() + 3) / 4 * 4, PixelFormat24bppRGB, bgr.data());
    std::vector<BYTE> expected;
    for (INT x = 0; x < kWidth; ++x)
        expected.insert(expected.end(), {bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2], 255});
    EXPECT_EQ(Locked(colour.get(), PixelFormat32bppARGB), expected);
    EXPECT_EQ(Locked(colour.get(), PixelFormat32bppRGB), expected);

    Bitmap indexed = FromScan0(kWidth, 1, static_cast<INT>(indices.size() + 3) / 4 * 4, PixelFormat8bppIndexed,
                               indices.data());
    ASSERT_EQ(SetPalette(indexed.get(), palette, PaletteFlagsHasAlpha), Ok);
    expected.clear();
    for (INT x = 0; x < kWidth; ++x) {
        const ARGB c = palette[indices[x]];
        expected.insert(expected.end(), {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), BYTE(c >> 24)});
    }
    EXPECT_EQ(Locked(indexed.get(), PixelFormat32bppARGB), expected);
}

} // namespace
} // namespace engine_test
