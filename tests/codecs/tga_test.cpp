// TgaCodec: the reader over small files written here (every type, depth, origin and map
// entry size), its refusals, the writer's exact packets, round trips, the corpus and the
// independent readers.
#include "codecs/tga_codec.h"
#include "codecs/tga_ras_support.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using orvik::TgaCodec;
using namespace orvik_test;

// One test file in brief. The defaults give an uncompressed 24-bit picture of 3 x 2 pixels with no
// ID, no colour map and the first stored row at the bottom, so a case names just the fields it
// changes. Designated initialisers must follow the order of declaration, which limits where a new
// field can go.
struct Layout {
    BYTE type = 2;
    BYTE depth = 24;
    LONG width = 3;
    LONG height = 2;
    BYTE descriptor = 0;
    BYTE idLength = 0;
    std::uint16_t firstEntry = 0;
    std::uint16_t mapLength = 0;
    BYTE entryBits = 0;
};

// Low and High split a 16-bit value for the header, which stores the low byte first: 0x0100
// becomes 0x00, 0x01. Higher bits are dropped, so Low also serves to pick one channel out of a
// shifted colour.
BYTE Low(unsigned v) { return static_cast<BYTE>(v & 0xFF); }
BYTE High(unsigned v) { return static_cast<BYTE>((v >> 8) & 0xFF); }

// Joins header, ID, map and pixel data into one file. The map and data go in exactly as given and
// are not checked against the lengths in the header, which is how the cases describe files cut
// short or with packets too long.
std::vector<BYTE> TgaFile(const Layout& l, const std::vector<BYTE>& map, const std::vector<BYTE>& data)
{
    const auto w = static_cast<unsigned>(l.width);
    const auto h = static_cast<unsigned>(l.height);
    // The second byte, which says whether a map is present, follows from mapLength, so a case with
    // entryBits alone declares no map. The four zeros after entryBits are the picture's x and y
    // position. The whole list comes to 18 bytes.
    std::vector<BYTE> file = {l.idLength, static_cast<BYTE>(l.mapLength ? 1 : 0), l.type,
                              Low(l.firstEntry), High(l.firstEntry), Low(l.mapLength), High(l.mapLength), l.entryBits,
                              0, 0, 0, 0, Low(w), High(w), Low(h), High(h), l.depth, l.descriptor};
    // The filler is not zero on purpose: a reader that failed to step over the ID would turn it
    // into visible pixels, where zeros could pass for black.
    file.insert(file.end(), l.idLength, 0xEE);
    file.insert(file.end(), map.begin(), map.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Stored bytes blue, green, red of 0xRRGGBB colours.
std::vector<BYTE> Bgr(std::initializer_list<std::uint32_t> colours)
{
    // 0x112233 becomes 0x33, 0x22, 0x11. The top byte of a colour is ignored, so this suits 24-bit
    // pixels and 24-bit map entries only.
    std::vector<BYTE> bytes;
    for (std::uint32_t c : colours)
        bytes.insert(bytes.end(), {Low(c), Low(c >> 8), Low(c >> 16)});
    return bytes;
}

// Lets a packet stream be written as header bytes and pixels in turn. A part such as {0x83} is a
// vector holding that one byte, not a vector of that size.
std::vector<BYTE> Cat(std::initializer_list<std::vector<BYTE>> parts)
{
    std::vector<BYTE> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The six colours differ from each other in each channel, so a swapped channel, a mirrored row or
// a shifted pixel changes the result.
constexpr std::uint32_t A = 0x112233, B = 0x445566, C = 0x778899, D = 0xAABBCC, E = 0xDDEEFF, F = 0x102030;
// Full 5-bit channels as the decoder gives them: 31 moved up three bits is 0xF8, not 0xFF. The
// stored bytes 0x00, 0x7C make 0x7C00, whose red bits are all set, and so decode to kRed.
constexpr std::uint32_t kRed = 0xF80000, kGreen = 0x00F800, kBlue = 0x0000F8, kWhite = 0xF8F8F8;

// One file and the pixels it must decode to. Where the file carries no alpha, the expected top
// byte is 0, so a plain 0xRRGGBB constant also states that alpha stays 0. Pixels missing from a
// cut file are expected as 0.
struct ReaderCase {
    const char* name;
    Layout layout;
    std::vector<BYTE> map;
    std::vector<BYTE> data;
    // 0xAARRGGBB, array row 0 (the bottom of the picture) first.
    std::vector<std::uint32_t> expected;
};

// Pixels of a 3 x 2 picture are stored a b c (first row) d e f.
const ReaderCase kReaderCases[] = {
    {"origin bottom-left", {}, {}, Bgr({A, B, C, D, E, F}), {A, B, C, D, E, F}},
    {"origin top-left", {.descriptor = 0x20}, {}, Bgr({A, B, C, D, E, F}), {D, E, F, A, B, C}},
    {"origin bottom-right", {.descriptor = 0x10}, {}, Bgr({A, B, C, D, E, F}), {C, B, A, F, E, D}},
    {"origin top-right", {.descriptor = 0x30}, {}, Bgr({A, B, C, D, E, F}), {F, E, D, C, B, A}},
    {"image ID skipped", {.idLength = 5}, {}, Bgr({A, B, C, D, E, F}), {A, B, C, D, E, F}},
    {"32 bits, alpha bits 0: alpha not taken", {.depth = 32}, {},
     {1, 2, 3, 0x80, 4, 5, 6, 0x81, 7, 8, 9, 0x82, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3},
     {0x030201, 0x060504, 0x090807, 0x010101, 0x020202, 0x030303}},
    {"32 bits, alpha bits 8: alpha kept", {.depth = 32, .descriptor = 0x08}, {},
     {1, 2, 3, 0x80, 4, 5, 6, 0x81, 7, 8, 9, 0x82, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3},
     {0x80030201, 0x81060504, 0x82090807, 0x01010101, 0x02020202, 0x03030303}},
    {"16 bits 5-5-5, bit 15 ignored", {.depth = 16}, {},
     {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0x00, 0xFC, 0x00, 0x00},
     {kRed, kGreen, kBlue, kWhite, kRed, 0}},
    {"15 bits like 16", {.depth = 15}, {},
     {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0x00, 0xFC, 0x00, 0x00},
     {kRed, kGreen, kBlue, kWhite, kRed, 0}},
    {"grey 8 bits, a file far below 768 bytes", {.type = 3, .depth = 8}, {}, {0x10, 0x20, 0x30, 0x40, 0x50, 0xFF},
     {0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0xFFFFFF}},
    {"grey 16 bits: grey and alpha", {.type = 3, .depth = 16}, {}, {0x10, 0xA0, 0x20, 0xA1, 0x30, 0xA2, 0x40, 0, 0x50, 0, 0x60, 0xFF},
     {0xA0101010, 0xA1202020, 0xA2303030, 0x404040, 0x505050, 0xFF606060}},
    {"grey with a declared map steps over it", {.type = 3, .depth = 8, .mapLength = 2, .entryBits = 24},
     {9, 9, 9, 9, 9, 9}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
     {0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0x606060}},
    {"true colour with a declared map steps over it", {.mapLength = 1, .entryBits = 16}, {9, 9},
     Bgr({A, B, C, D, E, F}), {A, B, C, D, E, F}},
    {"map of 24-bit entries, indexes past it black", {.type = 1, .depth = 8, .mapLength = 3, .entryBits = 24},
     Bgr({A, B, C}), {0, 1, 2, 3, 255, 1}, {A, B, C, 0, 0, B}},
    {"map of 32-bit entries, fourth byte unused", {.type = 1, .depth = 8, .mapLength = 2, .entryBits = 32},
     {1, 2, 3, 0x80, 4, 5, 6, 0x90}, {0, 1, 1, 0, 2, 0}, {0x030201, 0x060504, 0x060504, 0x030201, 0, 0x030201}},
    {"map of 16-bit entries", {.type = 1, .depth = 8, .mapLength = 3, .entryBits = 16},
     {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80}, {0, 1, 2, 2, 1, 0}, {kRed, kGreen, kBlue, kBlue, kGreen, kRed}},
    {"map of 15-bit entries", {.type = 1, .depth = 8, .mapLength = 3, .entryBits = 15},
     {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80}, {0, 1, 2, 2, 1, 0}, {kRed, kGreen, kBlue, kBlue, kGreen, kRed}},
    {"First Entry Index: index i is entry i - first",
     {.type = 1, .depth = 8, .firstEntry = 10, .mapLength = 2, .entryBits = 24}, Bgr({A, B}), {10, 11, 9, 12, 0, 10},
     {A, B, 0, 0, 0, A}},
    {"16-bit indexes", {.type = 1, .depth = 16, .firstEntry = 0x100, .mapLength = 2, .entryBits = 24}, Bgr({A, B}),
     {0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0xFF, 0xFF}, {A, B, 0, A, 0, 0}},
    {"map cut by the end of the file", {.type = 1, .depth = 8, .mapLength = 3, .entryBits = 24}, {1, 2, 3, 4}, {},
     {0, 0, 0, 0, 0, 0}},
    {"run-length packets run on across rows", {.type = 10}, {}, Cat({{0x83}, Bgr({A}), {0x01}, Bgr({E, F})}),
     {A, A, A, A, E, F}},
    {"run-length from the top-right corner", {.type = 10, .descriptor = 0x30}, {},
     Cat({{0x83}, Bgr({A}), {0x01}, Bgr({E, F})}), {F, E, A, A, A, A}},
    {"a packet past the last pixel is dropped", {.type = 10}, {}, Cat({{0x84}, Bgr({A}), {0x82}, Bgr({B})}),
     {A, A, A, A, A, B}},
    {"run-length grey", {.type = 11, .depth = 8}, {}, {0x82, 0x10, 0x02, 0x20, 0x30, 0x40},
     {0x101010, 0x101010, 0x101010, 0x202020, 0x303030, 0x404040}},
    {"run-length colour-mapped", {.type = 9, .depth = 8, .mapLength = 2, .entryBits = 24}, Bgr({A, B}),
     {0x81, 1, 0x83, 0}, {B, B, A, A, A, A}},
    {"run-length 16 bits", {.type = 10, .depth = 16}, {}, {0x85, 0x00, 0x7C}, {kRed, kRed, kRed, kRed, kRed, kRed}},
    {"cut mid-pixel, raw", {}, {}, Cat({Bgr({A, B, C, D}), {1, 2}}), {A, B, C, D, 0, 0}},
    {"cut mid-pixel, right to left", {.descriptor = 0x10}, {}, Cat({Bgr({A, B, C, D}), {1, 2}}), {C, B, A, 0, 0, D}},
    {"cut mid-pixel in a raw packet", {.type = 10}, {}, Cat({{0x05}, Bgr({A, B, C, D}), {1}}), {A, B, C, D, 0, 0}},
    {"cut in a run packet's value", {.type = 10}, {}, Cat({{0x82}, Bgr({A}), {0x82, 1, 2}}), {A, A, A, 0, 0, 0}},
    {"cut after a packet header", {.type = 10}, {}, Cat({{0x82}, Bgr({A}), {0x00}}), {A, A, A, 0, 0, 0}},
    {"no pixel data at all", {}, {}, {}, {0, 0, 0, 0, 0, 0}},
};

// Each case goes through DecodeBytes, which starts from a stale 2 x 2 array, so the size checks
// also show that the old array was replaced.
TEST(TgaReader, DecodesEveryKindOfFile)
{
    for (const ReaderCase& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        const auto picture = DecodeBytes<TgaCodec>(TgaFile(c.layout, c.map, c.data));
        // The picture is dereferenced below, so a refusal has to end the test here. The cases
        // after it in the table are then not run.
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.layout.width);
        EXPECT_EQ(picture->height, c.layout.height);
        // Compares all four channels of all pixels in array order, so both the position and the
        // alpha have to match.
        EXPECT_EQ(picture->all(), c.expected);
    }
}

// Each case breaks one rule of the header. The cheap CheckHeader and the full Decode must agree on
// it, since a file that passes the first and fails the second would mislead a caller that relies
// on the check.
TEST(TgaReader, RefusesWhatItCannotDecode)
{
    const struct {
        const char* name;
        Layout layout;
    } cases[] = {
        {"type 0 (no image)", {.type = 0}},
        {"type 4", {.type = 4}},
        {"type 32", {.type = 32}},
        {"type 33", {.type = 33}},
        {"depth 7", {.depth = 7}},
        {"depth 0", {.depth = 0}},
        {"map length 257", {.mapLength = 257, .entryBits = 24}},
        {"true colour at 8 bits", {.depth = 8}},
        {"run-length true colour at 8 bits", {.type = 10, .depth = 8}},
        {"map entries of 8 bits", {.type = 1, .depth = 8, .mapLength = 2, .entryBits = 8}},
        {"map entries of 0 bits", {.type = 9, .depth = 8}},
        {"map indexes of 24 bits", {.type = 1, .depth = 24, .mapLength = 2, .entryBits = 24}},
        {"width 0", {.width = 0}},
        {"height 0", {.height = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zero bytes stand in for map and pixels, so that a refusal is not owed to an empty
        // body. Short pixel data would not be a reason in any case: the table above expects cut
        // files to decode.
        const auto file = TgaFile(c.layout, std::vector<BYTE>(64, 0), std::vector<BYTE>(64, 0));
        EXPECT_FALSE(TgaCodec::CheckHeader(file));
        EXPECT_FALSE(DecodeBytes<TgaCodec>(file));
    }
    // The counterpart of the cases above: the default layout passes, so the refusals come from the
    // changed fields and not from the way TgaFile builds a file.
    const auto file = TgaFile({}, {}, Bgr({A, B, C, D, E, F}));
    EXPECT_TRUE(TgaCodec::CheckHeader(file));
    // Seventeen bytes are one short of the header. This is the point where a cut file stops being
    // decodable, while a complete header with no pixels after it still decodes to black.
    EXPECT_FALSE(DecodeBytes<TgaCodec>({file.begin(), file.begin() + 17}));
    EXPECT_FALSE(DecodeBytes<TgaCodec>({}));
}

TEST(TgaReader, LargestPictureWithinTheLimitDecodesAndOneBeyondIsRefused)
{
    // 65535 x 8191 x 4 bytes fits 2^31 - 1; 65535 x 8193 does not.
    // A 32-bit process rarely has 2 GB of free address space: there it is a clean failure.
    SAFEARRAY* image = nullptr;
    // The products are 2,147,188,740 and 2,147,713,020 bytes, on either side of 2,147,483,647. One
    // stored pixel is enough, because missing pixels become zero, so the input is only 21 bytes
    // long while the array takes almost 2 GB.
    const bool decoded = TgaCodec::Decode(TgaFile({.width = 0xFFFF, .height = 8191}, {}, Bgr({A})), &image);
    if (sizeof(void*) > 4) {
        EXPECT_TRUE(decoded);
    }
    // Holds on both kinds of process: success comes with an array and failure leaves the pointer
    // null.
    EXPECT_EQ(decoded, image != nullptr);
    orvik::ClearImageArray(&image);
    EXPECT_FALSE(TgaCodec::Decode(TgaFile({.width = 0xFFFF, .height = 8193}, {}, {}), &image));
    EXPECT_EQ(image, nullptr);
}

// The writer's bytes after the 18-byte header.
std::vector<BYTE> Packets(LONG width, LONG height, const std::vector<BYTE>& bgra)
{
    // EXPECT is used with an early return because the ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    const auto file = EncodeBytes<TgaCodec>(width, height, bgra);
    EXPECT_TRUE(file);
    if (!file)
        return {};
    // Checked on each call, so the packet tests cover the header too: type 10 (run-length true
    // colour), 32 bits per pixel, no map, and a descriptor of 0, which means origin bottom-left
    // and no alpha bits.
    EXPECT_EQ(std::vector<BYTE>(file->begin(), file->begin() + 18),
              (std::vector<BYTE>{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, Low(width), High(width), Low(height), High(height), 32, 0}));
    return {file->begin() + 18, file->end()};
}

// Memory order is blue, green, red, alpha, so 0xAARRGGBB is written from its low byte up:
// 0x01020304 gives 4, 3, 2, 1.
std::vector<BYTE> Pixels(std::initializer_list<std::uint32_t> bgra)
{
    std::vector<BYTE> bytes;
    for (std::uint32_t v : bgra)
        bytes.insert(bytes.end(), {Low(v), Low(v >> 8), Low(v >> 16), Low(v >> 24)});
    return bytes;
}

// The index goes into blue and green, so neighbouring pixels differ and no run can form. Values
// repeat only after 65536 pixels, so even a longer picture has no equal neighbours.
std::vector<BYTE> Distinct(std::size_t count)
{
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), {Low(i), High(i), 7, 0});
    return bytes;
}

// Both first and count are in pixels, four bytes each. The range must lie within the picture, as
// nothing checks it.
std::vector<BYTE> Slice(const std::vector<BYTE>& bgra, std::size_t first, std::size_t count)
{
    return {bgra.begin() + first * 4, bgra.begin() + (first + count) * 4};
}

// Copies one stored pixel of any size, giving the input for a single long run.
std::vector<BYTE> Repeated(const std::vector<BYTE>& pixel, int times)
{
    std::vector<BYTE> bytes;
    for (int i = 0; i < times; ++i)
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    return bytes;
}

// A run header is 0x80 plus the count less one. 300 equal pixels split into 128, 128 and 44,
// giving 0xFF, 0xFF and 0x80 + 43 = 0xAB, each followed by one copy of the pixel.
TEST(TgaWriter, CutsRunsOf128)
{
    const auto p = Pixels({0x01020304});
    EXPECT_EQ(Packets(300, 1, Repeated(p, 300)), Cat({{0xFF}, p, {0xFF}, p, {0xAB}, p}));
}

TEST(TgaWriter, PacketsEndWithTheirRow)
{
    // Pillow, for one, refuses packets that run on into the next row.
    const auto p = Pixels({0x01020304});
    // All 60 pixels are equal, so a writer that ignored rows would need just one packet. Instead
    // each row of 20 gets its own, with header 0x80 + 19 = 0x93.
    std::vector<BYTE> rows;
    for (int y = 0; y < 3; ++y)
        rows.insert(rows.end(), {0x93, 4, 3, 2, 1});
    EXPECT_EQ(Packets(20, 3, Repeated(p, 60)), rows);
    // The same rule for raw packets: six different pixels would fit in one packet, but each row of
    // three has its own header 0x02.
    const auto picture = Distinct(6);
    EXPECT_EQ(Packets(3, 2, picture), Cat({{0x02}, Slice(picture, 0, 3), {0x02}, Slice(picture, 3, 3)}));
}

// A raw header is the count less one with the top bit clear. 300 pixels split into 128, 128 and
// 44, giving 0x7F, 0x7F and 0x2B, each followed by all of its pixels.
TEST(TgaWriter, CutsRawPacketsOf128)
{
    const auto picture = Distinct(300);
    EXPECT_EQ(Packets(300, 1, picture), Cat({{0x7F}, Slice(picture, 0, 128), {0x7F}, Slice(picture, 128, 128),
                                             {0x2B}, Slice(picture, 256, 44)}));
}

// 129 equal pixels fill one run of 128 and leave one over. That one has no equal neighbour left to
// run with, so it joins the two different pixels after it in a raw packet of three (0x02) rather
// than taking a packet of its own.
TEST(TgaWriter, PixelLeftOverFromAGroupOpensTheRawPacket)
{
    const auto p = Pixels({0x01020304});
    const auto rest = Pixels({0x05060708, 0x090A0B0C});
    EXPECT_EQ(Packets(131, 1, Cat({Repeated(p, 129), rest})), Cat({{0xFF}, p, {0x02}, p, rest}));
}

TEST(TgaWriter, TwoEqualPixelsBecomeARunOfTwo)
{
    // Pixels equal in blue, green and red but not alpha are different pixels.
    const auto picture = Pixels({0x10000001, 0x20000001, 0x00000003, 0x00000003, 0x00000004});
    // The first two pixels differ in the top byte alone and so stay raw (0x01). The equal pair
    // becomes a run even at length two (0x81), which closes the raw packet before it. The last
    // pixel stands alone as a raw packet of one (0x00).
    EXPECT_EQ(Packets(5, 1, picture), Cat({{0x01}, Slice(picture, 0, 2), {0x81}, Slice(picture, 2, 1), {0x00},
                                           Slice(picture, 4, 1)}));
}

TEST(TgaWriter, RefusesSizesTheHeaderCannotHold)
{
    // Large enough for 0x10000 x 2 pixels, so the first two refusals are about the 16-bit size
    // fields and not about a short buffer. 0x10000 would be stored there as 0.
    const std::vector<BYTE> pixels(4 * 2 * 0x10000);
    EXPECT_FALSE(EncodeBytes<TgaCodec>(0x10000, 2, pixels));
    EXPECT_FALSE(EncodeBytes<TgaCodec>(2, 0x10000, pixels));
    EXPECT_FALSE(EncodeBytes<TgaCodec>(0, 2, pixels));
    // This size fits the header fields, but the buffer holds only a tiny part of it. The refusal
    // has to come before the pixels are touched, or the writer would read past the end.
    EXPECT_FALSE(EncodeBytes<TgaCodec>(0xFFFF, 0xFFFF, pixels)) << "beyond the Image array limit, pixels unread";
    // The sink accepts everything, so the null pixel pointer is what makes this fail.
    EXPECT_FALSE(TgaCodec::Encode(2, 2, nullptr, [](const BYTE*, std::size_t) { return true; }));
    // The largest width the field can hold is still accepted, which fixes the limit between 0xFFFF
    // and 0x10000.
    EXPECT_TRUE(EncodeBytes<TgaCodec>(0xFFFF, 2, pixels));
}

// A count of exactly one shows both that the writer reached the sink and that it gave up on the
// first refusal, without offering the sink more data.
TEST(TgaWriter, StopsWhenTheSinkFails)
{
    const auto picture = Distinct(100000);
    int calls = 0;
    EXPECT_FALSE(TgaCodec::Encode(1000, 100, picture.data(), [&calls](const BYTE*, std::size_t) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(TgaCodecRoundTrip, GivesBackBlueGreenRedOfEveryPixel)
{
    // The widths lie on both sides of the 128-pixel packet limit. The runs in the picture go on
    // across row ends, so the writer has to cut them there and the reader has to put the rows
    // together again.
    for (LONG width : {1, 2, 3, 7, 128, 129, 300})
        for (LONG height : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            const auto pixels = RunsPicture(width, height);
            const auto file = EncodeBytes<TgaCodec>(width, height, pixels);
            ASSERT_TRUE(file);
            const auto picture = DecodeBytes<TgaCodec>(*file);
            ASSERT_TRUE(picture);
            ASSERT_EQ(picture->width, width);
            ASSERT_EQ(picture->height, height);
            for (std::size_t i = 0; i < pixels.size(); i += 4) {
                ASSERT_EQ(std::vector<BYTE>(picture->bgra.begin() + i, picture->bgra.begin() + i + 3),
                          std::vector<BYTE>(pixels.begin() + i, pixels.begin() + i + 3)) << "pixel " << i / 4;
                // The writer stores alpha bytes, but its descriptor declares no alpha bits, so the
                // reader must drop them. RunsPicture fills alpha with varied values, which would
                // show if they came through.
                ASSERT_EQ(picture->bgra[i + 3], 0) << "the Image Descriptor says no alpha";
            }
        }
}

TEST(TgaCodecFiles, SaveThenLoadThroughTheObject)
{
    ScratchFolder folder;
    const OleString path = Utf16(folder.file("picture.tga"));
    const auto pixels = RunsPicture(9, 4);
    ASSERT_TRUE(TgaCodec().Save(path.c_str(), 9, 4, pixels.data()));
    // The saved file must be the only entry, so a save may not leave any helper file beside it.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"picture.tga"});

    TgaCodec codec;
    // The object's CheckHeader takes a path, where the reader tests above call it with the bytes
    // of a file.
    EXPECT_TRUE(codec.CheckHeader(path.c_str()));
    ASSERT_TRUE(codec.Load(path.c_str()));
    SAFEARRAY* image = nullptr;
    // Load keeps the picture inside the object until it is handed over, once. After that the
    // caller owns the array, and a second request fails until another picture is loaded.
    ASSERT_TRUE(codec.HandOverImage(&image));
    const Picture first = TakePicture(&image);
    EXPECT_FALSE(codec.HandOverImage(&image)) << "the object gave its image away";
    EXPECT_EQ(image, nullptr);
    ASSERT_EQ(first.width, 9);
    // Every fourth byte is alpha and reads back as 0. The other bytes must match exactly, in the
    // same row order as they were saved.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(first.bgra[i], i % 4 == 3 ? 0 : pixels[i]) << "byte " << i;
}

TEST(TgaCodecFiles, FailuresLeaveTheDestinationAsItWas)
{
    ScratchFolder folder;
    const std::string name = folder.file("kept.tga");
    WriteText(name, "old content");
    const OleString path = Utf16(name);
    // The buffer really holds 0x10000 x 2 pixels, so the save below fails for its width, which
    // does not fit the header.
    const std::vector<BYTE> pixels(4 * 0x10000 * 2);
    EXPECT_FALSE(TgaCodec().Save(path.c_str(), 0x10000, 2, pixels.data()));
    // A save that fails must not have emptied or replaced the file that was there, nor left a
    // second one in the folder.
    EXPECT_EQ(ReadText(name), "old content");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"kept.tga"});

    // The size is valid here. The parent folder does not exist, so no file can be created, and the
    // next line tries a null path.
    EXPECT_FALSE(TgaCodec().Save(Utf16(folder.file("missing/new.tga")).c_str(), 2, 2, pixels.data()));
    EXPECT_FALSE(TgaCodec().Save(nullptr, 2, 2, pixels.data()));

    TgaCodec codec;
    SAFEARRAY* image = nullptr;
    EXPECT_FALSE(codec.HandOverImage(&image)) << "nothing loaded yet";
    // The file still holds the 11 characters of "old content", fewer than the 18 bytes of a
    // header, so both Load and CheckHeader refuse it.
    EXPECT_FALSE(codec.Load(path.c_str())) << "not a TGA file";
    EXPECT_FALSE(codec.CheckHeader(path.c_str()));
    EXPECT_FALSE(codec.Load(Utf16(folder.file("absent.tga")).c_str()));
    EXPECT_FALSE(codec.Load(nullptr));
    // A failed Load must not leave a picture, whole or partial, that could be handed over.
    EXPECT_FALSE(codec.HandOverImage(&image));
    EXPECT_EQ(image, nullptr);
}

// Our files as the independent readers see them.
TEST(TgaPeers, ReadOurFilesWithTheSamePixels)
{
    ScratchFolder folder;
    const std::string name = folder.file("ours.tga");
    // Rows of 131 pixels are longer than a packet can be, so the readers meet packets cut at 128
    // as well as at row ends.
    const LONG width = 131;
    const LONG height = 7;
    const auto pixels = RunsPicture(width, height);
    ASSERT_TRUE(TgaCodec().Save(Utf16(name).c_str(), width, height, pixels.data()));
    // The readers are compared with our own decoding of the file rather than with the source
    // pixels, whose alpha the file does not declare.
    const auto ours = DecodeBytes<TgaCodec>(ReadBytes(name));
    ASSERT_TRUE(ours);
    // With no reader installed nothing was compared, so the test reports itself as skipped instead
    // of passing.
    if (!ExpectPeersAgree(name, *ours, "tgatoppm"))
        GTEST_SKIP() << "neither Pillow nor netpbm is installed";
}

// Where our rules differ from Pillow's: Pillow widens 5-bit channels to 8 bits (v * 255 / 31),
// we keep the top five bits (so only those are compared); Pillow refuses 8-bit map entries
// as we do, but only when decoding.
std::uint32_t ComparedBits(const ManifestRow& row)
{
    // Both phrases must occur in the note for the narrow mask to apply. A full channel, 31, is 255
    // in Pillow and 0xF8 here, and masking with 0xF8 makes the two equal. Other rows are compared
    // in all 24 colour bits.
    return row.note.find("16 bpp, origin") != std::string::npos && row.note.find("alpha bits 1") != std::string::npos
               ? 0xF8F8F8
               : 0xFFFFFF;
}

TEST(TgaCorpus, LoadsWithTheManifestSizesAndPillowsPixels)
{
    const auto rows = ManifestRows({"tga/", "broken/tga/"});
    // Without this a missing or empty manifest would let the loop below pass without having loaded
    // a single file.
    ASSERT_GE(rows.size(), 21u);
    const bool pillow = HavePillow();
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = CorpusPath(row.file);
        TgaCodec codec;
        // The one corpus file that must fail to load. It follows the same rule as the 8-bit map
        // entries in RefusesWhatItCannotDecode, so the two have to change together.
        if (row.file == "broken/tga/p_8.tga") {
            EXPECT_FALSE(codec.Load(Utf16(path).c_str())) << "8-bit map entries are refused";
            continue;
        }
        ASSERT_TRUE(codec.Load(Utf16(path).c_str()));
        SAFEARRAY* image = nullptr;
        ASSERT_TRUE(codec.HandOverImage(&image));
        const Picture ours = TakePicture(&image);
        // The sizes come from the manifest and are checked whether or not Pillow is installed.
        EXPECT_EQ(ours.width, row.width);
        EXPECT_EQ(ours.height, row.height);
        // Pillow refuses truncated files; they are checked below.
        if (!pillow || row.file.rfind("broken/", 0) == 0)
            continue;
        const auto peer = ReadWithPillow(path);
        ASSERT_TRUE(peer);
        EXPECT_EQ(CompareWithPeer(ours, *peer, ComparedBits(row)), "");
    }
}

TEST(TgaCorpus, TruncatedFileKeepsEveryRowBeforeTheCut)
{
    const auto whole = DecodeBytes<TgaCodec>(ReadBytes(CorpusPath("tga/200x32_rgb_bl_raw.tga")));
    const auto cut = DecodeBytes<TgaCodec>(ReadBytes(CorpusPath("broken/tga/made_200x32_rgb_bl_raw_truncated.tga")));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(cut);
    // 9622 bytes: the header and 3201 whole pixels, then one byte of the next.
    const std::size_t stored = (9622 - 18) / 3;
    // A cut file still gives a picture of full size. The ranges compared below also rely on that.
    ASSERT_EQ(cut->bgra.size(), whole->bgra.size());
    // 3201 pixels are 16 whole rows of 200 and one pixel more. Comparing a plain prefix works
    // because the array holds the rows in the order in which this file stores them.
    EXPECT_TRUE(std::equal(cut->bgra.begin(), cut->bgra.begin() + stored * 4, whole->bgra.begin()));
    // The single byte left of pixel 3202 must not show up as a colour: that pixel and all after it
    // are zero, alpha included.
    EXPECT_TRUE(std::all_of(cut->bgra.begin() + stored * 4, cut->bgra.end(), [](BYTE b) { return b == 0; }));
}

} // namespace
