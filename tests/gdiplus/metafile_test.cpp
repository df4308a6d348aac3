// Metafiles: bitmap records played onto a white canvas of the picture's frame; pictures
// drawn with anything else refused.
#include "format_test_support.h"

#include <cstring>

namespace format_test {
namespace {

using Metafiles = EngineTest;

class Writer {
public:
    Writer& U16(unsigned v)
    {
        bytes.push_back(static_cast<BYTE>(v));
        bytes.push_back(static_cast<BYTE>(v >> 8));
        return *this;
    }
    Writer& U32(std::uint32_t v) { return U16(v & 0xffff).U16(v >> 16); }
    Writer& F32(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    Writer& Append(const std::vector<BYTE>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<BYTE> bytes;
};

// A bottom-up DIB of `bits` (24 or 32) whose pixels `colour(x, y)` gives, top row y = 0.
std::vector<BYTE> PackedDib(UINT width, UINT height, unsigned bits, const std::function<ARGB(UINT, UINT)>& colour)
{
    Writer w;
    const std::size_t stride = (std::size_t{width} * bits + 31) / 32 * 4;
    w.U32(40).U32(width).U32(height).U16(1).U16(bits).U32(0).U32(static_cast<std::uint32_t>(stride * height));
    w.U32(0).U32(0).U32(0).U32(0);
    for (UINT row = 0; row < height; ++row) {
        std::vector<BYTE> line(stride);
        for (UINT x = 0; x < width; ++x) {
            const ARGB c = colour(x, height - 1 - row);
            for (unsigned k = 0; k < bits / 8; ++k)
                line[x * bits / 8 + k] = static_cast<BYTE>(c >> (8 * k));
        }
        w.Append(line);
    }
    return w.bytes;
}

struct WmfRecord {
    unsigned function;
    std::vector<unsigned> words;
    std::vector<BYTE> dib;
};

struct Placeable {
    int left, top, right, bottom;
    unsigned perInch;
};

std::vector<BYTE> Wmf(const std::vector<WmfRecord>& records, const Placeable* placeable = nullptr)
{
    Writer body;
    for (const WmfRecord& r : records) {
        std::vector<BYTE> dib = r.dib;
        if (dib.size() % 2)
            dib.push_back(0);
        body.U32(static_cast<std::uint32_t>(3 + r.words.size() + dib.size() / 2)).U16(r.function);
        for (unsigned word : r.words)
            body.U16(word);
        body.Append(dib);
    }
    body.U32(3).U16(0);
    Writer w;
    if (placeable) {
        w.U32(0x9AC6CDD7).U16(0).U16(placeable->left).U16(placeable->top).U16(placeable->right).U16(placeable->bottom);
        w.U16(placeable->perInch).U32(0).U16(0);
    }
    w.U16(1).U16(9).U16(0x0300).U32(static_cast<std::uint32_t>(9 + body.bytes.size() / 2)).U16(0).U32(0).U16(0);
    return w.Append(body.bytes).bytes;
}

// SetDIBitsToDevice of a whole DIB at (x, y), as the metafile export records it.
WmfRecord SetDibToDevice(int x, int y, UINT width, UINT height, const std::vector<BYTE>& dib)
{
    return {0x0D33, {0, height, 0, 0, 0, height, width, unsigned(y) & 0xffff, unsigned(x) & 0xffff}, dib};
}

// StretchDIBits of a whole DIB into the logical rectangle.
WmfRecord StretchDib(int x, int y, int width, int height, UINT srcWidth, UINT srcHeight, const std::vector<BYTE>& dib)
{
    return {0x0F43,
            {0x0020, 0x00CC, 0, srcHeight, srcWidth, 0, 0, unsigned(height) & 0xffff, unsigned(width) & 0xffff,
             unsigned(y) & 0xffff, unsigned(x) & 0xffff},
            dib};
}

struct EmfRecord {
    std::uint32_t type;
    std::vector<BYTE> body;  // after type and size
};

std::vector<BYTE> Emf(int left, int top, int right, int bottom, const std::vector<EmfRecord>& records)
{
    std::vector<EmfRecord> all = records;
    all.push_back({14, Writer().U32(0).U32(16).U32(20).bytes});
    Writer body;
    for (const EmfRecord& r : all)
        body.U32(r.type).U32(static_cast<std::uint32_t>(8 + r.body.size())).Append(r.body);
    Writer w;
    w.U32(1).U32(88).U32(left).U32(top).U32(right).U32(bottom);
    w.U32(0).U32(0).U32(1000).U32(1000);  // frame, 0.01 mm
    w.U32(0x464D4520).U32(0x10000).U32(static_cast<std::uint32_t>(88 + body.bytes.size()));
    w.U32(static_cast<std::uint32_t>(all.size() + 1)).U16(1).U16(0).U32(0).U32(0).U32(0);
    w.U32(1000).U32(1000).U32(254).U32(254);  // a 100 dpi reference device
    return w.Append(body.bytes).bytes;
}

// EMR_SETDIBITSTODEVICE (and EMR_STRETCHDIBITS when `stretch`) of a whole DIB.
EmfRecord EmfDibRecord(bool stretch, int x, int y, int width, int height, UINT srcWidth, UINT srcHeight,
                       const std::vector<BYTE>& dib)
{
    const std::uint32_t fixed = stretch ? 80 : 76;
    Writer w;
    w.U32(0).U32(0).U32(0).U32(0);  // bounds
    w.U32(x).U32(y).U32(0).U32(0).U32(srcWidth).U32(srcHeight);
    w.U32(fixed).U32(40).U32(fixed + 40).U32(static_cast<std::uint32_t>(dib.size() - 40));
    if (stretch)
        w.U32(0).U32(0x00CC0020).U32(width).U32(height);
    else
        w.U32(0).U32(0).U32(srcHeight);
    return {stretch ? 81u : 80u, w.Append(dib).bytes};
}

ARGB Colours(UINT x, UINT y) { return (x * 50 + y * 7) << 16 | (y * 90) << 8 | (x * 30 + 5) | (x + y) << 24; }

// What the canvas holds at (x, y): the picture's colour, opaque, or white.
std::vector<BYTE> Picture(UINT width, UINT height, const std::function<ARGB(UINT, UINT)>& at)
{
    std::vector<BYTE> pixels;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            for (int shift : {0, 8, 16})
                pixels.push_back(static_cast<BYTE>(at(x, y) >> shift));
    return pixels;
}

TEST_F(Metafiles, OneBitmapAsTheMetafileExportRecordsIt)
{
    // The export's files: a plain WMF and an EMF, each one SetDIBitsToDevice of a 32-bit DIB
    // whose fourth bytes carry alpha (ignored by the drawing).
    constexpr UINT width = 5, height = 3;
    const std::vector<BYTE> dib = PackedDib(width, height, 32, Colours);
    const struct {
        const char* what;
        std::vector<BYTE> file;
        GUID format;
        REAL dpi;
    } cases[] = {
        {"wmf", Wmf({SetDibToDevice(0, 0, width, height, dib)}), ImageFormatWMF, 96},
        {"emf", Emf(0, 0, width - 1, height - 1, {EmfDibRecord(false, 0, 0, 0, 0, width, height, dib)}), ImageFormatEMF,
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(c.file, bitmap), Ok);
        EXPECT_EQ(RawFormatOf(bitmap.get()), c.format);
        EXPECT_EQ(WidthOf(bitmap.get()), width);
        EXPECT_EQ(HeightOf(bitmap.get()), height);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), Picture(width, height, Colours));
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB)[3], 255);
        REAL dpi = 0;
        EXPECT_EQ(GdipGetImageHorizontalResolution(bitmap.get(), &dpi), Ok);
        EXPECT_NEAR(dpi, c.dpi, 0.01);
    }
}

TEST_F(Metafiles, StretchedBitmapsLandInTheFrameOnWhite)
{
    // Two pixels, red and blue, stretched over a part of the frame.
    auto pair = [](UINT x, UINT) -> ARGB { return x == 0 ? 0xff0000u : 0x0000ffu; };
    const std::vector<BYTE> dib = PackedDib(2, 1, 24, pair);
    auto expected = [](UINT x, UINT y) -> ARGB {
        if (x < 4 || x >= 14 || y < 2 || y >= 6)
            return 0xffffffu;
        return x < 9 ? 0xff0000u : 0x0000ffu;
    };
    // The same picture drawn in different mappings: a placeable file's box at 192 units an
    // inch (half-size logical units), and an EMF whose frame starts at (100, 50).
    const Placeable box{10, 20, 50, 36, 192};
    auto mirrored = [](UINT x, UINT y) { return x >= 4 && x < 14 && y >= 2 && y < 6 ? (x < 9 ? 0x0000ffu : 0xff0000u) : 0xffffffu; };
    const struct {
        const char* what;
        std::vector<BYTE> file;
        std::function<ARGB(UINT, UINT)> picture;
    } cases[] = {
        {"placeable", Wmf({StretchDib(18, 24, 20, 8, 2, 1, dib)}, &box), expected},
        {"emf", Emf(100, 50, 119, 57, {EmfDibRecord(true, 104, 52, 10, 4, 2, 1, dib)}), expected},
        {"emf mirrored", Emf(100, 50, 119, 57, {EmfDibRecord(true, 114, 52, -10, 4, 2, 1, dib)}), mirrored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(c.file, bitmap), Ok);
        ASSERT_EQ(WidthOf(bitmap.get()), 20u);
        ASSERT_EQ(HeightOf(bitmap.get()), 8u);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB), Picture(20, 8, c.picture));
    }
}

TEST_F(Metafiles, VectorPicturesAndDamagedFilesAreRefused)
{
    const std::vector<BYTE> dib = PackedDib(2, 2, 24, Colours);
    std::vector<BYTE> cut = Wmf({SetDibToDevice(0, 0, 2, 2, dib)});
    cut.resize(cut.size() - 12);
    const struct {
        const char* what;
        std::vector<BYTE> file;
        Status status;
    } cases[] = {
        {"a line", Wmf({SetDibToDevice(0, 0, 2, 2, dib), {0x0213, {5, 5}, {}}}), NotImplemented},
        {"no bitmap at all", Wmf({{0x0201, {0, 0}, {}}}), NotImplemented},
        {"a raster operation other than copying",
         Wmf({{0x0F43, {0x0086, 0x00EE, 0, 2, 2, 0, 0, 2, 2, 0, 0}, dib}}), NotImplemented},
        {"a rectangle in an EMF", Emf(0, 0, 1, 1, {EmfDibRecord(false, 0, 0, 0, 0, 2, 2, dib), {43, Writer().U32(0).U32(0).U32(1).U32(1).bytes}}),
         NotImplemented},
        {"a record cut short", cut, InvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        EXPECT_EQ(LoadBytes(c.file, bitmap), c.status);
        EXPECT_EQ(bitmap, nullptr);
    }
    // The corpus's metafiles are all vector drawings.
    for (const ManifestRow& row : ManifestRows({"wmf"})) {
        SCOPED_TRACE(row.file);
        Bitmap bitmap;
        EXPECT_EQ(Load(CorpusPath(row.file), bitmap), NotImplemented);
    }
}

} // namespace
} // namespace format_test
