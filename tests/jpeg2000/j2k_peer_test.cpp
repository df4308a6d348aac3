// Cross-checks with OpenJPEG's own tools and exiftool, and the JP2 files of the corpus.
#include "j2k_test_support.h"

#include <map>

namespace {

using namespace j2k_test;

const fs::path kCorpus = ORVIK_CORPUS_DIR;

class J2kPeerTest : public ScratchTest {
protected:
    bool Load(const fs::path& path, Picture& picture)
    {
        const orvik_test::OleString wide = Utf16(path.string());
        return orvik::J2kCodec().Load(wide.c_str(), picture.ref());
    }
    // What opj_decompress makes of a file, at the file's own depth.
    std::optional<Netpbm> Decompress(const fs::path& file)
    {
        const fs::path out = Path("peer.pnm");
        fs::remove(out);
        if (!RunQuietly("opj_decompress -i " + Quoted(file) + " -o " + Quoted(out)))
            return std::nullopt;
        return ReadNetpbm(out);
    }
};

#define REQUIRE_TOOL(name)                                                                                             \
    if (!HaveProgram(name))                                                                                               \
    GTEST_SKIP() << name " is not installed"

TEST_F(J2kPeerTest, OurFilesReadAlikeByOpenJpegTools)
{
    REQUIRE_TOOL("opj_decompress");
    REQUIRE_TOOL("opj_dump");
    Picture original(53, 41);
    PaintPhotograph(original);
    const orvik_test::OleString path = WidePath("ours.jp2");
    ASSERT_TRUE(orvik::J2kCodec().Save(path.c_str(), original.ref(), 100));

    const auto decoded = Decompress(Path("ours.jp2"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->depth, 3);
    EXPECT_EQ(decoded->maxval, 255);
    EXPECT_TRUE(MatchesNetpbm(*decoded, original));

    const std::string dump = Capture("opj_dump -i " + Quoted(Path("ours.jp2")));
    EXPECT_NE(dump.find("numcomps=3"), std::string::npos) << dump;
    std::size_t eightBit = 0;
    for (std::size_t at = 0; (at = dump.find("prec=8\n", at)) != std::string::npos; ++at)
        ++eightBit;
    EXPECT_EQ(eightBit, 3u) << dump;
    EXPECT_EQ(dump.find("sgnd=1"), std::string::npos) << dump;

    // At quality 75 too the file is an ordinary JP2 file.
    ASSERT_TRUE(orvik::J2kCodec().Save(path.c_str(), original.ref(), 75));
    const auto lossy = Decompress(Path("ours.jp2"));
    ASSERT_TRUE(lossy);
    Picture peer(lossy->width, lossy->height);
    for (int y = 0; y < lossy->height; ++y)
        for (int x = 0; x < lossy->width; ++x)
            for (int c = 0; c < 3; ++c)
                peer.At(x, y, c) = static_cast<BYTE>(lossy->At(x, y, 2 - c));
    EXPECT_GT(Psnr(original, peer), 30.0);
}

TEST_F(J2kPeerTest, ColourBoxSaysSrgbToExiftool)
{
    REQUIRE_TOOL("exiftool");
    Picture original(4, 4);
    const orvik_test::OleString path = WidePath("ours.jp2");
    ASSERT_TRUE(orvik::J2kCodec().Save(path.c_str(), original.ref(), 100));
    const std::string tags = Capture("exiftool -s -ColorSpecMethod -ColorSpace -NumberOfComponents -BitsPerComponent " +
                                     Quoted(Path("ours.jp2")));
    for (const char* expected : {"ColorSpecMethod                 : Enumerated", "ColorSpace                      : sRGB",
                                 "NumberOfComponents              : 3", "BitsPerComponent                : 8 Bits, Unsigned"})
        EXPECT_NE(tags.find(expected), std::string::npos) << expected << " in\n" << tags;
}

TEST_F(J2kPeerTest, FilesMadeByOpjCompressLoad)
{
    REQUIRE_TOOL("opj_compress");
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
        for (int y = 0; y < input.height; ++y)
            for (int x = 0; x < input.width; ++x)
                for (int k = 0; k < c.depth; ++k)
                    input.samples.push_back(static_cast<int>((std::int64_t{x * 977 + y * 3181 + k * 7919} * 131) % (c.maxval + 1)));
        WriteNetpbm(Path(c.name), input);
        ASSERT_TRUE(RunQuietly("opj_compress -i " + Quoted(Path(c.name)) + " -o " + Quoted(Path("made.jp2"))));
        Picture loaded;
        ASSERT_TRUE(Load(Path("made.jp2"), loaded));
        EXPECT_TRUE(MatchesNetpbm(input, loaded));
    }
}

// A 'cdef' box naming the first of four components the opacity: the other three are the
// colour, in the order of their associations.
TEST_F(J2kPeerTest, ChannelDefinitionBoxChoosesTheOpacity)
{
    REQUIRE_TOOL("opj_compress");
    Netpbm input{32, 32, 4, 255, {}};
    for (int i = 0; i < 32 * 32; ++i)
        for (int k = 0; k < 4; ++k)
            input.samples.push_back((i * (k + 3) + 50 * k) % 256);
    WriteNetpbm(Path("in.pam"), input);
    ASSERT_TRUE(RunQuietly("opj_compress -i " + Quoted(Path("in.pam")) + " -o " + Quoted(Path("plain.jp2"))));

    // Four entries of channel, type (0 colour, 1 opacity) and association.
    const Bytes definitions = {0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0, 0, 0, 3};
    Bytes file;
    for (const Box& box : SplitBoxes(ReadBytes(Path("plain.jp2"))))
        file = Join({file, BoxBytes(box.type, box.type == "jp2h" ? Join({box.payload, BoxBytes("cdef", definitions)})
                                                                   : box.payload)});
    WriteBytes(Path("cdef.jp2"), file);

    Picture loaded;
    ASSERT_TRUE(Load(Path("cdef.jp2"), loaded));
    Netpbm colour = input;
    colour.depth = 3;
    colour.samples.clear();
    for (int i = 0; i < 32 * 32; ++i)
        for (int k = 1; k < 4; ++k)
            colour.samples.push_back(input.samples[static_cast<std::size_t>(i) * 4 + k]);
    EXPECT_TRUE(MatchesNetpbm(colour, loaded));
}

struct ManifestEntry {
    int width = 0;
    int height = 0;
};

std::map<std::string, ManifestEntry> ReadManifest(const std::string& folder)
{
    std::map<std::string, ManifestEntry> entries;
    std::ifstream in(kCorpus / "MANIFEST.tsv");
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 4 || fields[0].rfind(folder, 0) != 0)
            continue;
        ManifestEntry entry;
        if (!fields[2].empty())
            entry = {std::stoi(fields[2]), std::stoi(fields[3])};
        entries[fields[0]] = entry;
    }
    return entries;
}

// Files of the corpus that our rules refuse, and why.
const std::map<std::string, std::string> kRefused = {
    {"jp2/16bit.cropped.j2k", "a bare code stream"},
    {"jp2/9bit.j2k", "a bare code stream"},
    {"jp2/test-card-lossless.jp2", "an 'ftyp' box of three compatibility entries"},
    {"jp2/test-card-lossy-tiled.jp2", "an 'ftyp' box of three compatibility entries"},
    {"jp2/subsampling_2.jp2", "subsampled components"},
};

TEST_F(J2kPeerTest, CorpusFilesLoadWithTheirSizes)
{
    const auto manifest = ReadManifest("jp2/");
    if (manifest.empty())
        GTEST_SKIP() << "no corpus at " << kCorpus;
    const bool peer = HaveProgram("opj_decompress");
    for (const auto& [name, entry] : manifest) {
        SCOPED_TRACE(name);
        Picture loaded;
        const bool ok = Load(kCorpus / name, loaded);
        if (const auto refused = kRefused.find(name); refused != kRefused.end()) {
            EXPECT_FALSE(ok) << "refused as " << refused->second;
            EXPECT_EQ(loaded.get(), nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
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
        EXPECT_FALSE(Load(kCorpus / entry.first, loaded));
        EXPECT_EQ(loaded.get(), nullptr);
    }
}

} // namespace
