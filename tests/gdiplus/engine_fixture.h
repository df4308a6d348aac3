// What the engine's tests share: a started engine, bitmaps that dispose of themselves,
// paths, locked pixels and the peers.
#pragma once

#include "gdiplus/gdiplus.h"
#include "support/commands.h"
#include "support/engine_start.h"
#include "support/corpus.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine_test {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

using orvik_test::EngineTest;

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

using orvik_test::CorpusPath;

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

using orvik_test::HavePillow;
using orvik_test::HaveProgram;
using orvik_test::kPillowPython;
using orvik_test::Output;
using orvik_test::Quoted;
using orvik_test::ScratchFolder;

constexpr const char* kExiftool = "/usr/bin/exiftool";

} // namespace engine_test
