// Icons: the entry a viewer shows, the AND mask as transparency, PNG entries, and cursor
// files refused.
#include "format_test_support.h"

#include <cstring>

namespace format_test {
namespace {

using Icon = EngineTest;

// Builds icon files byte by byte and checks which entry the decoder shows, how the mask and alpha
// decide transparency, and what it refuses. EntryBytes turns a BmpEntry into a bitmap with its
// mask, IconFile puts a directory before such entries or PNG files, and LoadBytes decodes the
// result. The numbers are written low byte first through Put16 and Put32, and the damage tests
// rely on the resulting byte positions. Corpus icons are compared with Pillow where it is present.
void Put16(std::vector<BYTE>& out, unsigned v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, std::uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// One BMP entry: a header of twice the height, a grey palette for indexed depths, colour
// rows and AND-mask rows, both bottom-up.
struct BmpEntry {
    UINT width, height;
    // Depths of 8 or less are packed as indices with a palette; 24 and 32 are written as whole
    // bytes.
    unsigned bits;
    std::function<ARGB(UINT, UINT)> colour;  // indexed depths: the grey level is the index
    // True makes the pixel transparent. Like `colour`, it is asked with y counted from the top,
    // and EntryBytes does the flipping.
    std::function<bool(UINT, UINT)> masked;
};

std::vector<BYTE> EntryBytes(const BmpEntry& e)
{
    std::vector<BYTE> out;
    Put32(out, 40);
    Put32(out, e.width);
    // The height in an icon's header counts the colour rows and the mask rows together, so a
    // picture of 9 rows says 18.
    Put32(out, 2 * e.height);
    Put16(out, 1);
    Put16(out, e.bits);
    // These 24 bytes complete the 40-byte header. Zeros mean no compression and, for indexed
    // depths, a palette of full size.
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    if (e.bits <= 8)
        for (unsigned i = 0; i < (1u << e.bits); ++i)
            Put32(out, i * 0x010101u);
    // Rows are padded to a multiple of 4 bytes: 13 pixels of 24 bits take 39 bytes and are stored
    // in 40.
    const std::size_t stride = (std::size_t{e.width} * e.bits + 31) / 32 * 4;
    for (UINT row = 0; row < e.height; ++row) {
        const UINT y = e.height - 1 - row;
        std::vector<BYTE> line(stride);
        for (UINT x = 0; x < e.width; ++x) {
            const ARGB c = e.colour(x, y);
            if (e.bits <= 8) {
                // The leftmost pixel takes the highest bits. At 4 bits a pixel, x = 1 gives shift
                // 0, the low half of byte 0. An index too large for the depth would spill into its
                // neighbour.
                const unsigned shift = 8 - e.bits - (x * e.bits) % 8;
                line[x * e.bits / 8] = static_cast<BYTE>(line[x * e.bits / 8] | (c & 0xff) << shift);
            } else {
                // Blue goes first. 24 bits drop the alpha byte of the colour, 32 bits store it
                // last.
                for (unsigned k = 0; k < e.bits / 8; ++k)
                    line[x * e.bits / 8 + k] = static_cast<BYTE>(c >> (8 * k));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    // The mask has one bit a pixel and its own padding, whatever the colour depth: 13 pixels take
    // 2 bytes, stored in 4.
    const std::size_t maskStride = (std::size_t{e.width} + 31) / 32 * 4;
    for (UINT row = 0; row < e.height; ++row) {
        std::vector<BYTE> line(maskStride);
        for (UINT x = 0; x < e.width; ++x)
            if (e.masked(x, e.height - 1 - row))
                line[x / 8] = static_cast<BYTE>(line[x / 8] | 0x80 >> (x % 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

std::vector<BYTE> IconFile(const std::vector<std::vector<BYTE>>& entries, unsigned type = 1)
{
    std::vector<BYTE> out;
    Put16(out, 0);
    Put16(out, type);
    Put16(out, static_cast<unsigned>(entries.size()));
    // Offsets count from the start of the file, past the 6-byte header and 16 bytes per entry, so
    // a lone entry begins at 22.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& entry : entries) {
        // Sizes and depth left 0, as careless writers do: the entry's own header counts.
        for (int i = 0; i < 8; ++i)
            out.push_back(0);
        Put32(out, static_cast<std::uint32_t>(entry.size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(entry.size());
    }
    for (const auto& entry : entries)
        out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

auto Solid(ARGB colour)
{
    return [colour](UINT, UINT) { return colour; };
}
bool Unmasked(UINT, UINT) { return false; }

TEST_F(Icon, TheLargestThenDeepestEntryIsShown)
{
    // The winner is neither first nor last, and the deepest entry is a smaller one, so neither
    // file order nor depth alone would pick it.
    const std::vector<BYTE> file = IconFile({EntryBytes({16, 16, 32, Solid(0xff102030u), Unmasked}),
                              EntryBytes({32, 32, 8, Solid(7), Unmasked}),
                              EntryBytes({32, 32, 24, Solid(0x405060u), Unmasked}),
                                             EntryBytes({32, 32, 4, Solid(3), Unmasked})});
    Bitmap bitmap;
    ASSERT_EQ(LoadBytes(file, bitmap), Ok);
    EXPECT_EQ(RawFormatOf(bitmap.get()), ImageFormatIcon);
    EXPECT_EQ(FormatOf(bitmap.get()), PixelFormat32bppARGB);
    EXPECT_EQ(WidthOf(bitmap.get()), 32u);
    ARGB pixel = 0;
    EXPECT_EQ(GdipBitmapGetPixel(bitmap.get(), 5, 9, &pixel), Ok);
    EXPECT_EQ(pixel, 0xff405060u);
}

TEST_F(Icon, TheAndMaskMakesPixelsTransparent)
{
    // The pattern differs along x and y, so a mask read upside down or mirrored hides the wrong
    // pixels. For example, (1, 2) gives 5 and is hidden.
    auto masked = [](UINT x, UINT y) { return (x + 2 * y) % 5 == 0; };
    auto pattern = [](UINT x, UINT y) -> ARGB { return 0x00000000u | (x * 8) << 16 | (y * 8) << 8 | 0x40; };
    const struct {
        const char* what;
        BmpEntry entry;
        std::function<ARGB(UINT, UINT)> expected;
    } cases[] = {
        {"1 bit", {13, 9, 1, [](UINT x, UINT) -> ARGB { return x % 2; }, masked},
         [](UINT x, UINT) -> ARGB { return x % 2 ? 0xff010101u : 0xff000000u; }},
        {"8 bits", {13, 9, 8, [](UINT x, UINT y) -> ARGB { return x + y; }, masked},
         [](UINT x, UINT y) -> ARGB { return 0xff000000u | (x + y) * 0x010101u; }},
        {"24 bits", {13, 9, 24, pattern, masked}, [&](UINT x, UINT y) { return 0xff000000u | pattern(x, y); }},
        // No pixel of a 32-bit entry has alpha: the mask decides.
        {"32 bits without alpha", {13, 9, 32, pattern, masked}, [&](UINT x, UINT y) { return 0xff000000u | pattern(x, y); }},
        // A 32-bit entry with alpha uses it and ignores the mask, as Windows does.
        {"32 bits with alpha",
         {13, 9, 32, [&](UINT x, UINT y) { return (x % 3 ? 0xff000000u : 0x80000000u) | pattern(x, y); }, masked},
         [&](UINT x, UINT y) { return (x % 3 ? 0xff000000u : 0x80000000u) | pattern(x, y); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(IconFile({EntryBytes(c.entry)}), bitmap), Ok);
        // Compares with the case's name above, so renaming that case means changing this text as
        // well.
        const bool maskApplies = std::string(c.what) != "32 bits with alpha";
        const std::vector<BYTE> pixels = Locked(bitmap.get(), PixelFormat32bppARGB);
        for (UINT y = 0; y < 9; ++y)
            for (UINT x = 0; x < 13; ++x) {
                ARGB got = 0;
                std::memcpy(&got, &pixels[4 * (y * 13 + x)], 4);
                // Of a hidden pixel just the alpha is checked, since its colour is never seen.
                const bool hidden = maskApplies && masked(x, y);
                if (hidden)
                    EXPECT_EQ(got >> 24, 0u) << x << "," << y;
                else
                    EXPECT_EQ(got, c.expected(x, y)) << x << "," << y;
            }
    }
}

TEST_F(Icon, ADamagedLargestEntryGivesWayToTheBestIntactOne)
{
    ScratchFolder folder;
    const std::string png = folder.file("entry.png");
    ASSERT_EQ(SaveAs(Painted(48, 48, PixelFormat32bppARGB, Solid(0xff00ff00u)).get(), png, u"image/png"), Ok);
    std::vector<BYTE> brokenPng = ReadBytes(png);
    // The last 12 bytes are the closing chunk and the 4 before them the data's checksum, so 20
    // from the end still lies in the data.
    brokenPng[brokenPng.size() - 20] ^= 0x5a;  // inside the image data: its checksum no longer holds
    std::vector<BYTE> cutBmp = EntryBytes({32, 32, 24, Solid(0x405060u), Unmasked});
    // The whole entry would be 3240 bytes. 200 leave the header and 160 bytes of rows, while the
    // header still claims 32 x 32 and so ranks above the intact 16 x 16 entry.
    cutBmp.resize(200);  // the header is whole, the rows are not
    const std::vector<BYTE> intact = EntryBytes({16, 16, 24, Solid(0x102030u), Unmasked});
    const struct {
        const char* what;
        std::vector<std::vector<BYTE>> entries;
    } cases[] = {
        {"damaged PNG", {brokenPng, intact}},
        {"cut BMP", {cutBmp, intact}},
        {"both", {intact, cutBmp, brokenPng}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(IconFile(c.entries), bitmap), Ok);
        // The width and the colour together show that the intact entry was used, and the last case
        // needs two larger ones to be passed over.
        EXPECT_EQ(WidthOf(bitmap.get()), 16u);
        ARGB pixel = 0;
        EXPECT_EQ(GdipBitmapGetPixel(bitmap.get(), 3, 4, &pixel), Ok);
        EXPECT_EQ(pixel, 0xff102030u);
    }
}

TEST_F(Icon, DamagedDirectoriesAndCursorsAreRefused)
{
    const std::vector<BYTE> good = IconFile({EntryBytes({8, 8, 24, Solid(0x112233u), Unmasked})});
    std::vector<BYTE> pastEnd = good;
    // The offset's low byte goes from 22 to 255. The entry has 264 bytes and would end at 519 in a
    // file of 286.
    pastEnd[18] = 0xff;  // the entry's offset far beyond the file
    std::vector<BYTE> tooLong = good;
    // The size field starts at byte 14, so this sets its third byte and turns 264 into 65800.
    tooLong[16] = 0x01;  // its size beyond the file
    // 30 bytes hold the directory and the first 8 bytes of the entry's header.
    std::vector<BYTE> cut(good.begin(), good.begin() + 30);
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"offset past the end", pastEnd},
        {"size past the end", tooLong},
        {"cut short", cut},
        {"a cursor", IconFile({EntryBytes({8, 8, 24, Solid(0x112233u), Unmasked})}, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap;
        EXPECT_NE(LoadBytes(c.bytes, bitmap), Ok);
        // A refused file must leave no bitmap behind, besides returning an error.
        EXPECT_EQ(bitmap, nullptr);
    }
    for (const char* cursor : {"cur/deerstalker.cur", "cur/mask_1.cur"}) {
        Bitmap bitmap;
        EXPECT_EQ(Load(CorpusPath(cursor), bitmap), UnknownImageFormat) << cursor;
    }
}

TEST_F(Icon, CorpusIconsMatchPillow)
{
    if (!HavePillow())
        GTEST_SKIP() << "no Pillow";
    for (const ManifestRow& row : ManifestRows({"ico"})) {
        SCOPED_TRACE(row.file);
        CompareFramesWithPillow(CorpusPath(row.file), FrameDimensionPage,
                                [](const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs) {
                                    // No tolerance, since nothing is lossy here. WorstDifference
                                    // skips pixels that are transparent on both sides.
                                    EXPECT_EQ(WorstDifference(ours, theirs), 0);
                                });
    }
}

} // namespace
} // namespace format_test
