// TIFF: pages read one by one, documents written page by page (kept whole when abandoned),
// CCITT pages that the peers read with the same bits, and tags as property items.
#include "format_test_support.h"
#include "support/tiff_entries.h"

#include <tiffio.h>

#include <cstring>
#include <limits>
#include <random>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#endif

namespace format_test {
namespace {

using Tiff = EngineTest;

// What tiffinfo says of each directory of a file.
struct Directory {
    // The rest of the tiffinfo line after the label, such as "LZW" or "CCITT Group 4". It stays
    // empty when the tool prints no such line for the directory.
    std::string compression;
    // Bits of one sample, not of one pixel: a 24-bit RGB page gives 8 here. Zero means that no
    // such line was seen.
    int bits = 0;
};

// Runs tiffinfo and builds one entry per directory from its text, in file order. A failed run
// gives an empty list, so callers first ask HasTiffinfo and then check the size before they index.
std::vector<Directory> TiffinfoDirectories(const std::string& path)
{
    std::vector<Directory> directories;
    const auto output = Output("tiffinfo " + Quoted(path));
    // No output is reported like a file without directories; the callers' checks on the size turn
    // it into a failure.
    if (!output)
        return directories;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start of the line, so this is a prefix test. A
        // heading opens a new entry, and the lines after it fill that entry. Lines before the
        // first heading must be skipped, because back() on an empty vector is undefined. The
        // offsets 20 and 13 below are the lengths of the two labels including their final space,
        // and must change with them.
        if (line.rfind("TIFF Directory", 0) == 0)
            directories.emplace_back();
        else if (directories.empty())
            continue;
        else if (auto at = line.find("Compression Scheme: "); at != std::string::npos)
            directories.back().compression = line.substr(at + 20);
        else if (auto bits = line.find("Bits/Sample: "); bits != std::string::npos)
            directories.back().bits = std::stoi(line.substr(bits + 13));
    }
    return directories;
}

// Directory checks are made only where the tool is installed; without it the tests still run and
// rely on reading the file back.
bool HasTiffinfo() { return HaveProgram("/usr/bin/tiffinfo"); }

// Each channel has eight bits only while the coordinates are small. On a 40 x 30 page the largest
// values are 39 * 6 = 234, 29 * 8 = 232 and 68 * 3 = 204. From y = 32 on, green would spill into
// red, so a caller with a larger page must reduce its coordinates first, as the threaded test
// does.
ARGB Gradient(UINT x, UINT y) { return 0xff000000u | (x * 6) << 16 | (y * 8) << 8 | ((x + y) * 3 & 0xff); }
// Two opaque colours in runs of three columns, swapped on each following row. At (0, 0) the sum is
// 0, which gives 0xff4010a0; at (3, 0) and at (0, 1) it is 1, which gives 0xff20c040.
ARGB Stripes(UINT x, UINT y) { return (x / 3 + y) % 2 ? 0xff20c040u : 0xff4010a0u; }
// Gives pure black or pure white and nothing else, so a 1-bit page can hold it without loss. For
// example (0, 0) gives 0 and is black, while (2, 0) gives 4 and is white.
ARGB Blots(UINT x, UINT y) { return (x * x + 3 * y) % 7 < 3 ? 0xff000000u : 0xffffffffu; }

// The order matters: index 0 is black. The fax test also passes the reverse order, which turns
// over the stored bits but not the picture.
const std::vector<ARGB> kBlackWhite = {0xff000000u, 0xffffffffu};

// Frame `page` of the file locked as 32-bit ARGB.
std::vector<BYTE> PagePixels(GpBitmap* bitmap, UINT page)
{
    // Selecting leaves the page active on the bitmap, so format, property and resolution queries
    // made after this call answer for that page. This is an EXPECT because ASSERT needs a function
    // that returns void.
    EXPECT_EQ(GdipImageSelectActiveFrame(bitmap, &FrameDimensionPage, page), Ok);
    return Locked(bitmap, PixelFormat32bppARGB);
}

// Builds the bytes as a 32-bit ARGB lock lays them out: blue, green, red, alpha, top row first and
// without gaps. The colour 0xff20c040 becomes 40 c0 20 ff. The parameter is a plain function
// pointer, so a lambda with captures can't be passed.
std::vector<BYTE> Expected(UINT width, UINT height, ARGB (*colour)(UINT, UINT))
{
    std::vector<BYTE> pixels;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            for (int shift : {0, 8, 16, 24})
                pixels.push_back(static_cast<BYTE>(colour(x, y) >> shift));
    return pixels;
}

// The page size is tied to Gradient, whose channels stay below 256 at 40 x 30. Check its products
// before enlarging either number.
constexpr UINT kWidth = 40;
constexpr UINT kHeight = 30;

// Page parameters as the save methods build them.
Parameters PageParameters(LONG depth, LONG compression, LONG flag)
{
    // The flag decides what a save does to the document: MultiFrame opens one with its first page,
    // and FrameDimensionPage adds a page to it. Ending it is left to Flush, which sends no depth
    // or compression.
    Parameters parameters;
    parameters.Add(EncoderColorDepth, depth).Add(EncoderCompression, compression).Add(EncoderSaveFlag, flag);
    return parameters;
}

// Ends the document that `first` opened. The open document belongs to the bitmap whose save
// carried MultiFrame, so this must get that same bitmap and not the one added last.
Status Flush(GpBitmap* first)
{
    Parameters flush;
    flush.Add(EncoderSaveFlag, EncoderValueFlush);
    return GdipSaveAdd(first, flush.get());
}

// Follows a document through its whole life: save with MultiFrame, add two pages, flush, then read
// back. The pages differ in pixels, compression, artist and resolution, so a value taken from the
// wrong page shows up in at least one comparison.
TEST_F(Tiff, ThreePagesEachWithItsOwnCompression)
{
    ScratchFolder folder;
    const std::string path = folder.file("pages.tif");
    Bitmap first = Painted(kWidth, kHeight, PixelFormat32bppRGB, Gradient);
    Bitmap second = Painted(kWidth, kHeight, PixelFormat1bppIndexed, Blots, kBlackWhite);
    Bitmap third = Painted(kWidth, kHeight, PixelFormat32bppRGB, Stripes);
    // Each page carries the items and resolution of its own bitmap.
    const std::string artists[] = {"first", "second", "third"};
    // Borrowed pointers for the loop only; the three Bitmap owners above must outlive it.
    GpBitmap* pages[] = {first.get(), second.get(), third.get()};
    for (int i = 0; i < 3; ++i) {
        SetText(pages[i], PropertyTagArtist, artists[i]);
        // Horizontal resolutions of 100, 101 and 102 tell the pages apart when they are read back.
        ASSERT_EQ(GdipBitmapSetResolution(pages[i], REAL(100 + i), 72), Ok);
    }

    // Only the first page carries MultiFrame. The middle page is the 1-bit bitmap, as CCITT4 with
    // depth 1 requires, so the file mixes bilevel and colour directories.
    auto firstPage = PageParameters(24, EncoderValueCompressionLZW, EncoderValueMultiFrame);
    auto secondPage = PageParameters(1, EncoderValueCompressionCCITT4, EncoderValueFrameDimensionPage);
    auto thirdPage = PageParameters(24, EncoderValueCompressionNone, EncoderValueFrameDimensionPage);
    // From here on `first` holds the open document, and both additions below go through it,
    // whatever bitmap supplies the pixels.
    ASSERT_EQ(SaveAs(first.get(), path, u"image/tiff", firstPage.get()), Ok);
    ASSERT_EQ(GdipSaveAddImage(first.get(), second.get(), secondPage.get()), Ok);
    ASSERT_EQ(GdipSaveAddImage(first.get(), third.get(), thirdPage.get()), Ok);
    // The document grows in an unnamed temporary file until it is finished.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Looking at the whole folder also catches a temporary file under another name, which the
    // check on the path alone would miss.
    EXPECT_TRUE(folder.entries().empty());
    ASSERT_EQ(Flush(first.get()), Ok);
    // Exactly one entry: the finished file has appeared and nothing is left beside it.
    EXPECT_EQ(folder.entries().size(), 1u);
    // The first flush closed the document, so a second one finds nothing to end and must be
    // refused.
    EXPECT_EQ(GdipSaveAdd(first.get(), Parameters().Add(EncoderSaveFlag, EncoderValueFlush).get()), WrongState);

    if (HasTiffinfo()) {
        const auto directories = TiffinfoDirectories(path);
        ASSERT_EQ(directories.size(), 3u);
        EXPECT_EQ(directories[0].compression, "LZW");
        EXPECT_EQ(directories[0].bits, 8);
        EXPECT_EQ(directories[1].compression, "CCITT Group 4");
        EXPECT_EQ(directories[1].bits, 1);
        EXPECT_EQ(directories[2].compression, "None");
        EXPECT_EQ(directories[2].bits, 8);
    }

    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    EXPECT_EQ(RawFormatOf(read.get()), ImageFormatTIFF);
    EXPECT_EQ(FrameCountAlong(read.get(), FrameDimensionPage), 3u);
    UINT count = 0;
    // Pages are counted along the page dimension only. A question about the time dimension is an
    // error, not a count of zero or one.
    EXPECT_EQ(GdipImageGetFrameCount(read.get(), &FrameDimensionTime, &count), InvalidParameter);
    const std::vector<BYTE> expected[] = {Expected(kWidth, kHeight, Gradient), Expected(kWidth, kHeight, Blots),
                                          Expected(kWidth, kHeight, Stripes)};
    // Going back to page 0 at the end shows that pages can be read in any order and that the
    // earlier visit did not spoil the first one.
    for (const UINT page : {0u, 1u, 2u, 0u}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(PagePixels(read.get(), page), expected[page]);
        // The format follows the active page: the 1-bit page stays indexed, and the 32-bit sources
        // come back as 24-bit because they were saved with depth 24.
        EXPECT_EQ(FormatOf(read.get()), page == 1 ? PixelFormat1bppIndexed : PixelFormat24bppRGB);
        EXPECT_EQ(ItemText(read.get(), PropertyTagArtist), artists[page]);
        REAL dpi = 0;
        EXPECT_EQ(GdipGetImageHorizontalResolution(read.get(), &dpi), Ok);
        EXPECT_FLOAT_EQ(dpi, REAL(100 + page));
    }
    // Valid indices are 0 to 2, so the page count itself is the first index out of range.
    EXPECT_EQ(GdipImageSelectActiveFrame(read.get(), &FrameDimensionPage, 3), InvalidParameter);
}

// Releasing the bitmap without a flush must still put a complete file at the path. It is tried
// with only the opening page and with one added page, since the two reach the release in different
// states.
TEST_F(Tiff, AnAbandonedDocumentKeepsThePagesWrittenSoFar)
{
    for (const UINT pages : {1u, 2u}) {
        SCOPED_TRACE(pages);
        ScratchFolder folder;
        const std::string path = folder.file("abandoned.tif");
        Bitmap first = Painted(kWidth, kHeight, PixelFormat32bppRGB, Gradient);
        Bitmap second = Painted(kWidth, kHeight, PixelFormat32bppRGB, Stripes);
        auto firstPage = PageParameters(24, EncoderValueCompressionLZW, EncoderValueMultiFrame);
        auto nextPage = PageParameters(24, EncoderValueCompressionLZW, EncoderValueFrameDimensionPage);
        ASSERT_EQ(SaveAs(first.get(), path, u"image/tiff", firstPage.get()), Ok);
        if (pages == 2) {
            ASSERT_EQ(GdipSaveAddImage(first.get(), second.get(), nextPage.get()), Ok);
        }
        // This release is what finishes the file, so it has to come before the checks on the path
        // below.
        first.reset();  // disposed without the flush

        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(folder.entries().size(), 1u);
        if (HasTiffinfo()) {
            EXPECT_EQ(TiffinfoDirectories(path).size(), pages);
        }
        Bitmap read;
        ASSERT_EQ(Load(path, read), Ok);
        ASSERT_EQ(FrameCountAlong(read.get(), FrameDimensionPage), pages);
        // Reads the last page, the one most at risk when a document ends early: Gradient if there
        // is one page, Stripes if there are two.
        EXPECT_EQ(PagePixels(read.get(), pages - 1), Expected(kWidth, kHeight, pages == 2 ? Stripes : Gradient));
    }
}

// Refusals are tried at both moments. A refused first page must leave no file behind, and a
// refused added page must leave the open document able to take further pages.
TEST_F(Tiff, ARefusedPageLeavesTheDocumentAsItWas)
{
    ScratchFolder folder;
    const std::string path = folder.file("refused.tif");
    Bitmap colour = Painted(kWidth, kHeight, PixelFormat32bppRGB, Gradient);
    Bitmap bilevel = Painted(kWidth, kHeight, PixelFormat1bppIndexed, Blots, kBlackWhite);

    // CCITT needs a 1-bit bitmap, depth 1 a 1-bit bitmap, and compressions are GDI+'s values.
    const std::vector<Parameters> refused = {
        PageParameters(24, EncoderValueCompressionCCITT4, EncoderValueMultiFrame),
        PageParameters(24, EncoderValueCompressionCCITT3, EncoderValueMultiFrame),
        PageParameters(24, EncoderValueCompressionRle, EncoderValueMultiFrame),
        PageParameters(1, EncoderValueCompressionNone, EncoderValueMultiFrame),
        PageParameters(24, 99, EncoderValueMultiFrame),
        PageParameters(7, EncoderValueCompressionNone, EncoderValueMultiFrame),
    };
    // Each request breaks one of the rules above when made for the colour bitmap. The folder is
    // checked after each, so a file left by one refusal is not blamed on the next.
    for (auto parameters : refused) {
        EXPECT_EQ(SaveAs(colour.get(), path, u"image/tiff", parameters.get()), InvalidParameter);
        EXPECT_EQ(folder.entries().size(), 0u);
    }

    auto firstPage = PageParameters(1, EncoderValueCompressionCCITT4, EncoderValueMultiFrame);
    ASSERT_EQ(SaveAs(bilevel.get(), path, u"image/tiff", firstPage.get()), Ok);
    // The depth of 24 and the colour source are good, and only the compression is wrong, so this
    // refusal comes from CCITT4 alone.
    auto wrongPage = PageParameters(24, EncoderValueCompressionCCITT4, EncoderValueFrameDimensionPage);
    EXPECT_EQ(GdipSaveAddImage(bilevel.get(), colour.get(), wrongPage.get()), InvalidParameter);
    // Depth and compression are valid here; the request fails because pages can't be added along
    // the time dimension.
    auto timePage = PageParameters(24, EncoderValueCompressionLZW, EncoderValueFrameDimensionTime);
    EXPECT_EQ(GdipSaveAddImage(bilevel.get(), colour.get(), timePage.get()), InvalidParameter);
    // The same bitmap with acceptable parameters must succeed, which proves that the two refusals
    // did not close the document.
    auto goodPage = PageParameters(24, EncoderValueCompressionLZW, EncoderValueFrameDimensionPage);
    ASSERT_EQ(GdipSaveAddImage(bilevel.get(), colour.get(), goodPage.get()), Ok);
    ASSERT_EQ(Flush(bilevel.get()), Ok);

    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    // Two pages, not four: the refused additions left no empty directory in the chain.
    ASSERT_EQ(FrameCountAlong(read.get(), FrameDimensionPage), 2u);
    EXPECT_EQ(PagePixels(read.get(), 0), Expected(kWidth, kHeight, Blots));
    EXPECT_EQ(PagePixels(read.get(), 1), Expected(kWidth, kHeight, Gradient));
}

// Saves with no parameters at all, so the encoder's defaults apply and no document stays open on
// the bitmap.
TEST_F(Tiff, WithoutTheMultiFrameFlagTheFileIsFinishedAtOnce)
{
    ScratchFolder folder;
    const std::string path = folder.file("single.tif");
    Bitmap page = Painted(kWidth, kHeight, PixelFormat32bppRGB, Gradient);
    ASSERT_EQ(SaveAs(page.get(), path, u"image/tiff"), Ok);
    EXPECT_TRUE(std::filesystem::exists(path));
    auto nextPage = PageParameters(24, EncoderValueCompressionLZW, EncoderValueFrameDimensionPage);
    // The parameters are good for an added page, but there is no open document to add it to, so
    // the answer is WrongState and not InvalidParameter.
    EXPECT_EQ(GdipSaveAddImage(page.get(), page.get(), nextPage.get()), WrongState);
    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    EXPECT_EQ(FrameCountAlong(read.get(), FrameDimensionPage), 1u);
    EXPECT_EQ(Locked(read.get(), PixelFormat32bppARGB), Expected(kWidth, kHeight, Gradient));
}

// 0 for black, 255 for white, one byte a pixel, top row first.
std::vector<BYTE> Levels(UINT width, UINT height, ARGB (*colour)(UINT, UINT))
{
    // The cast keeps the lowest byte, which is blue. That is enough because the callers pass only
    // black and white, where the channels are equal: 0xffffffff gives 255 and 0xff000000 gives 0.
    std::vector<BYTE> levels;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            levels.push_back(static_cast<BYTE>(colour(x, y)));
    return levels;
}

// Lets other readers decode our fax pages, so an error shared by our own encoder and decoder can't
// hide. Either peer is enough to run the test.
TEST_F(Tiff, CcittPagesReadByThePeersWithTheSameBits)
{
    const bool pillow = HavePillow();
    const bool magick = HaveProgram("/usr/bin/convert-im6.q16");
    if (!pillow && !magick)
        GTEST_SKIP() << "neither Pillow nor ImageMagick";
    // 203 is 25 * 8 + 3, so the last byte of each row is only partly used. A reader or writer that
    // mishandles the padding bits would show it here.
    constexpr UINT width = 203;
    constexpr UINT height = 61;
    // One expected result serves all the cases: the palette order changes the stored bits, not the
    // levels a reader should see.
    const std::vector<BYTE> expected = Levels(width, height, Blots);
    const struct {
        LONG compression;
        std::vector<ARGB> palette;  // white first is written min-is-white
    } cases[] = {
        {EncoderValueCompressionCCITT4, kBlackWhite},
        {EncoderValueCompressionCCITT4, {0xffffffffu, 0xff000000u}},
        {EncoderValueCompressionCCITT3, kBlackWhite},
        {EncoderValueCompressionRle, {0xffffffffu, 0xff000000u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compression);
        ScratchFolder folder;
        const std::string path = folder.file("fax.tif");
        Bitmap page = Painted(width, height, PixelFormat1bppIndexed, Blots, c.palette);
        // No save flag is set, so each save finishes its file at once and the peers can open it.
        Parameters parameters;
        parameters.Add(EncoderColorDepth, 1).Add(EncoderCompression, c.compression);
        ASSERT_EQ(SaveAs(page.get(), path, u"image/tiff", parameters.get()), Ok);
        if (pillow) {
            // The script writes one grey byte a pixel with no header, the same layout as Levels,
            // so the two vectors can be compared directly, sizes included.
            const std::string script = "import sys; from PIL import Image; "
                                       "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('L').tobytes())";
            const auto output = Output(std::string(kPillowPython) + " -c \"" + script + "\" " + Quoted(path));
            ASSERT_TRUE(output.has_value());
            EXPECT_EQ(std::vector<BYTE>(output->begin(), output->end()), expected);
        }
        // ImageMagick checks the CCITT4 pages only; the other two codings are compared through
        // Pillow.
        if (magick && c.compression == EncoderValueCompressionCCITT4) {
            const auto output = Output("convert-im6.q16 " + Quoted(path) + " -depth 8 gray:-");
            ASSERT_TRUE(output.has_value());
            EXPECT_EQ(std::vector<BYTE>(output->begin(), output->end()), expected);
        }
    }
}

// The strips of a file as stored, and the same strips decoded.
struct StoredStrips {
    // Indexed by strip number, in step with `decoded`: both get one entry per strip.
    std::vector<std::vector<BYTE>> raw;
    // Each entry has the length that decoding gave, so the last strip may be shorter than the
    // others, and a strip that failed to decode is empty.
    std::vector<std::vector<BYTE>> decoded;
};

// Reads every strip twice through libtiff, once as stored and once decoded. A file that can't be
// opened gives two empty lists, so the caller must check for that before it compares anything.
StoredStrips ReadStrips(const std::string& path)
{
    StoredStrips strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return strips;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        std::vector<BYTE> raw(static_cast<std::size_t>(TIFFRawStripSize(tif, s)));
        TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size()));
        // TIFFStripSize is the size of a full strip and so an upper bound for the last one, which
        // may hold fewer rows.
        std::vector<BYTE> decoded(static_cast<std::size_t>(TIFFStripSize(tif)));
        // The size of -1 asks for the whole strip. The call returns the bytes written, or -1 on
        // failure; the max turns that into 0, because a negative number cast to size_t would ask
        // for an enormous vector. The read finishes before resize starts, so the buffer is still
        // valid while it is filled.
        decoded.resize(static_cast<std::size_t>(std::max<tmsize_t>(0, TIFFReadEncodedStrip(tif, s, decoded.data(), -1))));
        strips.raw.push_back(std::move(raw));
        strips.decoded.push_back(std::move(decoded));
    }
    TIFFClose(tif);
    return strips;
}

// libtiff's own encoder over the decoded strips, with the file's layout, compression and
// predictor.
std::vector<std::vector<BYTE>> LibtiffStrips(const std::string& ours, const StoredStrips& strips, const std::string& path)
{
    // The file under test supplies the layout only; the pixel data comes from the strips already
    // decoded.
    TIFF* in = TIFFOpen(ours.c_str(), "r");
    if (!in)
        return {};
    // The "l" asks for a little-endian file whatever the machine, so the result does not depend on
    // where the test runs.
    TIFF* out = TIFFOpen(path.c_str(), "wl");
    if (!out) {
        TIFFClose(in);
        return {};
    }
    // The compression first: the predictor tag belongs to LZW. Then the layout tags, copied
    // as they are.
    std::uint16_t compression = COMPRESSION_NONE;
    // TIFFGetField writes nothing when a tag is absent, so the value set above serves as the
    // default.
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // These tags are read through 32-bit variables and the ones below through 16-bit variables.
    // TIFFGetField writes through a pointer whose type it can't check, so a tag moved to the wrong
    // group would be stored with the wrong width.
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
        std::uint32_t value = 0;
        TIFFGetField(in, tag, &value);
        TIFFSetField(out, tag, value);
    }
    const ttag_t shortTags[] = {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_PREDICTOR};
    // In step with shortTags. The last entry starts as PREDICTOR_NONE because the tag is unknown
    // to files whose codec has no predictor, and the read then leaves it alone.
    std::uint16_t values[std::size(shortTags)] = {0, 0, 0, PREDICTOR_NONE};
    for (std::size_t i = 0; i < std::size(shortTags); ++i) {
        TIFFGetField(in, shortTags[i], &values[i]);
        // Setting the predictor is skipped for other codecs, which do not define that tag.
        if (shortTags[i] != TIFFTAG_PREDICTOR || compression == COMPRESSION_LZW)
            TIFFSetField(out, shortTags[i], values[i]);
    }
    TIFFClose(in);
    // Taken by position, so the order of shortTags must stay bits, samples, photometric.
    const std::uint16_t bits = values[0], samples = values[1], photometric = values[2];
    // A fourth sample is taken to be alpha and declared as unassociated, which fits the one
    // four-sample case in the test below.
    if (samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The map needs one entry for each index, 256 for 8-bit pages. Zeros are enough, since only
    // the encoded strips are compared and the colours do not enter them.
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> map(std::size_t{1} << bits, 0);
        TIFFSetField(out, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    for (std::size_t s = 0; s < strips.decoded.size(); ++s) {
        std::vector<BYTE> copy = strips.decoded[s];  // the predictor works in place
        TIFFWriteEncodedStrip(out, static_cast<tstrip_t>(s), copy.data(), static_cast<tmsize_t>(copy.size()));
    }
    // Closing writes the directory, so it has to happen before ReadStrips opens the same path.
    TIFFClose(out);
    return ReadStrips(path).raw;
}

// Large pages are written on several threads, strips made side by side a batch at a time
// (LZW and the fax codings in encoders of their own per thread): the page must decode to its
// pixels, and every strip must be the one libtiff makes on one thread.
TEST_F(Tiff, ThreadedPagesMatchLibtiffStripForStrip)
{
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sequence on
    // each run. The functions below share this state, so a pixel's colour depends on how many were
    // asked for before it and can't be computed again later.
    std::uint32_t state = 5;
    auto random = [&state] { return state = state * 1103515245u + 12345u; };
    // Alternates 150 columns of gradient with 150 columns of near-grey, so strips hold both hard
    // and easy data. The noise on the gradient comes from r >> 16, which has only sixteen bits, so
    // it reaches green and blue but not red. The grey part varies in the low four bits of blue,
    // since r >> 28 is 0 to 15. The coordinates are reduced to keep Gradient in range.
    const std::function<ARGB(UINT, UINT)> tones = [&](UINT x, UINT y) {
        const std::uint32_t r = random();
        return x % 300 < 150 ? Gradient(x % 40, y % 30) ^ ((r >> 16) & 0x070707) : 0xff808080u ^ (r >> 28);
    };
    // Enlarges the blots four times across and three times down, then turns about one white pixel
    // in fifty black. The long runs suit the fax codes and the specks break them up.
    const std::function<ARGB(UINT, UINT)> ink = [&](UINT x, UINT y) {
        return Blots(x / 4, y / 3) == 0xffffffffu && (random() >> 20) % 50 != 0 ? 0xffffffffu : 0xff000000u;
    };
    // Coded longer than it is raw.
    const std::function<ARGB(UINT, UINT)> speckles = [&](UINT, UINT) { return random() >> 31 ? 0xffffffffu : 0xff000000u; };
    const struct {
        PixelFormat format;
        LONG depth;
        LONG compression;
        UINT width, height;
        // Refers to one of the three functions above, which must outlive the table.
        const std::function<ARGB(UINT, UINT)>& colour;
    } cases[] = {
        {PixelFormat24bppRGB, 24, EncoderValueCompressionLZW, 1200, 800, tones},      // 8-bit predictor, several threads
        {PixelFormat48bppRGB, 24, EncoderValueCompressionLZW, 30, 20, tones},         // written as 8-bit, one thread
        {PixelFormat8bppIndexed, 8, EncoderValueCompressionLZW, 2100, 1100, tones},   // indices: no predictor
        {PixelFormat32bppARGB, 32, EncoderValueCompressionLZW, 700, 900, tones},      // alpha
        {PixelFormat32bppRGB, 24, EncoderValueCompressionNone, 2100, 1500, tones},    // several batches of strips
        {PixelFormat1bppIndexed, 1, EncoderValueCompressionCCITT4, 3001, 1500, ink},  // fax codings, several threads
        {PixelFormat1bppIndexed, 1, EncoderValueCompressionCCITT3, 2500, 900, ink},
        {PixelFormat1bppIndexed, 1, EncoderValueCompressionRle, 1700, 1300, ink},
        {PixelFormat1bppIndexed, 1, EncoderValueCompressionCCITT4, 45, 700, ink},     // one thread
        {PixelFormat1bppIndexed, 1, EncoderValueCompressionCCITT4, 1600, 1300, speckles},
    };
    // A full grey ramp for the 8-bit case: multiplying by 0x010101 repeats the level in each
    // channel, so 5 becomes 0xff050505.
    std::vector<ARGB> grey;
    for (ARGB i = 0; i < 256; ++i)
        grey.push_back(0xff000000u | i * 0x010101u);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " compression " << c.compression);
        ScratchFolder folder;
        const std::string path = folder.file("threaded.tif");
        const bool bilevel = c.format == PixelFormat1bppIndexed;
        const std::vector<ARGB> palette =
            bilevel ? kBlackWhite : c.format == PixelFormat8bppIndexed ? grey : std::vector<ARGB>{};
        // The page is painted once and kept, because a second painting would draw other random
        // numbers. It is the reference for the round trip below.
        Bitmap page = Painted(c.width, c.height, c.format, c.colour, palette);
        Parameters parameters;
        parameters.Add(EncoderColorDepth, c.depth).Add(EncoderCompression, c.compression);
        ASSERT_EQ(SaveAs(page.get(), path, u"image/tiff", parameters.get()), Ok);

        Bitmap back;
        ASSERT_EQ(Load(path, back), Ok);
        // Both sides are locked in a format they can share. Only the ARGB case compares alpha; the
        // 48-bit source is written with 8-bit samples, so it is compared at 24 bits.
        const PixelFormat common = c.format == PixelFormat32bppARGB ? PixelFormat32bppARGB : PixelFormat24bppRGB;
        EXPECT_EQ(Locked(back.get(), common), Locked(page.get(), common));
        const StoredStrips strips = ReadStrips(path);
        // Without this check an unreadable file would pass, since both sides of the comparison
        // below would be empty lists.
        ASSERT_FALSE(strips.raw.empty());
        // libtiff encodes the strips decoded from our own file, so both encoders start from
        // identical bytes and any difference lies in the coding or the strip layout.
        EXPECT_EQ(strips.raw, LibtiffStrips(path, strips, folder.file("libtiff.tif")));
    }
}

#ifndef _WIN32 // a file size limit, as a full disk would refuse the strips part way
// Exits 0 when a page too large for the limit fails and the file it was to replace is whole.
void SaveBeyondTheLimit(const std::string& path, LONG compression, PixelFormat format)
{
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error instead, and that error path is what is being tested.
    std::signal(SIGXFSZ, SIG_IGN);
    // 65536 bytes as both the soft and the hard limit. The page has 1500 * 1300 pixels, which at
    // three bytes each is 5,850,000 bytes uncompressed. The limit stays for the rest of the
    // process, so this function must run only in a child.
    const rlimit limit{1 << 16, 1 << 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    Bitmap page = Painted(1500, 1300, format, Blots, format == PixelFormat1bppIndexed ? kBlackWhite : std::vector<ARGB>{});
    Parameters parameters;
    parameters.Add(EncoderCompression, compression);
    const bool refused = SaveAs(page.get(), path, u"image/tiff", parameters.get()) != Ok;
    // Both conditions count: the save has to report a failure, and the old text has to be
    // unchanged. exit ends the child here, so the caller sees the result only as an exit code.
    std::exit(refused && orvik_test::ReadText(path) == "the old file" ? 0 : 1);
}

// EXPECT_EXIT runs each attempt in a child process, so the file size limit and the ignored signal
// do not reach the other tests. The old file is written first, in the parent, where no limit
// applies.
TEST_F(Tiff, APageTheFileSystemRefusesPartWayFailsAndKeepsTheOldFile)
{
    ScratchFolder folder;
    const std::string path = folder.file("limited.tif");
    orvik_test::WriteText(path, "the old file");
    // Strips stored as they are and strips compressed on several threads: either way the
    // refused write fails the page.
    EXPECT_EXIT(SaveBeyondTheLimit(path, EncoderValueCompressionNone, PixelFormat32bppRGB), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SaveBeyondTheLimit(path, EncoderValueCompressionLZW, PixelFormat32bppRGB), testing::ExitedWithCode(0), "");
}
#endif

// Checks only which pixel format each stored layout is given: indexed for the small palette, grey
// and bilevel files, 16-bit grey for both the 12-bit and the 16-bit ones, and a premultiplied
// format for the files with associated alpha.
TEST_F(Tiff, CorpusLayoutsBecomeTheirPixelFormats)
{
    const struct {
        const char* file;
        PixelFormat format;
    } cases[] = {
        {"tiff/miniswhite-1c-1b.tiff", PixelFormat1bppIndexed},
        {"tiff/hopper_g4.tif", PixelFormat1bppIndexed},
        {"tiff/made_hopper_g3_2d.tif", PixelFormat1bppIndexed},
        {"tiff/hopper2.tif", PixelFormat4bppIndexed},
        {"tiff/palette-1c-4b.tiff", PixelFormat4bppIndexed},
        {"tiff/palette-1c-8b.tiff", PixelFormat8bppIndexed},
        {"tiff/minisblack-1c-8b.tiff", PixelFormat8bppIndexed},
        {"tiff/tiff_with_subifd_chain.tif", PixelFormat8bppIndexed},
        {"tiff/16bit.cropped.tif", PixelFormat16bppGrayScale},
        {"tiff/16bit.MM.cropped.tif", PixelFormat16bppGrayScale},
        {"tiff/12bit.cropped.tif", PixelFormat16bppGrayScale},
        {"tiff/rgb-3c-8b.tiff", PixelFormat24bppRGB},
        {"tiff/tiff_strip_planar_lzw.tiff", PixelFormat24bppRGB},
        {"tiff/hopper_jpg.tif", PixelFormat24bppRGB},
        {"tiff/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", PixelFormat24bppRGB},
        {"tiff/tiff_16bit_RGB.tiff", PixelFormat48bppRGB},
        {"tiff/pil136.tiff", PixelFormat32bppPARGB},
        {"tiff/minisblack-2c-8b-alpha.tiff", PixelFormat32bppPARGB},
        {"tiff/lab.tif", PixelFormat32bppRGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(c.file), bitmap), Ok);
        EXPECT_EQ(FormatOf(bitmap.get()), c.format);
    }
    Bitmap whiteFirst;
    ASSERT_EQ(Load(CorpusPath("tiff/miniswhite-1c-1b.tiff"), whiteFirst), Ok);
    // A min-is-white file keeps its bits as stored and gets a palette that starts with white. The
    // picture is right only if bits and palette are kept together, so neither may be inverted
    // alone.
    EXPECT_EQ(PaletteOf(whiteFirst.get()), (std::vector<ARGB>{0xffffffffu, 0xff000000u}));
}

TEST_F(Tiff, CorpusPixelsMatchPillow)
{
    if (!HavePillow())
        GTEST_SKIP() << "no Pillow";
    // Pillow decodes compressed TIFFs through libtiff too; JPEG pages may differ by rounding,
    // associated alpha by its removal.
    const struct {
        const char* file;
        // The largest difference allowed in any single byte; 0 demands an exact match.
        int tolerance;
    } cases[] = {
        {"tiff/hopper.tif", 0},
        {"tiff/hopper_lzw.tif", 0},
        {"tiff/made_hopper_packbits.tif", 0},
        {"tiff/made_rgb3c8b_lzw_predictor.tif", 0},
        {"tiff/tiff_adobe_deflate.tif", 0},
        {"tiff/tiff_strip_planar_lzw.tiff", 0},
        {"tiff/tiff_with_subifd_chain.tif", 0},
        {"tiff/copyleft.tiff", 0},
        {"tiff/palette-1c-4b.tiff", 0},
        {"tiff/palette-1c-8b.tiff", 0},
        {"tiff/hopper4.tif", 0},
        {"tiff/hopper_g4.tif", 0},
        {"tiff/made_hopper_g3_2d.tif", 0},
        {"tiff/miniswhite-1c-1b.tiff", 0},
        {"tiff/hopper_bigtiff.tif", 0},
        {"tiff/tiff_16bit_RGB.tiff", 1},
        {"tiff/hopper_jpg.tif", 3},
        {"tiff/pil168.tif", 3},
        {"tiff/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", 3},
        {"tiff/pil136.tiff", 3},
        {"tiff/multipage.tiff", 0},
        {"tiff/g4-multi.tiff", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The comparison runs over the frames of the file, so the multipage entries test their
        // later pages too. The lambda captures the case by reference, which holds because it is
        // used only during this call.
        CompareFramesWithPillow(CorpusPath(c.file), FrameDimensionPage,
                                [&c](const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs) {
                                    EXPECT_LE(WorstDifference(ours, theirs), c.tolerance);
                                });
    }
}

TEST_F(Tiff, SixteenBitGreyKeepsItsLevels)
{
    if (!HavePillow())
        GTEST_SKIP() << "no Pillow";
    // Pillow gives the stored samples; 12-bit ones reach the full 16-bit scale here.
    const struct {
        const char* file;
        // The largest value a stored sample can have, used below to scale it: 4095 for twelve
        // bits, 65535 for sixteen.
        unsigned top;
    } cases[] = {{"tiff/16bit.cropped.tif", 65535}, {"tiff/16bit.MM.cropped.tif", 65535}, {"tiff/12bit.cropped.tif", 4095}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The samples are packed as little-endian 16-bit numbers whatever the file's byte order,
        // so the big-endian file is read by the same loop as the others.
        const std::string script = "import sys, struct; from PIL import Image; d = list(Image.open(sys.argv[1]).getdata()); "
                                   "sys.stdout.buffer.write(struct.pack('<%dH' % len(d), *d))";
        const auto theirs = Output(std::string(kPillowPython) + " -c \"" + script + "\" " + Quoted(CorpusPath(c.file)));
        ASSERT_TRUE(theirs.has_value());
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(c.file), bitmap), Ok);
        const std::vector<BYTE> ours = Locked(bitmap.get(), PixelFormat16bppGrayScale);
        ASSERT_EQ(ours.size(), theirs->size());
        // Mismatches are counted and reported once, so that a wrong scale does not print a failure
        // for each pixel.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < ours.size(); i += 2) {
            // The output is a string, and char may be signed. Without the cast to BYTE a byte of
            // 0xff would become -1 and fill the upper bits.
            const unsigned stored = static_cast<BYTE>((*theirs)[i]) | static_cast<BYTE>((*theirs)[i + 1]) << 8;
            // Scales to 65535 with rounding. For a top of 65535 the value stays as it is; a 12-bit
            // 2048 becomes (134215680 + 2047) / 4095 = 32776. The largest intermediate, 65535 *
            // 65535 + 32767 = 4294868992, just fits in 32 unsigned bits.
            wrong += unsigned(ours[i] | ours[i + 1] << 8) != (stored * 65535u + c.top / 2) / c.top;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(Tiff, TextsResolutionAndOrientationTravelAsTags)
{
    ScratchFolder folder;
    const std::string path = folder.file("tagged.tif");
    Bitmap page = Painted(kWidth, kHeight, PixelFormat32bppRGB, Gradient);
    // The description holds a two-byte UTF-8 character, so the texts are not limited to ASCII on
    // their way through the file.
    const std::vector<std::pair<PROPID, std::string>> texts = {
        {PropertyTagImageTitle, "A title"},        {PropertyTagImageDescription, "Description \xc3\xa9"},
        {PropertyTagDateTime, "2024:05:06 07:08:09"}, {PropertyTagArtist, "An artist"},
        {PropertyTagCopyright, "(c) someone"},     {PropertyTagEquipMake, "Maker"},
        {PropertyTagEquipModel, "Model 2"},
    };
    for (const auto& [id, text] : texts)
        SetText(page.get(), id, text);
    WORD orientation = 1;
    // The length is in bytes, so one SHORT gives 2. The item only points at `orientation`, which
    // has to stay alive through the call below.
    PropertyItem item{PropertyTagOrientation, 2, PropertyTagTypeShort, &orientation};
    ASSERT_EQ(GdipSetPropertyItem(page.get(), &item), Ok);
    // Unequal resolutions reveal an exchange of the two axes.
    ASSERT_EQ(GdipBitmapSetResolution(page.get(), 300, 150), Ok);
    ASSERT_EQ(SaveAs(page.get(), path, u"image/tiff"), Ok);

    if (HasTiffinfo()) {
        const auto info = Output("tiffinfo " + Quoted(path));
        ASSERT_TRUE(info.has_value());
        EXPECT_NE(info->find("Artist: An artist"), std::string::npos);
        // tiffinfo prints this tag by number, 800 being 0x0320, the identifier of
        // PropertyTagImageTitle.
        EXPECT_NE(info->find("Tag 800: A title"), std::string::npos) << *info;
        EXPECT_NE(info->find("Resolution: 300, 150 pixels/inch"), std::string::npos);
    }
    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    for (const auto& [id, text] : texts)
        EXPECT_EQ(ItemText(read.get(), id), text) << std::hex << id;
    // The value returns as raw bytes, low byte first, so an orientation of 1 reads as 1, 0.
    EXPECT_EQ(ItemValue(read.get(), PropertyTagOrientation), (std::vector<BYTE>{1, 0}));
    REAL x = 0, y = 0;
    EXPECT_EQ(GdipGetImageHorizontalResolution(read.get(), &x), Ok);
    EXPECT_EQ(GdipGetImageVerticalResolution(read.get(), &y), Ok);
    EXPECT_FLOAT_EQ(x, 300);
    EXPECT_FLOAT_EQ(y, 150);
}

// A non-zero result tells libtiff that the message has been handled, so it does not go on to the
// global error handler.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF the encoder does not write: `samples` 8-bit samples of `photometric`, all pixels
// `pixel`, with a resolution of 100 x 50 in `unit`.
void WriteWithLibtiff(const std::string& path, std::uint16_t photometric, const std::vector<BYTE>& pixel,
                      std::uint16_t unit)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "w", options);
    // The options are needed only while the file is being opened, so they can be released before
    // the result is checked.
    TIFFOpenOptionsFree(options);
    // This leaves only the helper, not the test that called it; the caller goes on and its own
    // check on Load reports the missing file.
    ASSERT_NE(tif, nullptr);
    constexpr std::uint32_t size = 4;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    // The tag's value goes through a variable argument list, where a size_t would not be
    // converted. The cast gives it the width libtiff reads.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(pixel.size()));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Resolutions are passed as double, so the decimal point is needed: an integer here would be
    // read as the wrong type.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 50.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    std::vector<BYTE> row;
    for (std::uint32_t x = 0; x < size; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    for (std::uint32_t y = 0; y < size; ++y)
        TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
}

// Centimetre resolutions are multiplied by 2.54, so 100 and 50 become 254 and 127; inches pass
// unchanged, and a file with no unit gets 96 on both axes whatever its numbers. The CMYK pixel
// with full magenta and yellow is red, and full black alone is black.
TEST_F(Tiff, CentimetresBecomeDotsPerInchAndCmykBecomesRgb)
{
    ScratchFolder folder;
    const struct {
        std::uint16_t photometric;
        std::vector<BYTE> pixel;
        std::uint16_t unit;
        ARGB colour;
        REAL dpiX, dpiY;
    } cases[] = {
        {PHOTOMETRIC_SEPARATED, {0, 255, 255, 0}, RESUNIT_CENTIMETER, 0xffff0000u, 254, 127},
        {PHOTOMETRIC_SEPARATED, {0, 0, 0, 255}, RESUNIT_INCH, 0xff000000u, 100, 50},
        {PHOTOMETRIC_RGB, {10, 20, 30}, RESUNIT_NONE, 0xff0a141eu, 96, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        // The same name is used for each case. The previous bitmap is gone by then, since it ends
        // with its pass through the loop.
        const std::string path = folder.file("made.tif");
        WriteWithLibtiff(path, c.photometric, c.pixel, c.unit);
        Bitmap read;
        ASSERT_EQ(Load(path, read), Ok);
        ARGB pixel = 0;
        EXPECT_EQ(GdipBitmapGetPixel(read.get(), 1, 2, &pixel), Ok);
        EXPECT_EQ(pixel, c.colour);
        REAL x = 0, y = 0;
        EXPECT_EQ(GdipGetImageHorizontalResolution(read.get(), &x), Ok);
        EXPECT_EQ(GdipGetImageVerticalResolution(read.get(), &y), Ok);
        EXPECT_NEAR(x, c.dpiX, 0.01);
        EXPECT_NEAR(y, c.dpiY, 0.01);
    }
}

// ---- Files made byte by byte --------------------------------------------------------

// One IFD entry of type SHORT or LONG with one value.
struct Field {
    std::uint16_t tag;
    // Make treats anything other than TIFF_SHORT as a 32-bit value, so no other types should be
    // used.
    std::uint16_t type;
    // For a SHORT only the low sixteen bits are written.
    std::uint32_t value;
};

// Bytes of a TIFF in either byte order: the header, `strip`, then `pages` IFDs of `fields`
// each (StripOffsets filled in to point at the strip).
class MadeTiff {
public:
    explicit MadeTiff(bool bigEndian) : big_(bigEndian)
    {
        bytes_ = big_ ? std::vector<BYTE>{'M', 'M', 0, 42} : std::vector<BYTE>{'I', 'I', 42, 0};
        // Holds the place of the first directory's offset, at byte 4. Make fills it in once the
        // strip's length is known.
        Put32(0);
    }
    // Appends the strip and a chain of directories that all point at it, then returns a copy of
    // the bytes. `fields` is taken by value, so the two strip entries are added to a private list
    // and the caller must not supply them.
    std::vector<BYTE> Make(const std::vector<BYTE>& strip, std::vector<Field> fields, std::uint32_t pages = 1)
    {
        const std::uint32_t stripAt = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), strip.begin(), strip.end());
        // TIFF directories start at even offsets. A one-byte strip ends at 8 + 1 = 9, so one byte
        // of padding moves the directory to 10. The strip's byte count is taken from the strip
        // itself and does not include the padding.
        if (bytes_.size() % 2)
            bytes_.push_back(0);
        fields.push_back({TIFFTAG_STRIPOFFSETS, TIFF_LONG, stripAt});
        fields.push_back({TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, static_cast<std::uint32_t>(strip.size())});
        // TIFF requires the entries in ascending tag order, so callers may list theirs in any
        // order.
        std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
        // Has to come after the padding, since the current size is then the position of the first
        // directory.
        Patch32(4, static_cast<std::uint32_t>(bytes_.size()));
        for (std::uint32_t page = 0; page < pages; ++page) {
            Put16(static_cast<std::uint16_t>(fields.size()));
            for (const Field& field : fields) {
                Put16(field.tag);
                Put16(field.type);
                Put32(1);
                // A value shorter than four bytes sits at the start of its slot in both byte
                // orders. Writing a SHORT as a 32-bit number would put it in the second half of a
                // big-endian slot and it would read as 0.
                if (field.type == TIFF_SHORT) {
                    Put16(static_cast<std::uint16_t>(field.value));
                    Put16(0);
                } else {
                    Put32(field.value);
                }
            }
            // The next directory follows these four bytes, so its offset is the present size plus
            // 4. The last page writes 0, which ends the chain.
            Put32(page + 1 < pages ? static_cast<std::uint32_t>(bytes_.size() + 4) : 0);
        }
        return bytes_;
    }
    void Put16(std::uint16_t v)
    {
        // The bytes are taken out by shifts, low one first, so the result does not depend on the
        // byte order of the machine.
        const BYTE b[2] = {BYTE(v), BYTE(v >> 8)};
        bytes_.insert(bytes_.end(), {big_ ? b[1] : b[0], big_ ? b[0] : b[1]});
    }

private:
    // Chooses the order of the halves and leaves the order within each half to Put16. 0x11223344
    // becomes 11 22 33 44 in a big-endian file and 44 33 22 11 in a little-endian one.
    void Put32(std::uint32_t v)
    {
        Put16(static_cast<std::uint16_t>(big_ ? v >> 16 : v));
        Put16(static_cast<std::uint16_t>(big_ ? v : v >> 16));
    }
    // Overwrites four existing bytes and keeps the size, so offsets already computed stay valid.
    // The bytes at `at` must have been written before.
    void Patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(big_ ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    // Set once by the constructor, because the header already announces the byte order and
    // everything after it must agree.
    bool big_;
    std::vector<BYTE> bytes_;
};

// Leaves out the compression and the samples per pixel, for which TIFF's defaults are none and
// one. The strip's offset and length come from Make, and the whole page is one strip.
std::vector<Field> GreyFields(std::uint32_t width, std::uint32_t height)
{
    return {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},   {TIFFTAG_IMAGELENGTH, TIFF_LONG, height},
            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8},   {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
            {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height}};
}

// An RGB file of one strip: the rows encoded by libtiff, or raw bytes as they are stored.
void WriteOneStrip(const std::string& path, UINT width, UINT height, std::uint16_t compression,
                   const std::vector<BYTE>& bytes, bool raw)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // As many rows in a strip as the page has, so strip 0 holds the whole picture.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // The predictor tag exists only once the LZW codec is chosen, so this has to follow the
    // compression tag.
    if (compression == COMPRESSION_LZW)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // libtiff's write functions take a non-const pointer, which is why the const is removed.
    auto* data = const_cast<BYTE*>(bytes.data());
    const auto size = static_cast<tmsize_t>(bytes.size());
    // A raw strip is stored unchanged and must already be in the declared compression, while an
    // encoded one is compressed here. Both calls return -1 on failure.
    EXPECT_GE(raw ? TIFFWriteRawStrip(tif, 0, data, size) : TIFFWriteEncodedStrip(tif, 0, data, size), 0);
    TIFFClose(tif);
}

// Returns the first strip as it is stored, still compressed. The size comes from the file's own
// byte count, and a short read is reported as a failure.
std::vector<BYTE> RawStrip(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    std::vector<BYTE> raw(static_cast<std::size_t>(TIFFGetStrileByteCount(tif, 0)));
    EXPECT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return raw;
}

// A strip larger than a few rows is read a few rows at a time where the codec allows it:
// the pixels are those of the picture, and a strip cut short still fails the load.
TEST_F(Tiff, OneLargeStripReadsAsItsPicture)
{
    constexpr UINT kWide = 700, kHigh = 600; // 1.26 MB of RGB in the one strip
    std::vector<BYTE> rgb(std::size_t{kWide} * kHigh * 3);
    std::uint32_t state = 9;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // The left 350 columns hold a slow ramp that changes every seven bytes, and the right ones
        // hold noise. The compressing codecs therefore meet both easy and hard data in each row.
        rgb[i] = static_cast<BYTE>((i / 3 % kWide < 350 ? i / 7 : state >> 24) & 0xFF);
    }
    std::vector<BYTE> expected;
    // Turns stored RGB into the blue, green, red, alpha order of a 32-bit lock, with full opacity.
    for (std::size_t p = 0; p < rgb.size(); p += 3)
        expected.insert(expected.end(), {rgb[p + 2], rgb[p + 1], rgb[p], 255});
    for (std::uint16_t compression :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE}) {
        SCOPED_TRACE(compression);
        ScratchFolder folder;
        const std::string path = folder.file("strip.tif");
        WriteOneStrip(path, kWide, kHigh, compression, rgb, false);
        Bitmap bitmap;
        ASSERT_EQ(Load(path, bitmap), Ok);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB), expected);

        // Half of the compressed bytes are written back as a raw strip, so the file is well formed
        // and its byte count is true. Only the data ends too early: uncompressed, 630000 bytes
        // remain, enough for 300 of the 600 rows.
        std::vector<BYTE> half = RawStrip(path);
        half.resize(half.size() / 2);
        const std::string cutPath = folder.file("cut.tif");
        WriteOneStrip(cutPath, kWide, kHigh, compression, half, true);
        Bitmap cut;
        EXPECT_NE(Load(cutPath, cut), Ok);
    }
}

TEST_F(Tiff, PagesAreCountedBeyondSixteenBits)
{
    // One more than 65536: a count kept in sixteen bits would come out as 1.
    constexpr std::uint32_t kPages = 65537;
    Bitmap bitmap;
    // All the directories share one strip of one pixel. With seven entries each directory takes 2
    // + 7 * 12 + 4 = 90 bytes, so the file stays below 6 MB despite its page count.
    ASSERT_EQ(LoadBytes(MadeTiff(false).Make({77}, GreyFields(1, 1), kPages), bitmap), Ok);
    EXPECT_EQ(FrameCountAlong(bitmap.get(), FrameDimensionPage), kPages);
    // The last index is 65536, which sixteen bits would turn into page 0. The call's success, and
    // not the pixel, tells them apart, as the pages look alike.
    ASSERT_EQ(GdipImageSelectActiveFrame(bitmap.get(), &FrameDimensionPage, kPages - 1), Ok);
    EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB), (std::vector<BYTE>{77, 77, 77, 255}));
}

TEST_F(Tiff, SixteenBitCmykInEitherByteOrderBecomesRgb)
{
    // Inks 0x8000, 0, 0xff00, 0x1000 read by their high bytes: 128, 0, 255, 16.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        MadeTiff tiff(bigEndian);
        std::vector<BYTE> strip;
        // Each ink is written in the byte order of the header, so 0x8000 is stored as 80 00 or 00
        // 80. A reader that ignored the order would take the wrong byte and get another colour.
        for (std::uint16_t ink : {0x8000, 0x0000, 0xff00, 0x1000}) {
            strip.push_back(static_cast<BYTE>(bigEndian ? ink >> 8 : ink));
            strip.push_back(static_cast<BYTE>(bigEndian ? ink : ink >> 8));
        }
        const std::vector<Field> fields = {
            {TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1},      {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1},
            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 16}, {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_SEPARATED},
            {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 4}, {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1}};
        Bitmap bitmap;
        ASSERT_EQ(LoadBytes(tiff.Make(strip, fields), bitmap), Ok);
        ARGB pixel = 0;
        EXPECT_EQ(GdipBitmapGetPixel(bitmap.get(), 0, 0, &pixel), Ok);
        EXPECT_EQ(pixel, 0xff77ef00u);  // white 239: red 127 * 239 / 255, green 239, blue 0
    }
}

TEST_F(Tiff, ADamagedFaxStripFailsTheLoad)
{
    ScratchFolder folder;
    const std::string path = folder.file("g4.tif");
    Bitmap bitmap = Painted(64, 64, PixelFormat1bppIndexed, Blots, kBlackWhite);
    Parameters parameters;
    parameters.Add(EncoderColorDepth, 1).Add(EncoderCompression, EncoderValueCompressionCCITT4);
    ASSERT_EQ(SaveAs(bitmap.get(), path, u"image/tiff", parameters.get()), Ok);
    std::vector<BYTE> file = ReadBytes(path);
    Bitmap intact;
    // Loading the untouched file first shows that the later failure comes from the changed bytes.
    ASSERT_EQ(Load(path, intact), Ok);
    // The strip follows the header. Flipped bits make codes libtiff reports as bad and then
    // decodes past, returning the strip as if whole.
    ASSERT_GT(file.size(), 40u);
    // Two bits are flipped in each of four spread-out bytes. The highest position is 38, within
    // the size just asserted; the loop itself checks no bounds.
    for (std::size_t at : {14, 23, 31, 38})
        file[at] ^= 0x24;
    Bitmap damaged;
    EXPECT_NE(LoadBytes(file, damaged), Ok);
}

// A 64 x 64 grey page of two strips, or a 32 x 32 one of four 16 x 16 tiles, each strip or
// tile of its own level, raw or PackBits (each row one literal run), whose offset and
// byte-count tables hold `offsets` and `byteCounts` of their entries.
std::vector<BYTE> GreyPageOfUnits(bool tiled, std::uint16_t compression, std::size_t offsets, std::size_t byteCounts)
{
    using orvik_test::TiffEntry;
    // Two strips of 32 rows make up the 64 rows, and two by two tiles of 16 fill the 32 x 32 page,
    // which gives the unit counts below.
    const std::uint32_t side = tiled ? 32 : 64;
    const std::uint32_t unitWidth = tiled ? 16 : 64;
    const std::uint32_t unitRows = tiled ? 16 : 32;
    const unsigned units = tiled ? 4 : 2;
    std::vector<BYTE> data;
    std::vector<std::uint32_t> at, sizes;
    for (unsigned unit = 0; unit < units; ++unit) {
        // Levels are 40, 100, 160 and 220, so a pixel tells which strip or tile it was read from.
        const BYTE level = static_cast<BYTE>(40 + 60 * unit);
        // Offsets count from the start of the file, so the position where the data begins is added
        // to the position within the data.
        at.push_back(orvik_test::kTiffDataAt + static_cast<std::uint32_t>(data.size()));
        for (std::uint32_t row = 0; row < unitRows; ++row) {
            // A PackBits literal run starts with its length minus one: 63 for a strip row of 64
            // bytes, 15 for a tile row of 16. A packed strip therefore takes 32 * 65 = 2080 bytes
            // instead of 2048.
            if (compression == COMPRESSION_PACKBITS)
                data.push_back(static_cast<BYTE>(unitWidth - 1));
            data.insert(data.end(), unitWidth, level);
        }
        sizes.push_back(orvik_test::kTiffDataAt + static_cast<std::uint32_t>(data.size()) - at.back());
    }
    // Cuts the tables only after all the data is laid out, so the bytes of every unit remain in
    // the file and the missing table entry is the only damage. A count above the number of units
    // would add zeros.
    at.resize(offsets);
    sizes.resize(byteCounts);
    std::vector<TiffEntry> entries = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, {side}},
                                      {TIFFTAG_IMAGELENGTH, TIFF_LONG, {side}},
                                      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}},
                                      {TIFFTAG_COMPRESSION, TIFF_SHORT, {compression}},
                                      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}}};
    // Strips and tiles use different tags for the same two tables, so a page must carry one set or
    // the other.
    if (tiled) {
        entries.push_back({TIFFTAG_TILEWIDTH, TIFF_LONG, {unitWidth}});
        entries.push_back({TIFFTAG_TILELENGTH, TIFF_LONG, {unitRows}});
        entries.push_back({TIFFTAG_TILEOFFSETS, TIFF_LONG, at});
        entries.push_back({TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, sizes});
    } else {
        entries.push_back({TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {unitRows}});
        entries.push_back({TIFFTAG_STRIPOFFSETS, TIFF_LONG, at});
        entries.push_back({TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, sizes});
    }
    return orvik_test::TiffOfEntries(data, entries);
}

// libtiff fills a short table with zeros: the missing strips would be read from offset 0,
// and the lower half of the page would show the file's own header.
TEST_F(Tiff, AStripOrTileTableShorterThanThePageFailsTheLoad)
{
    const struct {
        const char* name;
        bool tiled;
        // How many entries each table keeps; in each case exactly one of the two is one entry
        // short.
        std::size_t offsets, byteCounts;
    } cases[] = {{"strip offsets", false, 1, 2}, {"strip byte counts", false, 2, 1},
                 {"tile offsets", true, 3, 4},   {"tile byte counts", true, 4, 3}};
    for (const auto& c : cases) {
        for (std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            const std::size_t units = c.tiled ? 4 : 2;
            Bitmap whole;
            // The same page with full tables must load, so the failure below can only come from
            // the shortened one.
            ASSERT_EQ(LoadBytes(GreyPageOfUnits(c.tiled, compression, units, units), whole), Ok);
            ARGB lastUnit = 0;
            // Reads the last unit: pixel (31, 31) lies in the fourth tile and (0, 63) in the
            // second strip. Their levels of 220 and 100 are 0xdc and 0x64.
            ASSERT_EQ(GdipBitmapGetPixel(whole.get(), c.tiled ? 31 : 0, 63 - (c.tiled ? 32 : 0), &lastUnit), Ok);
            EXPECT_EQ(lastUnit, c.tiled ? 0xffdcdcdcu : 0xff646464u);
            Bitmap cut;
            EXPECT_NE(LoadBytes(GreyPageOfUnits(c.tiled, compression, c.offsets, c.byteCounts), cut), Ok);
            EXPECT_EQ(cut, nullptr);
        }
    }
}

// Large first pages are decoded when first locked, straight into the caller's rows through
// the row conversions: the same pixels as their frame's, in either row order; the file's
// other pages stay to be selected.
TEST_F(Tiff, LargePagesDecodedIntoTheCallersRowsMatchTheirFrame)
{
    using orvik_test::TiffEntry;
    const struct {
        const char* name;
        std::uint16_t photometric, samples, bits;
        // Chosen for the size of the frame: 1024 * 1366 * 3 is 4196352 bytes, just above the
        // 4194304 of 4 MiB, and 1024 * 683 * 6 is the same. A smaller height would no longer test
        // the large-page path.
        std::uint32_t height;  // of 1024 columns: a frame of at least 4 MiB
        // Zero means that no ExtraSamples entry is written.
        std::uint16_t extra;
    } cases[] = {{"palette", PHOTOMETRIC_PALETTE, 1, 8, 4096, 0},
                 {"grey 16", PHOTOMETRIC_MINISBLACK, 1, 16, 2048, 0},
                 {"rgb", PHOTOMETRIC_RGB, 3, 8, 1366, 0},
                 {"rgba associated", PHOTOMETRIC_RGB, 4, 8, 1024, EXTRASAMPLE_ASSOCALPHA},
                 {"rgb 16", PHOTOMETRIC_RGB, 3, 16, 683, 0},
                 {"rgba 16", PHOTOMETRIC_RGB, 4, 16, 512, EXTRASAMPLE_UNASSALPHA},
                 {"cmyk", PHOTOMETRIC_SEPARATED, 4, 8, 1366, 0},
                 {"ycbcr, libtiff's RGBA reader", PHOTOMETRIC_YCBCR, 3, 8, 1024, 0}};
    constexpr std::uint32_t kColumns = 1024, kStripRows = 16;
    // A constant seed makes the random samples the same on each run. The generator goes on from
    // case to case, so adding or moving a case changes the data of those after it.
    std::mt19937 random(24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rounded up to whole bytes, although the cases here come out even: 16-bit RGB gives 1024
        // * 3 * 16 / 8 = 6144.
        const std::size_t rowBytes = (std::size_t{kColumns} * c.samples * c.bits + 7) / 8;
        std::vector<BYTE> data(rowBytes * c.height);
        for (BYTE& b : data)
            b = static_cast<BYTE>(random());
        std::vector<std::uint32_t> offsets, sizes;
        for (std::uint32_t top = 0; top < c.height; top += kStripRows) {
            offsets.push_back(orvik_test::kTiffDataAt + static_cast<std::uint32_t>(rowBytes * top));
            // The last strip holds the remaining rows: 1366 is 85 * 16 + 6, so it has 6 rows and a
            // byte count to match.
            sizes.push_back(static_cast<std::uint32_t>(rowBytes * std::min(kStripRows, c.height - top)));
        }
        std::vector<TiffEntry> entries = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, {kColumns}},
                                          {TIFFTAG_IMAGELENGTH, TIFF_LONG, {c.height}},
                                          {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<std::uint32_t>(c.samples, c.bits)},
                                          {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {c.photometric}},
                                          {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {c.samples}},
                                          {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {kStripRows}},
                                          {TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets},
                                          {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, sizes}};
        if (c.extra)
            entries.push_back({TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {c.extra}});
        // TIFF assumes 2 x 2 subsampling when the tag is absent. The data here has full chroma, so
        // 1 x 1 must be stated or the strips would not have the expected size.
        if (c.photometric == PHOTOMETRIC_YCBCR)
            entries.push_back({TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {1, 1}});
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            // A TIFF colour map lists all the reds, then all the greens, then all the blues, with
            // 256 values each. They are 16-bit, hence the cast below.
            std::vector<std::uint32_t> map(3 * 256);
            for (std::uint32_t& level : map)
                level = static_cast<std::uint16_t>(random());
            entries.push_back({TIFFTAG_COLORMAP, TIFF_SHORT, map});
        }
        const std::vector<BYTE> file = orvik_test::TiffOfEntries(data, entries, 2);
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
            // The same bytes are loaded twice so that the two routes can be compared: `direct` is
            // first locked into the caller's rows, while `decoded` is made to build its frame
            // first.
            Bitmap direct, decoded;
            ASSERT_EQ(LoadBytes(file, direct), Ok);
            ASSERT_EQ(LoadBytes(file, decoded), Ok);
            ARGB first = 0;
            // Reading a pixel has to come before the lock of `decoded`; the value itself is not
            // used.
            ASSERT_EQ(GdipBitmapGetPixel(decoded.get(), 0, 0, &first), Ok);
            EXPECT_EQ(FormatOf(direct.get()), FormatOf(decoded.get()));
            const std::vector<BYTE> expected = Locked(decoded.get(), PixelFormat32bppARGB);
            ASSERT_EQ(expected.size(), std::size_t{4} * kColumns * c.height);
            // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of pixels.
            EXPECT_TRUE(LockedIntoOwnRows(direct.get(), PixelFormat32bppARGB, bottomUp) == expected);
            // Page 1 comes first, so the bitmap leaves its first page and has to return to it.
            // Both pages are expected to show the same picture.
            for (GpBitmap* bitmap : {direct.get(), decoded.get()})
                for (UINT page : {1, 0})
                    EXPECT_TRUE(PagePixels(bitmap, page) == expected) << "page " << page;
        }
    }
}

TEST_F(Tiff, AlphaIsStraightAfterALockAndAlphaBitmapsKeepIt)
{
    ScratchFolder folder;
    const std::string path = folder.file("alpha.tif");
    // Mixes half-transparent, fully transparent and opaque pixels: (0, 0) gives 0x80204060, (1, 0)
    // gives 0 and (2, 0) gives 0xffa0b0c0. The transparent ones have no colour that could be lost.
    auto colour = [](UINT x, UINT y) -> ARGB { return (x + y) % 3 == 0 ? 0x80204060u : (x % 2 ? 0x00000000u : 0xffa0b0c0u); };
    Bitmap page = Painted(kWidth, kHeight, PixelFormat32bppARGB, colour);
    ASSERT_EQ(SaveAs(page.get(), path, u"image/tiff"), Ok);
    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    EXPECT_EQ(FormatOf(read.get()), PixelFormat32bppARGB);
    EXPECT_EQ(Locked(read.get(), PixelFormat32bppARGB), Locked(page.get(), PixelFormat32bppARGB));

    // The corpus file stores associated alpha: a lock gives it straight.
    Bitmap premultiplied;
    ASSERT_EQ(Load(CorpusPath("tiff/pil136.tiff"), premultiplied), Ok);
    // Locks the same bitmap both ways, so the two buffers can be compared byte by byte.
    const std::vector<BYTE> stored = Locked(premultiplied.get(), PixelFormat32bppPARGB);
    const std::vector<BYTE> straight = Locked(premultiplied.get(), PixelFormat32bppARGB);
    bool sawPartial = false;
    for (std::size_t i = 0; i < stored.size(); i += 4) {
        const int alpha = stored[i + 3];
        // Only partial alpha tells the two forms apart: at 255 they are equal, and at 0 the
        // straight colour can't be recovered.
        if (alpha == 0 || alpha == 255)
            continue;
        sawPartial = true;
        // Multiplying the straight colour by alpha must give the stored one back. With alpha 128,
        // a straight 200 gives about 100.4; one level of difference is allowed for rounding.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(straight[i + k] * alpha / 255.0, stored[i + k], 1.0);
    }
    // Without a partly transparent pixel the loop would check nothing and still pass.
    EXPECT_TRUE(sawPartial);
}

// ---- Sample layouts the peers read ---------------------------------------------------

// One page written by libtiff from rows of raw samples (`row` repeated for each of `height` rows).
struct SampleLayout {
    const char* name;
    // `samples` includes the alpha sample if there is one, and `extra` is 0 when there is none.
    std::uint16_t photometric, compression, bits, samples, sampleFormat, extra;
    // Must hold width * samples * bits / 8 bytes, since libtiff reads a whole scanline from it.
    // LogLuv rows are given as three floats a pixel, because the codec converts them itself.
    std::vector<BYTE> row;
};

constexpr UINT kLayoutWidth = 24;
constexpr UINT kLayoutHeight = 3;

void WriteLayout(const std::string& path, const SampleLayout& layout)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kLayoutWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLayoutHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // With this codec the data format decides what the caller passes in, and libtiff derives the
    // bits and the sample format from it. Setting them here as well would interfere with that. The
    // tag belongs to the codec, so the compression has to be set before it.
    if (layout.compression == COMPRESSION_SGILOG) {
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    }
    if (layout.extra) {
        const std::uint16_t extra[] = {layout.extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kLayoutHeight);
    // The layout is const, but TIFFWriteScanline takes a non-const pointer, so a copy is passed.
    std::vector<BYTE> row = layout.row;
    for (UINT y = 0; y < kLayoutHeight; ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
}

// Copies the floats in the machine's own byte order, which is what libtiff expects from a caller.
std::vector<BYTE> Floats(const std::vector<float>& values)
{
    std::vector<BYTE> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// `count` samples: bytes stepping through every level, or floats through 0..1.
std::vector<BYTE> ByteSteps(std::size_t count)
{
    // The step of 47 is odd, so no level repeats within 256 samples: 3, 50, 97, 144, 191, 238,
    // then 285 - 256 = 29.
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<BYTE>(i * 47 + 3));
    return bytes;
}

std::vector<BYTE> FloatSteps(std::size_t count)
{
    // 101 is prime, so the 96 samples of the longest row are all different: 0, 0.37, 0.74, then
    // 111 - 101 = 10, which gives 0.10. The largest possible value is exactly 1.
    std::vector<float> values;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(static_cast<float>(i * 37 % 101) / 100.0f);
    return Floats(values);
}

// Colours of the visible spectrum as XYZ, bright enough to need no exposure.
std::vector<BYTE> XyzSteps()
{
    std::vector<float> values;
    for (UINT x = 0; x < kLayoutWidth; ++x) {
        // Runs from 0 to 23/24. The second value, the brightness Y, falls from 0.7 towards 0.2
        // while the first rises, so hue and brightness both change along the row.
        const float t = static_cast<float>(x) / kLayoutWidth;
        values.insert(values.end(), {0.1f + 0.6f * t, 0.2f + 0.5f * (1 - t), 0.15f + 0.3f * t * t});
    }
    return Floats(values);
}

TEST_F(Tiff, SignedFloatNibbleAndLogLuvPagesMatchImageMagick)
{
    if (!HaveProgram("/usr/bin/convert-im6.q16"))
        GTEST_SKIP() << "no ImageMagick";
    const std::size_t w = kLayoutWidth;
    // Row lengths follow from the layout: the 4-bit page packs a grey and an alpha sample into
    // each byte and so needs only 24 bytes, while the float helpers count samples and not bytes.
    const SampleLayout layouts[] = {
        {"signed grey", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 8, 1, SAMPLEFORMAT_INT, 0, ByteSteps(w)},
        {"signed RGB", PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, 3, SAMPLEFORMAT_INT, 0, ByteSteps(3 * w)},
        {"4-bit grey, alpha", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 4, 2, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA,
         ByteSteps(w)},
        {"float grey", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 32, 1, SAMPLEFORMAT_IEEEFP, 0, FloatSteps(w)},
        {"float grey, alpha", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 32, 2, SAMPLEFORMAT_IEEEFP,
         EXTRASAMPLE_UNASSALPHA, FloatSteps(2 * w)},
        {"float RGB", PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 32, 3, SAMPLEFORMAT_IEEEFP, 0, FloatSteps(3 * w)},
        {"float RGB, alpha", PHOTOMETRIC_RGB, COMPRESSION_NONE, 32, 4, SAMPLEFORMAT_IEEEFP, EXTRASAMPLE_UNASSALPHA,
         FloatSteps(4 * w)},
        {"LogLuv", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 32, 3, SAMPLEFORMAT_IEEEFP, 0, XyzSteps()},
    };
    ScratchFolder folder;
    for (const SampleLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = folder.file("layout.tif");
        WriteLayout(path, layout);
        Bitmap read;
        ASSERT_EQ(Load(path, read), Ok);
        const std::vector<BYTE> ours = Locked(read.get(), PixelFormat32bppARGB);
        const auto theirs = Output("convert-im6.q16 " + Quoted(path) + " -depth 8 rgba:-");
        // ImageMagick takes signed bytes as they are stored (-1 as 255); we put -128 at black.
        const int flip = layout.sampleFormat == SAMPLEFORMAT_INT ? 0x80 : 0;
        ASSERT_TRUE(theirs.has_value());
        ASSERT_EQ(theirs->size(), ours.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Swaps red and blue within a pixel and leaves green and alpha in place: byte 4 is
            // compared with 6, 5 with 5, 6 with 4 and 7 with 7.
            const std::size_t channel = i % 4 == 3 ? i : i - i % 4 + 2 - i % 4;  // BGRA against RGBA
            // Flipping the top bit moves signed values onto our scale: -128, stored as 128,
            // becomes 0, and -1, stored as 255, becomes 127. Alpha is left out of this because it
            // was not signed.
            worst = std::max(worst, std::abs(int{ours[i]} - (static_cast<BYTE>((*theirs)[channel]) ^ (i % 4 == 3 ? 0 : flip))));
        }
        // One level is allowed, as the two programs may round the same sample differently.
        EXPECT_LE(worst, 1);
    }
}

TEST_F(Tiff, FloatSamplesOutsideTheUnitRangeAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values;
    // Repeats the four test values across the row, so the first four columns cover them all.
    for (UINT x = 0; x < kLayoutWidth; ++x)
        values.push_back(std::vector<float>{-0.5f, 1.5f, nan, 0.5f}[x % 4]);
    ScratchFolder folder;
    const std::string path = folder.file("float.tif");
    WriteLayout(path, {"float grey", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 32, 1, SAMPLEFORMAT_IEEEFP, 0,
                       Floats(values)});
    Bitmap read;
    ASSERT_EQ(Load(path, read), Ok);
    // Below 0 gives black, above 1 gives white, and a NaN, which fails every ordered comparison,
    // has to end as black as well. 0.5 * 255 is 127.5 and is rounded up to 128.
    const BYTE expected[] = {0, 255, 0, 128};
    for (UINT x = 0; x < 4; ++x) {
        ARGB pixel = 0;
        EXPECT_EQ(GdipBitmapGetPixel(read.get(), x, 1, &pixel), Ok);
        // The multiplication repeats the level in each channel, so 128 is expected as the opaque
        // grey 0xff808080.
        EXPECT_EQ(pixel, 0xff000000u | 0x010101u * expected[x]) << x;
    }
}

} // namespace
} // namespace format_test
