// The BMP, PNG and JPEG encoders: files that independent readers read back with the same
// pixels, texts and resolution; what a failed save leaves behind; what the decoders report.
#include "engine_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>

namespace engine_test {
namespace {

// Looks the encoder up by MIME type in the library's own list, so no class id is written down
// here. When none matches, the test is marked failed and an all-zero id comes back.
CLSID EncoderFor(const std::u16string& mime)
{
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    // The size is in bytes and covers the records together with the strings they point to, so it
    // can be more than count times the record size. The buffer must stay alive while the records
    // are read.
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    GdipGetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType == mime)
            return codecs[i].Clsid;
    ADD_FAILURE() << "no encoder";
    return {};
}

// The encoder follows from the MIME type alone; the path's extension plays no part, which lets a
// test save under a name without one.
Status Save(GpBitmap* bitmap, const std::string& path, const std::u16string& mime,
            const EncoderParameters* parameters = nullptr)
{
    const CLSID clsid = EncoderFor(mime);
    return GdipSaveImageToFile(bitmap, Utf16(path).c_str(), &clsid, parameters);
}

// A 5 x 3 bitmap of `format` whose pixels cycle through colours with and without alpha,
// written through a 32-bit write lock (indexed formats pick from a palette of those colours).
constexpr ARGB kColours[] = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0x8000FF00, 0x00000080, 0xFF336699};

// Gives the encoder tests one picture in whatever format they ask for. The colours include opaque,
// half transparent (0x80) and fully transparent (0x00) ones, so lost or invented alpha shows up in
// a comparison.
Bitmap PatternBitmap(PixelFormat format)
{
    // With stride 0 and no storage given, the library allocates the pixels itself, and the bitmap
    // does not depend on memory of the caller.
    Bitmap bitmap = FromScan0(5, 3, 0, format, nullptr);
    if (IsIndexedPixelFormat(format)) {
        // A 1-bit bitmap has room for two palette entries, so it gets just black and white. The
        // same limit is applied to the pixels below, so that each written colour is in the
        // palette.
        const std::size_t count = format == PixelFormat1bppIndexed ? 2 : 6;
        EXPECT_EQ(SetPalette(bitmap.get(), {kColours, kColours + count}, PaletteFlagsHasAlpha), Ok);
    }
    BitmapData data{};
    // The lock asks for 32-bit ARGB whatever the bitmap's format is; the library converts to the
    // real format when the bits are unlocked, so the pixels are not final before that.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
    for (UINT y = 0; y < 3; ++y) {
        auto* row = reinterpret_cast<ARGB*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
        // With six colours the rows pick 0 1 2 3 4, then 2 3 4 5 0, then 4 5 0 1 2, so swapped
        // rows are noticed. With two colours every row is 0 1 0 1 0.
        for (UINT x = 0; x < 5; ++x)
            row[x] = kColours[(x + 2 * y) % (format == PixelFormat1bppIndexed ? 2 : 6)];
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    return bitmap;
}

// The file's pixels as Pillow decodes them: RGBA, top row first.
std::optional<std::vector<BYTE>> PillowRgba(const std::string& path, const ScratchFolder& folder)
{
    // The same scratch name serves every call; the script opens it for writing and so replaces
    // what an earlier call left.
    const std::string raw = folder.file("pillow.raw");
    const std::string script = "from PIL import Image; import sys; "
                               "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())";
    // The script prints nothing, so what counts is whether Output gives a value at all, not its
    // text. Without one the caller gets nullopt, which is kept apart from an empty picture.
    if (!Output(std::string(kPillowPython) + " -c \"" + script + "\" '" + path + "' '" + raw + "'"))
        return std::nullopt;
    return ReadBytes(raw);
}

// Our own view of the same pixels, in Pillow's order.
std::vector<BYTE> OurRgba(GpBitmap* bitmap, bool keepAlpha)
{
    // A 32-bit ARGB pixel lies in memory as blue, green, red, alpha. Swapping bytes 0 and 2 of
    // each pixel gives the red, green, blue, alpha order that Pillow writes.
    std::vector<BYTE> bytes = Locked(bitmap, PixelFormat32bppARGB);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 2]);
        // For files that store no alpha: a reader reports such pixels as opaque, so the bitmap's
        // own alpha is replaced by 255 before the comparison.
        if (!keepAlpha)
            bytes[i + 3] = 255;
    }
    return bytes;
}

// The greatest distance between bytes at the same place. Two bytes differ by 255 at most, so 256
// for unequal sizes is beyond every tolerance and cannot pass as a near match.
int LargestDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

using Encoders = EngineTest;

// Each case makes the pattern in one format, saves it, and compares the file twice: with Pillow's
// reading, within the case's tolerance, and with our own decoder's, exactly.
TEST_F(Encoders, PillowReadsBackTheSamePixels)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    struct Case {
        std::u16string mime;
        PixelFormat format;
        // Whether the saved file carries alpha. If not, the expected pixels are made opaque first.
        bool keepsAlpha;
        int tolerance;  // Pillow widens 5- and 6-bit channels by a rule of its own
    };
    const Case cases[] = {
        {u"image/bmp", PixelFormat1bppIndexed, false, 0},  {u"image/bmp", PixelFormat4bppIndexed, false, 0},
        {u"image/bmp", PixelFormat8bppIndexed, false, 0},  {u"image/bmp", PixelFormat16bppRGB555, false, 1},
        {u"image/bmp", PixelFormat16bppRGB565, false, 1},  {u"image/bmp", PixelFormat24bppRGB, false, 0},
        {u"image/bmp", PixelFormat32bppRGB, false, 0},     {u"image/bmp", PixelFormat32bppARGB, true, 0},
        {u"image/png", PixelFormat1bppIndexed, true, 0},   {u"image/png", PixelFormat4bppIndexed, true, 0},
        {u"image/png", PixelFormat8bppIndexed, true, 0},   {u"image/png", PixelFormat24bppRGB, false, 0},
        {u"image/png", PixelFormat32bppRGB, false, 0},     {u"image/png", PixelFormat32bppARGB, true, 0},
        {u"image/png", PixelFormat48bppRGB, false, 0},     {u"image/png", PixelFormat64bppARGB, true, 0},
        {u"image/png", PixelFormat16bppRGB565, false, 0},  {u"image/png", PixelFormat32bppPARGB, true, 1},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.mime.begin(), c.mime.end()) << " " << std::hex << c.format);
        Bitmap bitmap = PatternBitmap(c.format);
        // The name has no extension and every case reuses it, so the readers have to recognise the
        // type from the content.
        const std::string path = folder.file("out");
        ASSERT_EQ(Save(bitmap.get(), path, c.mime), Ok);
        const auto theirs = PillowRgba(path, folder);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_LE(LargestDifference(*theirs, OurRgba(bitmap.get(), c.keepsAlpha)), c.tolerance);
        // And our own decoder agrees exactly.
        Bitmap back;
        ASSERT_EQ(Load(path, back), Ok);
        // The decoded side keeps its alpha as it is, so for a case without alpha our decoder must
        // itself report 255 everywhere.
        EXPECT_EQ(OurRgba(back.get(), true), OurRgba(bitmap.get(), c.keepsAlpha));
    }
}

// The IDAT chunks of a PNG file.
std::size_t ImageDataChunks(const std::vector<BYTE>& file)
{
    std::size_t count = 0;
    // Starts after the 8-byte PNG signature. The loop condition guarantees that a chunk's 4 length
    // bytes and 4 type bytes are there before they are read.
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        count += std::memcmp(&file[at + 4], "IDAT", 4) == 0;
        // The stored length covers the data alone; 12 more bytes are the length field, the type
        // and the CRC. A chunk of 100 data bytes is thus stepped over with 112.
        at += length + 12;
    }
    return count;
}

// Large pictures are compressed in bands on threads of their own and joined into one
// stream: libpng (our decoder) and Pillow must read every pixel of it.
TEST_F(Encoders, PngBandsReadBackAsOneStream)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    // Both pictures are big enough to be split into several bands, which the chunk count below
    // confirms. One is saved without alpha, the other with it and with 16 bits a channel.
    const struct {
        PixelFormat format;
        UINT width, height;
        bool keepsAlpha;
    } cases[] = {{PixelFormat32bppRGB, 1500, 1300, false}, {PixelFormat64bppARGB, 700, 900, true}};
    ScratchFolder folder;
    // A fixed seed, so every run builds the same noise and a failure can be repeated.
    std::uint32_t state = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        Bitmap bitmap = FromScan0(static_cast<INT>(c.width), static_cast<INT>(c.height), 0, c.format, nullptr);
        BitmapData data{};
        ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
        for (UINT y = 0; y < c.height; ++y) {
            auto* row = reinterpret_cast<ARGB*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
            for (UINT x = 0; x < c.width; ++x) {
                // Gradients with noise, and a flat stretch, so rows take different filters.
                state = state * 1103515245u + 12345u;
                // The mask leaves each channel 0 to 15. Added to the gradient it may carry from
                // one channel into the next, which does no harm: the files are compared with the
                // bitmap's own pixels, not with this formula.
                const ARGB noise = (state >> 16) & 0x0F0F0F;
                row[x] = x > c.width / 2 ? 0xFF204060u : (ARGB{y & 0xFF} << 24 | (x & 0xFF) << 16 | (y & 0xFF) << 8) + noise;
            }
        }
        ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
        const std::string path = folder.file("bands.png");
        ASSERT_EQ(Save(bitmap.get(), path, u"image/png"), Ok);
        // Guards the test's purpose: if the picture were no longer split, the comparisons below
        // would still pass without having tried the joining of bands.
        EXPECT_GT(ImageDataChunks(ReadBytes(path)), 3u) << "one band only";
        const auto theirs = PillowRgba(path, folder);
        ASSERT_TRUE(theirs.has_value());
        // PNG loses nothing, so no tolerance is allowed here, unlike in the JPEG tests.
        EXPECT_EQ(*theirs, OurRgba(bitmap.get(), c.keepsAlpha));
        Bitmap back;
        ASSERT_EQ(Load(path, back), Ok);
        EXPECT_EQ(OurRgba(back.get(), true), OurRgba(bitmap.get(), c.keepsAlpha));
    }
}

// A smooth 64 x 48 picture that JPEG keeps well.
Bitmap Gradient()
{
    Bitmap bitmap = FromScan0(64, 48, 0, PixelFormat24bppRGB, nullptr);
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    for (UINT y = 0; y < 48; ++y) {
        BYTE* row = static_cast<BYTE*>(data.Scan0) + y * data.Stride;
        for (UINT x = 0; x < 64; ++x) {
            // The bytes are blue, green, red. Over 64 x 48 pixels they reach at most 252 and 235,
            // and red stays between 81 and 191, so no channel wraps round and puts a hard edge
            // into the smooth picture.
            row[3 * x] = static_cast<BYTE>(x * 4);
            row[3 * x + 1] = static_cast<BYTE>(y * 5);
            row[3 * x + 2] = static_cast<BYTE>(128 + x - y);
        }
    }
    GdipBitmapUnlockBits(bitmap.get(), &data);
    return bitmap;
}

// The returned block holds the address of `value`, not a copy. That is why it takes a reference: a
// temporary will not bind to it, and the caller's variable must live until the save is done.
EncoderParameters Quality(LONG& value)
{
    EncoderParameters parameters{};
    parameters.Count = 1;
    parameters.Parameter[0] = {EncoderQuality, 1, EncoderParameterValueTypeLong, &value};
    return parameters;
}

TEST_F(Encoders, JpegKeepsThePictureWithinItsQuality)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    ScratchFolder folder;
    Bitmap bitmap = Gradient();
    // A named variable, because the parameter block points at it during the save.
    LONG quality = 95;
    const EncoderParameters parameters = Quality(quality);
    const std::string path = folder.file("out.jpg");
    ASSERT_EQ(Save(bitmap.get(), path, u"image/jpeg", &parameters), Ok);
    const auto theirs = PillowRgba(path, folder);
    ASSERT_TRUE(theirs.has_value());
    // JPEG is lossy, so even at quality 95 a channel may be off by up to 12. Alpha is set to 255
    // on our side, as JPEG has none.
    EXPECT_LE(LargestDifference(*theirs, OurRgba(bitmap.get(), false)), 12);
}

TEST_F(Encoders, JpegQualityOutsideItsRangeIsClamped)
{
    ScratchFolder folder;
    Bitmap bitmap = Gradient();
    // Saves the same picture at one quality, under a name of its own, and returns the file's
    // bytes. The lambda's parameter outlives the save, so the pointer in the block stays valid.
    auto saved = [&](LONG value) {
        const EncoderParameters parameters = Quality(value);
        std::string name = std::to_string(value);
        name += ".jpg";
        const std::string path = folder.file(name);
        EXPECT_EQ(Save(bitmap.get(), path, u"image/jpeg", &parameters), Ok);
        return ReadBytes(path);
    };
    // Clamping is shown by whole files being equal: 150 must give the very bytes of 100, and -5
    // those of 0.
    EXPECT_EQ(saved(150), saved(100));
    EXPECT_EQ(saved(-5), saved(0));
    // Without this check the two above would also hold for an encoder that ignores the quality
    // altogether.
    EXPECT_NE(saved(0), saved(100));
}

TEST_F(Encoders, GreyRampBitmapsBecomeGreyJpegs)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    ScratchFolder folder;
    Bitmap bitmap = FromScan0(16, 16, 0, PixelFormat8bppIndexed, nullptr);
    std::vector<ARGB> ramp(256);
    // Multiplying by 0x010101 puts the same value into red, green and blue: entry 0x80 becomes
    // 0x00808080.
    for (ARGB i = 0; i < 256; ++i)
        ramp[i] = i * 0x010101u;  // alpha 0, as the bridge's grey ramp has it
    ASSERT_EQ(SetPalette(bitmap.get(), ramp, PaletteFlagsGrayScale), Ok);
    const std::string path = folder.file("grey.jpg");
    ASSERT_EQ(Save(bitmap.get(), path, u"image/jpeg"), Ok);
    const std::string mode =
        Output(std::string(kPillowPython) + " -c \"from PIL import Image; print(Image.open('" + path + "').mode)\"")
            .value_or("");
    // "L" is Pillow's name for 8-bit grey, and the line end comes from print. If the command fails
    // the text is empty, and the comparison fails as well.
    EXPECT_EQ(mode, "L\n");
}

// The texts and resolution the component hands every save.
void SetDescriptiveItems(GpBitmap* bitmap)
{
    const std::pair<PROPID, std::string> texts[] = {
        {PropertyTagImageTitle, "A title"},          {PropertyTagImageDescription, "Caf\xC3\xA9 au lait"},
        {PropertyTagDateTime, "2024:05:06 07:08:09"}, {PropertyTagArtist, "Ann Artist"},
        {PropertyTagCopyright, "(c) Ann"},            {PropertyTagEquipMake, "Maker"},
        {PropertyTagEquipModel, "Model 7"},
    };
    for (const auto& [id, text] : texts) {
        // The length of an ASCII item counts its closing NUL, so "A title" is stored with 8 bytes.
        // ItemText gives that NUL back, and the expected strings include it.
        PropertyItem item{id, static_cast<ULONG>(text.size() + 1), PropertyTagTypeASCII, const_cast<char*>(text.c_str())};
        ASSERT_EQ(GdipSetPropertyItem(bitmap, &item), Ok);
    }
    WORD orientation = 1;
    // A short takes 2 bytes; the item's length is in bytes, not in values.
    PropertyItem item{PropertyTagOrientation, 2, PropertyTagTypeShort, &orientation};
    ASSERT_EQ(GdipSetPropertyItem(bitmap, &item), Ok);
    // The two axes differ on purpose, so a codec that swaps them or writes one value twice is
    // found out.
    ASSERT_EQ(GdipBitmapSetResolution(bitmap, 300.0f, 150.0f), Ok);
}

// With -s3 exiftool prints bare values, one a line. A tag the file lacks prints no line, so the
// whole expected text must match for all tags to be present.
std::string Exiftool(const std::string& tags, const std::string& path)
{
    return Output(std::string(kExiftool) + " -s3 " + tags + " '" + path + "'").value_or("");
}

TEST_F(Encoders, ExiftoolReadsTheTextsAndResolution)
{
    if (!HaveProgram(kExiftool))
        GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder folder;
    Bitmap bitmap = Gradient();
    SetDescriptiveItems(bitmap.get());

    const std::string jpeg = folder.file("out.jpg");
    ASSERT_EQ(Save(bitmap.get(), jpeg, u"image/jpeg"), Ok);
    // The resolution is asked for twice, from the EXIF directory and from the JFIF header, since
    // readers may use either. The # after Orientation asks for the stored number instead of its
    // description.
    EXPECT_EQ(Exiftool("-IFD0:ImageDescription -IFD0:Make -IFD0:Model -IFD0:ModifyDate -IFD0:Artist -IFD0:Copyright "
                       "-IFD0:Orientation# -IFD0:XResolution -IFD0:YResolution -JFIF:XResolution -JFIF:YResolution",
                       jpeg),
              "Caf\xC3\xA9 au lait\nMaker\nModel 7\n2024:05:06 07:08:09\nAnn Artist\n(c) Ann\n1\n300\n150\n300\n150\n");

    const std::string png = folder.file("out.png");
    ASSERT_EQ(Save(bitmap.get(), png, u"image/png"), Ok);
    // pHYs counts whole pixels per metre: 300 / 0.0254 is 11811.02, stored as 11811, and 150 /
    // 0.0254 is 5905.51, rounded up to 5906. Make and model are looked for in the EXIF directory,
    // the other texts among PNG's own.
    EXPECT_EQ(Exiftool("-PNG:Title -PNG:Author -PNG:Description -PNG:Copyright -PNG:CreationTime "
                       "-PNG-pHYs:PixelsPerUnitX -PNG-pHYs:PixelsPerUnitY -IFD0:Make -IFD0:Model",
                       png),
              "A title\nAnn Artist\nCaf\xC3\xA9 au lait\n(c) Ann\n2024:05:06 07:08:09\n11811\n5906\nMaker\nModel 7\n");

    const std::string bmp = folder.file("out.bmp");
    ASSERT_EQ(Save(bitmap.get(), bmp, u"image/bmp"), Ok);
    // BMP also stores pixels per metre, so the same two numbers are expected as for PNG. Its
    // headers have no place for the texts, and none are asked for.
    EXPECT_EQ(Exiftool("-File:PixelsPerMeterX -File:PixelsPerMeterY", bmp), "11811\n5906\n");
}

// Returns an item's raw bytes, including closing NULs, so that binary items such as the
// orientation or a colour profile can be compared the same way. An item that is not there gives
// the marker "<absent>".
std::string ItemText(GpBitmap* bitmap, PROPID id)
{
    UINT size = 0;
    if (GdipGetPropertyItemSize(bitmap, id, &size) != Ok)
        return "<absent>";
    // The size covers the record and its value together, and `value` points at the bytes, so the
    // string is built while the buffer still exists.
    std::vector<BYTE> buffer(size);
    auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
    EXPECT_EQ(GdipGetPropertyItem(bitmap, id, size, item), Ok);
    return std::string(static_cast<const char*>(item->value), item->length);
}

TEST_F(Encoders, ItemsAndResolutionReadBackFromOurFiles)
{
    ScratchFolder folder;
    Bitmap bitmap = Gradient();
    SetDescriptiveItems(bitmap.get());
    for (const char* name : {"out.jpg", "out.png"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        ASSERT_EQ(Save(bitmap.get(), path, name[5] == 'j' ? u"image/jpeg" : u"image/png"), Ok);
        Bitmap back;
        ASSERT_EQ(Load(path, back), Ok);
        // The length is given so that the literal's closing NUL is part of the string: 7
        // characters and the NUL make 8. When a text changes, its number has to change with it.
        EXPECT_EQ(ItemText(back.get(), PropertyTagImageTitle), std::string("A title", 8));
        EXPECT_EQ(ItemText(back.get(), PropertyTagImageDescription), std::string("Caf\xC3\xA9 au lait", 14));
        EXPECT_EQ(ItemText(back.get(), PropertyTagDateTime), std::string("2024:05:06 07:08:09", 20));
        EXPECT_EQ(ItemText(back.get(), PropertyTagEquipModel), std::string("Model 7", 8));
        // The 16-bit value 1 in little-endian order: low byte first.
        EXPECT_EQ(ItemText(back.get(), PropertyTagOrientation), std::string("\x01\x00", 2));
        REAL x = 0, y = 0;
        GdipGetImageHorizontalResolution(back.get(), &x);
        GdipGetImageVerticalResolution(back.get(), &y);
        // The comparison is exact, although 11811 and 5906 pixels per metre work out as 299.9994
        // and 150.0124 dots per inch; such values have to be brought back to whole ones.
        EXPECT_EQ(x, 300.0f);
        EXPECT_EQ(y, 150.0f);
    }
}

TEST_F(Encoders, JpegLeavesOutTheLongestTextsThatDoNotFitItsExifSegment)
{
    ScratchFolder folder;
    Bitmap bitmap = Gradient();
    SetDescriptiveItems(bitmap.get());
    // Two texts that one marker segment (64 KB) cannot hold beside each other.
    for (const auto& [id, length] : {std::pair{PropertyTagImageDescription, 70000}, std::pair{PropertyTagArtist, 40000}}) {
        // With its NUL the description takes 70001 bytes, too many for a segment even alone. The
        // artist's 40001 fit once the description is gone, so exactly one text has to be dropped.
        std::string text(static_cast<std::size_t>(length), 'd');
        PropertyItem item{id, static_cast<ULONG>(text.size() + 1), PropertyTagTypeASCII, text.data()};
        // Replaces the short text that SetDescriptiveItems stored under the same id.
        ASSERT_EQ(GdipSetPropertyItem(bitmap.get(), &item), Ok);
    }
    const std::string path = folder.file("long.jpg");
    ASSERT_EQ(Save(bitmap.get(), path, u"image/jpeg"), Ok);
    Bitmap back;
    ASSERT_EQ(Load(path, back), Ok);
    // Just the longest text is given up; the other long one and the short ones must come through
    // whole.
    EXPECT_EQ(ItemText(back.get(), PropertyTagImageDescription), "<absent>");
    EXPECT_EQ(ItemText(back.get(), PropertyTagArtist), std::string(40000, 'd') + '\0');
    EXPECT_EQ(ItemText(back.get(), PropertyTagImageTitle), std::string("A title", 8));
    EXPECT_EQ(ItemText(back.get(), PropertyTagEquipModel), std::string("Model 7", 8));
}

// A JPEG of ours with APP2 profile chunks put in after SOI: number, count and data each.
std::vector<BYTE> WithProfileChunks(std::vector<BYTE> jpeg, const std::vector<std::tuple<int, int, std::string>>& chunks)
{
    std::vector<BYTE> segments;
    for (const auto& [number, count, data] : chunks) {
        // The explicit 12 keeps the NUL that ends the identifier; built from the bare literal, the
        // string would stop before it. One byte each for number and count follows.
        const std::string payload = std::string("ICC_PROFILE\0", 12) + char(number) + char(count) + data;
        // A segment's length counts its own two bytes but not the marker. For "first " the payload
        // is 12 + 2 + 6 = 20 bytes, so 22 is written, high byte first.
        const std::size_t length = payload.size() + 2;
        segments.insert(segments.end(), {0xFF, 0xE2, BYTE(length >> 8), BYTE(length)});
        segments.insert(segments.end(), payload.begin(), payload.end());
    }
    // SOI is the first two bytes, so the chunks come before every other segment of the file, in
    // the order the caller gave them.
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

TEST_F(Encoders, JpegProfileChunksJoinInTheirOrderOnlyWhenAllAreThere)
{
    ScratchFolder folder;
    const std::string plain = folder.file("plain.jpg");
    // The temporary bitmap lives until the end of the whole statement, hence through the save.
    ASSERT_EQ(Save(Gradient().get(), plain, u"image/jpeg"), Ok);
    const struct {
        const char* what;
        std::vector<std::tuple<int, int, std::string>> chunks;
        std::string profile;  // "<absent>" when none is taken
    } cases[] = {
        {"in order", {{1, 2, "first "}, {2, 2, "second"}}, "first second"},
        {"out of order", {{2, 2, "second"}, {1, 2, "first "}}, "first second"},
        {"one missing", {{1, 3, "first "}, {3, 3, "third"}}, "<absent>"},
        {"counts differ", {{1, 2, "first "}, {2, 3, "second"}}, "<absent>"},
        {"a number twice", {{1, 2, "first "}, {1, 2, "again "}}, "<absent>"},
        {"number 0", {{0, 1, "zero"}}, "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("chunks.jpg");
        // Every case starts again from the plain file, so no chunks of an earlier case remain in
        // it.
        orvik_test::WriteBytes(path, WithProfileChunks(ReadBytes(plain), c.chunks));
        Bitmap back;
        // An incomplete or contradictory set of chunks costs the picture its profile, not the
        // load.
        ASSERT_EQ(Load(path, back), Ok);
        // Unlike the texts, a profile gets no closing NUL: the item is exactly the joined data,
        // "first " followed by "second".
        EXPECT_EQ(ItemText(back.get(), PropertyTagICCProfile), c.profile);
    }
}

TEST_F(Encoders, RgbBmpsCarryNoAlpha)
{
    // A 32-bit RGB bitmap over storage whose fourth bytes hold anything.
    std::vector<BYTE> pixels = {1, 2, 3, 0, 4, 5, 6, 0x40, 7, 8, 9, 0x80, 10, 11, 12, 0xff};
    // The bitmap works on `pixels` itself, with 8 bytes a row, so the vector is declared first and
    // is destroyed after the bitmap.
    Bitmap bitmap = FromScan0(2, 2, 8, PixelFormat32bppRGB, pixels.data());
    ScratchFolder folder;
    const std::string path = folder.file("rgb.bmp");
    ASSERT_EQ(Save(bitmap.get(), path, u"image/bmp"), Ok);
    const std::vector<BYTE> file = ReadBytes(path);
    // Checked before the subtraction below, which needs at least 16 bytes: the four pixels at the
    // end of the file.
    ASSERT_GE(file.size(), 16u);
    const std::vector<BYTE> written(file.end() - 16, file.end());
    // Bottom row first.
    EXPECT_EQ(written, (std::vector<BYTE>{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST_F(Encoders, AFailedSaveLeavesTheDestinationAsItWas)
{
    ScratchFolder folder;
    const std::string path = folder.file("keep.jpg");
    {
        // The unnamed stream is closed at the end of the statement, so the old content is on disk
        // before the save starts.
        std::ofstream(path, std::ios::binary) << "previous content";
    }
    // Wider than a GIF can be: the encoder refuses it once the save has begun.
    Bitmap bitmap = FromScan0(70000, 1, 0, PixelFormat8bppIndexed, nullptr);
    EXPECT_NE(Save(bitmap.get(), path, u"image/gif"), Ok);
    const std::vector<BYTE> after = ReadBytes(path);
    EXPECT_EQ(std::string(after.begin(), after.end()), "previous content");
    EXPECT_EQ(folder.entries().size(), 1u);  // no temporary file left behind

    // Two more failures: a folder that does not exist and a class id that no encoder has. The
    // count of entries afterwards shows that neither left a file, not even an empty x.png.
    EXPECT_NE(Save(bitmap.get(), folder.file("no/such/folder/out.png"), u"image/png"), Ok);
    const CLSID unknown{0x12345678, 0, 0, {}};
    EXPECT_NE(GdipSaveImageToFile(bitmap.get(), Utf16(folder.file("x.png")).c_str(), &unknown, nullptr), Ok);
    EXPECT_EQ(folder.entries().size(), 1u);
}

using Decoders = EngineTest;

TEST_F(Decoders, ExifOrientationIsReportedNotApplied)
{
    Bitmap bitmap;
    ASSERT_EQ(Load(CorpusPath("jpeg/hopper_orientation_6.jpg"), bitmap), Ok);
    // Orientation 6 as a little-endian 16-bit value.
    EXPECT_EQ(ItemText(bitmap.get(), PropertyTagOrientation), std::string("\x06\x00", 2));
    // Its pixels are the stored ones: DecodedPixelsMatchPillow compares them with a reader
    // that does not turn pictures either.
}

TEST_F(Decoders, FormatsFollowTheFile)
{
    struct Case {
        const char* file;
        PixelFormat format;
    };
    // The bitmap keeps the file's own depth instead of widening everything: 8-bit grey, for one,
    // arrives as an 8-bit indexed bitmap. Transparency given for a single colour, as in
    // rgb_trns.png, does need a format with alpha.
    const Case cases[] = {
        {"bmp/g/pal1.bmp", PixelFormat1bppIndexed},     {"bmp/g/pal4rle.bmp", PixelFormat4bppIndexed},
        {"bmp/g/pal8rle.bmp", PixelFormat8bppIndexed},  {"bmp/g/rgb16.bmp", PixelFormat16bppRGB555},
        {"bmp/g/rgb16-565.bmp", PixelFormat16bppRGB565}, {"bmp/g/rgb24.bmp", PixelFormat24bppRGB},
        {"bmp/g/rgb32.bmp", PixelFormat32bppRGB},       {"bmp/q/rgba32.bmp", PixelFormat32bppARGB},
        {"bmp/q/rgb32fakealpha.bmp", PixelFormat32bppRGB}, {"png/basn3p01.png", PixelFormat1bppIndexed},
        {"png/basn3p04.png", PixelFormat4bppIndexed},   {"png/basn0g08.png", PixelFormat8bppIndexed},
        {"png/basn0g16.png", PixelFormat16bppGrayScale}, {"png/basn2c08.png", PixelFormat24bppRGB},
        {"png/basn2c16.png", PixelFormat48bppRGB},      {"png/basn6a08.png", PixelFormat32bppARGB},
        {"png/basn6a16.png", PixelFormat64bppARGB},     {"png/rgb_trns.png", PixelFormat32bppARGB},
        {"jpeg/hopper.jpg", PixelFormat24bppRGB},       {"jpeg/hopper_gray.jpg", PixelFormat8bppIndexed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(c.file), bitmap), Ok);
        EXPECT_EQ(FormatOf(bitmap.get()), c.format);
    }
}

TEST_F(Decoders, ResolutionFromTheFile)
{
    struct Case {
        const char* file;
        REAL dpiX, dpiY;
    };
    // A file without a resolution of its own is expected to report 96, and the axes are kept
    // apart, as the nonsquare picture shows.
    const Case cases[] = {
        {"bmp/g/pal8nonsquare.bmp", 72.0f, 36.0f},  // pixels per metre, whole dots per inch
        {"bmp/hopper.bmp", 96.0f, 96.0f},
        {"jpeg/exif-72dpi-int.jpg", 72.0f, 72.0f},  // EXIF (as integers) over an aspect-only JFIF header
        {"jpeg/flower.jpg", 180.0f, 180.0f},
        {"png/basn0g08.png", 96.0f, 96.0f},         // no pHYs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(c.file), bitmap), Ok);
        REAL x = 0, y = 0;
        GdipGetImageHorizontalResolution(bitmap.get(), &x);
        GdipGetImageVerticalResolution(bitmap.get(), &y);
        // Compared exactly, so a value worked out from pixels per metre must be whole: 2835 per
        // metre, for instance, is 72.009 before rounding.
        EXPECT_EQ(x, c.dpiX);
        EXPECT_EQ(y, c.dpiY);
    }
}

TEST_F(Decoders, PaletteTransparencyBecomesPaletteAlpha)
{
    Bitmap bitmap;
    ASSERT_EQ(Load(CorpusPath("png/p_trns_single.png"), bitmap), Ok);
    const Palette palette = PaletteOf(bitmap.get());
    // Both halves matter: the flag tells users of the palette to look at alpha, and at least one
    // entry must really be fully transparent.
    EXPECT_TRUE(palette.flags & PaletteFlagsHasAlpha);
    EXPECT_TRUE(std::any_of(palette.entries.begin(), palette.entries.end(), [](ARGB c) { return (c >> 24) == 0; }));
}

TEST_F(Decoders, AdobeCmykJpegsBecomeRgb)
{
    if (!HaveProgram("/usr/bin/convert-im6.q16"))
        GTEST_SKIP() << "ImageMagick is not installed";
    ScratchFolder folder;
    const std::string cmyk = folder.file("cmyk.jpg");
    ASSERT_TRUE(Output("/usr/bin/convert-im6.q16 -size 8x8 xc:'rgb(200,40,90)' -colorspace CMYK -quality 100 '" + cmyk + "'"));
    Bitmap bitmap;
    ASSERT_EQ(Load(cmyk, bitmap), Ok);
    EXPECT_EQ(FormatOf(bitmap.get()), PixelFormat24bppRGB);
    const std::vector<BYTE> pixels = Locked(bitmap.get(), PixelFormat24bppRGB);
    // The bytes are blue, green, red, so rgb(200,40,90) is expected as 90, 40, 200. The picture is
    // one flat colour, so its first pixel is enough; the 6 allows for losses in the CMYK
    // conversion and in JPEG.
    EXPECT_NEAR(pixels[0], 90, 6);
    EXPECT_NEAR(pixels[1], 40, 6);
    EXPECT_NEAR(pixels[2], 200, 6);
}

// BMP numbers are little-endian: 0x1234 is appended as 0x34, 0x12. The casts keep the low 8 bits
// of each shifted value.
void Put16(std::vector<BYTE>& out, unsigned v) { out.insert(out.end(), {BYTE(v), BYTE(v >> 8)}); }
void Put32(std::vector<BYTE>& out, DWORD v) { out.insert(out.end(), {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}); }

// A BMP file of the given header, palette and pixel data.
std::vector<BYTE> BmpFile(const std::vector<BYTE>& header, const std::vector<BYTE>& palette, const std::vector<BYTE>& pixels)
{
    std::vector<BYTE> file = {'B', 'M'};
    // The file header is 14 bytes: the two letters, this size, a reserved field and the offset of
    // the pixels.
    Put32(file, static_cast<DWORD>(14 + header.size() + palette.size() + pixels.size()));
    Put32(file, 0);
    // Pixels follow the palette directly. With a 12-byte header and a 6-byte palette they start at
    // 32.
    Put32(file, static_cast<DWORD>(14 + header.size() + palette.size()));
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// Writes the bytes to a scratch file and loads it through the normal path. A failed load is
// recorded but does not stop the caller, which therefore checks the bitmap for null before using
// it.
Bitmap LoadBytes(const std::vector<BYTE>& bytes, const ScratchFolder& folder)
{
    const std::string path = folder.file("fixture");
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // Load opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Bitmap bitmap;
    EXPECT_EQ(Load(path, bitmap), Ok);
    return bitmap;
}

TEST_F(Decoders, Os2CoreHeaderWithThreeBytePalette)
{
    std::vector<BYTE> header;
    // The header's size tells the decoder which kind it is: 12 means 16-bit dimensions and palette
    // entries of three bytes without a filler.
    Put32(header, 12);
    Put16(header, 2);  // width
    Put16(header, 2);  // height
    Put16(header, 1);  // planes
    Put16(header, 1);  // bits
    const std::vector<BYTE> palette = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    // Each row is padded to 4 bytes. The bits 10 give entries 1, 0 for the bottom row, and 01
    // gives entries 0, 1 for the top row, which the expected pixels list first.
    const std::vector<BYTE> pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};  // bottom row first
    ScratchFolder folder;
    Bitmap bitmap = LoadBytes(BmpFile(header, palette, pixels), folder);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(FormatOf(bitmap.get()), PixelFormat1bppIndexed);
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB),
              (std::vector<BYTE>{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF, 0x40, 0x50, 0x60, 0xFF, 0x10, 0x20, 0x30, 0xFF}));
}

TEST_F(Decoders, Rle8DeltasAndAbsoluteRuns)
{
    std::vector<BYTE> header;
    Put32(header, 40);
    Put32(header, 4);  // width
    Put32(header, 3);  // height
    Put16(header, 1);
    Put16(header, 8);
    Put32(header, 1);  // RLE8
    // Image size and the two resolutions, all left at 0.
    for (int i = 0; i < 3; ++i)
        Put32(header, 0);
    Put32(header, 10);  // palette entries
    Put32(header, 0);
    std::vector<BYTE> palette;
    for (BYTE i = 0; i < 10; ++i)
        palette.insert(palette.end(), {i, i, i, 0});
    // Delta to (1, 1), a run of two 5s, end of line, three absolute pixels (padded), end.
    const std::vector<BYTE> pixels = {0, 2, 1, 1, 2, 5, 0, 0, 0, 3, 7, 8, 9, 0, 0, 1};
    // Traced from the bottom row up: the delta skips row 0 and one pixel of row 1, the 5s fill
    // columns 1 and 2, and 7 8 9 start row 2. Pixels that were skipped hold index 0.
    ScratchFolder folder;
    Bitmap bitmap = LoadBytes(BmpFile(header, palette, pixels), folder);
    ASSERT_NE(bitmap, nullptr);
    // Rows from the top: the picture's last line of data first.
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat8bppIndexed), (std::vector<BYTE>{7, 8, 9, 0, 0, 5, 5, 0, 0, 0, 0, 0}));
}

// An 8-bit BMP header of `width` x `height` (negative: top-down) with ten grey entries.
std::vector<BYTE> Bmp8Header(LONG width, LONG height, DWORD compression)
{
    std::vector<BYTE> header;
    Put32(header, 40);
    // A negative height keeps its two's complement bits: -3 is written as 0xFFFFFFFD, which the
    // decoder reads as three rows from the top down.
    Put32(header, static_cast<DWORD>(width));
    Put32(header, static_cast<DWORD>(height));
    Put16(header, 1);
    Put16(header, 8);
    Put32(header, compression);
    for (int i = 0; i < 3; ++i)
        Put32(header, 0);
    Put32(header, 10);  // palette entries
    Put32(header, 0);
    return header;
}

TEST_F(Decoders, TopDownRle8RunsFromTheTop)
{
    std::vector<BYTE> palette;
    for (BYTE i = 0; i < 10; ++i)
        palette.insert(palette.end(), {i, i, i, 0});
    // A run of two 5s, end of line, delta by (1, 1), one 7, end.
    const std::vector<BYTE> pixels = {2, 5, 0, 0, 0, 2, 1, 1, 1, 7, 0, 1};
    ScratchFolder folder;
    // Here the first data row is the top one: 5 5 0. End of line leads to row 1, the delta to
    // column 1 of row 2, where the 7 goes. The row between stays 0.
    Bitmap bitmap = LoadBytes(BmpFile(Bmp8Header(3, -3, 1), palette, pixels), folder);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat8bppIndexed), (std::vector<BYTE>{5, 5, 0, 0, 0, 0, 0, 7, 0}));
}

TEST_F(Decoders, PicturesBeyondTheImageArrayAreRefusedFromTheHeader)
{
    // 40000 x 40000 is 1.6 GB at one byte a pixel but 6.4 GB as an Image array.
    std::vector<BYTE> palette(40, 0);
    ScratchFolder folder;
    const std::string path = folder.file("huge.bmp");
    // Plain and run-length data both, since the two are likely to be read in different ways.
    for (DWORD compression : {0u, 1u}) {
        SCOPED_TRACE(compression);
        // Just 64 bytes of pixels follow the header, so the error has to come from the dimensions,
        // before such an amount of memory or data is asked for.
        const std::vector<BYTE> file = BmpFile(Bmp8Header(40000, 40000, compression), palette, std::vector<BYTE>(64, 0));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        Bitmap bitmap;
        EXPECT_EQ(Load(path, bitmap), OutOfMemory);
    }
}

TEST_F(Decoders, BitFieldAndRunLengthBmpsMatchImageMagick)
{
    if (!HaveProgram("/usr/bin/convert-im6.q16"))
        GTEST_SKIP() << "ImageMagick is not installed";
    // Pillow reads none of these; ImageMagick widens channels as we do for these layouts.
    ScratchFolder folder;
    for (const char* file : {"bmp/g/pal4rle.bmp", "bmp/g/rgb32bf.bmp", "bmp/q/rgba32.bmp"}) {
        SCOPED_TRACE(file);
        const std::string raw = folder.file("im.raw");
        // The rgba: prefix makes ImageMagick write bare 8-bit pixels without a header, in the same
        // order as OurRgba.
        ASSERT_TRUE(Output("/usr/bin/convert-im6.q16 '" + CorpusPath(file) + "' -depth 8 'rgba:" + raw + "'"));
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(file), bitmap), Ok);
        EXPECT_EQ(ReadBytes(raw), OurRgba(bitmap.get(), true));
    }
}

TEST_F(Decoders, DecodedPixelsMatchPillow)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    // Files whose every pixel both readers decode by the same rules.
    const char* files[] = {
        "bmp/hopper.bmp",       "bmp/hopper_rle8.bmp",  "bmp/g/pal1.bmp",       "bmp/g/pal4.bmp",
        "bmp/g/pal8.bmp",       "bmp/g/pal8rle.bmp",    "bmp/g/pal8topdown.bmp", "bmp/g/pal8v5.bmp",
        "bmp/g/rgb24.bmp",      "bmp/g/rgb32.bmp",      "bmp/q/pal8os2v2.bmp",  "bmp/rgb32bf-abgr.bmp",
        "png/basn0g01.png",     "png/basn0g02.png",     "png/basn0g04.png",     "png/basn3p04.png",
        "png/basn4a08.png",     "png/basn6a08.png",     "png/ftbbn0g01.png",    "png/ibasn3p08.png",
        "png/ibasn6a08.png",    "png/rgb_trns.png",     "png/l_trns.png",       "png/pil123rgba.png",
        "jpeg/hopper.jpg",      "jpeg/hopper_gray.jpg", "jpeg/made_hopper_progressive.jpg", "jpeg/app13.jpg",
        "jpeg/hopper_orientation_6.jpg",
    };
    ScratchFolder folder;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(file), bitmap), Ok);
        const auto theirs = PillowRgba(CorpusPath(file), folder);
        ASSERT_TRUE(theirs.has_value());
        // JPEG decoders may round differently in the transform and the colour conversion, so 2
        // steps are allowed; BMP and PNG must match exactly.
        EXPECT_LE(LargestDifference(*theirs, OurRgba(bitmap.get(), true)), std::strstr(file, ".jpg") ? 2 : 0);
    }
}

} // namespace
} // namespace engine_test
