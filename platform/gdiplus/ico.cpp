// Icon files (resource type 1) with BMP and PNG entries: the entry a viewer shows (the
// largest, then the deepest, of those intact) as 32-bit ARGB, its AND mask making pixels
// transparent.
// Cursor files (resource type 2) are not icons to the engine.
#include "gdiplus/codec.h"
#include "gdiplus/packed_dib.h"
#include "gdiplus/pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gdiplus_engine {

namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

using orvik::Big32;

bool RecognisesIcon(std::span<const BYTE> head)
{
    return head.size() >= kDirectoryBytes + kEntryBytes && Little16(head.data()) == 0 && Little16(head.data() + 2) == 1 &&
           Little16(head.data() + 4) > 0;
}

// One entry's picture, as its own header (not the directory, which writers fill carelessly)
// describes it.
struct Entry {
    std::span<const BYTE> data;
    bool png = false;
    std::uint64_t area = 0;
    unsigned depth = 0;
};

bool IsPng(std::span<const BYTE> data)
{
    return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

Entry Describe(std::span<const BYTE> data)
{
    Entry entry{data};
    if (IsPng(data)) {
        // IHDR follows the signature: width, height, bit depth, colour type.
        Require(data.size() >= 8 + 8 + 13 && std::memcmp(data.data() + 12, "IHDR", 4) == 0);
        static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const BYTE type = data[25];
        entry.png = true;
        entry.area = std::uint64_t{Big32(data.data() + 16)} * Big32(data.data() + 20);
        entry.depth = data[24] * (type < 7 ? kChannels[type] : 0);
        return entry;
    }
    const DibLayout layout = ReadDibHeader(data, true);
    entry.area = std::uint64_t{layout.width} * layout.height;
    entry.depth = layout.bitCount;
    return entry;
}

// A BMP entry: the colour rows, then the AND mask's 1-bit rows (a set bit is transparent).
void DecodeBmpEntry(std::span<const BYTE> data, Frame& frame)
{
    const DibLayout layout = ReadDibHeader(data, true);
    const std::size_t colourBytes = layout.BitsBytes();
    Require(layout.headerBytes <= data.size() && colourBytes <= data.size() - layout.headerBytes);
    const BYTE* colour = data.data() + layout.headerBytes;
    const std::size_t maskStride = (std::size_t{layout.width} + 31) / 32 * 4;
    const std::size_t rest = data.size() - layout.headerBytes - colourBytes;
    // A missing mask leaves every pixel opaque.
    const BYTE* mask = maskStride * layout.height <= rest ? colour + colourBytes : nullptr;

    frame.Allocate(layout.width, layout.height, PixelFormat32bppARGB);
    const bool carriesAlpha = layout.alphaInFourthByte || layout.masks[3] != 0;
    bool anyAlpha = false;
    for (UINT y = 0; y < layout.height; ++y) {
        BYTE* out = frame.Row(y);
        ReadDibRow(layout, colour, y, out);
        for (UINT x = 0; carriesAlpha && x < layout.width && !anyAlpha; ++x)
            anyAlpha = out[4 * x + 3] != 0;
    }
    // 32-bit entries with an alpha channel use it, as Windows does; all others take the mask.
    if (anyAlpha || !mask)
        return;
    for (UINT y = 0; y < layout.height; ++y) {
        const BYTE* bits = mask + std::size_t{layout.topDown ? y : layout.height - 1 - y} * maskStride;
        BYTE* out = frame.Row(y);
        for (UINT x = 0; x < layout.width; ++x)
            out[4 * x + 3] = (bits[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
}

// A PNG entry goes through the engine's own PNG decoder.
void DecodePngEntry(std::span<const BYTE> data, Frame& frame)
{
    auto bytes = std::make_shared<const FileBytes>(data.begin(), data.end());
    const FormatEntry* format = RecogniseFormat(*bytes);
    Require(format && *format->formatId == Gdiplus::ImageFormatPNG, Gdiplus::UnknownImageFormat);
    Frame decoded;
    format->codec->openDecoder(bytes)->DecodeFrame(0, decoded);
    frame.Allocate(decoded.width, decoded.height, PixelFormat32bppARGB);
    const RowConverter convert = PickRowConverter(decoded.format, PixelFormat32bppARGB);
    const ConversionPalette palette = MakeConversionPalette(decoded);
    for (UINT y = 0; y < decoded.height; ++y)
        convert(decoded.Row(y), 0, frame.Row(y), 0, decoded.width, palette);
}

class IconDecoder final : public Decoder {
public:
    explicit IconDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file))
    {
        const std::span<const BYTE> bytes = Bytes();
        Require(RecognisesIcon(bytes), Gdiplus::UnknownImageFormat);
        const std::size_t count = Little16(bytes.data() + 4);
        Require(kDirectoryBytes + count * kEntryBytes <= bytes.size());
        // Entries outside the file or with a header past reading are damaged and passed over.
        for (std::size_t i = 0; i < count; ++i) {
            const BYTE* e = bytes.data() + kDirectoryBytes + i * kEntryBytes;
            const std::uint64_t size = Little32(e + 8);
            const std::uint64_t offset = Little32(e + 12);
            if (size == 0 || offset > bytes.size() || size > bytes.size() - offset)
                continue;
            try {
                entries_.push_back(Describe(bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size))));
            } catch (const StatusError&) {
            }
        }
        Require(!entries_.empty());
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.area != b.area ? a.area > b.area : a.depth > b.depth;
        });
    }

    // The best entry whose pixels decode; the next best where they do not.
    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index == 0);
        Status last = Gdiplus::InvalidParameter;
        for (const Entry& entry : entries_) {
            try {
                Frame decoded;
                if (entry.png)
                    DecodePngEntry(entry.data, decoded);
                else
                    DecodeBmpEntry(entry.data, decoded);
                frame = std::move(decoded);
                return;
            } catch (const StatusError& error) {
                last = error.status;
            }
        }
        ThrowStatus(last);
    }

private:
    std::vector<Entry> entries_;  // best first
};

std::unique_ptr<Decoder> OpenIconDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<IconDecoder>(std::move(file));
}

} // namespace

const Codec kIconCodec = {&RecognisesIcon, &OpenIconDecoder, nullptr};

} // namespace gdiplus_engine
