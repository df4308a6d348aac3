// Large 8-bit RGB PNG pictures locked into 32-bit rows that are one block are decoded by
// the engine's own row reader; every other way goes through libpng. Both give the same
// pixels for every filter type, row order and chunking, and damaged image data fails (or
// reads) the same way.
#include "engine_fixture.h"
#include "support/files.h"

#include <zlib.h>

#include <functional>
#include <optional>
#include <random>

namespace engine_test {
namespace {

using PngRgbRows = EngineTest;

// A picture as the file holds it, R,G,B, and how it is written.
struct Source {
    UINT width;
    UINT height;
    std::vector<BYTE> rgb;
};

// Noise over coarse steps, so that the Paeth predictor meets ties as well as clear winners.
Source MakeSource(UINT width, UINT height)
{
    // The product is taken in size_t because of the braces around width, so it can't wrap at 32
    // bits; three bytes are held for each pixel.
    Source source{width, height, std::vector<BYTE>(std::size_t{width} * height * 3)};
    // The seed comes from the size alone, so a given width and height yields the same picture in
    // every run, and a failure can be repeated.
    std::mt19937 random(width * 7919u + height);
    // i / (width * 3) is the row. Rows 0 and 1 of every four keep just the top two bits (0, 64,
    // 128 or 192), and rows 2 and 3 are full noise.
    for (std::size_t i = 0; i < source.rgb.size(); ++i)
        source.rgb[i] = static_cast<BYTE>(random() & ((i / (width * 3)) % 4 < 2 ? 0xC0 : 0xFF));
    return source;
}

// The order of the comparisons is part of the PNG format: on a tie left goes before up, and up
// before upLeft. With left 192, up 0 and upLeft 64 the estimate is 128, the distances are 64, 128
// and 64, and left wins.
BYTE Paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
    return static_cast<BYTE>(toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft);
}

// The rows filtered with the type `filterOf` gives each (5 and more as they are).
std::vector<BYTE> FilteredRows(const Source& source, const std::function<BYTE(UINT y)>& filterOf)
{
    const std::size_t rowBytes = std::size_t{source.width} * 3;
    std::vector<BYTE> out;
    for (UINT y = 0; y < source.height; ++y) {
        const BYTE* row = source.rgb.data() + y * rowBytes;
        // The first row has nothing above it, so up and upLeft count as zero there.
        const BYTE* above = y > 0 ? row - rowBytes : nullptr;
        const BYTE type = filterOf(y);
        // Each row is preceded by its filter type, which makes the output height * (rowBytes + 1)
        // bytes long.
        out.push_back(type);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // Three bytes back is the same colour channel of the pixel to the left; the first
            // pixel has zero there.
            const int left = i >= 3 ? row[i - 3] : 0;
            const int up = above ? above[i] : 0;
            const int upLeft = above && i >= 3 ? above[i - 3] : 0;
            // Prediction uses the unfiltered bytes, which a decoder has already restored by then.
            // The average is summed as int, so 200 and 100 give 150 without losing the carry.
            const int predicted = type == 1 ? left : type == 2 ? up : type == 3 ? (left + up) / 2 : type == 4 ? Paeth(left, up, upLeft) : 0;
            // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, and adding 10
            // back gives 5 again.
            out.push_back(static_cast<BYTE>(row[i] - predicted));
        }
    }
    return out;
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data. The data may be null when the size is 0.
void AppendChunk(std::vector<BYTE>& file, const char* type, const BYTE* data, std::size_t size)
{
    // PNG integers are big-endian, so a size of 65536 is written as 0, 1, 0, 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<BYTE>(size >> shift));
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data, data + size);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0)  // no data: crc32 would start afresh
        crc = crc32(crc, data, static_cast<uInt>(size));
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<BYTE>(crc >> shift));
}

std::vector<BYTE> Deflated(const std::vector<BYTE>& raw)
{
    // compress2 takes the buffer's capacity in size and puts the real length there, hence the
    // resize after it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<BYTE> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// How the stream is cut into IDAT chunks: the first's size, then the others'; an empty
// chunk after the first when asked.
struct Chunking {
    std::size_t first;
    // Must be above zero if the stream is longer than the first chunk, or the loop in PngFile
    // would never advance.
    std::size_t rest;
    bool emptyChunk = false;
};

// The stream is taken as it is and chunk CRCs are computed over it, so damage done to the stream
// beforehand still sits in chunks with correct CRCs and can only be noticed when inflating or
// unfiltering.
std::vector<BYTE> PngFile(UINT width, UINT height, const std::vector<BYTE>& stream, const Chunking& chunking, bool end = true)
{
    std::vector<BYTE> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // After the two sizes come bit depth 8 and colour type 2 (RGB), then the standard compression
    // and filter methods and no interlacing.
    const BYTE header[13] = {BYTE(width >> 24), BYTE(width >> 16), BYTE(width >> 8), BYTE(width),
                             BYTE(height >> 24), BYTE(height >> 16), BYTE(height >> 8), BYTE(height), 8, 2, 0, 0, 0};
    AppendChunk(file, "IHDR", header, sizeof header);
    // The position moves by the old size before the size changes: with {1, 65536} the chunks start
    // at 0, 1 and 65537. The last chunk is cut to what is left.
    for (std::size_t at = 0, size = chunking.first; at < stream.size(); at += size, size = chunking.rest) {
        AppendChunk(file, "IDAT", stream.data() + at, std::min(size, stream.size() - at));
        if (at == 0 && chunking.emptyChunk)
            AppendChunk(file, "IDAT", nullptr, 0);
    }
    if (end)
        AppendChunk(file, "IEND", nullptr, 0);
    return file;
}

// The same file through libpng: a pixel read first decodes the bitmap into its own 24-bit
// storage, which the lock then widens.
std::optional<std::vector<BYTE>> ThroughLibpng(const std::string& path)
{
    Bitmap bitmap;
    EXPECT_EQ(Load(path, bitmap), Ok);
    ARGB first = 0;
    // Loading is expected to succeed even for damaged image data, so the failure shows here, and
    // an empty result stands for it.
    if (GdipBitmapGetPixel(bitmap.get(), 0, 0, &first) != Ok)
        return std::nullopt;
    return Locked(bitmap.get(), PixelFormat32bppARGB);
}

std::vector<BYTE> AsBgra(const Source& source)
{
    std::vector<BYTE> out;
    out.reserve(source.rgb.size() / 3 * 4);
    // 32-bit ARGB lies in memory as B, G, R, A, so the channels are swapped; the source has no
    // alpha and every pixel is opaque.
    for (std::size_t i = 0; i < source.rgb.size(); i += 3)
        out.insert(out.end(), {source.rgb[i + 2], source.rgb[i + 1], source.rgb[i], 255});
    return out;
}

TEST_F(PngRgbRows, EveryFilterRowOrderAndChunkingGivesLibpngsPixels)
{
    struct Case {
        const char* name;
        UINT width;
        UINT height;
        std::function<BYTE(UINT)> filterOf;
        Chunking chunking;
    };
    const Chunking usual{65536, 65536};
    // No case has fewer than 1,048,576 pixels, since the row reader is meant for large pictures;
    // 1023 x 1031 is 1,054,713. The multiplier in "one pixel wide" gives the types in the order 0,
    // 3, 1, 4, 2. The 16 MiB limit of "one large chunk" exceeds its roughly 3 MB of raw rows, so a
    // single IDAT holds everything.
    const std::vector<Case> cases = {
        {"none", 1024, 1024, [](UINT) { return BYTE{0}; }, usual},
        {"sub", 1024, 1024, [](UINT) { return BYTE{1}; }, usual},
        {"up", 1024, 1024, [](UINT) { return BYTE{2}; }, usual},
        {"average", 1024, 1024, [](UINT) { return BYTE{3}; }, usual},
        {"paeth", 1024, 1024, [](UINT) { return BYTE{4}; }, usual},
        {"all five, odd width, small chunks and an empty one", 1023, 1031, [](UINT y) { return BYTE(y % 5); },
         {8191, 8191, true}},
        {"one pixel wide", 1, 1u << 20, [](UINT y) { return BYTE(y * 3 % 5); }, usual},
        {"one large chunk", 1025, 1025, [](UINT y) { return BYTE(4 - y % 5); }, {1u << 24, 1u << 24}},
        // The zlib header split over two chunks: left to libpng.
        {"a first chunk of one byte", 1024, 1025, [](UINT y) { return BYTE(y % 5); }, {1, 65536}},
    };
    const ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source = MakeSource(c.width, c.height);
        const std::string path = folder.file("rgb.png");
        orvik_test::WriteBytes(path, PngFile(c.width, c.height, Deflated(FilteredRows(source, c.filterOf)), c.chunking));
        const std::vector<BYTE> expected = AsBgra(source);
        // Checking libpng's way against the source too shows that the test's own filters and
        // chunks are well formed.
        EXPECT_EQ(ThroughLibpng(path), expected);
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
            Bitmap bitmap;
            // Loaded anew for each row order, so that neither lock can be served from pixels
            // decoded earlier.
            ASSERT_EQ(Load(path, bitmap), Ok);
            EXPECT_EQ(LockedIntoOwnRows(bitmap.get(), PixelFormat32bppARGB, bottomUp), expected);
        }
    }
}

TEST_F(PngRgbRows, DamagedImageDataFailsOrReadsAsThroughLibpng)
{
    const UINT width = 1024, height = 1024;
    const Source source = MakeSource(width, height);
    const auto cycle = [](UINT y) { return BYTE(y % 5); };
    const std::vector<BYTE> stream = Deflated(FilteredRows(source, cycle));
    const Chunking chunking{65536, 65536};
    // The signature is 8 bytes, the IHDR chunk 25 (12 around 13 of data) and each full IDAT 12 +
    // 65536. The offset is thus 131128, the last byte of the second IDAT's CRC, provided the
    // stream fills both chunks.
    const std::size_t secondChunkCrc = 8 + 25 + 2 * (12 + 65536) - 1;
    // Works on a copy, so the shared stream stays intact for the other cases. XOR with a nonzero
    // value is sure to change the byte, and at() throws if the offset is out of range.
    const auto flipped = [](std::vector<BYTE> bytes, std::size_t at) {
        bytes.at(at) ^= 0x5A;
        return bytes;
    };
    // One more row of zeros with its filter byte, 3073 bytes, added before compression so that the
    // Adler-32 still matches.
    std::vector<BYTE> rowTooMany = FilteredRows(source, cycle);
    rowTooMany.insert(rowTooMany.end(), std::size_t{width} * 3 + 1, 0);
    struct Case {
        const char* name;
        std::vector<BYTE> file;
        bool reads;
    };
    // The Adler-32 is the stream's last four bytes, so flipping the final one spoils it alone.
    // Filter type 5 occurs in row 700 only, after many good rows. Cutting 1000 bytes takes away
    // the checksum along with the end of the data.
    const std::vector<Case> cases = {
        {"a chunk's CRC wrong", flipped(PngFile(width, height, stream, chunking), secondChunkCrc), false},
        {"the Adler-32 wrong", PngFile(width, height, flipped(stream, stream.size() - 1), chunking),
         false},
        {"filter type 5", PngFile(width, height, Deflated(FilteredRows(source, [](UINT y) { return BYTE(y == 700 ? 5 : 1); })), chunking),
         false},
        {"the stream cut short", PngFile(width, height, std::vector<BYTE>(stream.begin(), stream.end() - 1000), chunking),
         false},
        {"a row too many", PngFile(width, height, Deflated(rowTooMany), chunking), true},
        {"no IEND", PngFile(width, height, stream, chunking, false), true},
        {"the deflate data damaged", PngFile(width, height, flipped(stream, stream.size() / 2), chunking), false},
    };
    const ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("damaged.png");
        orvik_test::WriteBytes(path, c.file);
        const std::optional<std::vector<BYTE>> libpng = ThroughLibpng(path);
        EXPECT_EQ(libpng.has_value(), c.reads);
        if (libpng) {
            EXPECT_EQ(*libpng, AsBgra(source));
        }
        Bitmap bitmap;
        ASSERT_EQ(Load(path, bitmap), Ok);
        // Compares optionals: either both ways fail, or both succeed with equal pixels.
        EXPECT_EQ(TryLockedIntoOwnRows(bitmap.get(), PixelFormat32bppARGB, true), libpng);
    }
}

} // namespace
} // namespace engine_test
