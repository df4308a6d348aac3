// RasCodec: the reader over small files written here (both byte orders, every depth and
// type, colour maps, byte-encoded data), its refusals, the writer's exact layout, round
// trips, the corpus and the independent readers.
#include "codecs/ras_codec.h"
#include "codecs/tga_ras_support.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

namespace {

using orvik::RasCodec;
using namespace orvik_test;

// Header fields of a test file. The defaults describe a 3 x 2 picture of 24 bits, type 1, with no
// map and a big-endian header, so a case names only what differs. Designated initialisers must
// follow declaration order, so moving a field breaks the tables below at compile time.
struct Layout {
    std::uint32_t width = 3;
    std::uint32_t height = 2;
    std::uint32_t depth = 24;
    std::uint32_t type = 1;
    std::uint32_t mapType = 0;
    std::uint32_t mapLength = 0;
    bool littleEndian = false;
};

// Appends v as four bytes, the highest first, or reversed for a little-endian header: 0x59A66A95
// becomes 59 A6 6A 95 or 95 6A A6 59.
void PutWord(std::vector<BYTE>& file, std::uint32_t v, bool littleEndian)
{
    const BYTE big[4] = {static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8),
                         static_cast<BYTE>(v)};
    if (littleEndian)
        file.insert(file.end(), {big[3], big[2], big[1], big[0]});
    else
        file.insert(file.end(), big, big + 4);
}

// Builds the 32-byte header of eight words and appends data as it stands, so the caller supplies
// any colour map and the pad bytes of each row. The fifth word, where the writer test expects the
// size of the pixel data, is 0 here; every reader case that decodes therefore also shows that the
// reader copes without that size.
std::vector<BYTE> RasFile(const Layout& l, const std::vector<BYTE>& data)
{
    std::vector<BYTE> file;
    for (std::uint32_t word : {0x59A66A95u, l.width, l.height, l.depth, 0u, l.type, l.mapType, l.mapLength})
        PutWord(file, word, l.littleEndian);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// In 1-bit data without a map a set bit is black: 0xA5, bits 10100101, gives black, white, black,
// white, white, black, white, black. The highest byte stays 0, the alpha expected of files that
// store none.
constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0;

// Grey 0xGGGGGG for each byte.
std::vector<std::uint32_t> Greys(std::initializer_list<BYTE> values)
{
    std::vector<std::uint32_t> greys;
    // The product copies the byte into the three colour channels without a carry, 0x80 giving
    // 0x808080, and leaves alpha 0.
    for (BYTE v : values)
        greys.push_back(0x010101u * v);
    return greys;
}

// One row of the reader table. In data a colour map comes before the pixels, and 0xEE mostly marks
// a pad byte, so a reader that takes padding for colour shows it in the result. A 24-bit row of
// width 3 has 9 bytes and one pad to reach an even length.
struct ReaderCase {
    const char* name;
    Layout layout;
    std::vector<BYTE> data;
    // 0xAARRGGBB, array row 0 (the bottom of the picture, the file's last row) first.
    std::vector<std::uint32_t> expected;
};

// 3 x 2 pictures unless said otherwise: the file's first row is the top one.
const ReaderCase kReaderCases[] = {
    {"24 bits, standard type: blue, green, red", {},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE},
     {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
    {"24 bits, little-endian header", {.littleEndian = true},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE},
     {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
    {"24 bits, old type 0", {.type = 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE},
     {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
    {"24 bits, type 4 read as uncompressed", {.width = 2, .height = 1, .type = 4}, {1, 2, 3, 4, 5, 6},
     {0x030201, 0x060504}},
    {"24 bits, type 5 read as uncompressed", {.width = 2, .height = 1, .type = 5}, {1, 2, 3, 4, 5, 6},
     {0x030201, 0x060504}},
    {"24 bits, RGB type: red, green, blue", {.type = 3},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE},
     {0x0A0B0C, 0x0D0E0F, 0x101112, 0x010203, 0x040506, 0x070809}},
    {"24 bits, type 0 with map type 3: red first", {.type = 0, .mapType = 3},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE},
     {0x0A0B0C, 0x0D0E0F, 0x101112, 0x010203, 0x040506, 0x070809}},
    {"24 bits, a declared map is stepped over", {.width = 1, .height = 1, .mapType = 1, .mapLength = 3},
     {9, 9, 9, 1, 2, 3, 0xEE}, {0x030201}},
    {"32 bits, standard type: pad, blue, green, red", {.width = 2, .depth = 32},
     {0xA1, 1, 2, 3, 0xA2, 4, 5, 6, 0xA3, 7, 8, 9, 0xA4, 10, 11, 12},
     {0xA3090807, 0xA40C0B0A, 0xA1030201, 0xA2060504}},
    {"32 bits, RGB type: pad, red, green, blue", {.width = 2, .depth = 32, .type = 3},
     {0xA1, 1, 2, 3, 0xA2, 4, 5, 6, 0xA3, 7, 8, 9, 0xA4, 10, 11, 12},
     {0xA3070809, 0xA40A0B0C, 0xA1010203, 0xA2040506}},
    {"8 bits with an equal-RGB map, indexes past it black", {.depth = 8, .mapType = 1, .mapLength = 9},
     {0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x12, 0x22, 0x32, 0, 1, 2, 0xEE, 2, 3, 255, 0xEE},
     {0x303132, 0, 0, 0x101112, 0x202122, 0x303132}},
    {"8 bits without a map: grey", {.depth = 8}, {0x00, 0x80, 0xFF, 0xEE, 0x01, 0x02, 0x03, 0xEE},
     Greys({0x01, 0x02, 0x03, 0x00, 0x80, 0xFF})},
    {"8 bits, equal-RGB map of length 0: grey", {.depth = 8, .mapType = 1}, {0x00, 0x80, 0xFF, 0xEE, 1, 2, 3, 0xEE},
     Greys({1, 2, 3, 0x00, 0x80, 0xFF})},
    {"8 bits, another map type is stepped over: grey", {.depth = 8, .mapType = 0, .mapLength = 2},
     {9, 9, 0x00, 0x80, 0xFF, 0xEE, 1, 2, 3, 0xEE}, Greys({1, 2, 3, 0x00, 0x80, 0xFF})},
    {"8 bits, map longer than the data", {.depth = 8, .mapType = 1, .mapLength = 768}, {1, 2, 3},
     {0, 0, 0, 0, 0, 0}},
    {"1 bit, width 10: two bytes a row, no pad", {.width = 10, .depth = 1}, {0xA5, 0x40, 0x00, 0xFF},
     {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack, kBlack,
      kBlack, kWhite, kBlack, kWhite, kWhite, kBlack, kWhite, kBlack, kWhite, kBlack}},
    {"1 bit, width 8: one byte and a pad", {.width = 8, .depth = 1}, {0x0F, 0xEE, 0xF0, 0xEE},
     {kBlack, kBlack, kBlack, kBlack, kWhite, kWhite, kWhite, kWhite,
      kWhite, kWhite, kWhite, kWhite, kBlack, kBlack, kBlack, kBlack}},
    {"1 bit, width 3", {.depth = 1}, {0x40, 0xEE, 0xA0, 0xEE}, {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}},
    {"byte-encoded: 0x80 0x00 is 0x80, 0x80 0x04 0x55 five 0x55", {.depth = 8, .type = 2},
     {0x80, 0x00, 0x80, 0x04, 0x55, 0x10, 0x20}, Greys({0x55, 0x55, 0x10, 0x80, 0x55, 0x55})},
    {"byte-encoded 1 bit: a run across rows, pads decoded", {.width = 8, .height = 3, .depth = 1, .type = 2},
     {0x80, 0x02, 0x0F, 0xF0, 0xAA, 0xF0},
     {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite, kBlack, kWhite,
      kWhite, kWhite, kWhite, kWhite, kBlack, kBlack, kBlack, kBlack,
      kWhite, kWhite, kWhite, kWhite, kBlack, kBlack, kBlack, kBlack}},
    {"byte-encoded 24 bits: blue first, a run across rows", {.type = 2},
     {0x80, 0x0B, 0x11, 1, 2, 3, 4, 5, 6, 7, 0x80, 0x00},
     {0x011111, 0x040302, 0x070605, 0x111111, 0x111111, 0x111111}},
    {"byte-encoded 32 bits", {.width = 1, .height = 2, .depth = 32, .type = 2}, {0x80, 0x03, 0x07, 1, 2, 3, 4},
     {0x01040302, 0x07070707}},
    {"byte-encoded data ends inside 0x80 n v", {.depth = 8, .type = 2}, {0x10, 0x20, 0x30, 0x40, 0x80, 0x05},
     Greys({0, 0, 0, 0x10, 0x20, 0x30})},
    {"byte-encoded data ends after 0x80", {.depth = 8, .type = 2}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x80},
     Greys({0x50, 0, 0, 0x10, 0x20, 0x30})},
    {"cut in the second row", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 10, 11, 12, 13},
     {0x0C0B0A, 0, 0, 0x030201, 0x060504, 0x090807}},
    {"no pixel data at all", {}, {}, {0, 0, 0, 0, 0, 0}},
};

TEST(RasReader, DecodesEveryKindOfFile)
{
    for (const ReaderCase& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        const auto picture = DecodeBytes<RasCodec>(RasFile(c.layout, c.data));
        // A refused file ends the whole test here, because the lines below dereference the
        // picture; a wrong size or pixel is only recorded and the next cases still run.
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, static_cast<LONG>(c.layout.width));
        EXPECT_EQ(picture->height, static_cast<LONG>(c.layout.height));
        EXPECT_EQ(picture->all(), c.expected);
    }
}

// Stored rows of a large picture are converted by several threads, a run of rows each:
// every row lands in its place, and a cut inside one run leaves the rows after it black.
TEST(RasReader, LargeStoredPicturesDecodeInRunsOfRows)
{
    const Layout layout{.width = 1501, .height = 5800};
    // Three bytes a pixel make 4503, an odd number, so one pad byte brings the stored row to 4504.
    const std::size_t paddedRow = 3 * 1501 + 1;
    // Four equal runs of 5800 rows hold 1450 rows each, so row 3600 falls in the third, rows 2900
    // to 4349. The cut leaves 1000 bytes of that row, 333 whole pixels and one byte of the next.
    const std::size_t cutRow = 3600, cutBytes = 1000; // in the third run of four
    std::vector<BYTE> data(paddedRow * cutRow + cutBytes);
    // The factor 7 is odd, so rows fewer than 256 apart differ in every byte, and a row put in the
    // wrong place nearby cannot match by chance. A run shifted by 1450 rows differs too, since
    // 1450 is no multiple of 256.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>((i / paddedRow * 7 + i % paddedRow * 13) & 0xFF);
    std::vector<std::uint32_t> expected(std::size_t{layout.width} * layout.height, 0);
    // The bound includes cutRow itself, whose first 333 pixels must survive. The rows after it
    // keep the 0 that expected was filled with.
    for (std::size_t r = 0; r <= cutRow; ++r) {
        const std::size_t pixels = r < cutRow ? layout.width : cutBytes / 3;
        for (std::size_t x = 0; x < pixels; ++x) {
            const BYTE* p = data.data() + r * paddedRow + 3 * x;
            // The file starts with the top row and the array with the bottom one, so file row 0
            // lands in array row 5799. The three stored bytes are blue, green, red.
            expected[(layout.height - 1 - r) * layout.width + x] = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
        }
    }
    const auto picture = DecodeBytes<RasCodec>(RasFile(layout, data));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->all() == expected);
}

TEST(RasReader, RefusesWhatItCannotDecode)
{
    // Each case changes the default header just enough to be refused. The size limit case asks for
    // 2^31 pixels, and a width of 0x80000000 would turn negative in a 32-bit LONG. Map type 2 is
    // refused at depth 8, while the reader table steps over a map of type 0.
    const struct {
        const char* name;
        Layout layout;
    } cases[] = {
        {"depth 4", {.depth = 4}},
        {"depth 16", {.depth = 16}},
        {"depth 0", {.depth = 0}},
        {"type 6", {.type = 6}},
        {"raw colour map", {.depth = 8, .mapType = 2, .mapLength = 3}},
        {"width 0", {.width = 0}},
        {"height 0", {.height = 0}},
        {"beyond the Image array limit", {.width = 0x10000, .height = 0x8000}},
        {"width beyond 31 bits", {.width = 0x80000000u, .height = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = RasFile(c.layout, std::vector<BYTE>(64, 0));
        // CheckHeader and Decode must agree on every refusal. DecodeBytes also checks that the
        // stale array it passes in has been replaced by null.
        EXPECT_FALSE(RasCodec::CheckHeader(file));
        EXPECT_FALSE(DecodeBytes<RasCodec>(file));
    }
    auto file = RasFile({}, {});
    // The unchanged header passes even with no pixel data behind it, which shows that the refusals
    // above come from the changed field. One byte less than 32 is no longer a header.
    EXPECT_TRUE(RasCodec::CheckHeader(file));
    EXPECT_FALSE(DecodeBytes<RasCodec>({file.begin(), file.begin() + 31}));
    // Byte 3 is the last byte of the big-endian magic, 0x95 before this.
    file[3] = 0x96;
    EXPECT_FALSE(RasCodec::CheckHeader(file)) << "magic";
}

TEST(RasWriter, WritesTheStandardLayout)
{
    // 3 x 2: bottom row p q r, top row s t u; alpha dropped.
    const std::vector<BYTE> pixels = {1, 2, 3, 0xA0, 4, 5, 6, 0xA1, 7, 8, 9, 0xA2,
                                      10, 11, 12, 0xA3, 13, 14, 15, 0xA4, 16, 17, 18, 0xA5};
    std::vector<BYTE> expected;
    // The fifth word is the size of the padded pixel data: 2 rows of 3 x 3 + 1 bytes make 20. The
    // order is the one RasFile uses.
    for (std::uint32_t word : {0x59A66A95u, 3u, 2u, 24u, 20u, 1u, 0u, 0u})
        PutWord(expected, word, false);
    // The top row, last in pixels, comes first in the file, each pixel loses its fourth byte, and
    // a 0 pads each row of 9 bytes.
    expected.insert(expected.end(), {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0});
    EXPECT_EQ(EncodeBytes<RasCodec>(3, 2, pixels), expected);

    // An even width has no pad bytes.
    const std::vector<BYTE> even(4 * 2 * 2, 0x7F);
    const auto file = EncodeBytes<RasCodec>(2, 2, even);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 32u + 12u);
    // Bytes 16 to 19 are the fifth word: 2 rows of 6 bytes make 12, stored big-endian.
    EXPECT_EQ(std::vector<BYTE>(file->begin() + 16, file->begin() + 20), (std::vector<BYTE>{0, 0, 0, 12}));

    EXPECT_FALSE(EncodeBytes<RasCodec>(0, 2, even));
    // The buffer holds only 16 bytes, so the size must be refused before a pixel is read;
    // otherwise the encoder would run past its end.
    EXPECT_FALSE(EncodeBytes<RasCodec>(0x10000, 0x8000, even)) << "beyond the Image array limit, pixels unread";
    // The sink accepts everything, so the refusal can only come from the null pixels.
    EXPECT_FALSE(RasCodec::Encode(2, 2, nullptr, [](const BYTE*, std::size_t) { return true; }));
}

TEST(RasCodecRoundTrip, GivesBackBlueGreenRedOfEveryPixel)
{
    // Odd widths need a pad byte in each row and even ones do not; the heights show that rows
    // return in their order.
    for (LONG width : {1, 2, 3, 7, 300})
        for (LONG height : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            const auto pixels = RunsPicture(width, height);
            const auto file = EncodeBytes<RasCodec>(width, height, pixels);
            ASSERT_TRUE(file);
            const auto picture = DecodeBytes<RasCodec>(*file);
            ASSERT_TRUE(picture);
            ASSERT_EQ(picture->width, width);
            ASSERT_EQ(picture->height, height);
            // Both buffers run bottom row first in blue, green, red, alpha order, so equal indexes
            // match. The 24-bit file has no room for alpha, and every fourth byte comes back as 0.
            for (std::size_t i = 0; i < pixels.size(); ++i)
                ASSERT_EQ(picture->bgra[i], i % 4 == 3 ? 0 : pixels[i]) << "byte " << i;
        }
}

TEST(RasCodecFiles, SaveLoadAndFailures)
{
    ScratchFolder folder;
    const std::string name = folder.file("picture.ras");
    const auto pixels = RunsPicture(5, 3);
    // Saving and loading use separate codec objects, so the pixels can only have travelled through
    // the file.
    ASSERT_TRUE(RasCodec().Save(Utf16(name).c_str(), 5, 3, pixels.data()));
    RasCodec codec;
    EXPECT_TRUE(codec.CheckHeader(Utf16(name).c_str()));
    ASSERT_TRUE(codec.Load(Utf16(name).c_str()));
    SAFEARRAY* image = nullptr;
    ASSERT_TRUE(codec.HandOverImage(&image));
    // The way through a file must give the same picture as encoding and decoding in memory.
    EXPECT_EQ(TakePicture(&image).bgra, DecodeBytes<RasCodec>(*EncodeBytes<RasCodec>(5, 3, pixels))->bgra);

    // A save that cannot complete leaves the old file and nothing else.
    const std::vector<BYTE> before = ReadBytes(name);
    // Width 0 makes the save fail on a name that already holds a good file. The folder listing
    // below must run before other.ras is written, since it expects a single entry.
    EXPECT_FALSE(RasCodec().Save(Utf16(name).c_str(), 0, 3, pixels.data()));
    EXPECT_EQ(ReadBytes(name), before);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"picture.ras"});
    EXPECT_FALSE(RasCodec().Save(nullptr, 5, 3, pixels.data()));

    // The text has 35 characters, more than the 32 bytes of a header, so it is refused for its
    // content and not for its length.
    WriteText(folder.file("other.ras"), "not a raster file at all, just text");
    RasCodec other;
    EXPECT_FALSE(other.CheckHeader(Utf16(folder.file("other.ras")).c_str()));
    EXPECT_FALSE(other.Load(Utf16(folder.file("other.ras")).c_str()));
    EXPECT_FALSE(other.Load(nullptr));
    // Neither load of this codec succeeded, so it has no picture to hand over.
    EXPECT_FALSE(other.HandOverImage(&image));
}

TEST(RasPeers, ReadOurFilesWithTheSamePixels)
{
    ScratchFolder folder;
    // Width 6 gives rows of 18 bytes without padding, width 7 rows of 21 bytes and a pad, so the
    // peers read both row forms.
    for (LONG width : {6, 7}) {
        SCOPED_TRACE(width);
        const std::string name = folder.file("ours" + std::to_string(width) + ".ras");
        const auto pixels = RunsPicture(width, 5);
        ASSERT_TRUE(RasCodec().Save(Utf16(name).c_str(), width, 5, pixels.data()));
        const auto ours = DecodeBytes<RasCodec>(ReadBytes(name));
        ASSERT_TRUE(ours);
        // The peers are compared with our own reading of the file; the round trip test ties that
        // reading to the source pixels.
        if (!ExpectPeersAgree(name, *ours, "rasttopnm"))
            GTEST_SKIP() << "neither Pillow nor netpbm is installed";
    }
}

TEST(RasCorpus, LoadsWithTheManifestSizesAndThePeersPixels)
{
    const auto rows = ManifestRows({"ras/", "broken/ras/"});
    // A lower bound on the rows keeps the loop from passing with an empty or shortened manifest.
    ASSERT_GE(rows.size(), 14u);
    const bool pillow = HavePillow();
    const bool imageMagick = HaveProgram(kImageMagick);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = CorpusPath(row.file);
        RasCodec codec;
        // Depth 4 is no depth of this format's definition (only Pillow reads that file).
        if (row.file == "ras/4bpp.ras" || row.file == "broken/ras/made_hopper_bad_depth.ras") {
            EXPECT_FALSE(codec.Load(Utf16(path).c_str()));
            continue;
        }
        ASSERT_TRUE(codec.Load(Utf16(path).c_str()));
        SAFEARRAY* image = nullptr;
        ASSERT_TRUE(codec.HandOverImage(&image));
        const Picture ours = TakePicture(&image);
        // A manifest width of 0 stands for a file without a peer size. The name check below lets
        // just one file take this branch.
        if (row.width == 0) {
            // A map longer than the file: no peer reads it; the picture loads, all black.
            EXPECT_EQ(row.file, "broken/ras/made_hopper_pal8_maplength_overrun.ras");
            EXPECT_EQ(ours.width, 128);
            EXPECT_TRUE(std::all_of(ours.bgra.begin(), ours.bgra.end(), [](BYTE b) { return b == 0; }));
            continue;
        }
        EXPECT_EQ(ours.width, row.width);
        EXPECT_EQ(ours.height, row.height);
        // Damaged files are held to the manifest size only; their pixels are not compared with a
        // peer.
        if (row.file.rfind("broken/", 0) == 0)
            continue;
        // Pillow takes the pad byte of 32-bit pixels last; it leads, as ImageMagick and
        // netpbm read it.
        const bool padFirst = row.note.find("depth 32") != std::string::npos;
        // Without the peer that suits this file only the pixel comparison is left out; loading and
        // size have been checked already.
        if (padFirst ? !imageMagick : !pillow)
            continue;
        const auto peer = padFirst ? ReadWithImageMagick(path) : ReadWithPillow(path);
        ASSERT_TRUE(peer);
        EXPECT_EQ(CompareWithPeer(ours, *peer), "");
    }
}

TEST(RasCorpus, TruncatedFileKeepsEveryRowBeforeTheCut)
{
    const auto whole = DecodeBytes<RasCodec>(ReadBytes(CorpusPath("ras/hopper.ras")));
    const auto cut = DecodeBytes<RasCodec>(ReadBytes(CorpusPath("broken/ras/made_hopper_truncated.ras")));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(cut);
    // 19673 bytes: the header, 51 rows of 384 bytes and 57 bytes (19 pixels) of the next.
    const std::size_t rowBytes = 128 * 4;
    // The array starts with the bottom row, so the first rows of the file lie at its end. The last
    // 52 rows are the 51 complete ones and, before them, the one that was cut.
    const std::size_t firstKept = whole->bgra.size() - 52 * rowBytes;
    // The offsets come from the whole picture and are applied to the cut one, so unequal sizes
    // must stop the test before the iterators are formed.
    ASSERT_EQ(cut->bgra.size(), whole->bgra.size());
    EXPECT_TRUE(std::all_of(cut->bgra.begin(), cut->bgra.begin() + firstKept, [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(std::equal(cut->bgra.begin() + firstKept, cut->bgra.begin() + firstKept + 19 * 4,
                           whole->bgra.begin() + firstKept));
    // The rest of the cut row, 128 - 19 = 109 pixels, must be black and not hold leftovers.
    EXPECT_TRUE(std::all_of(cut->bgra.begin() + firstKept + 19 * 4, cut->bgra.end() - 51 * rowBytes,
                            [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(std::equal(cut->bgra.end() - 51 * rowBytes, cut->bgra.end(), whole->bgra.end() - 51 * rowBytes));
}

} // namespace
