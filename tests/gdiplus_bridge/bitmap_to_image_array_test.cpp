#include "engine_session.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "image_arrays.h"

#include "imagearray/image_array.h"

#include <vector>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using bridge_test::Bgra;

using BitmapToImageArrayTest = bridge_test::EngineTest;

// The pixels of the sample picture: black, white, and one that shows the format's alpha
// (white where the format has none).
enum class Kind { Black, White, Special };

// Top row first, as bitmaps hold them.
const Kind kPicture[2][3] = {{Kind::Black, Kind::White, Kind::Special}, {Kind::White, Kind::Black, Kind::White}};

struct FormatCase {
    const char* name;
    PixelFormat format;
    std::vector<ARGB> palette;   // for indexed formats
    std::vector<BYTE> black, white, special; // a pixel's bytes, or its index for indexed formats
    Bgra expectedSpecial;
};

const Bgra kBlack{0, 0, 0, 255};
const Bgra kWhite{255, 255, 255, 255};

std::vector<FormatCase> Formats()
{
    // Palette entries marked transparent, which only the 8-bit form shows.
    const std::vector<ARGB> twoColours = {0xFF000000, 0x00FFFFFF};
    std::vector<ARGB> sixteen(16, 0xFF808080);
    sixteen[0] = 0xFF000000;
    sixteen[1] = 0x00FFFFFF;
    return {
        {"1bpp", PixelFormat1bppIndexed, twoColours, {0}, {1}, {1}, kWhite},
        {"4bpp", PixelFormat4bppIndexed, sixteen, {0}, {1}, {1}, kWhite},
        {"8bpp", PixelFormat8bppIndexed, {0xFF000000, 0xFFFFFFFF, 0x00FFFFFF}, {0}, {1}, {2}, {255, 255, 255, 0}},
        {"16bpp gray", PixelFormat16bppGrayScale, {}, {0, 0}, {0xFF, 0xFF}, {0xFF, 0xFF}, kWhite},
        {"16bpp 555", PixelFormat16bppRGB555, {}, {0, 0}, {0xFF, 0x7F}, {0xFF, 0x7F}, kWhite},
        {"16bpp 565", PixelFormat16bppRGB565, {}, {0, 0}, {0xFF, 0xFF}, {0xFF, 0xFF}, kWhite},
        {"16bpp 1555", PixelFormat16bppARGB1555, {}, {0, 0x80}, {0xFF, 0xFF}, {0xFF, 0x7F}, {255, 255, 255, 0}},
        {"24bpp", PixelFormat24bppRGB, {}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}, kWhite},
        // Whatever the fourth byte holds, 32-bit RGB is opaque.
        {"32bpp RGB", PixelFormat32bppRGB, {}, {0, 0, 0, 0}, {255, 255, 255, 7}, {255, 255, 255, 0}, kWhite},
        {"32bpp ARGB", PixelFormat32bppARGB, {}, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 128},
         {255, 255, 255, 128}},
        {"32bpp PARGB", PixelFormat32bppPARGB, {}, {0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 128},
         {255, 255, 255, 128}},
        {"48bpp", PixelFormat48bppRGB, {}, std::vector<BYTE>(6, 0), std::vector<BYTE>(6, 0xFF),
         std::vector<BYTE>(6, 0xFF), kWhite},
        {"64bpp ARGB", PixelFormat64bppARGB, {}, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, std::vector<BYTE>(8, 0xFF),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x80}, {255, 255, 255, 128}},
        {"64bpp PARGB", PixelFormat64bppPARGB, {}, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, std::vector<BYTE>(8, 0xFF),
         std::vector<BYTE>(8, 0x80), {255, 255, 255, 128}},
    };
}

// Storage for the 3 x 2 sample in the case's format, rows of `stride` bytes.
std::vector<BYTE> Storage(const FormatCase& c, std::size_t stride)
{
    const UINT bits = GetPixelFormatSize(c.format);
    std::vector<BYTE> storage(stride * 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const Kind kind = kPicture[y][x];
            const std::vector<BYTE>& value = kind == Kind::Black ? c.black : kind == Kind::White ? c.white : c.special;
            BYTE* row = storage.data() + stride * y;
            if (bits < 8)
                row[x * bits / 8] |= static_cast<BYTE>(value[0] << (8 - bits - x * bits % 8));
            else
                std::copy(value.begin(), value.end(), row + x * bits / 8);
        }
    }
    return storage;
}

TEST_F(BitmapToImageArrayTest, EveryFormatGivesABottomUpArrayWithItsAlphaRule)
{
    for (const FormatCase& c : Formats()) {
        SCOPED_TRACE(c.name);
        const std::size_t stride = 32;
        std::vector<BYTE> storage = Storage(c, stride);
        orvik::OwnedBitmap bitmap;
        ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, stride, c.format, storage.data(), bitmap.out()), Ok);
        if (!c.palette.empty()) {
            std::vector<std::max_align_t> block(2 + c.palette.size() * sizeof(ARGB) / sizeof(std::max_align_t) + 1);
            auto* palette = reinterpret_cast<ColorPalette*>(block.data());
            palette->Flags = PaletteFlagsHasAlpha;
            palette->Count = static_cast<UINT>(c.palette.size());
            std::copy(c.palette.begin(), c.palette.end(), palette->Entries);
            ASSERT_EQ(GdipSetImagePalette(bitmap.get(), palette), Ok);
        }

        bridge_test::TestArray old(4, 2, 2);
        SAFEARRAY* image = nullptr;
        std::swap(image, *old.ref()); // the variable holds an array, which the call destroys
        ASSERT_TRUE(orvik::BitmapToImageArray(bitmap.get(), &image));
        LONG channels = 0, width = 0, height = 0;
        ASSERT_NE(orvik::InspectImageArray(&image, &channels, &width, &height), nullptr);
        EXPECT_EQ(channels, 4);
        ASSERT_EQ(width, 3);
        ASSERT_EQ(height, 2);
        const bridge_test::TestArray result(image);
        for (LONG y = 0; y < 2; ++y) {
            for (LONG x = 0; x < 3; ++x) {
                const Kind kind = kPicture[1 - y][x]; // row 0 of the array is the bottom row
                const Bgra expected = kind == Kind::Black ? kBlack : kind == Kind::White ? kWhite : c.expectedSpecial;
                EXPECT_EQ(result.At(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(BitmapToImageArrayTest, RefusalsFollowTheFailureTable)
{
    SAFEARRAY* image = orvik::CreateImageArray(2, 2);
    SAFEARRAY* const before = image;
    orvik::OwnedBitmap bitmap = NewBitmap(5, 4, PixelFormat24bppRGB);

    // Nothing to convert or nowhere to put it: nothing changes.
    EXPECT_FALSE(orvik::BitmapToImageArray(nullptr, &image));
    EXPECT_EQ(image, before);
    EXPECT_FALSE(orvik::BitmapToImageArray(bitmap.get(), nullptr));

    // Pixels that cannot be read (the bitmap is locked elsewhere): false, and the variable
    // keeps a new array of the right size, all zero.
    BitmapData held{};
    const Rect all(0, 0, 5, 4);
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), &all, ImageLockModeRead, PixelFormat24bppRGB, &held), Ok);
    EXPECT_FALSE(orvik::BitmapToImageArray(bitmap.get(), &image));
    GdipBitmapUnlockBits(bitmap.get(), &held);
    LONG channels = 0, width = 0, height = 0;
    const BYTE* data = orvik::InspectImageArray(&image, &channels, &width, &height);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(std::count(data, data + 4 * 5 * 4, BYTE{0}), 4 * 5 * 4);
    orvik::ClearImageArray(&image);
}

} // namespace
