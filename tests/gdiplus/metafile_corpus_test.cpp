// The corpus's metafiles: every one loads with its own size, damaged ones end their
// picture or fail cleanly, and the WMF pictures agree with an independent renderer.
#include "metafile_support.h"

#include "support/scratch_folder.h"

#include <algorithm>
#include <cmath>

namespace format_test {
namespace {

using MetafileCorpus = EngineTest;

std::vector<BYTE> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Kind { Emf, Placeable, Plain };

Kind KindOf(const std::vector<BYTE>& file);

std::int32_t Field32(const std::vector<BYTE>& b, std::size_t at)
{
    return std::int32_t(std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
                        std::uint32_t{b[at + 3]} << 24);
}

Kind KindOf(const std::vector<BYTE>& file)
{
    if (file.size() >= 44 && Field32(file, 0) == 1 && Field32(file, 40) == 0x464D4520)
        return Kind::Emf;
    return file.size() >= 4 && std::uint32_t(Field32(file, 0)) == 0x9AC6CDD7u ? Kind::Placeable : Kind::Plain;
}

TEST_F(MetafileCorpus, EveryMetafileLoadsWithItsOwnSize)
{
    const auto rows = ManifestRows({"wmf", "broken/wmf"});
    ASSERT_GE(rows.size(), 15u);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        Bitmap bitmap;
        const Status status = Load(CorpusPath(row.file), bitmap);
        if (!row.loads) {
            // Damaged files: a picture of what their whole records draw, or a clean failure.
            if (status != Ok) {
                EXPECT_EQ(bitmap, nullptr);
            }
            continue;
        }
        ASSERT_EQ(status, Ok);
        UINT frames = 0;
        EXPECT_EQ(GdipImageGetFrameCount(bitmap.get(), &FrameDimensionPage, &frames), Ok);
        EXPECT_EQ(frames, 1u);
        const std::vector<BYTE> file = FileBytes(CorpusPath(row.file));
        const UINT width = WidthOf(bitmap.get()), height = HeightOf(bitmap.get());
        const Kind kind = KindOf(file);
        if (kind == Kind::Emf) {
            // The frame (0.01 mm) in the reference device's pixels.
            const double perMmX = double(Field32(file, 72)) / Field32(file, 80);
            const double perMmY = double(Field32(file, 76)) / Field32(file, 84);
            EXPECT_EQ(width, UINT(std::lround((Field32(file, 32) - Field32(file, 24)) * perMmX / 100)));
            EXPECT_EQ(height, UINT(std::lround((Field32(file, 36) - Field32(file, 28)) * perMmY / 100)));
        } else if (kind == Kind::Placeable) {
            // The peers' size is the box at 72 dpi, cut down to whole pixels; ours is at 96.
            EXPECT_NEAR(width, row.width * 96.0 / 72, 2);
            EXPECT_NEAR(height, row.height * 96.0 / 72, 2);
        } else {
            EXPECT_GE(width, 1u);
            EXPECT_GE(height, 1u);
        }
        EXPECT_EQ(Locked(bitmap.get(), PixelFormat32bppARGB).size(), std::size_t{width} * height * 4);
    }
}

constexpr UINT kBlock = 8;
constexpr int kLevels = 40;

// The mean of each channel over blocks of kBlock x kBlock pixels (smaller at the edges).
std::vector<int> BlockMeans(const std::vector<BYTE>& rgb, UINT width, UINT height)
{
    const UINT columns = (width + kBlock - 1) / kBlock, rows = (height + kBlock - 1) / kBlock;
    std::vector<int> sums(std::size_t{3} * columns * rows), counts(std::size_t{columns} * rows);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const std::size_t block = std::size_t{y / kBlock} * columns + x / kBlock;
            ++counts[block];
            for (int c = 0; c < 3; ++c)
                sums[3 * block + c] += rgb[3 * (std::size_t{y} * width + x) + c];
        }
    for (std::size_t i = 0; i < sums.size(); ++i)
        sums[i] /= counts[i / 3];
    return sums;
}

// The share of blocks whose mean channels all lie within kLevels of the reference's.
double Agreement(const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs, UINT width, UINT height)
{
    const std::vector<int> a = BlockMeans(ours, width, height), b = BlockMeans(theirs, width, height);
    std::size_t close = 0;
    for (std::size_t i = 0; i < a.size(); i += 3)
        close += std::abs(a[i] - b[i]) <= kLevels && std::abs(a[i + 1] - b[i + 1]) <= kLevels &&
                 std::abs(a[i + 2] - b[i + 2]) <= kLevels;
    return double(close) / double(a.size() / 3);
}

struct InkBox {
    UINT left, top, right, bottom;  // right and bottom exclusive
};

// The box of the pixels that are not near white; false when there are none.
bool FindInk(const std::vector<BYTE>& rgb, UINT width, UINT height, InkBox& box)
{
    box = {width, height, 0, 0};
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const BYTE* p = &rgb[3 * (std::size_t{y} * width + x)];
            if (std::min({p[0], p[1], p[2]}) >= 224)
                continue;
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
        }
    return box.right > box.left;
}

// Our drawing moved and scaled, by nearest pixels, from its ink's box onto the reference's:
// libwmf frames a picture by the bounds of what it draws, where the placeable header's box
// frames ours, so the same drawing lands shifted and scaled.
std::vector<BYTE> FramedLikeReference(const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs, UINT width, UINT height)
{
    InkBox from{}, to{};
    if (!FindInk(ours, width, height, from) || !FindInk(theirs, width, height, to))
        return ours;
    std::vector<BYTE> framed(ours.size(), 255);
    const double xScale = double(from.right - from.left) / (to.right - to.left);
    const double yScale = double(from.bottom - from.top) / (to.bottom - to.top);
    for (UINT y = to.top; y < to.bottom; ++y)
        for (UINT x = to.left; x < to.right; ++x) {
            const UINT sx = std::min(from.right - 1, from.left + UINT((x - to.left + 0.5) * xScale));
            const UINT sy = std::min(from.bottom - 1, from.top + UINT((y - to.top + 0.5) * yScale));
            std::copy_n(&ours[3 * (std::size_t{sy} * width + sx)], 3, &framed[3 * (std::size_t{y} * width + x)]);
        }
    return framed;
}

TEST_F(MetafileCorpus, WmfPicturesAgreeWithAnIndependentRenderer)
{
    // libwmf's SVG, drawn at our size by librsvg on white. The measure: the picture cut into
    // 8 x 8 blocks, the share of blocks whose mean colour lies within 40 levels of the
    // reference's in every channel, taking ours as framed by its placeable box or as moved
    // onto the reference's ink (libwmf frames 2doorvan, ant and fjftest by the bounds of what
    // it draws), whichever agrees better. What stays apart is libwmf's: it leaves out thin
    // outlines (ant), draws fjftest's pie as a wedge across the page, and its fonts differ
    // from ours; today's pictures score 0.77 (fjftest) to 1.00.
    constexpr double kThreshold = 0.75;
    // Draws a circle past the right edge of its placeable box; libwmf reframes the picture to
    // take it in, we keep the box the header declares.
    const std::string reframed = "wmf/drawing.wmf";
    orvik_test::ScratchFolder scratch;
    int compared = 0;
    for (const ManifestRow& row : ManifestRows({"wmf"})) {
        if (KindOf(FileBytes(CorpusPath(row.file))) == Kind::Emf || row.file == reframed)
            continue;
        SCOPED_TRACE(row.file);
        Bitmap bitmap;
        ASSERT_EQ(Load(CorpusPath(row.file), bitmap), Ok);
        const UINT width = WidthOf(bitmap.get()), height = HeightOf(bitmap.get());
        const std::string svg = scratch.file("reference.svg");
        // libwmf writes polylines without "fill:none", and SVG fills what has no fill given
        // in black: a polyline draws lines only (2doorvan's door outline came out a black door).
        const auto reference = orvik_test::Output("wmf2svg -o " + orvik_test::Quoted(svg) + " " +
                                                  orvik_test::Quoted(CorpusPath(row.file)) +
                                                  " && sed -i 's/<polyline /<polyline fill=\"none\" /' " + orvik_test::Quoted(svg) +
                                                  " && rsvg-convert -b white -w " +
                                                  std::to_string(width) + " -h " + std::to_string(height) + " " +
                                                  orvik_test::Quoted(svg) + " | pngtopnm");
        const auto picture = reference ? orvik_test::ParsePpm(*reference) : std::nullopt;
        if (!picture)
            continue;  // the reference renderer cannot draw it (an SVG librsvg refuses)
        ASSERT_EQ(picture->width, LONG(width));
        ASSERT_EQ(picture->height, LONG(height));
        std::vector<BYTE> ours = Locked(bitmap.get(), PixelFormat24bppRGB);
        for (std::size_t i = 0; i + 2 < ours.size(); i += 3)
            std::swap(ours[i], ours[i + 2]);
        // The better of the header's framing and the reference's own.
        const double agreement = std::max(Agreement(ours, picture->rgb, width, height),
                                          Agreement(FramedLikeReference(ours, picture->rgb, width, height), picture->rgb, width, height));
        RecordProperty(row.file, std::to_string(agreement));
        EXPECT_GE(agreement, kThreshold);
        ++compared;
    }
    EXPECT_GE(compared, 7);
}

} // namespace
} // namespace format_test
