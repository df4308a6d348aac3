// What the TIFF, GIF, icon and metafile tests share: the manifest's rows, encoder
// parameter blocks, bitmaps filled from a function, and the peers' view of a file.
#pragma once

#include "engine_fixture.h"
#include "support/peer_support.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

namespace format_test {

using namespace engine_test;

using ManifestRow = orvik_test::ManifestRowOf<UINT>;

// The rows of MANIFEST.tsv whose files lie in one of `folders`.
inline std::vector<ManifestRow> ManifestRows(const std::vector<std::string>& folders)
{
    return orvik_test::ManifestRowsOf<UINT>(folders);
}

// Every frame of the file as Pillow composes it, RGBA, top row first; empty when Pillow
// cannot read the file.
inline std::vector<std::vector<BYTE>> PillowFrames(const std::string& path)
{
    // Each frame goes out after its length, as 8 little-endian bytes.
    const std::string script = "import sys, struct; from PIL import Image, ImageSequence; "
                               "out = sys.stdout.buffer; im = Image.open(sys.argv[1]); "
                               "[out.write(struct.pack('<Q', len(b)) + b) for b in "
                               "(f.convert('RGBA').tobytes() for f in ImageSequence.Iterator(im))]";
    const auto output = Output(std::string(kPillowPython) + " -c \"" + script + "\" " + Quoted(path));
    std::vector<std::vector<BYTE>> frames;
    if (!output)
        return frames;
    const auto* bytes = reinterpret_cast<const BYTE*>(output->data());
    for (std::size_t at = 0; at + 8 <= output->size();) {
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = size << 8 | bytes[at + static_cast<std::size_t>(i)];
        at += 8;
        if (size > output->size() - at)
            break;
        frames.emplace_back(bytes + at, bytes + at + size);
        at += static_cast<std::size_t>(size);
    }
    return frames;
}

// Blue, green, red, alpha of the active frame in Pillow's order (red first).
inline std::vector<BYTE> OurRgba(GpBitmap* bitmap)
{
    std::vector<BYTE> pixels = Locked(bitmap, PixelFormat32bppARGB);
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

inline UINT FrameCountAlong(GpImage* image, const GUID& dimension)
{
    UINT count = 0;
    EXPECT_EQ(GdipImageGetFrameCount(image, &dimension, &count), Ok);
    return count;
}

// The largest difference of any channel between two RGBA pictures, pixels transparent in
// both left out (their colour means nothing).
inline int WorstDifference(const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs)
{
    int worst = 0;
    for (std::size_t i = 0; i + 3 < ours.size() && i + 3 < theirs.size(); i += 4) {
        if (ours[i + 3] == 0 && theirs[i + 3] == 0)
            continue;
        for (std::size_t k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(int(ours[i + k]) - int(theirs[i + k])));
    }
    return worst;
}

// Loads the file and hands `check` each of its frames along `dimension` with Pillow's
// frame of the same number, both RGBA.
inline void CompareFramesWithPillow(
    const std::string& path, const GUID& dimension,
    const std::function<void(const std::vector<BYTE>& ours, const std::vector<BYTE>& theirs)>& check)
{
    Bitmap bitmap;
    ASSERT_EQ(Load(path, bitmap), Ok);
    const UINT frames = FrameCountAlong(bitmap.get(), dimension);
    const auto theirs = PillowFrames(path);
    ASSERT_EQ(theirs.size(), frames);
    for (UINT frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(GdipImageSelectActiveFrame(bitmap.get(), &dimension, frame), Ok);
        const std::vector<BYTE> ours = OurRgba(bitmap.get());
        ASSERT_EQ(ours.size(), theirs[frame].size());
        check(ours, theirs[frame]);
    }
}

// One encoder parameter block of Long values.
class Parameters {
public:
    Parameters& Add(const GUID& category, LONG value)
    {
        entries_.push_back({category, value});
        return *this;
    }
    const EncoderParameters* get()
    {
        values_.clear();
        for (const auto& entry : entries_)
            values_.push_back(entry.second);
        block_.assign(sizeof(EncoderParameters) + entries_.size() * sizeof(EncoderParameter), 0);
        auto* parameters = reinterpret_cast<EncoderParameters*>(block_.data());
        parameters->Count = static_cast<UINT>(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i)
            parameters->Parameter[i] = {entries_[i].first, 1, EncoderParameterValueTypeLong, &values_[i]};
        return parameters;
    }

private:
    std::vector<std::pair<GUID, LONG>> entries_;
    std::vector<LONG> values_;
    std::vector<BYTE> block_;
};

inline CLSID EncoderClsid(const std::u16string& mime)
{
    UINT count = 0, size = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    EXPECT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType == mime)
            return codecs[i].Clsid;
    ADD_FAILURE() << "no encoder";
    return {};
}

inline Status SaveAs(GpBitmap* bitmap, const std::string& path, const std::u16string& mime,
                     const EncoderParameters* parameters = nullptr)
{
    const CLSID clsid = EncoderClsid(mime);
    return GdipSaveImageToFile(bitmap, Utf16(path).c_str(), &clsid, parameters);
}

// A bitmap of `format` whose pixels `colour(x, y)` gives, written through a 32-bit lock
// (indexed formats match them against `palette`).
inline Bitmap Painted(UINT width, UINT height, PixelFormat format, const std::function<ARGB(UINT, UINT)>& colour,
                      const std::vector<ARGB>& palette = {})
{
    Bitmap bitmap = FromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, format, nullptr);
    if (!palette.empty()) {
        std::vector<BYTE> block(sizeof(ColorPalette) + palette.size() * sizeof(ARGB));
        auto* entries = reinterpret_cast<ColorPalette*>(block.data());
        entries->Count = static_cast<UINT>(palette.size());
        std::copy(palette.begin(), palette.end(), entries->Entries);
        EXPECT_EQ(GdipSetImagePalette(bitmap.get(), entries), Ok);
    }
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
    for (UINT y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<ARGB*>(static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride);
        for (UINT x = 0; x < width; ++x)
            row[x] = colour(x, y);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    return bitmap;
}

// Decodes a file made of `bytes`.
inline Status LoadBytes(const std::vector<BYTE>& bytes, Bitmap& bitmap)
{
    ScratchFolder folder;
    const std::string path = folder.file("made");
    orvik_test::WriteBytes(path, bytes);
    return Load(path, bitmap);
}

inline UINT WidthOf(GpImage* image)
{
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(image, &width), Ok);
    return width;
}

inline UINT HeightOf(GpImage* image)
{
    UINT height = 0;
    EXPECT_EQ(GdipGetImageHeight(image, &height), Ok);
    return height;
}

inline GUID RawFormatOf(GpImage* image)
{
    GUID format{};
    EXPECT_EQ(GdipGetImageRawFormat(image, &format), Ok);
    return format;
}

inline std::vector<ARGB> PaletteOf(GpImage* image)
{
    INT size = 0;
    EXPECT_EQ(GdipGetImagePaletteSize(image, &size), Ok);
    std::vector<BYTE> block(static_cast<std::size_t>(size));
    auto* palette = reinterpret_cast<ColorPalette*>(block.data());
    EXPECT_EQ(GdipGetImagePalette(image, palette, size), Ok);
    return {palette->Entries, palette->Entries + palette->Count};
}

// The value of a property item; empty when the image has none.
inline std::vector<BYTE> ItemValue(GpImage* image, PROPID id)
{
    UINT size = 0;
    if (GdipGetPropertyItemSize(image, id, &size) != Ok)
        return {};
    std::vector<BYTE> block(size);
    auto* item = reinterpret_cast<PropertyItem*>(block.data());
    EXPECT_EQ(GdipGetPropertyItem(image, id, size, item), Ok);
    const auto* value = static_cast<const BYTE*>(item->value);
    return {value, value + item->length};
}

inline std::string ItemText(GpImage* image, PROPID id)
{
    const std::vector<BYTE> value = ItemValue(image, id);
    return std::string(value.begin(), std::find(value.begin(), value.end(), BYTE{0}));
}

inline void SetText(GpImage* image, PROPID id, const std::string& text)
{
    std::vector<char> value(text.begin(), text.end());
    value.push_back('\0');
    PropertyItem item{id, static_cast<ULONG>(value.size()), PropertyTagTypeASCII, value.data()};
    EXPECT_EQ(GdipSetPropertyItem(image, &item), Ok);
}

} // namespace format_test
