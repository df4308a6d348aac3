#include "codecs/pcx_codec.h"

#include "base/byte_reader.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace orvik {
namespace {

constexpr BYTE kManufacturer = 0x0A;
constexpr BYTE kPaletteMarker = 0x0C;
constexpr std::size_t kTrailerBytes = 769; // the marker and 256 red, green, blue entries
constexpr std::size_t kColormapOffset = 16;

void WriteWord(BYTE* bytes, LONG value)
{
    bytes[0] = static_cast<BYTE>(value & 0xFF);
    bytes[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

// What the header says about the pixels, once checked.
struct Layout {
    LONG width = 0;
    LONG height = 0;
    int planes = 0;
    int bitsPerPlane = 0;
    bool runLength = false;
    std::size_t lineBytes = 0; // one plane line
};

// The plane layouts this reader decodes: planes x bits per plane.
bool KnownLayout(int planes, int bits)
{
    return (bits == 1 && (planes == 1 || planes == 4)) || (bits == 8 && (planes == 1 || planes == 3));
}

// Bytes of one plane line: BytesPerLine when it holds the width, else the width rounded up
// (8 bits per plane: to even bytes; 1 bit: to 8 pixels when BytesPerLine is odd, 16 when even).
std::size_t PlaneLineBytes(LONG width, int bitsPerPlane, WORD bytesPerLine)
{
    const std::size_t needed = (static_cast<std::size_t>(width) * bitsPerPlane + 7) / 8;
    if (bytesPerLine >= needed)
        return bytesPerLine;
    if (bitsPerPlane == 8)
        return (static_cast<std::size_t>(width) + 1) & ~std::size_t{1};
    return (bytesPerLine % 2 == 1) ? needed : (static_cast<std::size_t>(width) + 15) / 16 * 2;
}

std::optional<Layout> ReadHeader(std::span<const BYTE> file)
{
    if (file.size() < PcxCodec::kHeaderBytes)
        return std::nullopt;
    const BYTE* h = file.data();
    const BYTE version = h[1];
    const BYTE encoding = h[2];
    const int bitsPerPlane = h[3];
    const int planes = h[65];
    const WORD paletteInfo = Little16(h + 68);
    if (h[0] != kManufacturer || (version != 0 && version != 2 && version != 3 && version != 5) ||
        encoding > 1 || paletteInfo > 1)
        return std::nullopt;
    // Past these the file is a PCX file: what refuses it is its reason.
    if (!KnownLayout(planes, bitsPerPlane)) {
        NoteFailure("PCX: " + std::to_string(planes) + (planes == 1 ? " plane of " : " planes of ") +
                    std::to_string(bitsPerPlane) + "-bit samples is not supported");
        return std::nullopt;
    }
    Layout layout;
    layout.width = LONG{Little16(h + 8)} - LONG{Little16(h + 4)} + 1;
    layout.height = LONG{Little16(h + 10)} - LONG{Little16(h + 6)} + 1;
    layout.planes = planes;
    layout.bitsPerPlane = bitsPerPlane;
    layout.runLength = encoding == 1;
    // The size is checked with the header, so that a file claiming more is not read whole.
    if (!CheckPictureLimit(layout.width, layout.height))
        return std::nullopt;
    layout.lineBytes = PlaneLineBytes(layout.width, bitsPerPlane, Little16(h + 66));
    return layout;
}

// Colours as Image array pixels: blue, green, red, alpha 0 (the caller sets alpha).
using Palette = std::array<BYTE, 256 * 4>;

void SetEntry(Palette& palette, int index, BYTE red, BYTE green, BYTE blue)
{
    palette[4 * index] = blue;
    palette[4 * index + 1] = green;
    palette[4 * index + 2] = red;
}

// Converts one decoded scan line (all its plane lines) into pixels 0 .. count - 1 of a row.
using RowRoutine = void (*)(const BYTE* line, std::size_t lineBytes, LONG count, const Palette& palette,
                            BYTE* row);

void ThreePlaneRow(const BYTE* line, std::size_t lineBytes, LONG count, const Palette&, BYTE* row)
{
    const BYTE* red = line;
    const BYTE* green = line + lineBytes;
    const BYTE* blue = line + 2 * lineBytes;
    for (LONG x = 0; x < count; ++x) {
        const BYTE pixel[4] = {blue[x], green[x], red[x], 0};
        std::memcpy(row + 4 * x, pixel, 4);
    }
}

void IndexedRow(const BYTE* line, std::size_t, LONG count, const Palette& palette, BYTE* row)
{
    for (LONG x = 0; x < count; ++x)
        std::memcpy(row + 4 * x, palette.data() + 4 * line[x], 4);
}

// Planes of one bit: plane k gives bit k of the colour index, most significant bit first.
template <int Planes>
void BitPlaneRow(const BYTE* line, std::size_t lineBytes, LONG count, const Palette& palette, BYTE* row)
{
    for (LONG x = 0; x < count; ++x) {
        const std::size_t byte = static_cast<std::size_t>(x) >> 3;
        const int shift = 7 - (x & 7);
        int index = 0;
        for (int k = 0; k < Planes; ++k)
            index |= ((line[k * lineBytes + byte] >> shift) & 1) << k;
        std::memcpy(row + 4 * x, palette.data() + 4 * index, 4);
    }
}

// Pixels of a scan line whose decoding stopped after `filled` bytes that the line's bytes
// fully give; the unreached bytes are zero, so a partial plane leaves its channel black.
LONG ReachedPixels(const Layout& layout, std::size_t filled)
{
    const std::size_t width = static_cast<std::size_t>(layout.width);
    if (layout.planes == 1 && layout.bitsPerPlane == 8)
        return static_cast<LONG>(std::min(width, filled)); // an index of 0 is a colour
    if (layout.planes == 4) {
        // The colour index is complete only where the last plane was reached.
        const std::size_t last = 3 * layout.lineBytes;
        return static_cast<LONG>(filled <= last ? 0 : std::min(width, (filled - last) * 8));
    }
    return layout.width;
}

struct DestroyArray {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using OwnedArray = std::unique_ptr<SAFEARRAY, DestroyArray>;

// Bytes a scan line buffer has beyond its end, so that a run is placed by one fixed store.
constexpr std::size_t kLineSlack = 64;

// The data stream, handed out one scan line at a time; a run that crosses the end of a
// line continues on the next.
class DataStream {
public:
    DataStream(const BYTE* data, const BYTE* end, bool runLength) : p_(data), end_(end), runLength_(runLength) {}

    // Fills out .. outEnd as far as the data goes (bytes up to outEnd + kLineSlack may be
    // overwritten); returns where it stopped.
    BYTE* Fill(BYTE* out, BYTE* const outEnd)
    {
        if (!runLength_) {
            const std::size_t n = std::min(static_cast<std::size_t>(end_ - p_), static_cast<std::size_t>(outEnd - out));
            std::memcpy(out, p_, n);
            p_ += n;
            return out + n;
        }
        out = Repeat(out, outEnd, pending_);
        out = DecodeWhileTwoBytesLeft(out, outEnd);
        while (out < outEnd && p_ < end_) {
            const BYTE b = *p_;
            if (b < 0xC0) {
                *out++ = b;
                ++p_;
                continue;
            }
            if (end_ - p_ < 2) {
                p_ = end_; // a run without its value
                break;
            }
            value_ = p_[1];
            p_ += 2;
            out = Repeat(out, outEnd, b & 0x3Fu);
        }
        return out;
    }

private:
    // The bulk of the stream: a value byte and a run (0xC0 + length, value) are decoded
    // alike, without a branch between them that photographs' data would make unpredictable.
    // Each stores 16 copies of its value first (the buffer has kLineSlack bytes beyond
    // outEnd for it); only longer runs store more.
    BYTE* DecodeWhileTwoBytesLeft(BYTE* out, BYTE* const outEnd)
    {
        while (out < outEnd && end_ - p_ >= 2) {
            const BYTE b = p_[0];
            const bool run = b >= 0xC0;
            const BYTE value = run ? p_[1] : b;
            const std::size_t count = run ? (b & 0x3Fu) : 1u;
            p_ += run ? 2 : 1;
            const std::uint64_t copies = value * std::uint64_t{0x0101010101010101u};
            std::memcpy(out, &copies, 8);
            std::memcpy(out + 8, &copies, 8);
            if (count > 16)
                std::memset(out + 16, value, count - 16);
            const std::size_t room = static_cast<std::size_t>(outEnd - out);
            if (count > room) {
                value_ = value;
                pending_ = count - room;
                return outEnd;
            }
            out += count;
        }
        return out;
    }

    // Places up to count (at most 63) copies of the run's value; the rest stays pending.
    // A fixed-size store is cheaper than a call for runs this short: the buffer has
    // kLineSlack bytes beyond outEnd for it.
    BYTE* Repeat(BYTE* out, BYTE* const outEnd, std::size_t count)
    {
        const std::size_t n = std::min(count, static_cast<std::size_t>(outEnd - out));
        std::memset(out, value_, kLineSlack);
        pending_ = count - n;
        return out + n;
    }

    const BYTE* p_;
    const BYTE* const end_;
    const bool runLength_;
    std::size_t pending_ = 0;
    BYTE value_ = 0;
};

// Decodes the data stream into the pixels, top scan line first; what follows the last
// scan line is discarded.
void DecodePixels(const Layout& layout, const BYTE* data, const BYTE* end, const Palette& palette, BYTE* pixels)
{
    RowRoutine convert = IndexedRow;
    if (layout.planes == 3)
        convert = ThreePlaneRow;
    else if (layout.planes == 4)
        convert = BitPlaneRow<4>;
    else if (layout.bitsPerPlane == 1)
        convert = BitPlaneRow<1>;

    const std::size_t scanBytes = layout.lineBytes * static_cast<std::size_t>(layout.planes);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(layout.width);
    std::vector<BYTE> line(scanBytes + kLineSlack);
    BYTE* const lineEnd = line.data() + scanBytes;
    DataStream stream(data, end, layout.runLength);
    for (LONG scan = 0; scan < layout.height; ++scan) {
        BYTE* row = pixels + rowBytes * static_cast<std::size_t>(layout.height - 1 - scan);
        BYTE* reached = stream.Fill(line.data(), lineEnd);
        if (reached == lineEnd) {
            convert(line.data(), layout.lineBytes, layout.width, palette, row);
            continue;
        }
        if (reached != line.data()) {
            const std::size_t filled = static_cast<std::size_t>(reached - line.data());
            std::fill(reached, lineEnd, BYTE{0});
            convert(line.data(), layout.lineBytes, ReachedPixels(layout, filled), palette, row);
        }
        break;
    }
}

} // namespace

template <>
bool PcxCodec::CheckHeader(std::span<const BYTE> file)
{
    return ReadHeader(file).has_value();
}

template <>
std::optional<PictureHeader> PcxCodec::ReadInfo(std::span<const BYTE> head)
{
    return InfoWith(head, ReadHeader, "PCX",
                    [](const Layout& layout, PictureHeader& info) { info.bitsPerSample = layout.bitsPerPlane; });
}

template <>
bool PcxCodec::Decode(std::span<const BYTE> file, SAFEARRAY** image)
{
    if (!image)
        return false;
    ClearImageArray(image);
    const auto layout = ReadHeader(file);
    if (!layout)
        return false;

    Palette palette{};
    const BYTE* data = file.data() + kHeaderBytes;
    const BYTE* end = file.data() + file.size();
    if (layout->planes == 1 && layout->bitsPerPlane == 8) {
        // The palette trailer ends the file; the pixel data stops before it.
        if (file.size() - kHeaderBytes < kTrailerBytes || end[-static_cast<std::ptrdiff_t>(kTrailerBytes)] != kPaletteMarker) {
            NoteFailure("PCX: the 256-colour palette that ends an 8-bit file is missing");
            return false;
        }
        end -= kTrailerBytes;
        for (int i = 0; i < 256; ++i)
            SetEntry(palette, i, end[1 + 3 * i], end[2 + 3 * i], end[3 + 3 * i]);
    } else if (layout->planes == 4) {
        const BYTE* colormap = file.data() + kColormapOffset;
        for (int i = 0; i < 16; ++i)
            SetEntry(palette, i, colormap[3 * i], colormap[3 * i + 1], colormap[3 * i + 2]);
    } else if (layout->bitsPerPlane == 1) {
        SetEntry(palette, 1, 255, 255, 255); // black and white, whatever the colormap says
    }

    try {
        OwnedArray array(CreateImageArray(layout->width, layout->height));
        LONG channels = 0;
        LONG width = 0;
        LONG height = 0;
        SAFEARRAY* held = array.get();
        BYTE* pixels = InspectImageArray(&held, &channels, &width, &height);
        if (!pixels)
            return false;
        PrefaultImageArray(held); // the decode fills it on this thread
        DecodePixels(*layout, data, end, palette, pixels);
        *image = array.release();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <>
bool PcxCodec::Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& write, const EncodeSettings&)
{
    if (!pixels || width < 1 || height < 1)
        return false;
    if (width > kMaxSaveWidth || height > kMaxSaveHeight) {
        NoteFailure("PCX: a picture is at most " + GroupedCount(kMaxSaveWidth) + " x " + GroupedCount(kMaxSaveHeight) +
                    " pixels, not " + GroupedCount(width) + " x " + GroupedCount(height));
        return false;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t lineBytes = (w + 1) & ~std::size_t{1};

    std::array<BYTE, kHeaderBytes> header{};
    header[0] = kManufacturer;
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    WriteWord(&header[8], width - 1);
    WriteWord(&header[10], height - 1);
    header[65] = 3;
    WriteWord(&header[66], static_cast<LONG>(lineBytes));
    if (!write(header.data(), header.size()))
        return false;

    // Worst case per scan line: every byte a two-byte piece, and the pad byte.
    const std::size_t worstLine = 3 * (2 * w + 1);
    std::vector<BYTE> planes(3 * w);
    std::vector<BYTE> out(std::max<std::size_t>(worstLine, std::size_t{1} << 18));
    std::size_t used = 0;
    for (LONG y = height - 1; y >= 0; --y) {
        const BYTE* row = pixels + 4 * w * static_cast<std::size_t>(y);
        BYTE* red = planes.data();
        BYTE* green = red + w;
        BYTE* blue = green + w;
        for (std::size_t x = 0; x < w; ++x) {
            blue[x] = row[4 * x];
            green[x] = row[4 * x + 1];
            red[x] = row[4 * x + 2];
        }
        if (out.size() - used < worstLine) {
            if (!write(out.data(), used))
                return false;
            used = 0;
        }
        for (const BYTE* plane : {red, green, blue}) {
            // Maximal runs of equal bytes, cut into pieces of at most 63.
            for (std::size_t i = 0; i < w;) {
                const BYTE value = plane[i];
                std::size_t j = i + 1;
                while (j < w && plane[j] == value && j - i < 63)
                    ++j;
                const std::size_t length = j - i;
                if (length == 1 && value < 0xC0) {
                    out[used++] = value;
                } else {
                    out[used++] = static_cast<BYTE>(0xC0 | length);
                    out[used++] = value;
                }
                i = j;
            }
            if (w % 2 == 1)
                out[used++] = 0; // the pad byte, outside any run
        }
    }
    return used == 0 || write(out.data(), used);
}

} // namespace orvik
