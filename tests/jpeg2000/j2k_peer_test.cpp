// Cross-checks with OpenJPEG's own tools and exiftool, and the JP2 files of the corpus.
#include "j2k_test_support.h"

#include <map>

namespace {

using namespace j2k_test;

const fs::path kCorpus = ORVIK_CORPUS_DIR;

// Load runs the codec under test and Decompress runs the peer, so a test can read one file both
// ways and compare the results with MatchesNetpbm.
class J2kPeerTest : public ScratchTest {
protected:
    // The codec takes a wide path. The converted string is kept in a local so that the pointer
    // from c_str() stays valid through the call. The picture passed in receives the array through
    // ref() and frees it in its destructor.
    bool Load(const fs::path& path, Picture& picture)
    {
        const orvik_test::OleString wide = Utf16(path.string());
        return orvik::J2kCodec().Load(wide.c_str(), picture.ref());
    }
    // What opj_decompress makes of a file, at the file's own depth, its subsampled
    // components repeated over the whole grid.
    std::optional<Netpbm> Decompress(const fs::path& file)
    {
        const fs::path out = Path("peer.pnm");
        // The output path is the same for each call within a test. A file left by an earlier call
        // could otherwise be read as the result of this one.
        fs::remove(out);
        if (!RunQuietly("opj_decompress -upsample -i " + Quoted(file) + " -o " + Quoted(out)))
            return std::nullopt;
        return ReadNetpbm(out);
    }
};

// This is a macro because GTEST_SKIP returns from the function it is expanded in, which has to be
// the test body itself. The name must be a string literal, since it is pasted to the rest of the
// message.
#define REQUIRE_TOOL(name)                                                                                             \
    if (!HaveProgram(name))                                                                                               \
    GTEST_SKIP() << name " is not installed"

TEST_F(J2kPeerTest, OurFilesReadAlikeByOpenJpegTools)
{
    REQUIRE_TOOL("opj_decompress");
    REQUIRE_TOOL("opj_dump");
    // Unequal sides make a swapped width and height show up as a size mismatch.
    Picture original(53, 41);
    PaintPhotograph(original);
    const orvik_test::OleString path = WidePath("ours.jp2");
    ASSERT_TRUE(orvik::J2kCodec().Save(path.c_str(), original.ref(), 100));

    const auto decoded = Decompress(Path("ours.jp2"));
    ASSERT_TRUE(decoded);
    // PaintPhotograph fills the alpha bytes with varying values, yet the file must hold three
    // components: Save is expected to leave the fourth channel out.
    EXPECT_EQ(decoded->depth, 3);
    EXPECT_EQ(decoded->maxval, 255);
    // The comparison allows no tolerance, so this also requires quality 100 to be lossless.
    EXPECT_TRUE(MatchesNetpbm(*decoded, original));

    const std::string dump = Capture("opj_dump -i " + Quoted(Path("ours.jp2")));
    EXPECT_NE(dump.find("numcomps=3"), std::string::npos) << dump;
    std::size_t eightBit = 0;
    // The newline in the pattern keeps a longer number that begins with 8 from counting. Stepping
    // one past each match lets the next search start behind it; the loop ends when find returns
    // npos.
    for (std::size_t at = 0; (at = dump.find("prec=8\n", at)) != std::string::npos; ++at)
        ++eightBit;
    EXPECT_EQ(eightBit, 3u) << dump;
    EXPECT_EQ(dump.find("sgnd=1"), std::string::npos) << dump;

    // At quality 75 too the file is an ordinary JP2 file.
    ASSERT_TRUE(orvik::J2kCodec().Save(path.c_str(), original.ref(), 75));
    const auto lossy = Decompress(Path("ours.jp2"));
    ASSERT_TRUE(lossy);
    // Netpbm samples run red, green, blue and a Picture runs blue, green, red, hence 2 - c. The
    // alpha bytes are not set, which does no harm because Psnr reads channels 0 to 2.
    Picture peer(lossy->width, lossy->height);
    for (int y = 0; y < lossy->height; ++y)
        for (int x = 0; x < lossy->width; ++x)
            for (int c = 0; c < 3; ++c)
                peer.At(x, y, c) = static_cast<BYTE>(lossy->At(x, y, 2 - c));
    // 30 dB corresponds to a mean square error of 255 * 255 / 1000, about 65, or roughly 8 levels
    // of root mean square difference per sample.
    EXPECT_GT(Psnr(original, peer), 30.0);
}

TEST_F(J2kPeerTest, ColourBoxSaysSrgbToExiftool)
{
    REQUIRE_TOOL("exiftool");
    // The pixels are left as created, because just the header fields are looked at.
    Picture original(4, 4);
    const orvik_test::OleString path = WidePath("ours.jp2");
    ASSERT_TRUE(orvik::J2kCodec().Save(path.c_str(), original.ref(), 100));
    const std::string tags = Capture("exiftool -s -ColorSpecMethod -ColorSpace -NumberOfComponents -BitsPerComponent " +
                                     Quoted(Path("ours.jp2")));
    // The search is for exact text, so the blanks that pad the tag names before the colon are part
    // of what has to match.
    for (const char* expected : {"ColorSpecMethod                 : Enumerated", "ColorSpace                      : sRGB",
                                 "NumberOfComponents              : 3", "BitsPerComponent                : 8 Bits, Unsigned"})
        EXPECT_NE(tags.find(expected), std::string::npos) << expected << " in\n" << tags;
}

TEST_F(J2kPeerTest, FilesMadeByOpjCompressLoad)
{
    REQUIRE_TOOL("opj_compress");
    // WriteNetpbm picks the format from the depth while opj_compress goes by the file extension,
    // so the two must agree in a new row: 1 with pgm, 3 with ppm, 2 or 4 with pam.
    const struct {
        const char* name;
        int depth;
        int maxval;
    } cases[] = {
        {"grey.pgm", 1, 255},      {"rgb.ppm", 3, 255},       {"grey12.pgm", 1, 4095}, {"grey16.pgm", 1, 65535},
        {"rgb12.ppm", 3, 4095},    {"rgb16.ppm", 3, 65535},   {"rgba.pam", 4, 255},    {"grey_alpha.pam", 2, 255},
        {"rgba16.pam", 4, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Netpbm input{64, 48, c.depth, c.maxval, {}};
        // The products scatter the samples over 0 to maxval, so deep samples have low bits set
        // that the scaling to 8 bits must drop. For x = 1, y = 0, k = 0 the value is 977 * 131 =
        // 127987, which gives 243 at maxval 255 and 1011 at maxval 4095.
        for (int y = 0; y < input.height; ++y)
            for (int x = 0; x < input.width; ++x)
                for (int k = 0; k < c.depth; ++k)
                    input.samples.push_back(static_cast<int>((std::int64_t{x * 977 + y * 3181 + k * 7919} * 131) % (c.maxval + 1)));
        WriteNetpbm(Path(c.name), input);
        ASSERT_TRUE(RunQuietly("opj_compress -i " + Quoted(Path(c.name)) + " -o " + Quoted(Path("made.jp2"))));
        Picture loaded;
        ASSERT_TRUE(Load(Path("made.jp2"), loaded));
        // For the cases with 2 and 4 components the opacity is not compared, since MatchesNetpbm
        // looks at colours alone.
        EXPECT_TRUE(MatchesNetpbm(input, loaded));
    }
}

// A 'cdef' box naming the first of four components the opacity: the other three are the
// colour, in the order of their associations.
TEST_F(J2kPeerTest, ChannelDefinitionBoxChoosesTheOpacity)
{
    REQUIRE_TOOL("opj_compress");
    Netpbm input{32, 32, 4, 255, {}};
    // The components start at 0, 50, 100 and 150 and rise by 3, 4, 5 and 6 per pixel, so taking
    // one component for another changes the result.
    for (int i = 0; i < 32 * 32; ++i)
        for (int k = 0; k < 4; ++k)
            input.samples.push_back((i * (k + 3) + 50 * k) % 256);
    WriteNetpbm(Path("in.pam"), input);
    ASSERT_TRUE(RunQuietly("opj_compress -i " + Quoted(Path("in.pam")) + " -o " + Quoted(Path("plain.jp2"))));

    // Four entries of channel, type (0 colour, 1 opacity) and association.
    const Bytes definitions = {0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0, 0, 0, 3};
    Bytes file;
    // The payload of 'jp2h' is itself a sequence of boxes. The new box is therefore appended
    // inside it, and BoxBytes then writes a length that covers the addition. The other boxes are
    // passed on with their payloads unchanged and in their old order.
    for (const Box& box : SplitBoxes(ReadBytes(Path("plain.jp2"))))
        file = Join({file, BoxBytes(box.type, box.type == "jp2h" ? Join({box.payload, BoxBytes("cdef", definitions)})
                                                                   : box.payload)});
    WriteBytes(Path("cdef.jp2"), file);

    Picture loaded;
    ASSERT_TRUE(Load(Path("cdef.jp2"), loaded));
    // The expected picture is the input without component 0, so components 1, 2 and 3 become red,
    // green and blue. Pixel 2, for example, takes samples 9, 10 and 11 and leaves out sample 8.
    Netpbm colour = input;
    colour.depth = 3;
    colour.samples.clear();
    for (int i = 0; i < 32 * 32; ++i)
        for (int k = 1; k < 4; ++k)
            colour.samples.push_back(input.samples[static_cast<std::size_t>(i) * 4 + k]);
    EXPECT_TRUE(MatchesNetpbm(colour, loaded));
}

// A JP2 file put together from a bare code stream and the boxes given for 'jp2h'.
Bytes Jp2Around(const Bytes& codestream, const Bytes& fileType, const Bytes& header)
{
    const Bytes signature = {0x0D, 0x0A, 0x87, 0x0A};
    // The order matters: the signature box comes first and 'ftyp' second, and a file with 'ftyp'
    // in another place is refused, as the box walk tests show. The header box precedes the code
    // stream it describes.
    return Join({BoxBytes("jP  ", signature), BoxBytes("ftyp", fileType), BoxBytes("jp2h", header),
                 BoxBytes("jp2c", codestream)});
}

// The height comes before the width in this box, the reverse of the parameter order. The last two
// of the 14 bytes stay 0.
Bytes ImageHeaderBox(int width, int height, int components)
{
    Bytes payload(14, 0);
    Put32(payload, 0, static_cast<std::uint32_t>(height));
    Put32(payload, 4, static_cast<std::uint32_t>(width));
    // The component count takes two bytes, 8 and 9. Just the low one is written, so counts up to
    // 255 fit.
    payload[9] = static_cast<BYTE>(components);
    payload[10] = 7; // 8 bits, unsigned
    payload[11] = 7; // wavelet coded
    return BoxBytes("ihdr", payload);
}

// The payload is the method (1, enumerated), precedence, approximation and a four-byte colour
// space number, of which the caller gives the lowest byte: 16 is sRGB and 18 is sYCC.
Bytes ColourBox(BYTE space)
{
    return BoxBytes("colr", Bytes{1, 0, 0, 0, 0, 0, space});
}

// Colour components at a quarter of the grid (4:2:0), as photographs converted from JPEG
// have them: each sample is repeated over its 2 x 2 pixels, then sYCC becomes RGB.
TEST_F(J2kPeerTest, SubsampledComponentsAreRepeatedOverTheGrid)
{
    REQUIRE_TOOL("opj_compress");
    constexpr int kWidth = 37;
    constexpr int kHeight = 22;
    Bytes raw;
    for (int c = 0; c < 3; ++c) {
        // The halves are rounded up, so a width of 37 gives 19 colour columns, the last of them
        // covering a single pixel column. The planes follow one another in the raw file, the
        // full-size one first.
        const int w = c == 0 ? kWidth : (kWidth + 1) / 2;
        const int h = c == 0 ? kHeight : (kHeight + 1) / 2;
        // The values are kept inside a byte so that the cast never wraps: the first plane reaches
        // 40 + 36 * 4 + 21 * 3 = 247, the second stays within 108 to 148 and the third within 100
        // to 156.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                raw.push_back(static_cast<BYTE>(c == 0 ? 40 + x * 4 + y * 3 : 128 + (c == 1 ? 5 : -7) * ((x + y) % 9 - 4)));
    }
    WriteBytes(Path("ycc.raw"), raw);
    // A raw file has no header, so -F must state the width, height, component count, depth, sign
    // and the sampling steps of the three components. They have to match the planes written above,
    // or the samples are read from the wrong places.
    ASSERT_TRUE(RunQuietly("opj_compress -i " + Quoted(Path("ycc.raw")) + " -o " + Quoted(Path("ycc.j2k")) + " -n 3 -F " +
                           std::to_string(kWidth) + "," + std::to_string(kHeight) + ",3,8,u@1x1:2x2:2x2"));
    const Bytes fileType = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    // The code stream is the same in both files. The colour box is what declares its components to
    // be sYCC.
    WriteBytes(Path("ycc.jp2"), Jp2Around(ReadBytes(Path("ycc.j2k")), fileType,
                                          Join({ImageHeaderBox(kWidth, kHeight, 3), ColourBox(18)})));

    for (const char* name : {"ycc.j2k", "ycc.jp2"}) {
        SCOPED_TRACE(name);
        Picture loaded;
        ASSERT_TRUE(Load(Path(name), loaded));
        ASSERT_EQ(loaded.width(), kWidth);
        ASSERT_EQ(loaded.height(), kHeight);
        if (std::string(name) == "ycc.j2k")
            continue; // without a colour box the peers guess the colour space
        // opj_decompress turns sYCC into RGB with truncating arithmetic: within 1.
        const auto peer = Decompress(Path(name));
        ASSERT_TRUE(peer);
        ASSERT_EQ(peer->width, kWidth);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(loaded.At(x, y, c), peer->At(x, y, 2 - c), 1) << x << "," << y << " channel " << c;
    }
}

// A JPX-branded file whose one component indexes a palette ('pclr', mapped by 'cmap') loads
// with the palette's colours, as opj_decompress gives them.
TEST_F(J2kPeerTest, PaletteBoxesGiveTheColours)
{
    REQUIRE_TOOL("opj_compress");
    Netpbm indexes{24, 16, 1, 255, {}};
    // The indexes run from 0 to 23 / 3 + 15 * 5 = 82, so they all lie inside the palette of 256
    // entries.
    for (int y = 0; y < indexes.height; ++y)
        for (int x = 0; x < indexes.width; ++x)
            indexes.samples.push_back((x / 3 + y * 5) % 200);
    WriteNetpbm(Path("indexes.pgm"), indexes);
    // With no rate or quality given, opj_compress works losslessly. That is needed here, as an
    // index off by one would pick another colour.
    ASSERT_TRUE(RunQuietly("opj_compress -i " + Quoted(Path("indexes.pgm")) + " -o " + Quoted(Path("indexes.j2k")) + " -n 3"));

    // 256 entries of three 8-bit unsigned columns, then each column mapped from component 0.
    Bytes palette = {1, 0, 3, 7, 7, 7};
    // Entry i is red i, green 255 - i and blue i * 7 cut to a byte. Entry 82, for instance, is 82,
    // 173 and 574 - 512 = 62.
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 7)});
    // Four bytes per channel: the component in two bytes, 1 for mapping through the palette, then
    // the palette column.
    const Bytes mapping = {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2};
    const Bytes fileType = {'j', 'p', 'x', ' ', 0, 0, 0, 0, 'j', 'p', 'x', ' ', 'j', 'p', '2', ' ', 'j', 'p', 'x', 'b'};
    // The image header says one component because it counts those of the code stream. The colour
    // box describes the three channels that come out of the palette.
    WriteBytes(Path("palette.jp2"),
               Jp2Around(ReadBytes(Path("indexes.j2k")), fileType,
                         Join({ImageHeaderBox(24, 16, 1), ColourBox(16), BoxBytes("pclr", palette), BoxBytes("cmap", mapping)})));

    Picture loaded;
    ASSERT_TRUE(Load(Path("palette.jp2"), loaded));
    for (int y = 0; y < indexes.height; ++y)
        for (int x = 0; x < indexes.width; ++x) {
            const int i = indexes.At(x, y, 0);
            ASSERT_EQ(loaded.At(x, y, 2), i);
            ASSERT_EQ(loaded.At(x, y, 1), 255 - i);
            ASSERT_EQ(loaded.At(x, y, 0), (i * 7) % 256);
        }
    // The values above are already checked against the palette itself, so a missing opj_decompress
    // drops this extra comparison and does not skip the test.
    if (HaveProgram("opj_decompress")) {
        const auto peer = Decompress(Path("palette.jp2"));
        ASSERT_TRUE(peer);
        EXPECT_TRUE(MatchesNetpbm(*peer, loaded));
    }
}

// A size of 0 x 0 stands for a row whose width column is empty.
struct ManifestEntry {
    int width = 0;
    int height = 0;
};

// The columns are separated by tabs: the first is the path below the corpus folder, the third and
// fourth are the width and height. When the manifest cannot be opened the loop ends at once and
// the map is empty, which the callers take as a reason to skip.
std::map<std::string, ManifestEntry> ReadManifest(const std::string& folder)
{
    std::map<std::string, ManifestEntry> entries;
    std::ifstream in(kCorpus / "MANIFEST.tsv");
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        // rfind with position 0 tests whether the path starts with the folder, so "jp2/" does not
        // pick up paths under "broken/jp2/".
        if (fields.size() < 4 || fields[0].rfind(folder, 0) != 0)
            continue;
        ManifestEntry entry;
        // std::stoi throws on an empty string, so a row without a size must not reach it.
        if (!fields[2].empty())
            entry = {std::stoi(fields[2]), std::stoi(fields[3])};
        // If a path is listed twice, the later row replaces the earlier one.
        entries[fields[0]] = entry;
    }
    return entries;
}

// Files of the broken corpus that decode all the same, as a peer reads them.
const std::map<std::string, std::string> kBrokenYetDecoded = {
    {"broken/jp2/00r0_gray_l.jp2", "one grey component sampled every 13th column; ImageMagick reads it too"},
};

TEST_F(J2kPeerTest, CorpusFilesLoadWithTheirSizes)
{
    const auto manifest = ReadManifest("jp2/");
    if (manifest.empty())
        GTEST_SKIP() << "no corpus at " << kCorpus;
    // Looked up once for the whole loop. Without the tool the files are still loaded and their
    // sizes checked.
    const bool peer = HaveProgram("opj_decompress");
    for (const auto& [name, entry] : manifest) {
        SCOPED_TRACE(name);
        Picture loaded;
        ASSERT_TRUE(Load(kCorpus / name, loaded));
        EXPECT_EQ(loaded.width(), entry.width);
        EXPECT_EQ(loaded.height(), entry.height);
        if (peer) {
            const auto decoded = Decompress(kCorpus / name);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(MatchesNetpbm(*decoded, loaded));
        }
    }
}

TEST_F(J2kPeerTest, BrokenCorpusFilesFail)
{
    const auto manifest = ReadManifest("broken/jp2/");
    if (manifest.empty())
        GTEST_SKIP() << "no corpus at " << kCorpus;
    for (const auto& entry : manifest) {
        SCOPED_TRACE(entry.first);
        Picture loaded;
        // The result is kept and not asserted here, because files listed in kBrokenYetDecoded are
        // expected to load and the others to fail.
        const bool ok = Load(kCorpus / entry.first, loaded);
        if (const auto decoded = kBrokenYetDecoded.find(entry.first); decoded != kBrokenYetDecoded.end()) {
            EXPECT_TRUE(ok) << decoded->second;
            if (HaveProgram("opj_decompress")) {
                const auto peer = Decompress(kCorpus / entry.first);
                ASSERT_TRUE(peer);
                EXPECT_TRUE(MatchesNetpbm(*peer, loaded));
            }
            continue;
        }
        EXPECT_FALSE(ok);
        // A failed Load must also leave no array behind.
        EXPECT_EQ(loaded.get(), nullptr);
    }
}

} // namespace
