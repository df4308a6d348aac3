// The corpus's TIFF, GIF and icon files load with the sizes and frame counts MANIFEST.tsv
// gives, every frame locks in both forms the bridge reads, and the broken files fail.
#include "format_test_support.h"

#include <map>

namespace format_test {
namespace {

using TiffGifIcoCorpus = EngineTest;

TEST_F(TiffGifIcoCorpus, FilesLoadWithTheirSizesAndBrokenOnesFail)
{
    // Where our rules differ from the peers': whether the file loads, and with how many frames.
    struct Rule {
        bool loads;
        UINT frames;
        UINT width = 0, height = 0;  // 0: the manifest's
    };
    const std::map<std::string, Rule> rules = {
        // libtiff decodes none of its lines (ImageMagick shows a blank page): refused.
        {"tiff/testfax3_bug54_1dnoEOL.tif", {false, 0}},
        // Cut inside its seventh frame: the six whole frames stand.
        {"broken/gif/made_iss634_truncated.gif", {true, 6}},
        // Damaged entries give way to the best intact one: the one real entry of a
        // directory claiming five, the 32 x 32 entry before the cut.
        {"broken/ico/made_hopper_count5.ico", {true, 1, 16, 16}},
        {"broken/ico/made_python_truncated.ico", {true, 1, 32, 32}},
    };
    const auto rows = ManifestRows({"tiff", "gif", "ico", "broken/tiff", "broken/gif", "broken/ico"});
    ASSERT_GT(rows.size(), 60u);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        const auto rule = rules.find(row.file);
        const bool expected = rule == rules.end() ? row.loads : rule->second.loads;
        Bitmap bitmap;
        const Status status = Load(CorpusPath(row.file), bitmap);
        if (!expected) {
            EXPECT_NE(status, Ok);
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_EQ(status, Ok);
        const bool sizeRuled = rule != rules.end() && rule->second.width > 0;
        EXPECT_EQ(WidthOf(bitmap.get()), sizeRuled ? rule->second.width : row.width);
        EXPECT_EQ(HeightOf(bitmap.get()), sizeRuled ? rule->second.height : row.height);
        GUID dimension{};
        ASSERT_EQ(GdipImageGetFrameDimensionsList(bitmap.get(), &dimension, 1), Ok);
        const UINT frames = FrameCountAlong(bitmap.get(), dimension);
        EXPECT_EQ(frames, rule == rules.end() ? row.frames : rule->second.frames);
        for (UINT frame = 0; frame < frames; ++frame) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(GdipImageSelectActiveFrame(bitmap.get(), &dimension, frame), Ok);
            const std::size_t pixels = std::size_t{WidthOf(bitmap.get())} * HeightOf(bitmap.get());
            EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB).size(), pixels * 4);
            EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB).size(), pixels * 3);
        }
    }
}

} // namespace
} // namespace format_test
