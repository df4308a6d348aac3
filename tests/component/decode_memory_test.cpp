// Large pictures from small files load within their Image array, the file and 64 MiB:
// TIFF pages and CMYK JPEGs are decoded straight into the array, with no frame beside it.
// Each load runs in a child process whose peak resident size is the measure.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/sanitizer.h"
#include "support/scratch_folder.h"
#include "support/tiff_entries.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using orvik_test::Bstr;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

constexpr std::uint64_t kAllowance = std::uint64_t{64} << 20;

// Blue, green, red of the array's pixel (x, y), y counted from the picture's top.
using PixelCheck = std::function<bool(const std::uint8_t* pixels, std::size_t width, std::size_t height)>;

const std::uint8_t* PixelAt(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t x,
                            std::size_t y)
{
    // Array row 0 is the picture's bottom row.
    return pixels + 4 * ((height - 1 - y) * width + x);
}

struct Peak {
    bool loaded = false;
    std::uint64_t bytes = 0;
};

// Loads `path` through IImageFile in a child process: whether its pixels passed `check`,
// and the child's peak resident bytes.
Peak LoadInChild(const std::string& path, const PixelCheck& check)
{
    const pid_t child = fork();
    if (child == 0) {
        IImageFile* file = orvik_test::NewImageFile();
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = 0;
        LONG channels = 0, width = 0, height = 0;
        const bool loaded = file && file->LoadImage(Bstr(Utf16(path)).get(), &image, &success) == S_OK &&
                            success == VARIANT_TRUE && orvik::InspectImageArray(&image, &channels, &width, &height);
        const bool right = loaded && check(static_cast<const std::uint8_t*>(image->pvData), std::size_t(width),
                                           std::size_t(height));
        _exit(right ? 0 : 1);
    }
    Peak peak;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return peak;
    peak.loaded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    peak.bytes = std::uint64_t(usage.ru_maxrss) * 1024;
    return peak;
}

void ExpectLoadWithinArrayAndFile(const std::string& path, std::uint64_t width, std::uint64_t height,
                                  const PixelCheck& check)
{
    const Peak peak = LoadInChild(path, check);
    EXPECT_TRUE(peak.loaded) << "the picture did not load with its pixels";
    const std::uint64_t bound = 4 * width * height + std::filesystem::file_size(path) + kAllowance;
    EXPECT_LE(peak.bytes, bound) << "peak " << (peak.bytes >> 20) << " MiB, bound " << (bound >> 20) << " MiB";
}

// `pages` TIFF pages of `width` x `height` whose strips of 8 rows all point at one PackBits
// strip, each of its rows one level in every sample (16-bit samples both bytes of it).
std::vector<std::uint8_t> PageOfOneRepeatedStrip(std::uint32_t width, std::uint32_t height, unsigned samples,
                                                 unsigned bits, bool alpha, unsigned pages)
{
    constexpr std::uint32_t kRows = 8;
    const std::size_t rowBytes = std::size_t{width} * samples * bits / 8;
    std::vector<std::uint8_t> strip;
    for (std::uint32_t row = 0; row < kRows; ++row) {
        for (std::size_t left = rowBytes; left > 0;) {
            const std::size_t run = std::min<std::size_t>(left, 128);
            strip.push_back(static_cast<std::uint8_t>(257 - run));
            strip.push_back(static_cast<std::uint8_t>(30 + 20 * row));
            left -= run;
        }
    }
    const std::uint32_t strips = (height + kRows - 1) / kRows;
    using orvik_test::TiffEntry;
    std::vector<TiffEntry> entries = {
        {256, 4, {width}},
        {257, 4, {height}},
        {258, 3, std::vector<std::uint32_t>(samples, bits)},
        {259, 3, {32773}},  // PackBits
        {262, 3, {2}},      // RGB
        {273, 4, std::vector<std::uint32_t>(strips, orvik_test::kTiffDataAt)},
        {277, 3, {samples}},
        {278, 4, {kRows}},
        {279, 4, std::vector<std::uint32_t>(strips, static_cast<std::uint32_t>(strip.size()))},
    };
    if (alpha)
        entries.push_back({338, 3, {2}});  // unassociated alpha
    return orvik_test::TiffOfEntries(strip, entries, pages);
}

// Every row of the picture is the level of its place in the strip.
bool RowsOfTheirLevel(const std::uint8_t* pixels, std::size_t width, std::size_t height)
{
    for (std::size_t y : {std::size_t{0}, std::size_t{5}, height / 2 + 3, height - 1}) {
        const auto level = static_cast<std::uint8_t>(30 + 20 * (y % 8));
        for (std::size_t x : {std::size_t{0}, width - 1}) {
            const std::uint8_t* p = PixelAt(pixels, width, height, x, y);
            if (p[0] != level || p[1] != level || p[2] != level)
                return false;
        }
    }
    return true;
}

class DecodeMemory : public testing::Test {
protected:
    void SetUp() override
    {
        if (orvik_test::kUnderAddressSanitizer)
            GTEST_SKIP() << "the sanitizer's own allocator and shadow memory say nothing of the component's peak";
    }
    ScratchFolder folder;
};

// 23000 x 23000 RGBA (a 2 GB array) from 35 KB, and 20000 x 20000 of 16-bit RGB (1.6 GB),
// whose 48-bit frame alone would pass the 2 GiB limit, alone or as the first of two pages.
TEST_F(DecodeMemory, TiffPagesOfOneRepeatedStrip)
{
    const struct {
        const char* name;
        std::uint32_t side;
        unsigned samples, bits;
        bool alpha;
        unsigned pages;
    } cases[] = {{"rgba.tif", 23000, 4, 8, true, 1},
                 {"rgb16.tif", 20000, 3, 16, false, 1},
                 {"rgb16-two-pages.tif", 20000, 3, 16, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        orvik_test::WriteBytes(path, PageOfOneRepeatedStrip(c.side, c.side, c.samples, c.bits, c.alpha, c.pages));
        ExpectLoadWithinArrayAndFile(path, c.side, c.side, RowsOfTheirLevel);
    }
}

// Inks converted row by row into the array, not through a 24-bit frame.
TEST_F(DecodeMemory, CmykJpeg)
{
    if (!orvik_test::HavePillow())
        GTEST_SKIP() << "needs Pillow to write the CMYK file";
    constexpr std::uint32_t kSide = 8000;
    const std::string path = folder.file("cmyk.jpg");
    // No ink at the top left, full black at the bottom right.
    ASSERT_TRUE(orvik_test::Output(
        std::string(orvik_test::kPillowPython) + " -c \"import sys; from PIL import Image; " +
        "g = Image.linear_gradient('L').resize((8000, 8000)); k = g.rotate(90); " +
        "Image.merge('CMYK', (g, g, g, k)).save(sys.argv[1], quality=95)\" " + orvik_test::Quoted(path)));
    ExpectLoadWithinArrayAndFile(path, kSide, kSide, [](const std::uint8_t* pixels, std::size_t width, std::size_t height) {
        const std::uint8_t* white = PixelAt(pixels, width, height, 0, 0);
        const std::uint8_t* black = PixelAt(pixels, width, height, width - 1, height - 1);
        return white[0] > 240 && white[1] > 240 && white[2] > 240 && black[0] < 15 && black[1] < 15 && black[2] < 15;
    });
}

} // namespace
