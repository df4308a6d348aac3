// What the engine's tests share: a started engine, bitmaps that dispose of themselves,
// paths, locked pixels and the peers.
#pragma once

#include "gdiplus/gdiplus.h"
#include "support/commands.h"
#include "support/corpus.h"
#include "support/engine_start.h"
#include "support/scratch_folder.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine_test {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

using orvik_test::CorpusPath;
using orvik_test::EngineTest;
using orvik_test::HavePillow;
using orvik_test::HaveProgram;
using orvik_test::kPillowPython;
using orvik_test::Output;
using orvik_test::Quoted;
using orvik_test::ReadBytes;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

constexpr const char* kExiftool = "/usr/bin/exiftool";

// Lets the smart pointer release images through the engine. unique_ptr doesn't call its deleter
// for a null pointer, so an empty Bitmap costs no call.
struct DisposeImage {
    void operator()(GpImage* image) const { GdipDisposeImage(image); }
};
using Bitmap = std::unique_ptr<GpBitmap, DisposeImage>;

inline Status Load(const std::string& path, Bitmap& bitmap)
{
    // Starts null so that a call that fails without writing it leaves `bitmap` empty. The corpus
    // tests check exactly that after a failed load.
    GpBitmap* raw = nullptr;
    const Status status = GdipCreateBitmapFromFile(Utf16(path).c_str(), &raw);
    // Disposes of whatever image the caller's Bitmap held before, even when the new load failed.
    bitmap.reset(raw);
    return status;
}

// A refusal is recorded as a test failure but doesn't stop the test, so the caller may get an
// empty Bitmap back.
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
    // ColorPalette already holds one entry, so the block has room for one more than needed: two
    // entries take 12 + 8 = 20 bytes, of which 16 are filled.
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

// Asks for the size first, since the palette's length varies, then reads it into a block of that
// many bytes. The entries are copied out because the block dies on return.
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
    // A null rectangle means the whole bitmap. On refusal the result is empty, so a caller's size
    // check fails too.
    if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, format, &data) != Ok) {
        ADD_FAILURE() << "lock refused";
        return bytes;
    }
    // Counts pixel bytes without the stride's padding: 3 pixels at 24 bits give 9 bytes, though
    // the stride may be 12.
    const std::size_t rowBytes = std::size_t{data.Width} * GetPixelFormatSize(format) / 8;
    for (UINT y = 0; y < data.Height; ++y) {
        // The offset is computed signed, so a negative stride steps backwards from Scan0.
        const BYTE* row = static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    return bytes;
}

// The whole bitmap read in `format` into rows of the caller's, top row first, or bottom row
// first when `bottomUp` (a negative stride, as the bridge locks into the Image array).
inline std::vector<BYTE> LockedIntoOwnRows(GpBitmap* bitmap, PixelFormat format, bool bottomUp)
{
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    const std::size_t rowBytes = std::size_t{width} * GetPixelFormatSize(format) / 8;
    // The filler makes bytes the lock didn't write stand out from zeroed pixels.
    std::vector<BYTE> rows(rowBytes * height, 0xCD);
    BitmapData data{};
    data.Width = width;
    data.Height = height;
    data.PixelFormat = format;
    data.Stride = static_cast<INT>(bottomUp ? -static_cast<std::ptrdiff_t>(rowBytes) : rowBytes);
    // Scan0 is the top row's address. Bottom-up, that is the buffer's last row: with 4 rows of 12
    // bytes it starts at 36, and the stride of -12 brings the bottom row to 0.
    data.Scan0 = bottomUp ? rows.data() + rowBytes * (height - 1) : rows.data();
    // The user-buffer flag makes the lock write through the Scan0 and Stride set above, so they
    // must be filled in first.
    if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead | ImageLockModeUserInputBuf, format, &data) != Ok) {
        ADD_FAILURE() << "lock refused";
        return {};
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    if (!bottomUp)
        return rows;
    // Back to top-down, to compare with a plain lock.
    std::vector<BYTE> topDown;
    // Testing before the decrement lets the unsigned counter reach row 0 without wrapping: height
    // 3 visits 2, 1, 0.
    for (UINT y = height; y-- > 0;)
        topDown.insert(topDown.end(), rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                       rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
    return topDown;
}

} // namespace engine_test
