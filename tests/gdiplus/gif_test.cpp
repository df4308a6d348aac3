// GIF: frames composed as an animation viewer shows them, transparency as a palette entry,
// and files written with the bitmap's own palette, its exact colours or a reduced palette.
#include "format_test_support.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace format_test {
namespace {

using Gif = EngineTest;

// Checks GIF decoding and saving with files built here, corpus files and files the encoder wrote.
// For built files, NoisyIndices supplies pixel indices, LzwData compresses them, MadeGif wraps
// them into a file and ExpectShows compares the decoded picture with MadeColour of the same
// indices, so no second decoder is needed. Corpus frames go through CompareFramesWithPillow to
// Compare, which sorts disagreements by which side shows the pixel. The saving tests paint or load
// a bitmap, write it, load it again and compare the two locks. A frame has to be selected before
// it is locked.
struct Difference {
    std::size_t colour = 0;     // both shown, different colours
    std::size_t shownByUs = 0;  // Pillow transparent, we not
    std::size_t hiddenByUs = 0; // we transparent, Pillow not
    // Pillow's colours at the pixels counted in hiddenByUs, as 0xRRGGBB without repeats. A set of
    // one colour means Pillow filled the area uniformly.
    std::set<std::uint32_t> hiddenColours;
};

// Both inputs are RGBA. The loop ends with the shorter picture, so equal sizes must be checked
// beforehand, as CompareFramesWithPillow does. Pixels transparent on both sides fall through
// uncounted.
Difference Compare(const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs)
{
    Difference d;
    for (std::size_t i = 0; i + 3 < ours.size() && i + 3 < theirs.size(); i += 4) {
        const bool oursShown = ours[i + 3] != 0, theirsShown = theirs[i + 3] != 0;
        if (oursShown && theirsShown) {
            // The range covers red, green and blue but not alpha, and a pixel adds at most one
            // however many channels differ.
            d.colour += !std::equal(&ours[i], &ours[i + 3], &theirs[i]);
        } else if (oursShown) {
            ++d.shownByUs;
        } else if (theirsShown) {
            ++d.hiddenByUs;
            d.hiddenColours.insert(std::uint32_t{theirs[i]} << 16 | std::uint32_t{theirs[i + 1]} << 8 | theirs[i + 2]);
        }
    }
    return d;
}

// ---- Files made by the test: a 256-colour screen and images with their own LZW data ----

struct MadeImage {
    UINT left = 0, top = 0, width = 0, height = 0;
    std::vector<BYTE> indices;
    // Also fixes the clear code: 8 gives clear code 256, end code 257 and first codes of 9 bits.
    // The indices must be below the clear code.
    unsigned minimumCodeSize = 8;
    bool clearWhenFull = false;
};

// Palette entry i of the made files.
ARGB MadeColour(unsigned i) { return 0xff000000u | i << 16 | (255 - i) << 8 | ((i * 7) & 0xff); }

// The minimum code size and the LZW codes of `indices` packed into data sub-blocks. Once
// the code table is full the encoder starts a new one with a clear code, or keeps using the
// full one (the format allows both).
std::vector<BYTE> LzwData(const std::vector<BYTE>& indices, unsigned minimumSize, bool clearWhenFull)
{
    // Codes below this one stand for single indices, this one resets the table, the next ends the
    // stream, and strings are numbered from clear + 2.
    const unsigned clear = 1u << minimumSize;
    std::vector<BYTE> packed;
    std::uint32_t bits = 0;
    unsigned bitCount = 0, size = minimumSize + 1;
    // Packs codes with the lowest bit first. At most 7 bits are left over from the call before, so
    // with a 12-bit code the buffer holds no more than 19 of its 32 bits.
    auto put = [&](unsigned code) {
        bits |= code << bitCount;
        for (bitCount += size; bitCount >= 8; bitCount -= 8, bits >>= 8)
            packed.push_back(static_cast<BYTE>(bits));
    };
    // Maps a known string's code and the index after it to the code of the longer string, so
    // strings are never stored whole.
    std::map<std::pair<unsigned, BYTE>, unsigned> table;
    unsigned next = clear + 2;
    put(clear);
    if (!indices.empty()) {
        // The code of the longest string matched so far. It is written once the next index no
        // longer extends it to a known string.
        unsigned prefix = indices[0];
        for (std::size_t i = 1; i < indices.size(); ++i) {
            const auto known = table.find({prefix, indices[i]});
            if (known != table.end()) {
                prefix = known->second;
                continue;
            }
            put(prefix);
            // With 4096 codes assigned nothing more is added, and without a clear code the rest of
            // the stream uses the table as it stands, at 12 bits a code.
            if (next < 4096) {
                table[{prefix, indices[i]}] = next++;
                // The width grows once a code that needs the extra bit has been assigned, since
                // the very next code written may be that one. With a minimum size of 2, strings
                // start at 6 with 3 bits; assigning code 8 makes next 9, which is 8 + 1, and the
                // width becomes 4.
                if (next == (1u << size) + 1 && size < 12)
                    ++size;
                if (next == 4096 && clearWhenFull) {
                    // The clear code goes out at the old width of 12 bits, because the decoder
                    // returns to the short width only after reading it. Resetting size first would
                    // put the two out of step.
                    put(clear);
                    table.clear();
                    next = clear + 2;
                    size = minimumSize + 1;
                }
            }
            // The index that broke the match starts the next string, also after a clear, because
            // single indices need no table entry.
            prefix = indices[i];
        }
        put(prefix);
    }
    // The end code follows even when there are no indices, so an empty image still yields a valid
    // stream of a clear code and an end code.
    put(clear + 1);
    if (bitCount > 0)
        packed.push_back(static_cast<BYTE>(bits));
    std::vector<BYTE> blocks = {static_cast<BYTE>(minimumSize)};
    // A sub-block's length is one byte, hence at most 255 bytes of data: 600 packed bytes become
    // blocks of 255, 255 and 90. The zero length after the loop ends the chain.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
        blocks.push_back(static_cast<BYTE>(length));
        blocks.insert(blocks.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                      packed.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    blocks.push_back(0);
    return blocks;
}

// Writes no graphic control extension, so the made files have no transparent index, delay or
// disposal, and a later image is simply drawn over the earlier ones.
std::vector<BYTE> MadeGif(UINT screenWidth, UINT screenHeight, const std::vector<MadeImage>& images)
{
    std::vector<BYTE> file = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores 16-bit numbers low byte first, so 300 becomes 0x2c, 0x01. Values above 65535
    // would lose their upper bits.
    auto put16 = [&file](UINT value) {
        file.push_back(static_cast<BYTE>(value));
        file.push_back(static_cast<BYTE>(value >> 8));
    };
    put16(screenWidth);
    put16(screenHeight);
    file.insert(file.end(), {0xf7, 0, 0});  // a global table of 256 entries
    for (unsigned i = 0; i < 256; ++i)
        file.insert(file.end(), {static_cast<BYTE>(MadeColour(i) >> 16), static_cast<BYTE>(MadeColour(i) >> 8),
                                 static_cast<BYTE>(MadeColour(i))});
    for (const MadeImage& image : images) {
        file.push_back(0x2c);
        for (UINT value : {image.left, image.top, image.width, image.height})
            put16(value);
        // No local colour table and no interlacing: the indices refer to the global table and run
        // from the top row down.
        file.push_back(0);
        const std::vector<BYTE> data = LzwData(image.indices, image.minimumCodeSize, image.clearWhenFull);
        file.insert(file.end(), data.begin(), data.end());
    }
    file.push_back(0x3b);
    return file;
}

// Indices that look random to LZW, so that its code table fills quickly; below `colours`.
std::vector<BYTE> NoisyIndices(std::size_t count, unsigned colours = 256)
{
    std::vector<BYTE> indices(count);
    // A fixed seed makes the same picture on every run. It must not be zero, because the shifts
    // and exclusive ors below would then yield zero for ever.
    std::uint32_t state = 2463534242u;
    for (BYTE& index : indices) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // About one value in seven may be any byte and the others are 0, 1 or 2, which gives a mix
        // of repeated short strings and surprises. The final remainder keeps the result below
        // `colours`.
        index = static_cast<BYTE>((state % 7 == 0 ? state >> 8 : state % 3) % colours);
    }
    return indices;
}

// The indices shown by a 32-bit lock, mapped back through the made palette.
void ExpectShows(GpBitmap* bitmap, const std::vector<BYTE>& indices)
{
    const std::vector<BYTE> argb = Locked(bitmap, PixelFormat32bppARGB);
    ASSERT_EQ(argb.size(), 4 * indices.size());
    std::size_t wrong = 0;
    // MadeColour puts the index itself into red, so no two indices share a colour and a wrong
    // index is bound to show. Mismatches are counted so that a broken stream gives one failure
    // instead of thousands.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        ARGB shown = 0;
        std::memcpy(&shown, &argb[4 * i], 4);
        wrong += shown != MadeColour(indices[i]);
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Gif, LzwStreamsAtTheCodeTableLimitAreDecoded)
{
    // Codes of 12 bits from the start (minimum code size 11) are what the format's largest
    // table allows; two colours need only codes below 256 of it.
    const struct {
        unsigned minimumCodeSize;
        bool clearWhenFull;
    } cases[] = {{2, false}, {8, false}, {11, true}, {11, false}};
    for (const auto& stream : cases) {
        SCOPED_TRACE(testing::Message() << stream.minimumCodeSize << (stream.clearWhenFull ? " clears" : " keeps"));
        // The 8-bit case can use all 256 palette entries. The others stay with indices 0 and 1,
        // which are valid for a minimum size of 2, where the clear code is 4, and for one of 11.
        const std::vector<BYTE> indices = NoisyIndices(300 * 300, stream.minimumCodeSize == 8 ? 256 : 2);
        ScratchFolder folder;
        const std::string path = folder.file("max-codes.gif");
        orvik_test::WriteBytes(path, MadeGif(300, 300, {{0, 0, 300, 300, indices, stream.minimumCodeSize, stream.clearWhenFull}}));
        Bitmap bitmap;
        ASSERT_EQ(Load(path, bitmap), Ok);
        ExpectShows(bitmap.get(), indices);
        if (HavePillow()) {
            const auto theirs = PillowFrames(path);
            ASSERT_EQ(theirs.size(), 1u);
            EXPECT_EQ(OurRgba(bitmap.get()), theirs[0]);
        }
    }
}

TEST_F(Gif, FramesOfZeroAreaDrawNothing)
{
    const std::vector<BYTE> indices = NoisyIndices(16 * 8);
    Bitmap bitmap;
    // An image of no size precedes the full one and another of zero width and height 5 follows it.
    // Both still count as frames, so the total is 3.
    ASSERT_EQ(LoadBytes(MadeGif(16, 8, {{0, 0, 0, 0, {}}, {0, 0, 16, 8, indices}, {3, 2, 0, 5, {}}}), bitmap), Ok);
    EXPECT_EQ(FrameCountAlong(bitmap.get(), FrameDimensionTime), 3u);
    for (UINT frame : {1u, 2u}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(GdipImageSelectActiveFrame(bitmap.get(), &FrameDimensionTime, frame), Ok);
        // Frame 2 adds nothing, so it has to show exactly what frame 1 left on the screen.
        ExpectShows(bitmap.get(), indices);
    }
}

TEST_F(Gif, ScreenBeyondTheImageArrayIsRefusedFromItsHeader)
{
    // 46000 x 46000 is below 2^31 pixels but not 2^31 bytes at 4 a pixel.
    Bitmap bitmap;
    // Three indices keep the file tiny although the screen would need 8,464,000,000 bytes. The
    // status has to be OutOfMemory, not just any failure.
    EXPECT_EQ(LoadBytes(MadeGif(46000, 46000, {{0, 0, 46000, 46000, {1, 2, 3}}}), bitmap), OutOfMemory);
}

TEST_F(Gif, FramesMatchPillowsComposition)
{
    if (!HavePillow())
        GTEST_SKIP() << "no Pillow";
    for (const ManifestRow& row : ManifestRows({"gif"})) {
        SCOPED_TRACE(row.file);
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(row.file), bitmap), Ok);
        EXPECT_EQ(FrameCountAlong(bitmap.get(), FrameDimensionTime), row.frames);
        const bool backgroundFilled = row.file == "gif/dispose_bgnd.gif";
        CompareFramesWithPillow(CorpusPath(row.file), FrameDimensionTime,
                                [backgroundFilled](const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs) {
                                    const Difference d = Compare(ours, theirs);
                                    EXPECT_EQ(d.colour, 0u);
                                    EXPECT_EQ(d.shownByUs, 0u);
                                    // Disposal to the background clears to transparent here, as
                                    // viewers do; where the file has no transparent index Pillow
                                    // fills the area with one colour instead.
                                    if (backgroundFilled) {
                                        // The number of hidden pixels is not limited here, just
                                        // their variety: two different Pillow colours would mean
                                        // that real picture content was lost.
                                        EXPECT_LE(d.hiddenColours.size(), 1u);
                                    } else {
                                        EXPECT_EQ(d.hiddenByUs, 0u);
                                    }
                                });
    }
}


TEST_F(Gif, TransparencyIsAPaletteEntryWithAlphaZero)
{
    Bitmap bitmap;
    ASSERT_EQ(Load(CorpusPath("gif/transparent.gif"), bitmap), Ok);
    EXPECT_EQ(RawFormatOf(bitmap.get()), ImageFormatGIF);
    EXPECT_EQ(FormatOf(bitmap.get()), PixelFormat8bppIndexed);
    const std::vector<ARGB> palette = PaletteOf(bitmap.get());
    const auto transparent = std::find_if(palette.begin(), palette.end(), [](ARGB c) { return (c >> 24) == 0; });
    ASSERT_NE(transparent, palette.end());
    // Exactly one entry may be less than opaque, which makes the index found above the single
    // transparent one and lets the loop below demand alpha 0 or 255 from it.
    EXPECT_EQ(std::count_if(palette.begin(), palette.end(), [](ARGB c) { return (c >> 24) != 255; }), 1);
    const auto index = static_cast<BYTE>(transparent - palette.begin());
    const std::vector<BYTE> indices = Locked(bitmap.get(), PixelFormat8bppIndexed);
    const std::vector<BYTE> argb = Locked(bitmap.get(), PixelFormat32bppARGB);
    std::size_t hidden = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(argb[4 * i + 3], indices[i] == index ? 0 : 255);
        hidden += indices[i] == index;
    }
    // Without this the test would also pass on a picture in which no pixel uses the transparent
    // entry.
    EXPECT_GT(hidden, 0u);
}

TEST_F(Gif, DelaysAndLoopsBecomeItems)
{
    Bitmap bitmap;
    ASSERT_EQ(Load(CorpusPath("gif/dispose_prev.gif"), bitmap), Ok);
    const std::vector<BYTE> delays = ItemValue(bitmap.get(), PropertyTagFrameDelay);
    // The item holds one 32-bit number per frame, low byte first, so three frames would give 12
    // bytes.
    ASSERT_EQ(delays.size(), 4u * FrameCountAlong(bitmap.get(), FrameDimensionTime));
    if (HavePillow()) {
        // Pillow reports milliseconds and the item counts hundredths of a second, hence the
        // division by 10: 100 ms is compared as 10.
        const auto durations = Output(std::string(kPillowPython) +
                                      " -c \"import sys; from PIL import Image, ImageSequence; "
                                      "print(' '.join(str(f.info['duration'] // 10) for f in "
                                      "ImageSequence.Iterator(Image.open(sys.argv[1]))))\" " +
                                      Quoted(CorpusPath("gif/dispose_prev.gif")));
        ASSERT_TRUE(durations.has_value());
        std::istringstream expected(*durations);
        for (std::size_t i = 0; i < delays.size(); i += 4) {
            unsigned delay = 0;
            expected >> delay;
            EXPECT_EQ(delays[i] | delays[i + 1] << 8 | delays[i + 2] << 16 | delays[i + 3] << 24, int(delay));
        }
    }
    EXPECT_EQ(ItemValue(bitmap.get(), PropertyTagLoopCount).size(), 2u);
}

TEST_F(Gif, IndexedBitmapsKeepTheirPaletteAndIndices)
{
    const std::vector<ARGB> palette = {0xff000000u, 0xffffffffu, 0xffff0000u, 0xff00ff00u, 0xff0000ffu,
                                       0xff808080u, 0x00000000u, 0xff123456u, 0xffabcdefu, 0xff654321u};
    for (const PixelFormat format : {PixelFormat1bppIndexed, PixelFormat4bppIndexed, PixelFormat8bppIndexed}) {
        SCOPED_TRACE(format);
        // A 1-bit bitmap has room for two entries. The other formats take all ten, among them the
        // transparent one at index 6.
        const std::vector<ARGB> used(palette.begin(), palette.begin() + (format == PixelFormat1bppIndexed ? 2 : 10));
        ScratchFolder folder;
        const std::string path = folder.file("indexed.gif");
        // A width of 37 makes packed rows end inside a byte: 4 bytes and 5 bits at 1 bit a pixel,
        // 18 bytes and a half at 4 bits.
        Bitmap bitmap = Painted(37, 23, format, [&](UINT x, UINT y) { return used[(x * 3 + y * 5) % used.size()]; }, used);
        ASSERT_EQ(SaveAs(bitmap.get(), path, u"image/gif"), Ok);
        Bitmap read;
        ASSERT_EQ(Load(path, read), Ok);
        EXPECT_EQ(FormatOf(read.get()), PixelFormat8bppIndexed);
        const std::vector<ARGB> readPalette = PaletteOf(read.get());
        // GIF colour tables have a power of two as their size, so ten entries come back as at
        // least 16 and just the leading ones are compared.
        ASSERT_GE(readPalette.size(), used.size());
        for (std::size_t i = 0; i < used.size(); ++i)
            EXPECT_EQ(readPalette[i], used[i] >> 24 == 0 ? used[i] & 0xffffffu : used[i]) << i;
        EXPECT_EQ(Locked(read.get(), PixelFormat32bppARGB), Locked(bitmap.get(), PixelFormat32bppARGB));
        // Equal colours could still hide renumbered entries, so the indices are compared too, with
        // the narrower formats widened to a byte a pixel.
        std::vector<BYTE> widened = Locked(bitmap.get(), PixelFormat8bppIndexed);
        EXPECT_EQ(Locked(read.get(), PixelFormat8bppIndexed), widened);
    }
}

TEST_F(Gif, FewColoursAreKeptExactlyAlsoWithTransparency)
{
    for (const bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha);
        ScratchFolder folder;
        const std::string path = folder.file("exact.gif");
        // 255 colours, and a transparent corner when asked: exactly what a GIF can hold.
        auto colour = [withAlpha](UINT x, UINT y) -> ARGB {
            if (withAlpha && x < 4 && y < 4)
                return 0x00000000u;
            // Blue is n itself, so the 255 values of n give 255 different colours. At (1, 1) n is
            // 18, which gives 0xff7eea12.
            const ARGB n = (x + 17 * y) % 255;
            return 0xff000000u | (n * 7 & 0xff) << 16 | (n * 13 & 0xff) << 8 | n;
        };
        Bitmap bitmap = Painted(64, 40, withAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB, colour);
        ASSERT_EQ(SaveAs(bitmap.get(), path, u"image/gif"), Ok);
        Bitmap read;
        ASSERT_EQ(Load(path, read), Ok);
        // This is an exact comparison, so the transparent corner must also come back with its
        // colour bytes at zero.
        EXPECT_EQ(Locked(read.get(), PixelFormat32bppARGB), Locked(bitmap.get(), PixelFormat32bppARGB));
        if (HavePillow()) {
            const auto theirs = PillowFrames(path);
            ASSERT_EQ(theirs.size(), 1u);
            EXPECT_EQ(theirs[0], OurRgba(read.get()));
        }
    }
}

// Mean squared error over the colour channels, in decibels of peak signal.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k, ++count)
            sum += (double(a[i + k]) - b[i + k]) * (double(a[i + k]) - b[i + k]);
    // The floor keeps the division defined for identical pictures, which then score about 138 dB.
    return 10 * std::log10(255.0 * 255.0 / std::max(sum / double(count), 1e-9));
}

TEST_F(Gif, ManyColoursGetAPaletteOfTheirOwn)
{
    ScratchFolder folder;
    const std::string path = folder.file("photo.gif");
    Bitmap photo;
    ASSERT_EQ(Load(CorpusPath("tiff/hopper.tif"), photo), Ok);
    ASSERT_EQ(SaveAs(photo.get(), path, u"image/gif"), Ok);
    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    const std::vector<ARGB> palette = PaletteOf(read.get());
    ASSERT_LE(palette.size(), 256u);
    // A palette fitted to the picture, not a fixed colour cube.
    const auto onCube = std::count_if(palette.begin(), palette.end(), [](ARGB c) {
        // A cube with steps of 0x33 has 6 x 6 x 6 = 216 entries, all of which would match. A
        // fitted palette may hit a few of them by chance.
        return (c >> 16 & 0xff) % 0x33 == 0 && (c >> 8 & 0xff) % 0x33 == 0 && (c & 0xff) % 0x33 == 0;
    });
    EXPECT_LT(onCube, 16);
    const std::vector<BYTE> original = Locked(photo.get(), PixelFormat32bppARGB);
    // 32 dB corresponds to a mean squared error of about 41, or roughly 6 levels in a channel.
    EXPECT_GT(Psnr(original, Locked(read.get(), PixelFormat32bppARGB)), 32.0);

    // Smooth gradients keep their local averages: error diffusion leaves no bands. (The
    // ramp stays clear of the colour cube's corners, which no palette of means reaches.)
    ScratchFolder gradientFolder;
    const std::string gradientPath = gradientFolder.file("gradient.gif");
    // Red and green together identify the pixel, so the 16384 pixels all differ in colour and the
    // palette has to be reduced. The channels run from 40 to 167.
    auto ramp = [](UINT x, UINT y) -> ARGB { return 0xff000000u | (40 + x) << 16 | (40 + y) << 8 | (40 + (x + y) / 2); };
    Bitmap gradient = Painted(128, 128, PixelFormat32bppRGB, ramp);
    ASSERT_EQ(SaveAs(gradient.get(), gradientPath, u"image/gif"), Ok);
    Bitmap gradientRead;
    ASSERT_EQ(Load(gradientPath, gradientRead), Ok);
    const std::vector<BYTE> want = Locked(gradient.get(), PixelFormat32bppARGB);
    const std::vector<BYTE> got = Locked(gradientRead.get(), PixelFormat32bppARGB);
    double worstBlock = 0;
    for (UINT by = 0; by < 128; by += 8)
        for (UINT bx = 0; bx < 128; bx += 8)
            for (std::size_t k = 0; k < 3; ++k) {
                // Differences keep their sign, so errors of +6 and -6 on neighbouring pixels
                // cancel, while a band that is too light or dark throughout adds up.
                double difference = 0;
                for (UINT y = by; y < by + 8; ++y)
                    for (UINT x = bx; x < bx + 8; ++x)
                        difference += double(got[4 * (y * 128 + x) + k]) - want[4 * (y * 128 + x) + k];
                worstBlock = std::max(worstBlock, std::abs(difference / 64));
            }
    EXPECT_LT(worstBlock, 3.0);
}

TEST_F(Gif, ManyColoursWithTransparencyKeepItsPlace)
{
    ScratchFolder folder;
    const std::string path = folder.file("alpha.gif");
    auto colour = [](UINT x, UINT y) -> ARGB {
        // Cells of 8 x 8 pixels form diagonal stripes: 21 of the 64 are transparent. The other 43
        // hold 2752 different colours, too many to keep exactly.
        if ((x / 8 + y / 8) % 3 == 0)
            return 0x10ff00ffu;  // nearly transparent counts as transparent
        return 0xff000000u | (x * 4) << 16 | (y * 4) << 8 | ((x * y) & 0xff);
    };
    Bitmap bitmap = Painted(64, 64, PixelFormat32bppARGB, colour);
    ASSERT_EQ(SaveAs(bitmap.get(), path, u"image/gif"), Ok);
    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    // Just alpha is compared, because the colours are reduced. A pixel that changes sides at a
    // cell's edge fails with its position.
    const std::vector<BYTE> got = Locked(read.get(), PixelFormat32bppARGB);
    for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 64; ++x)
            EXPECT_EQ(got[4 * (y * 64 + x) + 3], (x / 8 + y / 8) % 3 == 0 ? 0 : 255) << x << "," << y;
}

} // namespace
} // namespace format_test
