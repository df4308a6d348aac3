// Bitmaps decoded from memory streams, and GDI bitmaps made from engine bitmaps: what the
// picture exchange hands across.
#include "com/com.h"
#include "format_test_support.h"

namespace format_test {
namespace {

// unique_ptr doesn't call its deleter for a null pointer, so Release needs no check here.
struct ReleaseStream {
    void operator()(IStream* stream) const { stream->Release(); }
};
using Stream = std::unique_ptr<IStream, ReleaseStream>;

// A stream holding `bytes`, its position at their end as a writer leaves it.
Stream StreamOf(const std::vector<BYTE>& bytes)
{
    IStream* raw = nullptr;
    // TRUE makes the stream own its memory block, which is freed with the last reference.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &raw), S_OK);
    // An empty vector's data() may be null, so nothing is written and the stream stays empty.
    if (!bytes.empty()) {
        EXPECT_EQ(raw->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
    return Stream(raw);
}

// The bitmap is replaced whether or not the call succeeds, so a picture the caller held before is
// gone after a failure too.
Status FromStream(IStream* stream, Bitmap& bitmap)
{
    GpBitmap* raw = nullptr;
    const Status status = GdipCreateBitmapFromStream(stream, &raw);
    bitmap.reset(raw);
    return status;
}

ARGB Pattern(UINT x, UINT y)
{
    // Channels stay within a byte up to x = 6 and y = 4 (both 240); beyond that they would run
    // into their neighbours. Pixel (1, 1) has red 40, green 60 and blue 40.
    return 0xFF000000u | (x * 40) << 16 | (y * 60) << 8 | (x + y) * 20;
}

class StreamBitmap : public EngineTest {};

TEST_F(StreamBitmap, DecodesEachWrittenFormatFromTheStreamsStart)
{
    ScratchFolder folder;
    const Bitmap original = Painted(5, 3, PixelFormat32bppRGB, Pattern);
    const std::pair<std::u16string, const char*> formats[] = {
        {u"image/bmp", "BMP"}, {u"image/png", "PNG"}, {u"image/tiff", "TIFF"}, {u"image/gif", "GIF"}, {u"image/jpeg", "JPEG"}};
    for (const auto& [mime, label] : formats) {
        // The name has no extension, so the MIME type alone tells the formats apart when saving.
        const std::string path = folder.file("picture");
        ASSERT_EQ(SaveAs(original.get(), path, mime), Ok);
        const std::vector<BYTE> file = ReadBytes(path);
        Bitmap decoded;
        // The temporary stream is released at the end of this statement, before the size and
        // pixels are read.
        ASSERT_EQ(FromStream(StreamOf(file).get(), decoded), Ok) << label;
        UINT width = 0, height = 0;
        GdipGetImageWidth(decoded.get(), &width);
        GdipGetImageHeight(decoded.get(), &height);
        EXPECT_EQ(width, 5u);
        EXPECT_EQ(height, 3u);
        Bitmap fromFile;
        ASSERT_EQ(Load(path, fromFile), Ok);
        // The reference is the same file loaded by path, not the original: JPEG is lossy and GIF
        // is limited to a palette, so the painted colours need not survive.
        EXPECT_EQ(Locked(decoded.get(), PixelFormat32bppARGB), Locked(fromFile.get(), PixelFormat32bppARGB))
            << label;
    }
}

TEST_F(StreamBitmap, KeepsNoReferenceToTheStream)
{
    ScratchFolder folder;
    const std::string path = folder.file("picture.png");
    ASSERT_EQ(SaveAs(Painted(4, 4, PixelFormat32bppARGB, Pattern).get(), path, u"image/png"), Ok);
    Stream stream = StreamOf(ReadBytes(path));
    Bitmap decoded;
    ASSERT_EQ(FromStream(stream.get(), decoded), Ok);
    // One reference is the test's own, so AddRef must answer 2; a count of 3 would mean the
    // decoder kept one. The Release after it restores the balance.
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
    // Gone before the pixels are read.
    stream.reset();
    const std::vector<BYTE> pixels = Locked(decoded.get(), PixelFormat32bppARGB);
    // Four rows of four pixels at four bytes each.
    ASSERT_EQ(pixels.size(), 64u);
    // Pixel (1, 1) is number 1 * 4 + 1 = 5, and red is the third byte of B, G, R, A.
    EXPECT_EQ(pixels[4 * 5 + 2], 40) << "red of pixel (1, 1)";
}

TEST_F(StreamBitmap, RefusesWhatIsNoPicture)
{
    Bitmap decoded;
    // The temporary stream lives until the call has returned, so get() is valid throughout it.
    EXPECT_EQ(FromStream(StreamOf({}).get(), decoded), UnknownImageFormat);
    EXPECT_EQ(FromStream(StreamOf(std::vector<BYTE>(100, 0x5A)).get(), decoded), UnknownImageFormat);
    EXPECT_EQ(decoded, nullptr);
    EXPECT_EQ(FromStream(nullptr, decoded), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromStream(StreamOf({1}).get(), nullptr), InvalidParameter);
}

// Pixels of a GDI bitmap, top row first.
std::vector<std::uint32_t> GdiPixels(HBITMAP bitmap, LONG width, LONG height)
{
    BITMAPINFO request{};
    // The negative height asks for the top row first; a positive one would give the bottom row
    // first. At 32 bits a row needs no padding, so width * height values hold the whole picture.
    request.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    HDC dc = CreateCompatibleDC(nullptr);
    // GetDIBits returns the number of rows copied, so anything but the full height is a failure.
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &request, DIB_RGB_COLORS), height);
    DeleteDC(dc);
    return pixels;
}

TEST_F(StreamBitmap, GdiBitmapIsThePictureOverTheBackground)
{
    // Top row: opaque red, half-transparent blue; bottom row: transparent, opaque green.
    const ARGB colours[2][2] = {{0xFFFF0000, 0x800000FF}, {0x00123456, 0xFF00FF00}};
    // The table is indexed by row first, hence [y][x].
    const Bitmap picture = Painted(2, 2, PixelFormat32bppARGB, [&](UINT x, UINT y) { return colours[y][x]; });
    struct Case {
        ARGB background;
        std::vector<std::uint32_t> expected;
    };
    // Over white, blue at alpha 0x80 leaves 127 of 255 of the background: red and green become
    // 0x7F, and blue 128 + 127 = 0xFF. Premultiplied, the same pixel has blue 255 * 128 / 255 =
    // 0x80, and the fully transparent one loses its colour.
    const Case cases[] = {
        {0xFFFFFFFF, {0xFFFF0000, 0xFF7F7FFF, 0xFFFFFFFF, 0xFF00FF00}},
        // Over nothing the result keeps the picture's alpha, premultiplied.
        {0x00000000, {0xFFFF0000, 0x80000080, 0x00000000, 0xFF00FF00}},
    };
    for (const Case& c : cases) {
        HBITMAP made = nullptr;
        ASSERT_EQ(GdipCreateHBITMAPFromBitmap(picture.get(), &made, c.background), Ok);
        BITMAP shape{};
        // For a bitmap handle GetObject returns the number of bytes it stored, so this also proves
        // that the handle is a bitmap.
        ASSERT_EQ(GetObjectA(made, sizeof shape, &shape), static_cast<int>(sizeof shape));
        EXPECT_EQ(shape.bmWidth, 2);
        EXPECT_EQ(shape.bmHeight, 2);
        EXPECT_EQ(shape.bmBitsPixel, 32);
        EXPECT_EQ(GdiPixels(made, 2, 2), c.expected);
        // The caller owns the GDI bitmap and has to delete it; it doesn't go away with the
        // picture.
        EXPECT_TRUE(DeleteObject(made));
    }
    HBITMAP none = reinterpret_cast<HBITMAP>(std::uintptr_t{1});
    EXPECT_EQ(GdipCreateHBITMAPFromBitmap(nullptr, &none, 0), InvalidParameter);
    EXPECT_EQ(GdipCreateHBITMAPFromBitmap(picture.get(), nullptr, 0), InvalidParameter);
}

} // namespace
} // namespace format_test
