// What the engine's tests share: a started engine, bitmaps that dispose of themselves,
// paths, locked pixels and the peers.
#pragma once

#include "gdiplus/gdiplus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace engine_test {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override { GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

struct DisposeImage {
    void operator()(GpImage* image) const { GdipDisposeImage(image); }
};
using Bitmap = std::unique_ptr<GpBitmap, DisposeImage>;

// UTF-8 to UTF-16.
inline std::u16string Wide(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

inline std::string CorpusPath(const std::string& name) { return std::string(ORVIK_CORPUS_DIR) + "/" + name; }

inline Status Load(const std::string& path, Bitmap& bitmap)
{
    GpBitmap* raw = nullptr;
    const Status status = GdipCreateBitmapFromFile(Wide(path).c_str(), &raw);
    bitmap.reset(raw);
    return status;
}

inline Bitmap FromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
{
    GpBitmap* raw = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &raw), Ok);
    return Bitmap(raw);
}

inline PixelFormat FormatOf(GpBitmap* bitmap)
{
    PixelFormat format = 0;
    EXPECT_EQ(GdipGetImagePixelFormat(bitmap, &format), Ok);
    return format;
}

inline Status SetPalette(GpBitmap* bitmap, const std::vector<ARGB>& entries, UINT flags)
{
    std::vector<BYTE> block(sizeof(ColorPalette) + entries.size() * sizeof(ARGB));
    auto* palette = reinterpret_cast<ColorPalette*>(block.data());
    palette->Flags = flags;
    palette->Count = static_cast<UINT>(entries.size());
    std::copy(entries.begin(), entries.end(), palette->Entries);
    return GdipSetImagePalette(bitmap, palette);
}

struct Palette {
    UINT flags = 0;
    std::vector<ARGB> entries;
};

inline Palette PaletteOf(GpBitmap* bitmap)
{
    INT size = 0;
    EXPECT_EQ(GdipGetImagePaletteSize(bitmap, &size), Ok);
    std::vector<BYTE> block(static_cast<std::size_t>(size));
    auto* palette = reinterpret_cast<ColorPalette*>(block.data());
    EXPECT_EQ(GdipGetImagePalette(bitmap, palette, size), Ok);
    return {palette->Flags, std::vector<ARGB>(palette->Entries, palette->Entries + palette->Count)};
}

// The whole bitmap locked for reading in `format`, rows packed top to bottom.
inline std::vector<BYTE> Locked(GpBitmap* bitmap, PixelFormat format)
{
    BitmapData data{};
    std::vector<BYTE> bytes;
    if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, format, &data) != Ok) {
        ADD_FAILURE() << "lock refused";
        return bytes;
    }
    const std::size_t rowBytes = std::size_t{data.Width} * GetPixelFormatSize(format) / 8;
    for (UINT y = 0; y < data.Height; ++y) {
        const BYTE* row = static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    return bytes;
}

// A folder of its own under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("engine_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::size_t Count() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::filesystem::path path_;
};

// Runs a shell command: whether it succeeded, and its standard output.
struct CommandResult {
    bool ok = false;
    std::string output;
};
inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    result.ok = pclose(pipe) == 0;
    return result;
}

inline bool HasTool(const std::string& path) { return std::filesystem::exists(path); }

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kExiftool = "/usr/bin/exiftool";

inline bool HasPillow() { return HasTool(kPython) && RunCommand(std::string(kPython) + " -c 'import PIL'").ok; }

} // namespace engine_test
