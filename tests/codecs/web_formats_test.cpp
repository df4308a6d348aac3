// QoiCodec and WebpCodec: the corpus against the formats' reference decoders (qoitopam,
// dwebp) and a QOI decoder written here from the published format, round trips through our
// writers read back by those decoders and Pillow, animations frame by frame, refusals.
#include "codecs/qoi_codec.h"
#include "codecs/tga_ras_support.h"
#include "codecs/webp_codec.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using orvik::EncodeSettings;
using orvik::QoiCodec;
using orvik::WebpCodec;
using namespace orvik_test;

// A netpbm PAM file (P7) of depth 3 or 4 at maxval 255 as an Image array picture.
std::optional<Picture> ParsePam(const std::string& pam)
{
    // The header is text and the samples after it are raw bytes, so the stream reads only the
    // header and the pixels are taken from pam by offset.
    std::istringstream in(pam);
    std::string magic;
    if (!(in >> magic) || magic != "P7")
        return std::nullopt;
    LONG width = 0, height = 0;
    int depth = 0, maxval = 0;
    // The loop ends at ENDHDR or when a read fails. Keys not needed here, such as TUPLTYPE, are
    // skipped with the rest of their line.
    for (std::string key; in >> key && key != "ENDHDR";) {
        if (key == "WIDTH")
            in >> width;
        else if (key == "HEIGHT")
            in >> height;
        else if (key == "DEPTH")
            in >> depth;
        else if (key == "MAXVAL")
            in >> maxval;
        else
            in.ignore(1 << 20, '\n');
    }
    // Without this the offset would point at the newline, one byte early, and the size check below
    // would refuse every picture.
    in.get(); // the newline after ENDHDR
    if ((depth != 3 && depth != 4) || maxval != 255 || width < 1 || height < 1)
        return std::nullopt;
    const std::size_t offset = static_cast<std::size_t>(in.tellg());
    // The samples must fill the rest of the output exactly: a 2 x 1 picture of depth 4 needs 8
    // bytes after the header. This also keeps the reads in the loop inside pam.
    if (pam.size() != offset + std::size_t(width) * height * depth)
        return std::nullopt;
    Picture picture{width, height, std::vector<BYTE>(std::size_t(width) * height * 4)};
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            // PAM puts the top row first and the Image array the bottom one, so row y is written
            // to row height - 1 - y. Red and blue change places, and a picture of depth 3 gets
            // alpha 255.
            const auto* from = reinterpret_cast<const BYTE*>(pam.data() + offset) + (std::size_t(y) * width + x) * depth;
            BYTE* to = picture.bgra.data() + (std::size_t(height - 1 - y) * width + x) * 4;
            to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = depth == 4 ? from[3] : 255;
        }
    return picture;
}

std::optional<Picture> ReadWithTool(const std::string& command)
{
    // An empty result covers both a command that gave no output and output that is not a PAM
    // picture ParsePam accepts.
    const auto out = Output(command);
    return out ? ParsePam(*out) : std::nullopt;
}

// The published QOI decoding, written out here as the format describes it: an index of 64
// colours, runs, small and luma differences, full RGB and RGBA values.
std::optional<Picture> DecodeQoiHere(const std::vector<BYTE>& file)
{
    // 22 bytes are the 14 of the header and the 8 of the end marker. With fewer, file.size() - 8
    // below could wrap round to a huge number.
    if (file.size() < 22 || std::memcmp(file.data(), "qoif", 4) != 0)
        return std::nullopt;
    // Reads four bytes, highest first: 0, 0, 0x27, 0x10 give 10000.
    const auto big = [&](std::size_t i) {
        return LONG(file[i]) << 24 | LONG(file[i + 1]) << 16 | LONG(file[i + 2]) << 8 | LONG(file[i + 3]);
    };
    const LONG width = big(4), height = big(8);
    Picture picture{width, height, std::vector<BYTE>(std::size_t(width) * height * 4)};
    // All 64 entries start as zero, alpha included, while the previous pixel starts as opaque
    // black. Both starting values matter, because the first chunks may refer to them.
    BYTE index[64][4] = {};
    BYTE px[4] = {0, 0, 0, 255}; // r, g, b, a
    std::size_t at = 14;
    int run = 0;
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        // While a run lasts, px is written again and no byte is consumed. Chunks are read only up
        // to the 8-byte end marker; from there on the remaining pixels repeat px.
        if (run > 0) {
            --run;
        } else if (at < file.size() - 8) {
            const BYTE b = file[at++];
            // The two full-colour tags are tested first because their top bits are 11 as well, and
            // the last branch would take them for runs. 0xFE brings only red, green and blue, so
            // alpha stays as it was.
            if (b == 0xFE) {
                std::memcpy(px, &file[at], 3), at += 3;
            } else if (b == 0xFF) {
                std::memcpy(px, &file[at], 4), at += 4;
            } else if ((b & 0xC0) == 0x00) {
                std::memcpy(px, index[b], 4);
            } else if ((b & 0xC0) == 0x40) {
                // Each two-bit field holds a difference from -2 to 1 stored with 2 added. The cast
                // wraps modulo 256, so a channel at 0 with a stored 1 becomes 255.
                px[0] = BYTE(px[0] + ((b >> 4) & 3) - 2);
                px[1] = BYTE(px[1] + ((b >> 2) & 3) - 2);
                px[2] = BYTE(px[2] + (b & 3) - 2);
            } else if ((b & 0xC0) == 0x80) {
                // Green moves by -32 to 31, and red and blue by the same amount plus their own -8
                // to 7. For the bytes 0xA5 0x97, green gains 37 - 32 = 5, red 5 - 8 + 9 = 6 and
                // blue 5 - 8 + 7 = 4.
                const int dg = (b & 0x3F) - 32;
                const BYTE next = file[at++];
                px[0] = BYTE(px[0] + dg - 8 + ((next >> 4) & 0x0F));
                px[1] = BYTE(px[1] + dg);
                px[2] = BYTE(px[2] + dg - 8 + (next & 0x0F));
            } else {
                // The stored count leaves out the pixel written in this pass: 0xC0 is a run of
                // one, 0xFD has 61 and gives 62 pixels. 0xFE and 0xFF are taken above, so 62 is
                // the longest run.
                run = b & 0x3F;
            }
            // Every chunk stores its colour in the slot the hash gives, so a later index byte can
            // name it. Opaque black hashes to 255 * 11 = 2805, which is slot 53.
            std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
        }
        const LONG x = LONG(i % width), y = LONG(i / width);
        BYTE* to = picture.bgra.data() + (std::size_t(height - 1 - y) * width + x) * 4;
        to[0] = px[2], to[1] = px[1], to[2] = px[0], to[3] = px[3];
    }
    return picture;
}

std::vector<fs::path> CorpusFiles(const char* folder, const char* extension)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ORVIK_CORPUS_DIR) / folder))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    // A directory is listed in no fixed order; sorting makes runs and their traces comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// Takes any callable that accepts a sink, so the caller can bind the settings that EncodeBytes has
// no room for. A failed encode is recorded, yet the bytes gathered so far are returned; callers
// still check what they got.
std::vector<BYTE> Encoded(auto encode)
{
    std::vector<BYTE> file;
    const orvik::ByteSink sink = [&file](const BYTE* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    };
    EXPECT_TRUE(encode(sink));
    return file;
}

// Alpha as the file holds it: RGB files decode with alpha 0, which callers set.
Picture Opaque(Picture picture)
{
    for (std::size_t i = 3; i < picture.bgra.size(); i += 4)
        picture.bgra[i] = 255;
    return picture;
}

TEST(Qoi, CorpusFilesDecodeAsThePublishedFormatAndQoitopamSay)
{
    // The decoder written above checks every file; qoitopam is a second opinion where it is
    // installed.
    const bool peer = HaveProgram("qoitopam");
    for (const fs::path& path : CorpusFiles("qoi", ".qoi")) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<BYTE> bytes = ReadBytes(path);
        const std::optional<Picture> ours = DecodeBytes<QoiCodec>(bytes);
        ASSERT_TRUE(ours);
        const bool alpha = QoiCodec::CarriesAlpha(bytes);
        EXPECT_EQ(alpha, bytes[12] == 4);
        // For a file of three channels our reader leaves alpha 0 and the other decoders give 255,
        // so both sides are made opaque before they are compared.
        const Picture shown = alpha ? *ours : Opaque(*ours);
        const std::optional<Picture> here = DecodeQoiHere(bytes);
        ASSERT_TRUE(here);
        EXPECT_EQ(shown.bgra, alpha ? here->bgra : Opaque(*here).bgra);
        if (peer) {
            const std::optional<Picture> theirs = ReadWithTool("qoitopam " + Quoted(path.string()));
            ASSERT_TRUE(theirs);
            EXPECT_EQ(shown.bgra, alpha ? theirs->bgra : Opaque(*theirs).bgra);
        }
    }
}

TEST(Qoi, WritesRgbOrRgbaThatReadBackExactly)
{
    const LONG width = 37, height = 19;
    // The picture contains runs of 300 equal pixels. A QOI run ends at 62, so the writer has to
    // split them: 4 x 62 + 52.
    const std::vector<BYTE> pixels = RunsPicture(width, height);
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        const std::vector<BYTE> file = Encoded([&](const orvik::ByteSink& sink) {
            return QoiCodec::Encode(width, height, pixels.data(), sink, EncodeSettings{.alpha = alpha});
        });
        // Must stop the test for a short file, since byte 12, the channel count, is read next.
        ASSERT_GE(file.size(), 14u);
        EXPECT_EQ(file[12], alpha ? 4 : 3);
        const std::optional<Picture> back = DecodeBytes<QoiCodec>(file);
        ASSERT_TRUE(back);
        Picture expected{width, height, pixels};
        if (!alpha)
            for (std::size_t i = 3; i < expected.bgra.size(); i += 4)
                expected.bgra[i] = 0;
        EXPECT_EQ(back->bgra, expected.bgra);
        const std::optional<Picture> here = DecodeQoiHere(file);
        ASSERT_TRUE(here);
        // The same RGB file has alpha 0 from our reader and 255 from DecodeQoiHere, hence the two
        // different expectations.
        EXPECT_EQ(here->bgra, alpha ? pixels : Opaque(expected).bgra);
    }
}

TEST(Qoi, RefusesWhatIsNotAPictureItCanHold)
{
    // A complete header of 14 bytes: 2 x 2 pixels, four channels, colour space 0. Each refusal
    // below changes this accepted header.
    std::vector<BYTE> header = {'q', 'o', 'i', 'f', 0, 0, 0, 2, 0, 0, 0, 2, 4, 0};
    EXPECT_TRUE(QoiCodec::CheckHeader(header));
    // Each patch is an offset and the byte to put there. Width 2 is stored as 0, 0, 0, 2, so
    // clearing byte 7 makes it 0.
    for (const auto& [name, patch] : std::vector<std::pair<const char*, std::pair<std::size_t, BYTE>>>{
             {"5 channels", {12, 5}}, {"colour space 2", {13, 2}}, {"width 0", {7, 0}}, {"not qoif", {0, 'Q'}}}) {
        SCOPED_TRACE(name);
        std::vector<BYTE> bad = header;
        bad[patch.first] = patch.second;
        EXPECT_FALSE(QoiCodec::CheckHeader(bad));
    }
    // 65535 x 65535 pixels do not fit an Image array: refused from the header.
    std::vector<BYTE> huge = header;
    // Bytes 6 and 7 are the low half of the width, 10 and 11 that of the height; 0xFF in each
    // gives 65535.
    huge[6] = huge[7] = huge[10] = huge[11] = 0xFF;
    EXPECT_FALSE(QoiCodec::CheckHeader(huge));
    EXPECT_FALSE(QoiCodec::CheckHeader(std::vector<BYTE>(header.begin(), header.begin() + 13)));

    // A few bytes cannot code 10000 x 10000 pixels: refused before anything is decoded.
    std::vector<BYTE> bomb = {'q', 'o', 'i', 'f', 0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10, 4, 0, 0xFD, 0xFD, 0, 0, 0, 0, 0, 0, 0, 1};
    SAFEARRAY* image = nullptr;
    // A file with a good header and unusable data throws Failure, where a bad header makes Decode
    // return false; the reason text is part of what is tested.
    try {
        QoiCodec::Decode(bomb, &image);
        ADD_FAILURE() << "a 24-byte file decodes as 100 million pixels";
    } catch (const orvik::Failure& failure) {
        EXPECT_EQ(failure.reason, "QOI: the file is too short for its 10000 x 10000 pixels");
    }
    EXPECT_EQ(image, nullptr);
}

TEST(Webp, CorpusFilesDecodeAsDwebpSays)
{
    // There is no WebP decoder in these tests to fall back on, so without dwebp nothing could be
    // compared.
    if (!HaveProgram("dwebp"))
        GTEST_SKIP() << "dwebp is not installed";
    for (const fs::path& path : CorpusFiles("webp", ".webp")) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<BYTE> bytes = ReadBytes(path);
        const std::optional<Picture> ours = DecodeBytes<WebpCodec>(bytes);
        ASSERT_TRUE(ours);
        // Animations have been decoded once by this point, so they are left out of the comparison
        // only.
        if (WebpCodec::FrameCount(bytes) > 1)
            continue; // dwebp refuses animations; their frames are checked against Pillow
        const std::optional<Picture> theirs = ReadWithTool("dwebp -quiet -pam " + Quoted(path.string()) + " -o -");
        ASSERT_TRUE(theirs);
        // No Opaque is needed here: our WebP reader gives opaque files alpha 255, as ParsePam does
        // for depth 3.
        EXPECT_EQ(ours->bgra, theirs->bgra);
    }
}

TEST(Webp, AnimationsGiveEachFrameAsTheCanvasShowsIt)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    std::size_t animations = 0;
    for (const fs::path& path : CorpusFiles("webp", ".webp")) {
        const std::vector<BYTE> bytes = ReadBytes(path);
        const UINT frames = WebpCodec::FrameCount(bytes);
        if (frames < 2)
            continue;
        ++animations;
        SCOPED_TRACE(path.filename().string());
        // The path is passed as an argument and read from sys.argv, so it need not be quoted as
        // Python text.
        const auto count = Output(std::string(kPillowPython) + " -c \"import sys; from PIL import Image; "
                                  "print(Image.open(sys.argv[1]).n_frames)\" " + Quoted(path.string()));
        ASSERT_TRUE(count);
        EXPECT_EQ(frames, static_cast<UINT>(std::stoul(*count)));
        for (UINT frame = 0; frame < frames; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            SAFEARRAY* image = nullptr;
            ASSERT_TRUE(WebpCodec::DecodeFrame(bytes, frame, &image));
            const Picture ours = TakePicture(&image);
            const std::optional<Picture> theirs = ReadWithPillowRgba(path.string(), static_cast<int>(frame));
            ASSERT_TRUE(theirs);
            EXPECT_EQ(ours.bgra, theirs->bgra);
        }
        // Frames count from 0, so the index equal to the count is the first one past the end. It
        // must throw and leave the variable null.
        SAFEARRAY* past = nullptr;
        EXPECT_THROW(WebpCodec::DecodeFrame(bytes, frames, &past), orvik::Failure);
        EXPECT_EQ(past, nullptr);
    }
    // Without this count the test would pass if FrameCount reported a single frame for every file.
    EXPECT_EQ(animations, 2u) << "the corpus holds two animations";
}

TEST(Webp, LosslessSavesAreExactAndLossySavesClose)
{
    const LONG width = 61, height = 23;
    std::vector<BYTE> pixels(std::size_t(width) * height * 4);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            BYTE* p = &pixels[(std::size_t(y) * width + x) * 4];
            // Smooth gradients that never leave a byte at 61 x 23: blue reaches 240, green 220,
            // red runs from 106 to 188, and alpha climbs from 0 in the first column to 255 in the
            // last.
            p[0] = BYTE(x * 4), p[1] = BYTE(y * 10), p[2] = BYTE(128 + x - y), p[3] = BYTE(x * 255 / (width - 1));
        }
    ScratchFolder folder;
    // The tolerance is the largest difference allowed in a single byte; 0 demands an exact copy.
    struct Case {
        const char* name;
        EncodeSettings settings;
        int tolerance;
    };
    for (const Case& c : {Case{"lossless-alpha", {.alpha = true, .lossless = true}, 0},
                          Case{"lossless", {.lossless = true}, 0}, Case{"lossy-alpha", {.alpha = true, .quality = 90}, 16},
                          Case{"lossy", {.quality = 90}, 16}}) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> file = Encoded([&](const orvik::ByteSink& sink) {
            return WebpCodec::Encode(width, height, pixels.data(), sink, c.settings);
        });
        EXPECT_EQ(WebpCodec::CarriesAlpha(file), c.settings.alpha);
        const std::optional<Picture> back = DecodeBytes<WebpCodec>(file);
        ASSERT_TRUE(back);
        int worst = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // A file saved without alpha must read back as 255, not as the alpha of the source
            // pixels.
            const int expected = (i % 4 == 3 && !c.settings.alpha) ? 255 : pixels[i];
            // Lossless alpha is exact; colours under low alpha count little in lossy coding.
            const bool weak = !c.settings.lossless && c.settings.alpha && pixels[i - i % 4 + 3] < 64 && i % 4 != 3;
            // The index i - i % 4 + 3 is the alpha of the same pixel: byte 5 looks at byte 7.
            // Alpha stays below 64 in columns 0 to 15, so their colours are left out of the lossy
            // alpha case, while alpha itself is still measured.
            if (!weak)
                worst = std::max(worst, std::abs(int(back->bgra[i]) - expected));
        }
        EXPECT_LE(worst, c.tolerance);
        const std::string path = folder.file(std::string(c.name) + ".webp");
        WriteBytes(path, file);
        if (HaveProgram("dwebp")) {
            const std::optional<Picture> theirs = ReadWithTool("dwebp -quiet -pam " + Quoted(path) + " -o -");
            ASSERT_TRUE(theirs);
            // The peers are held to our decoded pixels and not to the source, so even lossy files
            // must match byte for byte.
            EXPECT_EQ(theirs->bgra, back->bgra);
        }
        if (HavePillow()) {
            const std::optional<Picture> pillow = ReadWithPillowRgba(path);
            ASSERT_TRUE(pillow);
            EXPECT_EQ(pillow->bgra, back->bgra);
        }
    }
}

TEST(Webp, DamagedFilesFailWithAReason)
{
    const std::vector<BYTE> good = ReadBytes(fs::path(ORVIK_CORPUS_DIR) / "webp" / "hat.lossy.webp");
    // Half of more than 200 bytes still leaves a start long enough for the header, so the failure
    // must come from the missing picture data.
    ASSERT_GT(good.size(), 200u);
    const std::vector<BYTE> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    SAFEARRAY* image = nullptr;
    try {
        WebpCodec::Decode(truncated, &image);
        ADD_FAILURE() << "a truncated file decodes";
    } catch (const orvik::Failure& failure) {
        // Only part of the reason is compared, so the message may carry more detail around it.
        EXPECT_NE(failure.reason.find("WebP: the file ends inside the picture data"), std::string::npos)
            << failure.reason;
    }
    EXPECT_EQ(image, nullptr);
    // A start without a chunk the decoder parses is no WebP file it reads.
    const std::vector<BYTE> riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
    EXPECT_FALSE(WebpCodec::CheckHeader(riff));
    EXPECT_FALSE(WebpCodec::Decode(riff, &image));
    EXPECT_FALSE(WebpCodec::CheckHeader(std::vector<BYTE>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}));
}

} // namespace
