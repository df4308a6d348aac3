// Bitmaps over caller storage or their own, flips and rotations, palettes, resolution,
// property items, frames and the codec lists.
#include "engine_fixture.h"

#include <cstring>

namespace engine_test {
namespace {

using Bitmaps = EngineTest;

// The bitmap is a view of the caller's memory. A vertical flip therefore has to change how the
// rows are walked, not the bytes, which the comparison with the saved copy checks.
TEST_F(Bitmaps, CallerStorageIsReadInPlaceAndNeverRewrittenByAFlip)
{
    // Two rows of two 24-bit pixels, stride 8: row 0 holds 1..6, row 1 holds 11..16.
    std::vector<BYTE> storage = {1, 2, 3, 4, 5, 6, 0, 0, 11, 12, 13, 14, 15, 16, 0, 0};
    const std::vector<BYTE> original = storage;
    Bitmap bitmap = FromScan0(2, 2, 8, PixelFormat24bppRGB, storage.data());
    storage[0] = 99;  // seen by the bitmap: no copy was taken
    // The copy from Locked has no row padding: two rows of 6 bytes give 12, not the 16 of the
    // storage.
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB)[0], 99);
    storage[0] = 1;

    ASSERT_EQ(GdipImageRotateFlip(bitmap.get(), RotateNoneFlipY), Ok);
    EXPECT_EQ(storage, original);
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), (std::vector<BYTE>{11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6}));
    // The flipped bitmap's own-format lock walks the same storage upwards.
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
    // Row 1 begins at byte 8 and is now the top row; adding the stride of -8 leads to byte 0, the
    // old top row.
    EXPECT_EQ(data.Scan0, storage.data() + 8);
    EXPECT_EQ(data.Stride, -8);
    GdipBitmapUnlockBits(bitmap.get(), &data);
}

TEST_F(Bitmaps, NegativeStrideStartsAtTheTopRow)
{
    std::vector<BYTE> storage = {1, 2, 3, 0, 11, 12, 13, 0};  // bottom row first in memory
    // Scan0 addresses the top row, not the lowest address. One 24-bit pixel takes 3 bytes, padded
    // to 4, so the walk goes from byte 4 (11, 12, 13) back to byte 0 (1, 2, 3).
    Bitmap bitmap = FromScan0(1, 2, -4, PixelFormat24bppRGB, storage.data() + 4);
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), (std::vector<BYTE>{11, 12, 13, 1, 2, 3}));
}

TEST_F(Bitmaps, OwnStorageIsZeroedWithTheComputedStride)
{
    Bitmap bitmap = FromScan0(5, 3, 0, PixelFormat1bppIndexed, nullptr);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat1bppIndexed, &data), Ok);
    // Five pixels of one bit fit in one byte, and rows are rounded up to a multiple of 4 bytes.
    EXPECT_EQ(data.Stride, 4);
    // The first byte of a row holds all five of its pixels, so the padding behind it is left
    // unchecked.
    for (UINT y = 0; y < 3; ++y)
        EXPECT_EQ(static_cast<BYTE*>(data.Scan0)[y * 4], 0);
    GdipBitmapUnlockBits(bitmap.get(), &data);
    REAL dpi = 0;
    EXPECT_EQ(GdipGetImageHorizontalResolution(bitmap.get(), &dpi), Ok);
    // A bitmap made in memory takes 96 dots per inch here, and its raw format below is the memory
    // one because it came from no file.
    EXPECT_EQ(dpi, 96.0f);
    GUID raw{};
    EXPECT_EQ(GdipGetImageRawFormat(bitmap.get(), &raw), Ok);
    EXPECT_EQ(raw, ImageFormatMemoryBMP);
}

TEST_F(Bitmaps, CreationRefusesBadArguments)
{
    GpBitmap* bitmap = nullptr;
    BYTE storage[16] = {};
    // Each call has one fault, so a wrong status points to its check: no width, a negative height,
    // an unknown format, rows too short, no output pointer. In the fourth, 4 pixels of 4 bytes
    // need 16 bytes a row, but the stride gives 8.
    EXPECT_EQ(GdipCreateBitmapFromScan0(0, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromScan0(1, -1, 0, PixelFormat24bppRGB, nullptr, &bitmap), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, 0x12345, nullptr, &bitmap), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromScan0(4, 1, 8, PixelFormat32bppRGB, storage, &bitmap), InvalidParameter);  // short rows
    EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat24bppRGB, nullptr, nullptr), InvalidParameter);
    // Beyond what a 32-bit host can address.
    EXPECT_EQ(GdipCreateBitmapFromScan0(40000, 40000, 0, PixelFormat32bppARGB, nullptr, &bitmap), OutOfMemory);
    // 40000 * 40000 * 4 is 6,400,000,000 bytes, above the 4,294,967,296 of a 32-bit address space.
    // No refused call may have written to the pointer, which started as null.
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(Bitmaps, CreationNeedsAStartedEngine)
{
    // Shuts the engine down in the middle of the test. SetUp at the end starts it again, because
    // the framework runs TearDown once more after the body.
    TearDown();
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap), GdiplusNotInitialized);
    SetUp();
}

// A 3 x 2 picture of 8-bit indices 0..5 (row-major), turned every way.
TEST_F(Bitmaps, RotateFlipTurnsEveryWay)
{
    // One way of turning the picture, with the size and the row-major indices expected afterwards.
    struct Turn {
        RotateFlipType type;
        UINT width, height;
        std::vector<BYTE> indices;
    };
    // The source rows are 0 1 2 and 3 4 5. A clockwise quarter turn reads the columns from the
    // bottom up, giving 3 0 / 4 1 / 5 2; FlipX then mirrors each new row into 0 3 / 1 4 / 2 5.
    // Quarter turns swap width and height, so a 2 x 3 result is expected.
    const Turn turns[] = {
        {RotateNoneFlipNone, 3, 2, {0, 1, 2, 3, 4, 5}}, {Rotate90FlipNone, 2, 3, {3, 0, 4, 1, 5, 2}},
        {Rotate180FlipNone, 3, 2, {5, 4, 3, 2, 1, 0}},  {Rotate270FlipNone, 2, 3, {2, 5, 1, 4, 0, 3}},
        {RotateNoneFlipX, 3, 2, {2, 1, 0, 5, 4, 3}},    {Rotate90FlipX, 2, 3, {0, 3, 1, 4, 2, 5}},
        {RotateNoneFlipY, 3, 2, {3, 4, 5, 0, 1, 2}},    {Rotate270FlipX, 2, 3, {5, 2, 4, 1, 3, 0}},
    };
    // Eight-bit pixels fill whole bytes while 4-bit ones share them, and three pixels a row leave
    // half a byte unused, which a mirrored row must not shift in.
    for (PixelFormat format : {PixelFormat8bppIndexed, PixelFormat4bppIndexed}) {
        for (const Turn& turn : turns) {
            SCOPED_TRACE(testing::Message() << "format " << std::hex << format << " type " << turn.type);
            Bitmap bitmap = FromScan0(3, 2, 0, format, nullptr);
            BitmapData data{};
            // Locking in the bitmap's own format lets the indices be written directly, with no
            // matching of colours to the palette.
            ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeWrite, format, &data), Ok);
            for (UINT y = 0; y < 2; ++y) {
                BYTE* row = static_cast<BYTE*>(data.Scan0) + y * data.Stride;
                for (UINT x = 0; x < 3; ++x) {
                    const BYTE index = static_cast<BYTE>(y * 3 + x);
                    // Two 4-bit pixels share a byte, the left one in the high half: row 1 with
                    // indices 3, 4, 5 becomes 0x34 0x50. Combining with | relies on the fresh
                    // bitmap being zeroed.
                    if (format == PixelFormat8bppIndexed)
                        row[x] = index;
                    else
                        row[x / 2] = static_cast<BYTE>(row[x / 2] | index << (x % 2 ? 0 : 4));
                }
            }
            ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
            ASSERT_EQ(GdipImageRotateFlip(bitmap.get(), turn.type), Ok);
            UINT width = 0, height = 0;
            GdipGetImageWidth(bitmap.get(), &width);
            GdipGetImageHeight(bitmap.get(), &height);
            EXPECT_EQ(width, turn.width);
            EXPECT_EQ(height, turn.height);
            // Read the indices back through the default palette's colours.
            const std::vector<ARGB> entries = PaletteOf(bitmap.get()).entries;
            std::vector<BYTE> seen;
            for (UINT y = 0; y < height; ++y) {
                for (UINT x = 0; x < width; ++x) {
                    ARGB colour = 0;
                    GdipBitmapGetPixel(bitmap.get(), static_cast<INT>(x), static_cast<INT>(y), &colour);
                    BYTE index = 0;
                    // GdipBitmapGetPixel returns a colour, so the index is found by searching the
                    // palette. The first match wins, which relies on the colours of entries 0 to 5
                    // differing from one another.
                    while (index < entries.size() && entries[index] != colour)
                        ++index;
                    seen.push_back(index);
                }
            }
            EXPECT_EQ(seen, turn.indices);
        }
    }
}

TEST_F(Bitmaps, OneBitBitmapsStartBlackAndWhite)
{
    Bitmap bitmap = FromScan0(8, 1, 4, PixelFormat1bppIndexed, nullptr);
    const Palette palette = PaletteOf(bitmap.get());
    EXPECT_EQ(palette.entries, (std::vector<ARGB>{0xFF000000u, 0xFFFFFFFFu}));
    INT size = 0;
    ASSERT_EQ(GdipGetImagePaletteSize(bitmap.get(), &size), Ok);
    // ColorPalette already contains one entry, so two entries add a single ARGB to its size.
    EXPECT_EQ(size, static_cast<INT>(sizeof(ColorPalette) + sizeof(ARGB)));
    std::vector<BYTE> block(static_cast<std::size_t>(size));
    // A buffer one byte short is refused outright rather than filled in part.
    EXPECT_EQ(GdipGetImagePalette(bitmap.get(), reinterpret_cast<ColorPalette*>(block.data()), size - 1), InvalidParameter);
}

TEST_F(Bitmaps, ResolutionRefusesNonPositiveValues)
{
    Bitmap bitmap = FromScan0(2, 2, 0, PixelFormat24bppRGB, nullptr);
    EXPECT_EQ(GdipBitmapSetResolution(bitmap.get(), 300.0f, 150.0f), Ok);
    // The last two pairs have one acceptable value each, so both directions have to be checked.
    for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, std::pair{0.0f, 72.0f}, std::pair{72.0f, -3.0f}})
        EXPECT_EQ(GdipBitmapSetResolution(bitmap.get(), x, y), InvalidParameter);
    REAL x = 0, y = 0;
    GdipGetImageHorizontalResolution(bitmap.get(), &x);
    GdipGetImageVerticalResolution(bitmap.get(), &y);
    // The values of the accepted call are still there: a refused pair must not store its valid
    // half.
    EXPECT_EQ(x, 300.0f);
    EXPECT_EQ(y, 150.0f);
}

// The item points at the caller's text instead of copying it, so the text has to live until the
// item is set. The length counts the NUL.
PropertyItem TextItem(PROPID id, const char* text, ULONG length)
{
    return {id, length, PropertyTagTypeASCII, const_cast<char*>(text)};
}

TEST_F(Bitmaps, PropertyItemsAreCopiedReplacedAndListed)
{
    Bitmap bitmap = FromScan0(2, 2, 0, PixelFormat24bppRGB, nullptr);
    std::string title = "Zo\xC3\xAB";  // UTF-8, 4 bytes and the NUL
    PropertyItem item = TextItem(PropertyTagImageTitle, title.c_str(), 5);
    ASSERT_EQ(GdipSetPropertyItem(bitmap.get(), &item), Ok);
    // Changing the caller's string after the call would show up in the read below if the engine
    // had kept the pointer.
    title[0] = 'X';  // the engine keeps its own copy
    const WORD one = 1;
    PropertyItem orientation{PropertyTagOrientation, 2, PropertyTagTypeShort, const_cast<WORD*>(&one)};
    ASSERT_EQ(GdipSetPropertyItem(bitmap.get(), &orientation), Ok);
    PropertyItem artist = TextItem(PropertyTagArtist, "A", 2);
    ASSERT_EQ(GdipSetPropertyItem(bitmap.get(), &artist), Ok);
    // Setting an id that is already there replaces its value, here with a longer one. The count
    // therefore stays at 3 and the artist keeps its place at the end of the list.
    artist = TextItem(PropertyTagArtist, "Bea", 4);
    ASSERT_EQ(GdipSetPropertyItem(bitmap.get(), &artist), Ok);

    UINT count = 0;
    ASSERT_EQ(GdipGetPropertyCount(bitmap.get(), &count), Ok);
    ASSERT_EQ(count, 3u);
    PROPID ids[3] = {};
    ASSERT_EQ(GdipGetPropertyIdList(bitmap.get(), 3, ids), Ok);
    EXPECT_EQ(ids[0], PropertyTagImageTitle);
    EXPECT_EQ(ids[1], PropertyTagOrientation);
    EXPECT_EQ(ids[2], PropertyTagArtist);

    UINT size = 0;
    ASSERT_EQ(GdipGetPropertyItemSize(bitmap.get(), PropertyTagImageTitle, &size), Ok);
    // An item is read into one block, the PropertyItem first and its value bytes behind it, so the
    // size is that of the struct plus the 5 bytes of text.
    EXPECT_EQ(size, sizeof(PropertyItem) + 5);
    std::vector<BYTE> buffer(size);
    auto* read = reinterpret_cast<PropertyItem*>(buffer.data());
    // read->value points into buffer, so it must not be used after the buffer goes or is resized.
    ASSERT_EQ(GdipGetPropertyItem(bitmap.get(), PropertyTagImageTitle, size, read), Ok);
    EXPECT_EQ(read->length, 5u);
    EXPECT_EQ(read->type, PropertyTagTypeASCII);
    EXPECT_EQ(std::memcmp(read->value, "Zo\xC3\xAB", 5), 0);
    // One byte less than the reported size is refused.
    EXPECT_EQ(GdipGetPropertyItem(bitmap.get(), PropertyTagImageTitle, size - 1, read), InvalidParameter);

    ASSERT_EQ(GdipGetPropertyItemSize(bitmap.get(), PropertyTagArtist, &size), Ok);
    EXPECT_EQ(size, sizeof(PropertyItem) + 4);
    // Asking for the size is also how to find out whether an item exists: an id never set gives
    // PropertyNotFound.
    EXPECT_EQ(GdipGetPropertyItemSize(bitmap.get(), PropertyTagCopyright, &size), PropertyNotFound);

    UINT total = 0;
    // The total covers all items with their values. The block starts with the array of
    // PropertyItem in listing order, so index 1 is the orientation.
    ASSERT_EQ(GdipGetPropertySize(bitmap.get(), &total, &count), Ok);
    std::vector<BYTE> all(total);
    ASSERT_EQ(GdipGetAllPropertyItems(bitmap.get(), total, count, reinterpret_cast<PropertyItem*>(all.data())), Ok);
    EXPECT_EQ(*static_cast<WORD*>(reinterpret_cast<PropertyItem*>(all.data())[1].value), 1);
    EXPECT_EQ(GdipRemovePropertyItem(bitmap.get(), PropertyTagOrientation), Ok);
    // The second removal fails because the first one really took the item out.
    EXPECT_EQ(GdipRemovePropertyItem(bitmap.get(), PropertyTagOrientation), PropertyNotFound);
}

TEST_F(Bitmaps, OneFrameAlongThePageDimension)
{
    Bitmap bitmap = FromScan0(2, 2, 0, PixelFormat24bppRGB, nullptr);
    UINT count = 0;
    EXPECT_EQ(GdipImageGetFrameCount(bitmap.get(), &FrameDimensionPage, &count), Ok);
    EXPECT_EQ(count, 1u);
    // A still picture has pages but no time dimension, so asking for that is an error and not a
    // count of 0.
    EXPECT_EQ(GdipImageGetFrameCount(bitmap.get(), &FrameDimensionTime, &count), InvalidParameter);
    EXPECT_EQ(GdipImageSelectActiveFrame(bitmap.get(), &FrameDimensionPage, 0), Ok);
    // Frames count from 0, so with one frame index 1 is already out of range.
    EXPECT_EQ(GdipImageSelectActiveFrame(bitmap.get(), &FrameDimensionPage, 1), InvalidParameter);
}

TEST_F(Bitmaps, FiveEncodersWithTheirClassesAndMimeTypes)
{
    UINT count = 0, size = 0;
    ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
    ASSERT_EQ(count, 5u);
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    // The sizes from the first call are a minimum: one byte less is refused, and the exact size is
    // then accepted.
    EXPECT_EQ(GdipGetImageEncoders(count, size - 1, codecs), InvalidParameter);
    ASSERT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
    const std::u16string mime[] = {u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff", u"image/png"};
    // This array and its neighbours follow the order in which the encoders are listed.
    // FilesAreKnownByTheirContent relies on that order when it takes entry 4 for PNG.
    const std::uint32_t clsid[] = {0x557cf400, 0x557cf401, 0x557cf402, 0x557cf405, 0x557cf406};
    const GUID* formats[] = {&ImageFormatBMP, &ImageFormatJPEG, &ImageFormatGIF, &ImageFormatTIFF, &ImageFormatPNG};
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(std::u16string(codecs[i].MimeType), mime[i]);
        EXPECT_EQ(codecs[i].Clsid.Data1, clsid[i]);
        EXPECT_EQ(codecs[i].Clsid.Data2, 0x1a04);
        EXPECT_EQ(codecs[i].FormatID, *formats[i]);
        // The texts live inside the caller's buffer.
        const auto* text = reinterpret_cast<const BYTE*>(codecs[i].MimeType);
        EXPECT_TRUE(text >= buffer.data() && text < buffer.data() + size);
    }
}

TEST_F(Bitmaps, FilesAreKnownByTheirContent)
{
    ScratchFolder folder;
    Bitmap bitmap = FromScan0(2, 2, 0, PixelFormat24bppRGB, nullptr);
    // A PNG file under a BMP name (and a name beyond ASCII).
    const std::string misnamed = folder.file("bild-\xC3\xA4\xE6\x9D\xB1.bmp");
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    GdipGetImageEncoders(count, size, codecs);
    // Entry 4 is the PNG encoder. The encoder decides what is written, whatever the extension
    // says, and the loader has to report PNG as well.
    ASSERT_EQ(GdipSaveImageToFile(bitmap.get(), Utf16(misnamed).c_str(), &codecs[4].Clsid, nullptr), Ok);
    Bitmap loaded;
    ASSERT_EQ(Load(misnamed, loaded), Ok);
    GUID raw{};
    EXPECT_EQ(GdipGetImageRawFormat(loaded.get(), &raw), Ok);
    EXPECT_EQ(raw, ImageFormatPNG);

    Bitmap missing;
    // A file that is not there and a file that is not a picture give different statuses. The
    // second one carries a .png name, so the name alone must not satisfy the loader.
    EXPECT_EQ(Load(folder.file("absent.png"), missing), FileNotFound);
    const std::string text = folder.file("notes.png");
    std::FILE* file = std::fopen(text.c_str(), "wb");
    std::fputs("just some words", file);
    std::fclose(file);
    EXPECT_EQ(Load(text, missing), UnknownImageFormat);
    // Neither failed load may leave a bitmap behind.
    EXPECT_EQ(missing, nullptr);
}

} // namespace
} // namespace engine_test
