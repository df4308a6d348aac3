// The corpus's BMP, PNG and JPEG files load with the sizes MANIFEST.tsv gives; its broken
// ones fail with a status.
#include "engine_fixture.h"

namespace engine_test {
namespace {

using ManifestRow = orvik_test::ManifestRowOf<UINT>;

// The manifest's rows in the folders and below them.
std::vector<ManifestRow> ManifestRows(const std::vector<std::string>& folders)
{
    return orvik_test::ManifestRowsOf<UINT>(folders, orvik_test::Subfolders::Included);
}

using Corpus = EngineTest;

TEST_F(Corpus, FilesLoadWithTheirSizesAndBrokenOnesFail)
{
    const auto rows = ManifestRows({"bmp", "png", "jpeg", "broken/bmp", "broken/png", "broken/jpeg"});
    ASSERT_GT(rows.size(), 80u);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        Bitmap bitmap;
        const Status status = Load(CorpusPath(row.file), bitmap);
        if (!row.loads) {
            EXPECT_NE(status, Ok);
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_EQ(status, Ok);
        UINT width = 0, height = 0;
        EXPECT_EQ(GdipGetImageWidth(bitmap.get(), &width), Ok);
        EXPECT_EQ(GdipGetImageHeight(bitmap.get(), &height), Ok);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        // Every decoded format locks in both forms the bridge reads.
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB).size(), std::size_t{width} * height * 4);
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat24bppRGB).size(), std::size_t{width} * height * 3);
    }
}

} // namespace
} // namespace engine_test
