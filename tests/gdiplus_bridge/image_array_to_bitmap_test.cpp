/*
 * Turns small arrays into bitmaps and checks the resulting format, buffer size, palette and
 * pixels. A test paints a TestArray, passes it to Convert, then reads the bitmap back either as
 * raw bytes in its own format (NativeRows) or as colours the engine produces (ColourRows). Arrays
 * hold the bottom row first and the readers return the top row first, so expectations flip y.
 * Conversions in one test share the fixture's buffer, and a bitmap may go on reading that buffer
 * or the array itself, so its pixels have to be read out before the next conversion and while the
 * array still exists.
 */
#include "bitonal/bitonal.h"
#include "engine_session.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "image_arrays.h"
#include "imagearray/failure.h"

#include <set>
#include <vector>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using bridge_test::Bgra;
using bridge_test::TestArray;

class CreateBitmapTest : public bridge_test::EngineTest {
protected:
    // With InPlace and type 0 the bitmap reads the array's own memory, so the array must outlive
    // the result. Other types read buffer_, which the next call fills anew.
    orvik::OwnedBitmap Convert(TestArray& array, LONG type, orvik::PixelStorage storage = orvik::PixelStorage::InPlace)
    {
        return orvik::CreateBitmapFromImageArray(array.ref(), type, buffer_, palette_, storage);
    }

    // Fixture members outlive the bitmaps local to a test body, so pixels and palette stay valid
    // until those bitmaps are gone.
    orvik::ConversionBuffer buffer_;
    orvik::PaletteBuffer palette_;
};

// The bitmap's rows top-down as the engine holds them, in its own format.
std::vector<std::vector<BYTE>> NativeRows(GpBitmap* bitmap)
{
    UINT width = 0, height = 0;
    PixelFormat format = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    GdipGetImagePixelFormat(bitmap, &format);
    // Rows are padded to whole 32-bit words: 17 pixels at 1 bit give (17 + 31) / 32 * 4 = 4 bytes,
    // 5 pixels at 24 bits give (120 + 31) / 32 * 4 = 16. The padding is returned too, so tests can
    // compare it.
    const std::size_t rowBytes = (std::size_t{width} * GetPixelFormatSize(format) + 31) / 32 * 4;
    BitmapData data{};
    const Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    // Asking for the bitmap's own format avoids a colour conversion, so the bytes show indices and
    // bits rather than palette colours.
    EXPECT_EQ(GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, format, &data), Ok);
    std::vector<std::vector<BYTE>> rows;
    for (UINT y = 0; y < height; ++y) {
        // Stride is signed and may be negative; the cast keeps y * Stride from being computed in
        // unsigned arithmetic.
        const BYTE* row = static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        rows.emplace_back(row, row + rowBytes);
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return rows;
}

// The bitmap's pixels top-down as colours, through its palette.
std::vector<std::vector<Bgra>> ColourRows(GpBitmap* bitmap)
{
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    BitmapData data{};
    const Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    // Locking as 32-bit ARGB makes the engine look up the palette and supply alpha 255 for formats
    // that have none.
    EXPECT_EQ(GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    std::vector<std::vector<Bgra>> rows(height, std::vector<Bgra>(width));
    for (UINT y = 0; y < height; ++y) {
        const BYTE* p = static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        for (UINT x = 0; x < width; ++x, p += 4)
            rows[y][x] = {p[0], p[1], p[2], p[3]};
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return rows;
}

// A picture of distinct colours, alpha varied (alpha never reaches a bitmap).
void PaintSample(TestArray& array)
{
    // The BYTE casts wrap on wider arrays: at x = 7 the blue value 280 is stored as 24.
    for (LONG y = 0; y < array.height(); ++y)
        for (LONG x = 0; x < array.width(); ++x)
            array.Set(x, y, {BYTE(40 * x), BYTE(90 * y + 10), BYTE(255 - 30 * x), BYTE(x * 60)});
    array.Set(0, 0, {0, 100, 200, 0}); // R 200, G 100, B 0, fully transparent
}

// Runs one 5 x 3 picture through the listed types and others outside that range; 7, -1 and 1000
// expect the same as type 5.
TEST_F(CreateBitmapTest, EachTypeBuildsItsFormatStrideAndPalette)
{
    // Strides are the row bytes rounded up to 4: 5 * 3 = 15 becomes 16, 5 becomes 8, and 5 bits
    // become 4.
    const struct {
        LONG type;
        PixelFormat format;
        std::size_t stride; // for a width of 5
    } cases[] = {
        {0, PixelFormat32bppRGB, 20},     {1, PixelFormat24bppRGB, 16},     {2, PixelFormat8bppIndexed, 8},
        {3, PixelFormat8bppIndexed, 8},   {4, PixelFormat8bppIndexed, 8},   {5, PixelFormat1bppIndexed, 4},
        {6, PixelFormat1bppIndexed, 4},   {7, PixelFormat1bppIndexed, 4},   {-1, PixelFormat1bppIndexed, 4},
        {1000, PixelFormat1bppIndexed, 4},
    };
    TestArray array(4, 5, 3);
    PaintSample(array);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.type);
        // 7 matches none of the sizes a conversion would leave (48, 24 or 12 bytes), so finding it
        // afterwards proves the buffer was not touched.
        buffer_.Renew(7);
        const orvik::OwnedBitmap bitmap = Convert(array, row.type);
        PixelFormat format = 0;
        UINT width = 0, height = 0;
        GdipGetImagePixelFormat(bitmap.get(), &format);
        GdipGetImageWidth(bitmap.get(), &width);
        GdipGetImageHeight(bitmap.get(), &height);
        EXPECT_EQ(format, row.format);
        EXPECT_EQ(width, 5u);
        EXPECT_EQ(height, 3u);
        // Type 0 reads the array and leaves the buffer alone; the others fill a new one.
        EXPECT_EQ(buffer_.size(), row.type == 0 ? 7u : row.stride * 3);

        INT paletteSize = 0;
        GdipGetImagePaletteSize(bitmap.get(), &paletteSize);
        // The engine reports the palette size in bytes. A vector of max_align_t gives ColorPalette
        // proper alignment, and the extra element covers the remainder of the division.
        std::vector<std::max_align_t> block(paletteSize / sizeof(std::max_align_t) + 1);
        auto* palette = reinterpret_cast<ColorPalette*>(block.data());
        ASSERT_EQ(GdipGetImagePalette(bitmap.get(), palette, paletteSize), Ok);
        if (format == PixelFormat8bppIndexed) {
            EXPECT_EQ(palette->Flags, static_cast<UINT>(PaletteFlagsGrayScale));
            ASSERT_EQ(palette->Count, 256u);
            for (UINT i = 0; i < 256; ++i)
                EXPECT_EQ(palette->Entries[i], i * 0x010101u); // alpha 0
        } else if (format == PixelFormat1bppIndexed) {
            ASSERT_EQ(palette->Count, 2u); // the engine's own: black, white
            EXPECT_EQ(palette->Entries[0], 0xFF000000u);
            EXPECT_EQ(palette->Entries[1], 0xFFFFFFFFu);
        }
    }
}

// The sample's alpha varies from 0 to 240 across a row, so a format that let it through would fail
// the comparison with 255.
TEST_F(CreateBitmapTest, ColourTypesCarryTheArrayTopDownWithoutAlpha)
{
    TestArray array(4, 5, 3);
    PaintSample(array);
    for (LONG type : {0, 1}) {
        SCOPED_TRACE(type);
        // The temporary bitmap lives until the end of this statement, and ColourRows has copied
        // the pixels by then.
        const auto rows = ColourRows(Convert(array, type).get());
        for (LONG y = 0; y < 3; ++y) {
            for (LONG x = 0; x < 5; ++x) {
                Bgra expected = array.At(x, 2 - y); // the array's row 0 is the bitmap's last
                expected.a = 255;
                EXPECT_EQ(rows[y][x], expected) << x << "," << y;
            }
        }
    }
}

TEST_F(CreateBitmapTest, GrayTypesMeasureLightnessLuminanceAndMaximum)
{
    TestArray sample(4, 2, 2);
    sample.Set(0, 1, {0, 100, 200, 255}); // top-left: R 200, G 100, B 0
    // Lightness is halfway between the largest and smallest channel, (200 + 0) / 2 = 100; the
    // maximum is simply 200.
    const struct {
        LONG type;
        BYTE expected;
    } measures[] = {{2, 100}, {3, 119}, {4, 200}};
    for (const auto& row : measures)
        EXPECT_EQ(NativeRows(Convert(sample, row.type).get())[0][0], row.expected) << row.type;

    // Every neutral gray keeps its level, except these under the luminance in doubles.
    const std::set<int> lower = {23,  41,  46,  55,  63,  82,  92,  97,  101, 110, 111, 126, 159,
                                 164, 184, 189, 194, 197, 202, 209, 220, 222, 237, 245, 247, 252};
    // One column per level, so the column number is the gray value expected back. Both rows are
    // alike, and the zero alpha must not matter.
    TestArray grays(4, 256, 2);
    for (LONG x = 0; x < 256; ++x)
        for (LONG y = 0; y < 2; ++y)
            grays.Set(x, y, {BYTE(x), BYTE(x), BYTE(x), 0});
    for (LONG type : {2, 3, 4}) {
        const auto rows = NativeRows(Convert(grays, type).get());
        for (int level = 0; level < 256; ++level) {
            // For type 3, level 23 is in the set and comes out as 22, while 24 stays 24; types 2
            // and 4 keep both.
            const int expected = type == 3 && lower.count(level) ? level - 1 : level;
            EXPECT_EQ(rows[1][level], expected) << "type " << type << " level " << level;
        }
    }
}

// Seventeen columns put one pixel into a third byte, which shows whether a width that is not a
// multiple of 8 is cut.
TEST_F(CreateBitmapTest, ThresholdShowsDarkPixelsBlackAtFullWidth)
{
    // Lightness 126 is below the threshold (black), 127 is not (white).
    TestArray array(4, 17, 2);
    for (LONG x = 0; x < 17; ++x) {
        array.Set(x, 1, {126, 126, 126, 255});
        array.Set(x, 0, {0, 0, 254, 255}); // lightness (254 + 0) / 2 = 127
    }
    // The only white pixel in the dark top row sits in the last column, so losing that column
    // would be noticed.
    array.Set(16, 1, {255, 255, 255, 255});
    const orvik::OwnedBitmap bitmap = Convert(array, 5);
    const auto colours = ColourRows(bitmap.get());
    const Bgra black{0, 0, 0, 255}, white{255, 255, 255, 255};
    for (LONG x = 0; x < 16; ++x) {
        EXPECT_EQ(colours[0][x], black) << x;
        EXPECT_EQ(colours[1][x], white) << x;
    }
    EXPECT_EQ(colours[0][16], white); // the last column is there
    // The bits no pixel covers stay zero.
    const auto rows = NativeRows(bitmap.get());
    // Sixteen white pixels fill two bytes, the seventeenth is the top bit of the third (0x80), and
    // the rest is padding.
    EXPECT_EQ(rows[1], (std::vector<BYTE>{0xFF, 0xFF, 0x80, 0x00}));
    EXPECT_EQ(rows[0], (std::vector<BYTE>{0x00, 0x00, 0x80, 0x00}));

    // Widths 16 and 17 need 2 and 3 bytes a row, and both round up to 4. The first bitmap's rows
    // were copied out above, before these conversions refill the buffer.
    for (LONG width : {16, 17}) {
        TestArray wide(4, width, 2);
        const orvik::OwnedBitmap oneBit = Convert(wide, 5);
        UINT declared = 0;
        GdipGetImageWidth(oneBit.get(), &declared);
        EXPECT_EQ(declared, static_cast<UINT>(width));
        EXPECT_EQ(buffer_.size(), 4u * 2) << width; // stride 4
    }

    // Native rows are compared, so the other type numbers must match type 5 bit for bit, padding
    // included.
    TestArray sample(4, 13, 5);
    PaintSample(sample);
    const auto five = NativeRows(Convert(sample, 5).get());
    for (LONG other : {7, -1, 1000})
        EXPECT_EQ(NativeRows(Convert(sample, other).get()), five) << other;
}

TEST_F(CreateBitmapTest, DitherShowsTheDominantLevelWhite)
{
    const Bgra white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // The two pictures are inverses of each other, yet both must give a white ground with a black
    // mark, because the level that dominates is shown white.
    const struct {
        Bgra ground, mark;
    } pictures[] = {{white, black}, {black, white}};
    for (const auto& picture : pictures) {
        TestArray array(4, 12, 6);
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 12; ++x)
                array.Set(x, y, picture.ground);
        array.Set(3, 1, picture.mark);
        const auto colours = ColourRows(Convert(array, 6).get());
        // The mark at array row 1 of 6 appears in bitmap row 6 - 1 - 1 = 4.
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 12; ++x)
                EXPECT_EQ(colours[y][x], x == 3 && y == 4 ? black : white) << x << "," << y;
    }

    // On any picture, a pixel shows white exactly where the reduction chose the dominant level.
    TestArray gradient(4, 21, 9);
    PaintSample(gradient);
    // The reduction writes its result over its input, so it works on a copy and the conversion
    // below still sees the original picture.
    std::vector<BYTE> reduced = gradient.Snapshot();
    orvik::ReduceToBitonal(reduced.data(), 21, 9);
    const auto colours = ColourRows(Convert(gradient, 6).get());
    for (LONG y = 0; y < 9; ++y) {
        for (LONG x = 0; x < 21; ++x) {
            // A zero first byte marks the dominant level. 8 - y flips the row: bitmap pixel (0, 0)
            // is read at byte 4 * (8 * 21) = 672.
            const bool dominant = reduced[4 * (static_cast<std::size_t>(8 - y) * 21 + x)] == 0;
            EXPECT_EQ(colours[y][x], dominant ? white : black) << x << "," << y;
        }
    }
}

// The array is compared both while the bitmap exists and after its release, since an in-place
// bitmap may still be using the array's memory until then.
TEST_F(CreateBitmapTest, TheArrayIsNeverChangedAndAlwaysUnlocked)
{
    TestArray array(4, 9, 4);
    PaintSample(array);
    const std::vector<BYTE> before = array.Snapshot();
    for (LONG type : {0, 1, 2, 3, 4, 5, 6, 7, -1}) {
        for (auto storage : {orvik::PixelStorage::InPlace, orvik::PixelStorage::Private}) {
            orvik::OwnedBitmap bitmap = Convert(array, type, storage);
            EXPECT_EQ(array.Snapshot(), before) << type;
            bitmap.reset();
            EXPECT_EQ(array.Snapshot(), before) << type;
        }
    }
    array.Destroy(); // fails when a conversion left it locked
}

// Type 0 normally reads the array directly; with Private it copies the pixels into the buffer, 4 *
// 6 * 3 = 72 bytes.
TEST_F(CreateBitmapTest, PrivateStorageOutlivesTheArray)
{
    auto array = std::make_unique<TestArray>(4, 6, 3);
    PaintSample(*array);
    const Bgra topLeft = array->At(0, 2);
    const orvik::OwnedBitmap bitmap = Convert(*array, 0, orvik::PixelStorage::Private);
    EXPECT_EQ(buffer_.size(), 4u * 6 * 3);
    // Destroying the array while the bitmap is alive also checks that the conversion holds no lock
    // on it.
    array.reset();
    // Moving the buffer away keeps the pixels valid for the bitmap that reads them.
    orvik::ConversionBuffer kept = std::move(buffer_);
    Bgra expected = topLeft;
    expected.a = 255;
    EXPECT_EQ(ColourRows(bitmap.get())[0][0], expected);
}

// Types 0, 1, 3 and 6 stand for the 32-bit, 24-bit, gray and dithered outputs, so the refusal is
// checked for each kind of result.
TEST_F(CreateBitmapTest, MalformedArraysAreRefusedAndLeftUnlocked)
{
    const struct {
        const char* what;
        LONG channels, width, height;
        UINT dimensions;
    } cases[] = {
        {"0 x 5", 4, 0, 5, 3}, {"5 x 0", 4, 5, 0, 3}, {"3 channels", 3, 4, 4, 3},
        {"5 channels", 5, 4, 4, 3}, {"2 dimensions", 4, 4, 4, 2}, {"4 dimensions", 4, 4, 4, 4},
    };
    for (const auto& row : cases) {
        TestArray array(row.channels, row.width, row.height, row.dimensions);
        for (LONG type : {0, 1, 3, 6})
            EXPECT_THROW(Convert(array, type), orvik::Failure) << row.what << " type " << type;
        // The exception must not leave the array locked, or this call fails the test.
        array.Destroy();
    }
    // A variable holding no array and a missing variable are both refused by an exception.
    SAFEARRAY* none = nullptr;
    EXPECT_THROW(orvik::CreateBitmapFromImageArray(&none, 0, buffer_, palette_), orvik::Failure);
    EXPECT_THROW(orvik::CreateBitmapFromImageArray(nullptr, 0, buffer_, palette_), orvik::Failure);
}

// Lower bounds change how elements are numbered, not how they are laid out, so a plain byte copy
// gives both arrays the same picture.
TEST_F(CreateBitmapTest, LowerBoundsOtherThanZeroConvertTheSame)
{
    TestArray zero(4, 7, 3);
    TestArray one(4, 7, 3, 3, 1);
    PaintSample(zero);
    std::copy(zero.data(), zero.data() + zero.bytes(), one.data());
    for (LONG type : {0, 1, 3, 6})
        EXPECT_EQ(NativeRows(Convert(one, type).get()), NativeRows(Convert(zero, type).get())) << type;
}

} // namespace
