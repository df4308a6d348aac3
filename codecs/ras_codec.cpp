#include "codecs/ras_codec.h"

#include "base/byte_reader.h"
#include "codecs/pixel_rows.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"
#include "kernel/thread_parts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orvik {
namespace {

using Pixel = std::array<BYTE, 4>; // blue, green, red, alpha
using ColourMap = std::array<Pixel, 256>;

constexpr std::uint32_t kMagic = 0x59A66A95;
constexpr std::uint32_t kTypeOld = 0;
constexpr std::uint32_t kTypeStandard = 1;
constexpr std::uint32_t kTypeByteEncoded = 2;
constexpr std::uint32_t kTypeRgb = 3;
constexpr std::uint32_t kMapNone = 0;
constexpr std::uint32_t kMapEqualRgb = 1;
constexpr std::uint32_t kMapRaw = 2;
constexpr std::uint32_t kMapOldWriter = 3; // what an earlier writer of ours stored

struct Header {
    LONG width = 0;
    LONG height = 0;
    std::uint32_t depth = 0;
    std::uint32_t type = 0;
    std::uint32_t mapType = 0;
    std::uint32_t mapLength = 0;
};

std::optional<Header> ReadHeader(std::span<const BYTE> file)
{
    if (file.size() < RasCodec::kHeaderBytes)
        return std::nullopt;
    const BYTE* h = file.data();
    const bool bigEndian = Big32(h) == kMagic;
    if (!bigEndian && Little32(h) != kMagic)
        return std::nullopt;
    auto word = [&](int index) { return bigEndian ? Big32(h + 4 * index) : Little32(h + 4 * index); };
    const std::uint32_t width = word(1);
    const std::uint32_t height = word(2);
    Header header;
    header.depth = word(3);
    header.type = word(5);
    header.mapType = word(6);
    header.mapLength = word(7);
    // Past the magic number the file is a Sun Raster file: what refuses it is its reason.
    const auto refuse = [](std::string reason) -> std::optional<Header> {
        NoteFailure("Sun Raster: " + std::move(reason));
        return std::nullopt;
    };
    if (header.depth != 1 && header.depth != 8 && header.depth != 24 && header.depth != 32)
        return refuse("a depth of " + std::to_string(header.depth) + " bits is not supported");
    if (header.type > 5)
        return refuse("type " + std::to_string(header.type) + " is not supported");
    if (header.mapType == kMapRaw)
        return refuse("raw colour maps are not supported");
    if (width == 0 || height == 0)
        return refuse("the picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (!CheckPictureLimit(width, height))
        return std::nullopt;
    header.width = static_cast<LONG>(width);
    header.height = static_cast<LONG>(height);
    return header;
}

// Row routines: convert the first n pixels of a stored row.
using RowRoutine = void (*)(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap& map);

void Bits1(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap&)
{
    // A clear bit is white, a set bit black; alpha stays 0.
    for (std::size_t x = 0; x < n; ++x, dst += 4) {
        const BYTE tone = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
        dst[0] = dst[1] = dst[2] = tone;
        dst[3] = 0;
    }
}

void Index8(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap& map)
{
    for (std::size_t x = 0; x < n; ++x)
        std::memcpy(dst + 4 * x, map[src[x]].data(), 4);
}

void Bgr24(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap&)
{
    ExpandThreeBytePixels<ByteOrder::BlueFirst>(src, n, dst);
}

void Rgb24(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap&)
{
    ExpandThreeBytePixels<ByteOrder::RedFirst>(src, n, dst);
}

// 32-bit pixels lead with a pad byte, kept as alpha.
void Xbgr32(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap&)
{
    for (std::size_t x = 0; x < n; ++x, src += 4, dst += 4) {
        std::memcpy(dst, src + 1, 3);
        dst[3] = src[0];
    }
}

void Xrgb32(const BYTE* src, std::size_t n, BYTE* dst, const ColourMap&)
{
    for (std::size_t x = 0; x < n; ++x, src += 4, dst += 4) {
        dst[0] = src[3];
        dst[1] = src[2];
        dst[2] = src[1];
        dst[3] = src[0];
    }
}

RowRoutine PickRowRoutine(const Header& header)
{
    switch (header.depth) {
    case 1: return Bits1;
    case 8: return Index8;
    case 24:
        // Red first in RGB-format files, and in the type 0 files with map type 3 that an
        // earlier writer of ours made; blue first in every other file.
        if (header.type == kTypeRgb || (header.type == kTypeOld && header.mapType == kMapOldWriter))
            return Rgb24;
        return Bgr24;
    default: return header.type == kTypeRgb ? Xrgb32 : Xbgr32;
    }
}

// Byte-encoded data: 0x80 0x00 is one 0x80, 0x80 n v is n + 1 bytes v, any other byte
// stands for itself. Decoded as one stream that rows are then cut from.
class RunLengthReader {
public:
    explicit RunLengthReader(ByteReader& in) : in_(in) {}

    // Fills up to n bytes; fewer only when the data ends.
    std::size_t Read(BYTE* out, std::size_t n)
    {
        std::size_t got = 0;
        while (got < n) {
            if (pending_ > 0) {
                const std::size_t k = std::min(pending_, n - got);
                std::memset(out + got, value_, k);
                got += k;
                pending_ -= k;
                continue;
            }
            const std::span<const BYTE> rest = in_.rest();
            const std::size_t limit = std::min(n - got, rest.size());
            const void* escape = std::memchr(rest.data(), 0x80, limit);
            const std::size_t plain = escape ? static_cast<const BYTE*>(escape) - rest.data() : limit;
            if (plain > 0) {
                std::memcpy(out + got, in_.take(plain), plain);
                got += plain;
                continue;
            }
            if (limit == 0 || !ReadEscape())
                break;
        }
        return got;
    }

private:
    // After an 0x80: false when the data ends inside the sequence.
    bool ReadEscape()
    {
        in_.take(1);
        const BYTE* count = in_.take(1);
        if (!count)
            return false;
        if (*count == 0) {
            value_ = 0x80;
            pending_ = 1;
            return true;
        }
        const BYTE* value = in_.take(1);
        if (!value)
            return false;
        value_ = *value;
        pending_ = std::size_t{*count} + 1;
        return true;
    }

    ByteReader& in_;
    BYTE value_ = 0;
    std::size_t pending_ = 0;
};

// The colour map at depth 8: an equal-RGB map gives its entries (the ones the data holds;
// indexes past them are black), no map gives grey. The cursor ends at the pixel data.
ColourMap ReadColourMap(ByteReader& in, const Header& header)
{
    ColourMap map{};
    const std::uint64_t entries = header.mapLength / 3;
    if (header.mapType != kMapEqualRgb || entries == 0) {
        for (std::size_t i = 0; i < map.size(); ++i)
            map[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        in.skip(header.mapLength);
        return map;
    }
    const std::span<const BYTE> data = in.rest();
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(entries, map.size()); ++i) {
        const std::uint64_t red = i;
        const std::uint64_t green = entries + i;
        const std::uint64_t blue = 2 * entries + i;
        if (blue >= data.size())
            break;
        map[i] = {data[blue], data[green], data[red], 0};
    }
    in.skip(3 * entries);
    return map;
}

// Unencoded rows lie at fixed places, so a large picture is converted by a few threads at
// once, a run of rows each. The row the data ends in keeps the pixels it has whole; the
// rows after it stay black.
constexpr std::size_t kBytesPerThread = std::size_t{8} << 20;
constexpr std::size_t kMostThreads = 4;

void DecodeStoredRows(std::span<const BYTE> data, const Header& header, std::size_t paddedRow, RowRoutine convert,
                      const ColourMap& map, BYTE* pixels)
{
    const std::size_t width = static_cast<std::size_t>(header.width);
    const std::size_t height = static_cast<std::size_t>(header.height);
    const std::size_t parts = std::clamp<std::size_t>(4 * width * height / kBytesPerThread, 1, kMostThreads);
    RunPartsOnThreads(parts, [&](std::size_t part) {
        for (std::size_t r = height * part / parts; r < height * (part + 1) / parts; ++r) {
            const std::uint64_t at = std::uint64_t{r} * paddedRow;
            if (at >= data.size())
                return;
            const std::size_t got = std::min<std::size_t>(paddedRow, data.size() - static_cast<std::size_t>(at));
            const std::size_t n = std::min(width, got * 8 / header.depth);
            convert(data.data() + at, n, pixels + (height - 1 - r) * width * 4, map);
        }
    });
}

void DecodeInto(std::span<const BYTE> file, const Header& header, BYTE* pixels)
{
    ByteReader in(file);
    in.skip(RasCodec::kHeaderBytes);
    ColourMap map{};
    if (header.depth == 8)
        map = ReadColourMap(in, header);
    else
        in.skip(header.mapLength); // a map has no use at these depths

    const RowRoutine convert = PickRowRoutine(header);
    const std::size_t width = static_cast<std::size_t>(header.width);
    const std::uint64_t rowBytes = (std::uint64_t{width} * header.depth + 7) / 8;
    const std::size_t paddedRow = static_cast<std::size_t>((rowBytes + 1) & ~std::uint64_t{1});

    // Byte-encoded rows are taken in pieces, so that they need only a small buffer; a
    // piece holds whole pixels at every depth.
    constexpr std::size_t kPiece = 3 * 4 * 4096;
    if (header.type != kTypeByteEncoded) {
        DecodeStoredRows(in.rest(), header, paddedRow, convert, map, pixels);
        return;
    }
    RunLengthReader decoder(in);
    std::vector<BYTE> buffer(std::min(kPiece, paddedRow));

    for (LONG r = 0; r < header.height; ++r) {
        BYTE* dst = pixels + static_cast<std::size_t>(header.height - 1 - r) * width * 4;
        std::size_t x = 0;
        for (std::size_t left = paddedRow; left > 0;) {
            const std::size_t wanted = std::min(left, kPiece);
            const std::size_t got = decoder.Read(buffer.data(), wanted);
            const std::size_t n = std::min(width - x, got * 8 / header.depth);
            convert(buffer.data(), n, dst + 4 * x, map);
            if (got < wanted)
                return; // the data ends here
            x += n;
            left -= got;
        }
    }
}

void PutWord(ByteWriter& out, std::uint32_t value)
{
    const BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    out.put(bytes, 4);
}

} // namespace

template <>
bool RasCodec::CheckHeader(std::span<const BYTE> file)
{
    return ReadHeader(file).has_value();
}

template <>
std::optional<PictureHeader> RasCodec::ReadInfo(std::span<const BYTE> head)
{
    return InfoWith(head, ReadHeader, "RAS",
                    [](const Header& header, PictureHeader& info) { info.bitsPerSample = header.depth == 1 ? 1 : 8; });
}

template <>
bool RasCodec::Decode(std::span<const BYTE> file, SAFEARRAY** image)
{
    return DecodeWith(file, image, ReadHeader, DecodeInto);
}

template <>
bool RasCodec::Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink, const EncodeSettings&)
{
    if (!pixels || !ImageArrayFits(width, height))
        return false;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t paddedRow = (3 * w + 1) & ~std::size_t{1};
    // Within the Image array limit the padded data (3/4 of it, plus a byte a row) fits ras_length.
    const std::uint64_t length = std::uint64_t{paddedRow} * static_cast<std::uint64_t>(height);
    ByteWriter out(sink);
    for (std::uint32_t word : {kMagic, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                               std::uint32_t{24}, static_cast<std::uint32_t>(length), kTypeStandard, kMapNone,
                               std::uint32_t{0}})
        PutWord(out, word);

    std::vector<BYTE> row(paddedRow, 0); // an odd row keeps its last byte 0
    for (LONG y = height - 1; y >= 0 && out.ok(); --y) {
        const BYTE* src = pixels + static_cast<std::size_t>(y) * w * 4;
        BYTE* dst = row.data();
        for (std::size_t x = 0; x < w; ++x, src += 4, dst += 3)
            std::memcpy(dst, src, 3);
        out.put(row.data(), row.size());
    }
    return out.flush();
}

} // namespace orvik
