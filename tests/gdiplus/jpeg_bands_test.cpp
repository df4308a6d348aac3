// Large JPEG pictures are decoded and encoded in bands on threads of their own: the pixels
// are those of one decompressor reading the whole file, and the joined files are one
// picture to every reader, with the pixels of a file compressed in one stream.
#include "format_test_support.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace format_test {
namespace {

using JpegBands = EngineTest;
using orvik_test::RunQuietly;

const std::string kCjpeg = "/usr/bin/cjpeg";
const std::string kDjpeg = "/usr/bin/djpeg";

bool HaveLibjpegTools() { return HaveProgram(kCjpeg) && HaveProgram(kDjpeg); }

// Samples of a picture, rows top-down: R, G, B, or grey alone.
struct Picture {
    UINT width, height;
    unsigned channels;
    std::vector<BYTE> samples;
    std::size_t RowBytes() const { return std::size_t{width} * channels; }
};

// Gradients with noise, so that every block has detail of its own.
Picture MakePicture(UINT width, UINT height, unsigned channels)
{
    Picture picture{width, height, channels, std::vector<BYTE>(std::size_t{width} * height * channels)};
    std::uint32_t state = 7;
    BYTE* sample = picture.samples.data();
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                state = state * 1103515245u + 12345u;
                *sample++ = static_cast<BYTE>((x * (c + 1) + y * (3 - c)) / 4 + (state >> 27));
            }
    return picture;
}

void WritePnm(const Picture& picture, const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    file << (picture.channels == 1 ? "P5\n" : "P6\n") << picture.width << ' ' << picture.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(picture.samples.data()), static_cast<std::streamsize>(picture.samples.size()));
}

// What one decompressor makes of the whole file, in order: djpeg's PNM samples.
std::vector<BYTE> DjpegSamples(const std::string& path)
{
    const auto pnm = Output(kDjpeg + " -pnm " + Quoted(path) + " 2>/dev/null");
    if (!pnm)
        return {};
    std::istringstream in(*pnm);
    std::string magic;
    unsigned width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    return {pnm->begin() + in.tellg(), pnm->end()};
}

// The engine's 24-bit pixels (B, G, R) as R, G, B.
std::vector<BYTE> SwappedToRgb(std::vector<BYTE> pixels)
{
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
        std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

std::vector<BYTE> RgbOfRgba(const std::vector<BYTE>& rgba)
{
    std::vector<BYTE> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

TEST_F(JpegBands, DecodedRowsAreThoseOfOneDecompressor)
{
    if (!HaveLibjpegTools())
        GTEST_SKIP() << "cjpeg and djpeg are not installed";
    const struct {
        const char* name;
        UINT width, height;
        const char* options;
    } cases[] = {
        {"4:2:0", 1203, 1001, "-sample 2x2"},
        {"4:2:0 whole MCUs", 1280, 1024, "-sample 2x2"},
        {"4:2:2", 1203, 1001, "-sample 2x1"},
        {"4:4:0", 1001, 1203, "-sample 1x2"},
        {"4:4:4", 1203, 1001, "-sample 1x1"},
        {"chroma halved each its own way", 1203, 1001, "-sample 2x2,1x2,2x1"},
        {"grey", 1203, 1001, "-grayscale"},
        {"restart every MCU row", 1203, 1001, "-sample 2x2 -restart 1"},
        {"restart every 5 MCUs", 1203, 1001, "-sample 2x2 -restart 5B"},
        {"restart every MCU row, 4:4:4 at q95", 1203, 1001, "-sample 1x1 -quality 95 -restart 1"},
        {"arithmetic coding", 1203, 1001, "-arithmetic"},
        {"progressive (one band)", 1203, 1001, "-progressive"},
    };
    ScratchFolder folder;
    const std::string source = folder.file("source.ppm");
    const std::string path = folder.file("picture.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool grey = std::string(c.name) == "grey";
        WritePnm(MakePicture(c.width, c.height, 3), source);
        ASSERT_TRUE(RunQuietly(kCjpeg + " " + c.options + " -outfile " + Quoted(path) + " " + Quoted(source)));
        const std::vector<BYTE> expected = DjpegSamples(path);
        ASSERT_EQ(expected.size(), std::size_t{c.width} * c.height * (grey ? 1 : 3));
        Bitmap bitmap;
        ASSERT_EQ(Load(path, bitmap), Ok);
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
            if (grey) {
                EXPECT_TRUE(LockedIntoOwnRows(bitmap.get(), PixelFormat8bppIndexed, bottomUp) == expected);
                continue;
            }
            // Compared whole: a failure names the case, not millions of samples.
            EXPECT_TRUE(SwappedToRgb(LockedIntoOwnRows(bitmap.get(), PixelFormat24bppRGB, bottomUp)) == expected) << "24-bit";
            const std::vector<BYTE> bgra = LockedIntoOwnRows(bitmap.get(), PixelFormat32bppARGB, bottomUp);
            EXPECT_TRUE(SwappedToRgb(RgbOfRgba(bgra)) == expected) << "32-bit";
        }
    }
}

// Where the entropy-coded data of a one-scan file begins: after its SOS segment.
std::size_t ScanData(const std::vector<BYTE>& file)
{
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at + 1] != 0xDA)
        at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
    return at + 4 <= file.size() ? at + 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]) : file.size();
}

TEST_F(JpegBands, DamageInAnyBandFailsTheDecode)
{
    if (!HaveLibjpegTools())
        GTEST_SKIP() << "cjpeg and djpeg are not installed";
    ScratchFolder folder;
    const std::string source = folder.file("source.ppm");
    const std::string whole = folder.file("whole.jpg");
    WritePnm(MakePicture(1600, 1200, 3), source);
    ASSERT_TRUE(RunQuietly(kCjpeg + " -outfile " + Quoted(whole) + " " + Quoted(source)));
    const std::vector<BYTE> file = ReadBytes(whole);
    const std::size_t data = ScanData(file);
    ASSERT_LT(data, file.size());
    // A marker in the middle of the scan: early (the first band decodes it, every other one
    // skips through it), in the middle, and where only the last band reaches.
    for (const double at : {0.05, 0.5, 0.97}) {
        SCOPED_TRACE(at);
        std::vector<BYTE> damaged = file;
        const auto offset = data + static_cast<std::size_t>(at * static_cast<double>(file.size() - 2 - data));
        damaged[offset] = 0xFF;
        damaged[offset + 1] = 0xC8;
        const std::string path = folder.file("damaged.jpg");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        Bitmap bitmap;
        ASSERT_EQ(Load(path, bitmap), Ok);  // the header and the end marker are whole
        BitmapData locked{};
        const Status status = GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat24bppRGB, &locked);
        EXPECT_NE(status, Ok);
        if (status == Ok)
            GdipBitmapUnlockBits(bitmap.get(), &locked);
    }
}

// A bitmap of `format` with the picture's pixels: grey pictures as 8-bit indices through a
// grey palette, colour written as 32-bit ARGB where the format has alpha, else 24-bit.
Bitmap BitmapOf(const Picture& picture, PixelFormat format)
{
    const PixelFormat written = picture.channels == 1        ? PixelFormat8bppIndexed
                                : IsAlphaPixelFormat(format) ? PixelFormat32bppARGB
                                                             : PixelFormat24bppRGB;
    Bitmap bitmap = FromScan0(static_cast<INT>(picture.width), static_cast<INT>(picture.height), 0, format, nullptr);
    if (format == PixelFormat8bppIndexed) {
        std::vector<ARGB> grey(256);
        for (ARGB i = 0; i < 256; ++i)
            grey[i] = 0xFF000000u | i << 16 | i << 8 | i;
        EXPECT_EQ(SetPalette(bitmap.get(), grey, PaletteFlagsGrayScale), Ok);
    }
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeWrite, written, &data), Ok);
    const unsigned pixelBytes = GetPixelFormatSize(written) / 8;
    for (UINT y = 0; y < picture.height; ++y) {
        const BYTE* in = picture.samples.data() + y * picture.RowBytes();
        BYTE* out = static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        for (UINT x = 0; x < picture.width; ++x, in += picture.channels, out += pixelBytes) {
            if (picture.channels == 1) {
                out[0] = in[0];
                continue;
            }
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (pixelBytes == 4)
                out[3] = 0x80;  // left out of the file
        }
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    return bitmap;
}

Status SaveJpeg(GpBitmap* bitmap, const std::string& path) { return SaveAs(bitmap, path, u"image/jpeg"); }

std::size_t Count(const std::vector<BYTE>& file, BYTE marker)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        count += file[i] == 0xFF && file[i + 1] == marker;
    return count;
}

TEST_F(JpegBands, LargeSavesReadAsThePictureOfOneStream)
{
    if (!HaveLibjpegTools() || !HavePillow())
        GTEST_SKIP() << "cjpeg, djpeg or Pillow is not installed";
    const struct {
        const char* name;
        PixelFormat format;
        UINT width, height;
    } cases[] = {
        {"24-bit, odd size", PixelFormat24bppRGB, 1203, 1001},
        {"32-bit, whole MCUs", PixelFormat32bppARGB, 1600, 800},
        {"48-bit, each row converted first", PixelFormat48bppRGB, 1203, 1001},
        {"grey", PixelFormat8bppIndexed, 1203, 1001},
        // Wide enough that a band is at most 8 rows of blocks (the restart interval is a
        // 16-bit count): more bands than threads.
        {"grey, more bands than threads", PixelFormat8bppIndexed, 65000, 520},
    };
    ScratchFolder folder;
    const std::string source = folder.file("source.pnm");
    const std::string ours = folder.file("ours.jpg");
    const std::string single = folder.file("single.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool grey = c.format == PixelFormat8bppIndexed;
        const Picture picture = MakePicture(c.width, c.height, grey ? 1 : 3);
        const Bitmap bitmap = BitmapOf(picture, c.format);
        ASSERT_EQ(SaveJpeg(bitmap.get(), ours), Ok);
        // The samples the encoder takes: colour as the bitmap reads in 24 bits.
        WritePnm(grey ? picture : Picture{c.width, c.height, 3, SwappedToRgb(Locked(bitmap.get(), PixelFormat24bppRGB))}, source);
        // cjpeg's defaults are libjpeg's, as ours: chroma halved both ways, standard tables.
        ASSERT_TRUE(RunQuietly(kCjpeg + " -quality 75 -outfile " + Quoted(single) + " " + Quoted(source)));

        const std::vector<BYTE> file = ReadBytes(ours);
        EXPECT_EQ(Count(file, 0xDD), 1u) << "no restart interval";
        EXPECT_GE(Count(file, 0xD0), 1u) << "one band only";
        EXPECT_EQ(Count(ReadBytes(single), 0xDD), 0u);

        const std::vector<BYTE> expected = DjpegSamples(single);
        ASSERT_EQ(expected.size(), picture.samples.size());
        const auto warnings = Output(kDjpeg + " -outfile /dev/null " + Quoted(ours) + " 2>&1");
        ASSERT_TRUE(warnings.has_value());
        EXPECT_EQ(*warnings, "");
        EXPECT_TRUE(DjpegSamples(ours) == expected) << "djpeg";
        Bitmap back;
        ASSERT_EQ(Load(ours, back), Ok);
        if (grey) {
            EXPECT_TRUE(Locked(back.get(), PixelFormat8bppIndexed) == expected) << "ours";
            continue;
        }
        EXPECT_TRUE(SwappedToRgb(Locked(back.get(), PixelFormat24bppRGB)) == expected) << "ours";
        const auto theirs = PillowFrames(ours);
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_TRUE(RgbOfRgba(theirs[0]) == expected) << "Pillow";
    }
}

// Small pictures stay one stream, with the entropy-coded data of cjpeg's at the same settings.
TEST_F(JpegBands, SmallSavesAreOneStream)
{
    if (!HaveLibjpegTools())
        GTEST_SKIP() << "cjpeg and djpeg are not installed";
    ScratchFolder folder;
    const Picture picture = MakePicture(301, 203, 3);
    const std::string ours = folder.file("ours.jpg");
    const std::string single = folder.file("single.jpg");
    const std::string source = folder.file("source.ppm");
    ASSERT_EQ(SaveJpeg(BitmapOf(picture, PixelFormat24bppRGB).get(), ours), Ok);
    WritePnm(picture, source);
    ASSERT_TRUE(RunQuietly(kCjpeg + " -quality 75 -outfile " + Quoted(single) + " " + Quoted(source)));
    const std::vector<BYTE> file = ReadBytes(ours), theirs = ReadBytes(single);
    EXPECT_EQ(Count(file, 0xDD), 0u);
    EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(ScanData(file)), file.end(),
                           theirs.begin() + static_cast<std::ptrdiff_t>(ScanData(theirs)), theirs.end()));
}

TEST_F(JpegBands, AFailedWriteFailsALargeSave)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_NE(SaveJpeg(BitmapOf(MakePicture(1600, 1200, 3), PixelFormat24bppRGB).get(), "/dev/full"), Ok);
}

} // namespace
} // namespace format_test
