// Files the tests write (by hand, or with Pillow where it is installed), decoded by the
// engine and taken through the bridge as a load would.
#include "engine_session.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "gdiplus_bridge/metadata.h"
#include "image_arrays.h"
#include "support/commands.h"
#include "support/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using bridge_test::Bgra;

using orvik_test::HavePillow;
using orvik_test::kPillowPython;

// Each test gets its own scratch folder as a member, so files written through File last until the
// test body has ended. Load chains Decode and the bridge conversion, while tests that need the
// bitmap itself, such as the metadata one, stop at Decode.
class DecodedFileTest : public bridge_test::EngineTest {
protected:
    std::filesystem::path File(const char* name) const { return folder_.path() / name; }

    // Runs a Pillow script with the file's path as sys.argv[1].
    static void Pillow(const std::string& script, const std::filesystem::path& file)
    {
        // The shell sees the script inside single quotes, so a script must hold no single quote
        // itself; the Python strings below use escaped double quotes for that reason.
        const std::string command = std::string(kPillowPython) + " -c '" + script + "' '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << script;
    }

    static orvik::OwnedBitmap Decode(const std::filesystem::path& file)
    {
        // The named string keeps the characters alive for the whole call, which receives only a
        // pointer to them.
        const std::u16string path = file.u16string();
        orvik::OwnedBitmap bitmap;
        EXPECT_EQ(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), bitmap.out()), Ok);
        return bitmap;
    }

    static bridge_test::TestArray Load(const std::filesystem::path& file)
    {
        orvik::OwnedBitmap bitmap = Decode(file);
        SAFEARRAY* image = nullptr;
        // The test of the bitmap comes first, so a failed decode never reaches the conversion and
        // still fails the expectation.
        EXPECT_TRUE(bitmap && orvik::BitmapToImageArray(bitmap.get(), &image));
        return bridge_test::TestArray(image);
    }

private:
    orvik_test::ScratchFolder folder_;
};

// Low byte first, as BMP headers need: 78 (0x4E) written by Put32 becomes 4E 00 00 00.
void Put16(std::string& out, unsigned v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
void Put32(std::string& out, unsigned v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

TEST_F(DecodedFileTest, A24BitBmpGivesBottomRowFirstAndOpaquePixels)
{
    // 3 x 2, stored bottom-up: bottom row red, green, blue; top row white, black, gray.
    const Bgra bottom[3] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    const Bgra top[3] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 128, 255}};
    std::string bmp = "BM";
    // File size 78, a reserved zero, then the pixel offset 54, which is the 14-byte file header
    // plus the 40-byte info header.
    Put32(bmp, 14 + 40 + 24), Put32(bmp, 0), Put32(bmp, 14 + 40);
    // A positive height of 2 declares the rows bottom-up, which is why the loop below writes the
    // bottom row first.
    Put32(bmp, 40), Put32(bmp, 3), Put32(bmp, 2), Put16(bmp, 1), Put16(bmp, 24);
    Put32(bmp, 0), Put32(bmp, 24), Put32(bmp, 2835), Put32(bmp, 2835), Put32(bmp, 0), Put32(bmp, 0);
    for (const Bgra* row : {bottom, top}) {
        for (int x = 0; x < 3; ++x)
            bmp += char(row[x].b), bmp += char(row[x].g), bmp += char(row[x].r);
        // Three pixels take 9 bytes, and BMP rows must end on a multiple of 4.
        bmp += std::string(3, '\0'); // rows padded to 12 bytes
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Load opens it.
    std::ofstream(File("small.bmp"), std::ios::binary) << bmp;

    const bridge_test::TestArray image = Load(File("small.bmp"));
    ASSERT_EQ(image.width(), 3);
    ASSERT_EQ(image.height(), 2);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(image.At(x, 0), bottom[x]) << x;
        EXPECT_EQ(image.At(x, 1), top[x]) << x;
    }
}

TEST_F(DecodedFileTest, PngAlphaIsKeptUnpremultiplied)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    // Pillow counts rows from the top, so the pixel at (1, 0) is the top-right one and arrives at
    // (1, 1) in the array.
    Pillow("import sys; from PIL import Image; im = Image.new(\"RGBA\", (2, 2), (10, 20, 30, 255)); "
           "im.putpixel((1, 0), (200, 100, 50, 128)); im.save(sys.argv[1])",
           File("alpha.png"));
    const bridge_test::TestArray image = Load(File("alpha.png"));
    ASSERT_EQ(image.width(), 2);
    // Premultiplied by alpha 128, the red of 200 would have come out near 100.
    EXPECT_EQ(image.At(1, 1), (Bgra{50, 100, 200, 128})); // the top row is array row 1
    EXPECT_EQ(image.At(0, 0), (Bgra{30, 20, 10, 255}));
}

TEST_F(DecodedFileTest, GifTransparentEntryGivesAlphaZero)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    // The picture is filled with index 1 (red), and only the top-left pixel has index 0, the
    // transparent one. The 762 zeros complete the 768 bytes of a 256-entry palette.
    Pillow("import sys; from PIL import Image; im = Image.new(\"P\", (3, 2), 1); "
           "im.putpalette([0, 0, 0, 255, 0, 0] + [0] * 762); im.putpixel((0, 0), 0); "
           "im.save(sys.argv[1], transparency=0)",
           File("clear.gif"));
    const bridge_test::TestArray image = Load(File("clear.gif"));
    ASSERT_EQ(image.width(), 3);
    ASSERT_EQ(image.height(), 2);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 3; ++x)
            EXPECT_EQ(image.At(x, y).a, x == 0 && y == 1 ? 0 : 255) << x << "," << y;
    EXPECT_EQ(image.At(2, 0), (Bgra{0, 0, 255, 255}));
}

TEST_F(DecodedFileTest, JpegExifTextsAndResolutionReachTheInfo)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    // Exif tag 0x013B is the artist and 0x0132 the date and time; the file gets no title.
    Pillow("import sys; from PIL import Image; im = Image.new(\"RGB\", (4, 4), (9, 9, 9)); "
           "exif = Image.Exif(); exif[0x013B] = \"Ansel\"; exif[0x0132] = \"2001:02:03 04:05:06\"; "
           "im.save(sys.argv[1], exif=exif, dpi=(72, 72))",
           File("exif.jpg"));
    const orvik::OwnedBitmap bitmap = Decode(File("exif.jpg"));
    ASSERT_TRUE(bitmap);
    orvik::ImageInfo info;
    const std::u16string before = u"set before";
    // A value set beforehand shows that reading a file without a title empties the field instead
    // of leaving the old text.
    info.title.Assign(before.data(), static_cast<UINT>(before.size()));
    orvik::ReadImageInfo(bitmap.get(), info);
    // SysStringLen gives 0 for a null BSTR, so a null title and an empty one both compare equal to
    // the empty string.
    auto text = [](const orvik::OwnedText& t) { return std::u16string(t.get(), SysStringLen(t.get())); };
    EXPECT_EQ(text(info.author), u"Ansel");
    EXPECT_EQ(text(info.dateTime), u"2001:02:03 04:05:06");
    EXPECT_EQ(text(info.title), u"");
    EXPECT_EQ(info.horizontalResolution, 72.0);
    EXPECT_EQ(info.verticalResolution, 72.0);
}

} // namespace
