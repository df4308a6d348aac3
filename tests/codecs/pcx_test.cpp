// The PCX reader and writer: fixtures written here for every layout the reader takes and
// every refusal, the writer's exact bytes, round trips, the corpus, and the peers.
#include "codecs/pcx_codec.h"
#include "codecs/pcx_test_support.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <random>
#include <sstream>

namespace {

using orvik::PcxCodec;
using orvik_test::RgbPicture;

// A PCX file: a header from these fields, then data, then (for 8-bit files) a trailer.
struct PcxFixture {
    LONG width = 2;
    LONG height = 1;
    int planes = 3;
    int bits = 8;
    int bytesPerLine = 2;
    std::vector<BYTE> data{};
    int encoding = 1;
    int version = 5;
    int paletteInfo = 1;
    WORD xmin = 0;
    WORD ymin = 0;
    std::vector<BYTE> colormap{}; // up to 48 header bytes
    std::vector<BYTE> trailer{};  // appended as it stands

    std::vector<BYTE> bytes() const
    {
        std::vector<BYTE> file(PcxCodec::kHeaderBytes + data.size() + trailer.size(), 0);
        auto word = [&file](std::size_t at, long value) {
            file[at] = static_cast<BYTE>(value & 0xFF);
            file[at + 1] = static_cast<BYTE>((value >> 8) & 0xFF);
        };
        file[0] = 0x0A;
        file[1] = static_cast<BYTE>(version);
        file[2] = static_cast<BYTE>(encoding);
        file[3] = static_cast<BYTE>(bits);
        word(4, xmin);
        word(6, ymin);
        word(8, xmin + width - 1);
        word(10, ymin + height - 1);
        std::copy_n(colormap.begin(), std::min<std::size_t>(colormap.size(), 48), file.begin() + 16);
        file[65] = static_cast<BYTE>(planes);
        word(66, bytesPerLine);
        word(68, paletteInfo);
        const auto body = std::copy(data.begin(), data.end(), file.begin() + PcxCodec::kHeaderBytes);
        std::copy(trailer.begin(), trailer.end(), body);
        return file;
    }
};

// A 256-colour trailer whose entry i is red i, green i + 1, blue i + 2 (mod 256).
std::vector<BYTE> RampTrailer()
{
    std::vector<BYTE> trailer{0x0C};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            trailer.push_back(static_cast<BYTE>(i + c));
    return trailer;
}

std::optional<RgbPicture> Decode(std::span<const BYTE> file)
{
    SAFEARRAY* array = nullptr;
    if (!PcxCodec::Decode(file, &array)) {
        EXPECT_EQ(array, nullptr);
        return std::nullopt;
    }
    RgbPicture picture = orvik_test::RgbOfImageArray(array, 0); // the reader leaves alpha to its caller
    SafeArrayDestroy(array);
    return picture;
}

struct ReaderCase {
    const char* what;
    PcxFixture fixture;
    std::vector<std::uint32_t> expected; // 0xRRGGBB, top row first
};

TEST(PcxReader, DecodesEveryLayout)
{
    const std::vector<BYTE> sixteenColours = [] {
        std::vector<BYTE> map(48, 0);
        map[3 * 15] = 0xFF;              // entry 15 red
        map[3 * 4 + 2] = 0xFF;           // entry 4 blue
        map[3 * 1 + 1] = 0xFF;           // entry 1 green
        return map;
    }();
    std::vector<std::uint32_t> pixel0Red(20, 0);
    pixel0Red[0] = 0xFF0000;
    std::vector<std::uint32_t> pixel0RedPixel19Blue = pixel0Red;
    pixel0RedPixel19Blue[19] = 0x0000FF;
    const std::vector<BYTE> reddish(48, 0x80);

    const ReaderCase cases[] = {
        {"24-bit, uncompressed, even lines",
         {.width = 2, .height = 2, .bytesPerLine = 2, .data = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6}, .encoding = 0},
         {0x0A1E32, 0x14283C, 0x010305, 0x020406}},
        {"24-bit, odd width padded to even",
         {.width = 3, .bytesPerLine = 4, .data = {1, 2, 3, 0x3E, 4, 5, 6, 0x3E, 7, 8, 9, 0x3E}},
         {0x010407, 0x020508, 0x030609}},
        {"24-bit, odd BytesPerLine holding the width",
         {.width = 3, .bytesPerLine = 3, .data = {1, 2, 3, 4, 5, 6, 7, 8, 9}},
         {0x010407, 0x020508, 0x030609}},
        {"24-bit, BytesPerLine below the width: even lines",
         {.width = 3, .bytesPerLine = 1, .data = {1, 2, 3, 0x3E, 4, 5, 6, 0x3E, 7, 8, 9, 0x3E}},
         {0x010407, 0x020508, 0x030609}},
        {"24-bit, lines wider than needed",
         {.width = 1, .bytesPerLine = 3, .data = {1, 0x3E, 0x3E, 4, 0x3E, 0x3E, 7, 0x3E, 0x3E}},
         {0x010407}},
        {"runs continue across plane and scan lines",
         {.width = 2, .height = 2, .data = {0xC6, 0x11, 0xC6, 0x22}},
         {0x111111, 0x111111, 0x222222, 0x222222}},
        {"a run of length 0 consumes its value and places nothing",
         {.width = 2, .data = {0xC0, 0x99, 1, 2, 3, 4, 5, 6}},
         {0x010305, 0x020406}},
        {"a run past the last scan line is discarded, not wrapped to the top",
         {.width = 2, .height = 2, .data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xC5, 0x77}},
         {0x010305, 0x020406, 0x07090B, 0x080A77}},
        {"truncated: rows before the cut, a partial plane, then black",
         {.width = 2, .height = 3, .data = {1, 2, 3, 4, 5, 6, 7, 8}},
         {0x010305, 0x020406, 0x070000, 0x080000, 0, 0}},
        {"truncated inside a run: its value is missing",
         {.width = 1, .bytesPerLine = 1, .data = {1, 2, 0xC3}},
         {0x010200}},
        {"header extents that do not start at 0",
         {.width = 2, .bytesPerLine = 2, .data = {1, 2, 3, 4, 5, 6}, .xmin = 7, .ymin = 300},
         {0x010305, 0x020406}},
        {"8-bit indices through the trailer palette, odd width padded",
         {.width = 3, .height = 2, .planes = 1, .bytesPerLine = 4, .data = {0, 1, 0xC2, 0xFE, 0x05}, .trailer = RampTrailer()},
         {0x000102, 0x010203, 0xFEFF00, 0x050607, 0, 0}},
        {"8-bit truncated: unreached pixels stay black, not colour 0",
         {.width = 3, .height = 2, .planes = 1, .bytesPerLine = 4, .data = {0x03}, .trailer = RampTrailer()},
         {0x030405, 0, 0, 0, 0, 0}},
        {"16 colours in 4 planes, 20 pixels, BytesPerLine 3: 24-pixel plane lines",
         {.width = 20, .planes = 4, .bits = 1, .bytesPerLine = 3,
          .data = {0x80, 0, 0, 0x80, 0, 0, 0x80, 0, 0x10, 0x80, 0, 0}, .colormap = sixteenColours},
         pixel0RedPixel19Blue},
        {"16 colours in 4 planes, 20 pixels, BytesPerLine 4: 32-pixel plane lines",
         {.width = 20, .planes = 4, .bits = 1, .bytesPerLine = 4,
          .data = {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, .colormap = sixteenColours},
         pixel0Red},
        {"16 colours in 4 planes, BytesPerLine 0: 16-pixel multiples",
         {.width = 2, .planes = 4, .bits = 1, .bytesPerLine = 0,
          .data = {0x40, 0, 0x40, 0, 0x40, 0, 0x40, 0}, .colormap = sixteenColours},
         {0, 0xFF0000}},
        {"1-bit is black and white whatever the colormap says",
         {.width = 10, .planes = 1, .bits = 1, .bytesPerLine = 2, .data = {0xAA, 0xC0}, .encoding = 0, .colormap = reddish},
         {0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF}},
        {"versions 0, 2 and 3 are read like 5",
         {.width = 1, .planes = 1, .bits = 1, .bytesPerLine = 1, .data = {0x80}, .version = 0, .paletteInfo = 0},
         {0xFFFFFF}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picture = Decode(c.fixture.bytes());
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width, c.fixture.width);
        ASSERT_EQ(picture->height, c.fixture.height);
        std::vector<std::uint32_t> pixels;
        for (long y = 0; y < picture->height; ++y)
            for (long x = 0; x < picture->width; ++x)
                pixels.push_back(picture->at(x, y));
        EXPECT_EQ(pixels, c.expected);
    }
}

TEST(PcxReader, RefusesWhatItDoesNotRead)
{
    const PcxFixture good{.width = 2, .data = {1, 2, 3, 4, 5, 6}};
    ASSERT_TRUE(Decode(good.bytes()));
    struct Case {
        const char* what;
        std::vector<BYTE> file;
    };
    auto with = [&good](auto change) {
        PcxFixture fixture = good;
        change(fixture);
        return fixture.bytes();
    };
    const std::vector<BYTE> goodBytes = good.bytes();
    std::vector<BYTE> wrongMaker = goodBytes;
    wrongMaker[0] = 0x0B;
    std::vector<BYTE> eightBitWrongMarker = PcxFixture{.width = 2, .planes = 1, .data = {0, 0}, .trailer = RampTrailer()}.bytes();
    eightBitWrongMarker[eightBitWrongMarker.size() - 769] = 0x0D;
    const Case cases[] = {
        {"manufacturer", wrongMaker},
        {"version 1", with([](PcxFixture& f) { f.version = 1; })},
        {"version 4", with([](PcxFixture& f) { f.version = 4; })},
        {"version 6", with([](PcxFixture& f) { f.version = 6; })},
        {"encoding 2", with([](PcxFixture& f) { f.encoding = 2; })},
        {"PaletteInfo 2", with([](PcxFixture& f) { f.paletteInfo = 2; })},
        {"2 bits per plane", with([](PcxFixture& f) { f.bits = 2; f.planes = 2; })},
        {"4 bits per plane", with([](PcxFixture& f) { f.bits = 4; f.planes = 1; })},
        {"16 bits: 2 planes of 8", with([](PcxFixture& f) { f.planes = 2; })},
        {"32 bits: 4 planes of 8", with([](PcxFixture& f) { f.planes = 4; })},
        {"8 planes of 1 bit", with([](PcxFixture& f) { f.planes = 8; f.bits = 1; })},
        {"24 planes of 1 bit", with([](PcxFixture& f) { f.planes = 24; f.bits = 1; })},
        {"129 planes of 8 bits (a product of 8 modulo 256)", with([](PcxFixture& f) { f.planes = 129; })},
        {"Xmax below Xmin", with([](PcxFixture& f) { f.xmin = 5; f.width = 0; })},
        {"Ymax below Ymin", with([](PcxFixture& f) { f.ymin = 10; f.height = -5; })},
        {"extents beyond the Image array limit", with([](PcxFixture& f) { f.width = 65535; f.height = 65535; })},
        {"shorter than the header", std::vector<BYTE>(goodBytes.begin(), goodBytes.begin() + 127)},
        {"8-bit without the 0x0C marker", eightBitWrongMarker},
        {"8-bit too short for marker and palette",
         PcxFixture{.width = 2, .planes = 1, .data = std::vector<BYTE>(768, 0x0C)}.bytes()},
        {"empty", {}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Decode(c.file)) << c.what;
}

// Pixels with long runs (a constant stripe), single pixels and 0xC0-and-above values.
std::vector<BYTE> TestPixels(LONG width, LONG height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<BYTE> pixels(4 * static_cast<std::size_t>(width) * height);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                BYTE& v = pixels[4 * (static_cast<std::size_t>(y) * width + x) + c];
                v = (y % 3 == 0) ? static_cast<BYTE>(0xC8 + c) : static_cast<BYTE>(random());
            }
    return pixels;
}

std::vector<BYTE> Encode(LONG width, LONG height, const std::vector<BYTE>& pixels)
{
    std::vector<BYTE> file;
    EXPECT_TRUE(PcxCodec::Encode(width, height, pixels.data(), [&file](const BYTE* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    }));
    return file;
}

// The Image array pixels (bottom-up) as the reader gives them back: top row first, RGB.
RgbPicture Expected(LONG width, LONG height, const std::vector<BYTE>& pixels)
{
    RgbPicture picture{width, height, {}};
    for (LONG y = height - 1; y >= 0; --y)
        for (LONG x = 0; x < width; ++x) {
            const BYTE* p = &pixels[4 * (static_cast<std::size_t>(y) * width + x)];
            picture.rgb.insert(picture.rgb.end(), {p[2], p[1], p[0]});
        }
    return picture;
}

// The header alone refuses a picture whose Image array would pass the limit, so that the
// file is never read whole for it.
TEST(PcxReader, HeaderRefusesPicturesBeyondTheArrayLimit)
{
    const struct {
        LONG width, height;
        bool accepted;
    } cases[] = {{32768, 16383, true}, {32768, 16384, false}, {65535, 65535, false}, {46341, 46341, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const std::vector<BYTE> file = PcxFixture{.width = c.width, .height = c.height, .bytesPerLine = 0}.bytes();
        EXPECT_EQ(PcxCodec::CheckHeader(file), c.accepted);
        if (!c.accepted) {
            SAFEARRAY* image = nullptr;
            EXPECT_FALSE(PcxCodec::Decode(file, &image));
            EXPECT_EQ(image, nullptr);
        }
    }
}

TEST(PcxWriter, RoundTripsAndHeader)
{
    const std::pair<LONG, LONG> sizes[] = {{2, 2}, {3, 2}, {5, 3}, {63, 2}, {64, 3}, {300, 4}, {301, 5}, {1, 1}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const std::vector<BYTE> pixels = TestPixels(width, height, static_cast<unsigned>(width * 7 + height));
        const std::vector<BYTE> file = Encode(width, height, pixels);
        ASSERT_GE(file.size(), PcxCodec::kHeaderBytes);
        EXPECT_EQ(file[0], 0x0A);
        EXPECT_EQ(file[1], 5);    // version
        EXPECT_EQ(file[2], 1);    // run-length
        EXPECT_EQ(file[3], 8);    // bits per plane
        EXPECT_EQ(file[65], 3);   // planes
        EXPECT_EQ(file[66] | (file[67] << 8), (width + 1) / 2 * 2);
        EXPECT_EQ(file[68] | (file[69] << 8), 0);
        EXPECT_EQ(file[8] | (file[9] << 8), width - 1);
        EXPECT_EQ(file[10] | (file[11] << 8), height - 1);
        const auto decoded = Decode(file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, Expected(width, height, pixels));
    }
}

TEST(PcxWriter, WritesTheExactRuns)
{
    // 64 equal bytes below 0xC0 in each plane line: a piece of 63 and a single byte.
    std::vector<BYTE> grey(4 * 64 * 2, 0x12);
    std::vector<BYTE> file = Encode(64, 2, grey);
    std::vector<BYTE> data(file.begin() + PcxCodec::kHeaderBytes, file.end());
    std::vector<BYTE> expected;
    for (int line = 0; line < 6; ++line)
        expected.insert(expected.end(), {0xFF, 0x12, 0x12});
    EXPECT_EQ(data, expected);

    // Width 3: red plane 0xC5, 7, 7 gives 0xC1 0xC5 (a single high byte), 0xC2 7, then the
    // unencoded pad byte; green and blue planes are runs of 3 and pad too.
    std::vector<BYTE> pixels(4 * 3 * 2, 0);
    for (int row = 0; row < 2; ++row) {
        pixels[4 * (3 * row + 0) + 2] = 0xC5;
        pixels[4 * (3 * row + 1) + 2] = 7;
        pixels[4 * (3 * row + 2) + 2] = 7;
    }
    file = Encode(3, 2, pixels);
    data.assign(file.begin() + PcxCodec::kHeaderBytes, file.end());
    const std::vector<BYTE> line = {0xC1, 0xC5, 0xC2, 0x07, 0x00, 0xC3, 0x00, 0x00, 0xC3, 0x00, 0x00};
    expected = line;
    expected.insert(expected.end(), line.begin(), line.end());
    EXPECT_EQ(data, expected);
}

TEST(PcxWriter, RefusesSizesTheHeaderCannotHold)
{
    const std::vector<BYTE> pixels(4 * 65535, 0);
    auto encodes = [&pixels](LONG width, LONG height) {
        return PcxCodec::Encode(width, height, pixels.data(), [](const BYTE*, std::size_t) { return true; });
    };
    EXPECT_TRUE(encodes(65534, 1));
    EXPECT_TRUE(encodes(1, 65535));
    EXPECT_FALSE(encodes(65535, 1)); // its even plane line length needs 17 bits
    EXPECT_FALSE(encodes(65536, 1));
    EXPECT_FALSE(encodes(1, 65536));
    EXPECT_FALSE(encodes(0, 1));
    EXPECT_FALSE(PcxCodec::Encode(2, 2, nullptr, [](const BYTE*, std::size_t) { return true; }));
    // A failing write fails the encoding.
    EXPECT_FALSE(PcxCodec::Encode(2, 2, pixels.data(), [](const BYTE*, std::size_t) { return false; }));

    orvik_test::ScratchFolder folder;
    const std::string target = folder.file("wide.pcx");
    const orvik_test::OleString path(target.begin(), target.end());
    EXPECT_FALSE(PcxCodec().Save(path.c_str(), 65536, 1, pixels.data()));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(folder.entries().empty());
}

TEST(PcxCodec, SaveLoadCopyThroughFiles)
{
    orvik_test::ScratchFolder folder;
    // A name beyond ASCII reaches the file system as the same name (UTF-8 on Linux).
    const std::filesystem::path target = folder.path() / std::filesystem::path(u8"pict\u00fcre.pcx");
    const std::u16string targetText = target.u16string();
    const orvik_test::OleString path(targetText.begin(), targetText.end());
    const std::vector<BYTE> pixels = TestPixels(7, 5, 1);
    orvik_test::WriteText(target, "an older file");
    ASSERT_TRUE(PcxCodec().Save(path.c_str(), 7, 5, pixels.data()));
    EXPECT_EQ(folder.entries().size(), 1u);

    PcxCodec codec;
    ASSERT_TRUE(codec.Load(path.c_str()));
    SAFEARRAY* handed = orvik::CreateImageArray(1, 1); // replaced by the held image
    ASSERT_TRUE(codec.HandOverImage(&handed));
    EXPECT_EQ(orvik_test::RgbOfImageArray(handed, 0), Expected(7, 5, pixels));
    // The image is given away, not copied: the object holds none afterwards.
    SAFEARRAY* second = nullptr;
    EXPECT_FALSE(codec.HandOverImage(&second));
    EXPECT_EQ(second, nullptr);
    SafeArrayDestroy(handed);

    PcxCodec fresh;
    SAFEARRAY* none = nullptr;
    EXPECT_FALSE(fresh.HandOverImage(&none));
    EXPECT_FALSE(fresh.Load(nullptr));
    EXPECT_FALSE(fresh.Load(OLESTR("no such file.pcx")));
    EXPECT_FALSE(fresh.CheckHeader(nullptr));
    EXPECT_TRUE(fresh.CheckHeader(path.c_str()));
    EXPECT_FALSE(PcxCodec().Save(nullptr, 7, 5, pixels.data()));
}

// The corpus files as this reader reads them: sizes from the manifest, pixels like Pillow's.
using CorpusFile = orvik_test::ManifestRow;

std::vector<CorpusFile> ManifestPcxFiles()
{
    return orvik_test::ManifestRows({"pcx/", "broken/pcx/"});
}

TEST(PcxCorpus, LoadsWithTheManifestSizesAndPillowsPixels)
{
    const auto files = ManifestPcxFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus";
    const bool pillow = orvik_test::HavePillow();
    // Refused by our rules: BitsPerPixel 4 (a packed 16-colour file), a missing palette
    // marker, and a header of no known encoding.
    const std::set<std::string> refused = {"pcx/made_hopper_16col_packed.pcx", "broken/pcx/01r_00.pcx",
                                           "broken/pcx/ossfuzz-4836216264589312.pcx"};
    for (const CorpusFile& entry : files) {
        SCOPED_TRACE(entry.file);
        const std::string name = std::string(ORVIK_CORPUS_DIR) + "/" + entry.file;
        const auto bytes = orvik::ReadWholeFile(name);
        ASSERT_TRUE(bytes);
        const auto picture = Decode(*bytes);
        if (refused.count(entry.file)) {
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, entry.width);
        EXPECT_EQ(picture->height, entry.height);
        if (!pillow || entry.file.rfind("broken/", 0) == 0)
            continue; // Pillow refuses truncated files that we load
        const auto theirs = orvik_test::ReadWithPillow(name);
        ASSERT_TRUE(theirs);
        EXPECT_TRUE(*picture == *theirs);
    }
}

TEST(PcxCorpus, TruncatedFileKeepsTheRowsBeforeTheCut)
{
    const std::string folder = std::string(ORVIK_CORPUS_DIR) + "/";
    const auto whole = orvik::ReadWholeFile(folder + "pcx/made_hopper_24bit.pcx");
    const auto cut = orvik::ReadWholeFile(folder + "broken/pcx/made_hopper_24bit_truncated.pcx");
    if (!whole || !cut)
        GTEST_SKIP() << "no corpus";
    const auto full = Decode(*whole);
    const auto half = Decode(*cut);
    ASSERT_TRUE(full && half);
    // The cut falls in the middle: the first 60 rows agree, the last row is black.
    const std::size_t rowBytes = 3 * 128;
    EXPECT_TRUE(std::equal(half->rgb.begin(), half->rgb.begin() + 60 * rowBytes, full->rgb.begin()));
    EXPECT_TRUE(std::all_of(half->rgb.end() - rowBytes, half->rgb.end(), [](BYTE v) { return v == 0; }));
}

TEST(PcxPeers, ReadOurFilesWithTheSamePixels)
{
    const bool pillow = orvik_test::HavePillow();
    const bool netpbm = orvik_test::HaveProgram("pcxtoppm");
    if (!pillow && !netpbm)
        GTEST_SKIP() << "neither Pillow nor pcxtoppm";
    orvik_test::ScratchFolder folder;
    const std::pair<LONG, LONG> sizes[] = {{2, 2}, {5, 3}, {64, 4}, {301, 7}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const std::vector<BYTE> pixels = TestPixels(width, height, static_cast<unsigned>(width));
        const std::string name = folder.file("peer.pcx");
        const orvik_test::OleString path(name.begin(), name.end());
        ASSERT_TRUE(PcxCodec().Save(path.c_str(), width, height, pixels.data()));
        const RgbPicture expected = Expected(width, height, pixels);
        if (pillow) {
            const auto theirs = orvik_test::ReadWithPillow(name);
            ASSERT_TRUE(theirs);
            EXPECT_TRUE(*theirs == expected) << "Pillow";
        }
        if (netpbm) {
            const auto ppm = orvik_test::RunCommand("pcxtoppm " + orvik_test::Quoted(name) + " 2>/dev/null");
            ASSERT_TRUE(ppm);
            const auto theirs = orvik_test::ParsePpm(*ppm);
            ASSERT_TRUE(theirs);
            EXPECT_TRUE(*theirs == expected) << "pcxtoppm";
        }
    }
}

} // namespace
