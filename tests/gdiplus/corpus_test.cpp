// The corpus's BMP, PNG and JPEG files load with the sizes MANIFEST.tsv gives; its broken
// ones fail with a status.
#include "engine_fixture.h"

#include <fstream>
#include <sstream>

namespace engine_test {
namespace {

struct ManifestRow {
    std::string file;
    UINT width = 0;
    UINT height = 0;
    bool loads = false;
};

std::vector<ManifestRow> ManifestRows(const std::vector<std::string>& folders)
{
    std::vector<ManifestRow> rows;
    std::ifstream manifest(CorpusPath("MANIFEST.tsv"));
    std::string line;
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 6)
            continue;
        const std::string folder = fields[0].substr(0, fields[0].rfind('/'));
        bool wanted = false;
        for (const std::string& f : folders)
            wanted = wanted || folder == f || folder.rfind(f + "/", 0) == 0;
        if (!wanted)
            continue;
        ManifestRow row;
        row.file = fields[0];
        row.loads = fields[5] == "load";
        if (row.loads) {
            row.width = static_cast<UINT>(std::stoul(fields[2]));
            row.height = static_cast<UINT>(std::stoul(fields[3]));
        }
        rows.push_back(row);
    }
    return rows;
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
