#include "codecs/tga_codec.h"

#include "base/byte_reader.h"
#include "codecs/pixel_rows.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"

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

enum class Kind { Mapped, TrueColour, Grey };

struct Header {
    Kind kind = Kind::TrueColour;
    bool runLength = false;
    unsigned idLength = 0;
    unsigned firstEntry = 0;
    unsigned mapLength = 0;
    // Bytes one stored map entry takes; it also sizes the map that is skipped in files that do not
    // use it.
    unsigned entryBytes = 0;
    LONG width = 0;
    LONG height = 0;
    unsigned depth = 0; // 15 counts as 16
    bool alpha = false;
    bool rightToLeft = false;
    bool topDown = false;
};

// A 15-bit entry fills two bytes, where a plain division would give 1. Other sizes reach the
// default only in files whose pixels are not mapped, since ReadHeader refuses them for mapped
// ones.
unsigned EntryBytes(unsigned bits)
{
    switch (bits) {
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return bits / 8;
    }
}

std::optional<Header> ReadHeader(std::span<const BYTE> file)
{
    if (file.size() < TgaCodec::kHeaderBytes)
        return std::nullopt;
    const BYTE* h = file.data();
    Header header;
    switch (h[2]) {
    case 1: case 9: header.kind = Kind::Mapped; break;
    case 2: case 10: header.kind = Kind::TrueColour; break;
    case 3: case 11: header.kind = Kind::Grey; break;
    default: return std::nullopt;
    }
    header.runLength = h[2] >= 9;
    header.idLength = h[0];
    header.firstEntry = Little16(h + 3);
    header.mapLength = Little16(h + 5);
    const unsigned entryBits = h[7];
    header.entryBytes = EntryBytes(entryBits);
    header.width = Little16(h + 12);
    header.height = Little16(h + 14);
    const unsigned depth = h[16];
    header.depth = depth == 15 ? 16 : depth;
    header.alpha = depth == 32 && (h[17] & 0x08) != 0;
    header.rightToLeft = (h[17] & 0x10) != 0;
    header.topDown = (h[17] & 0x20) != 0;

    // TGA has no signature; a colour map type that agrees with the image type (and, without
    // a map, zeros where a map would be described) is taken as one, so that only such files
    // get a TGA reason for their refusal.
    const bool looksLikeTga = header.kind == Kind::Mapped
                                  ? h[1] == 1
                                  : h[1] == 0 && std::all_of(h + 3, h + 8, [](BYTE b) { return b == 0; });
    const auto refuse = [looksLikeTga](std::string reason) -> std::optional<Header> {
        if (looksLikeTga)
            NoteFailure("TGA: " + std::move(reason));
        return std::nullopt;
    };
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return refuse(std::to_string(depth) + "-bit pixels are not supported");
    if (header.mapLength > 256)
        return refuse("a colour map of " + std::to_string(header.mapLength) + " entries is not supported");
    if (!CheckPictureLimit(header.width, header.height))
        return std::nullopt;
    if (header.kind == Kind::TrueColour && depth == 8)
        return refuse("8-bit true-colour pixels are not supported");
    // Colour-mapped pixels are indexes of 8 or 16 bits into a map of colour entries.
    if (header.kind == Kind::Mapped &&
        (header.depth > 16 || (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)))
        return refuse(std::to_string(depth) + "-bit indexes into " + std::to_string(entryBits) +
                      "-bit colour map entries are not supported");
    return header;
}

// Blue is in bits 0 to 4, green in 5 to 9, red in 10 to 14; bit 15 is ignored. Each value moves to
// the top of its byte with the low three bits 0, so 0x7C00 gives red 0xF8 and the brightest white
// is 248, not 255.
Pixel From555(std::uint16_t v)
{
    return {static_cast<BYTE>((v << 3) & 0xF8), static_cast<BYTE>((v >> 2) & 0xF8),
            static_cast<BYTE>((v >> 7) & 0xF8), 0};
}

// Entry k of the stored map answers index firstEntry + k; every other index gives black.
// Entries that the file does not hold stay black.
std::vector<Pixel> BuildMap(const Header& header, std::span<const BYTE> stored, std::size_t indexes)
{
    // The map covers every index a pixel can hold, so the lookups in Mapped8 and Mapped16 need no
    // range check.
    std::vector<Pixel> map(indexes, Pixel{});
    const std::size_t stride = header.entryBytes;
    // The stride is 2, 3 or 4 here, because ReadHeader checks the entry size of mapped files; the
    // division depends on that.
    const std::size_t entries = std::min<std::size_t>(header.mapLength, stored.size() / stride);
    // With 8-bit indexes, a first entry of 250 and 16 entries, only k = 0 to 5 are stored, at 250
    // to 255.
    for (std::size_t k = 0; k < entries && header.firstEntry + k < indexes; ++k) {
        const BYTE* e = stored.data() + k * stride;
        map[header.firstEntry + k] = stride == 2 ? From555(Little16(e)) : Pixel{e[0], e[1], e[2], 0};
    }
    return map;
}

// Pixel formats of the file: each turns one stored value into blue, green, red, alpha.
struct Mapped8 {
    static constexpr std::size_t kBytes = 1;
    // Borrowed from the vector in DecodeInto; it must point at 256 pixels, and at 65536 in
    // Mapped16.
    const Pixel* map;
    void operator()(const BYTE* s, BYTE* d) const { std::memcpy(d, map[s[0]].data(), 4); }
};
struct Mapped16 {
    static constexpr std::size_t kBytes = 2;
    const Pixel* map;
    void operator()(const BYTE* s, BYTE* d) const { std::memcpy(d, map[Little16(s)].data(), 4); }
};
struct Grey8 {
    static constexpr std::size_t kBytes = 1;
    void operator()(const BYTE* s, BYTE* d) const
    {
        d[0] = d[1] = d[2] = s[0];
        d[3] = 0;
    }
};
// The second byte is kept as alpha whatever the descriptor says.
struct GreyAlpha16 {
    static constexpr std::size_t kBytes = 2;
    void operator()(const BYTE* s, BYTE* d) const
    {
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
    }
};
struct Colour16 {
    static constexpr std::size_t kBytes = 2;
    void operator()(const BYTE* s, BYTE* d) const { std::memcpy(d, From555(Little16(s)).data(), 4); }
};
struct Colour24 {
    static constexpr std::size_t kBytes = 3;
    void operator()(const BYTE* s, BYTE* d) const
    {
        std::memcpy(d, s, 3);
        d[3] = 0;
    }
    // ConvertPixels finds this by its name and arguments and prefers it to the call operator, so
    // both must give the same pixels.
    void Row(const BYTE* s, std::size_t n, BYTE* d) const { ExpandThreeBytePixels<ByteOrder::BlueFirst>(s, n, d); }
};
struct Colour32 {
    static constexpr std::size_t kBytes = 4;
    void operator()(const BYTE* s, BYTE* d) const
    {
        std::memcpy(d, s, 3);
        d[3] = 0;
    }
    void Row(const BYTE* s, std::size_t n, BYTE* d) const { CopyFourBytePixelsWithoutAlpha(s, n, d); }
};
struct Colour32Alpha {
    static constexpr std::size_t kBytes = 4;
    void operator()(const BYTE* s, BYTE* d) const { std::memcpy(d, s, 4); }
};

// n stored values into n pixels: by the format's own row loop where it has one.
template <typename Format>
void ConvertPixels(const Format& format, const BYTE* src, std::size_t n, BYTE* dst)
{
    // Settled at compile time. A Row whose arguments do not match raises no error; the format just
    // falls back to the slower loop.
    if constexpr (requires { format.Row(src, n, dst); }) {
        format.Row(src, n, dst);
    } else {
        for (std::size_t x = 0; x < n; ++x)
            format(src + x * Format::kBytes, dst + x * 4);
    }
}

// Rows of the Image array in the order the file stores them.
class FileRows {
public:
    FileRows(BYTE* pixels, const Header& header)
        : pixels_(pixels), width_(header.width), height_(header.height), rightToLeft_(header.rightToLeft),
          topDown_(header.topDown)
    {
    }

    std::size_t width() const { return static_cast<std::size_t>(width_); }
    LONG height() const { return height_; }

    BYTE* Row(LONG fileRow) const
    {
        // Row 0 of the Image array is the bottom one. In a top-down file of height 10, file row 0
        // goes to array row 9.
        const LONG row = topDown_ ? height_ - 1 - fileRow : fileRow;
        return pixels_ + static_cast<std::size_t>(row) * width() * 4;
    }

    // A row is filled left to right; one stored right to left is turned round once done
    // (a partly filled row too, so that its first pixel lands at the right edge).
    void Finish(BYTE* row) const
    {
        if (!rightToLeft_)
            return;
        // Whole pixels are swapped from both ends inwards; at width 5 pixels 0 and 4 change
        // places, then 1 and 3, and pixel 2 stays.
        for (std::size_t left = 0, right = width() - 1; left < right; ++left, --right) {
            Pixel a;
            std::memcpy(a.data(), row + left * 4, 4);
            std::memcpy(row + left * 4, row + right * 4, 4);
            std::memcpy(row + right * 4, a.data(), 4);
        }
    }

private:
    BYTE* pixels_;
    LONG width_;
    LONG height_;
    bool rightToLeft_;
    bool topDown_;
};

// Stored rows follow each other without padding.
template <typename Format>
void DecodeRaw(ByteReader& in, const Format& format, const FileRows& rows)
{
    const std::size_t width = rows.width();
    for (LONG r = 0; r < rows.height(); ++r) {
        // Only whole pixels count: with 200 bytes left, a 24-bit row of 100 pixels gets 66, and
        // the last two bytes are dropped.
        const std::size_t count = std::min(width, in.remaining() / Format::kBytes);
        const BYTE* src = in.take(count * Format::kBytes);
        BYTE* dst = rows.Row(r);
        ConvertPixels(format, src, count, dst);
        rows.Finish(dst);
        // A short row means the data has ended. The test comes after Finish, so that the partial
        // row is turned round as well.
        if (count < width)
            return;
    }
}

// Packets run on from one row into the next; what reaches past the last row is dropped.
template <typename Format>
void DecodeRunLength(ByteReader& in, const Format& format, const FileRows& rows)
{
    const std::size_t width = rows.width();
    LONG r = 0;
    std::size_t x = 0;
    BYTE* dst = rows.Row(0);
    // Callers limit n to width - x, so x meets the row's end exactly and never passes it. After
    // the last row dst stays on that row, and r tells the loops to stop.
    auto advance = [&](std::size_t n) {
        x += n;
        if (x == width) {
            rows.Finish(dst);
            x = 0;
            if (++r < rows.height())
                dst = rows.Row(r);
        }
    };
    while (r < rows.height()) {
        const BYTE* packet = in.take(1);
        if (!packet)
            break;
        // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x7F a raw packet
        // of 128.
        std::size_t count = (*packet & 0x7F) + 1u;
        if (*packet & 0x80) {
            const BYTE* src = in.take(Format::kBytes);
            if (!src)
                break;
            // The value is converted once, then copied as a finished pixel.
            Pixel value;
            format(src, value.data());
            while (count > 0 && r < rows.height()) {
                // At width 100 and x 90, a run of 30 puts 10 pixels in this row and 20 in the
                // next.
                const std::size_t n = std::min(count, width - x);
                for (std::size_t i = 0; i < n; ++i)
                    std::memcpy(dst + (x + i) * 4, value.data(), 4);
                count -= n;
                advance(n);
            }
        } else {
            while (count > 0 && r < rows.height()) {
                const std::size_t wanted = std::min(count, width - x);
                const std::size_t n = std::min(wanted, in.remaining() / Format::kBytes);
                const BYTE* src = in.take(n * Format::kBytes);
                ConvertPixels(format, src, n, dst + x * 4);
                if (n < wanted) { // the file ends inside this packet
                    x += n;
                    // Up to three bytes of a broken pixel may be left. Emptying the cursor keeps
                    // the outer loop from taking them for a packet header.
                    in.skip(in.remaining());
                    break;
                }
                count -= n;
                advance(n);
            }
        }
    }
    // Only a row begun but not completed is left to turn; advance has finished the full ones and
    // set x back to 0, so no row is turned twice.
    if (r < rows.height() && x > 0)
        rows.Finish(dst);
}

template <typename Format>
void DecodePixels(ByteReader& in, const Header& header, const Format& format, const FileRows& rows)
{
    if (header.runLength)
        DecodeRunLength(in, format, rows);
    else
        DecodeRaw(in, format, rows);
}

void DecodeInto(std::span<const BYTE> file, const Header& header, BYTE* pixels)
{
    ByteReader in(file);
    in.skip(TgaCodec::kHeaderBytes + header.idLength);
    const std::uint64_t mapBytes = std::uint64_t{header.mapLength} * header.entryBytes;
    const std::span<const BYTE> rest = in.rest();
    const std::span<const BYTE> stored = rest.first(static_cast<std::size_t>(std::min<std::uint64_t>(mapBytes, rest.size())));
    // The map is passed over for every kind, or the pixels would be read from the wrong place.
    in.skip(mapBytes);

    const FileRows rows(pixels, header);
    switch (header.kind) {
    case Kind::Mapped: {
        // The formats below keep a bare pointer into this vector, so it has to live until
        // DecodePixels returns.
        const std::vector<Pixel> map = BuildMap(header, stored, header.depth == 8 ? 0x100 : 0x10000);
        if (header.depth == 8)
            DecodePixels(in, header, Mapped8{map.data()}, rows);
        else
            DecodePixels(in, header, Mapped16{map.data()}, rows);
        return;
    }
    case Kind::Grey:
        if (header.depth == 8)
            return DecodePixels(in, header, Grey8{}, rows);
        if (header.depth == 16)
            return DecodePixels(in, header, GreyAlpha16{}, rows);
        break;
    case Kind::TrueColour:
        break;
    }
    switch (header.depth) {
    case 16: return DecodePixels(in, header, Colour16{}, rows);
    case 24: return DecodePixels(in, header, Colour24{}, rows);
    // Only 32 is left here: 8-bit pixels have returned above or been refused by ReadHeader.
    default:
        if (header.alpha)
            return DecodePixels(in, header, Colour32Alpha{}, rows);
        return DecodePixels(in, header, Colour32{}, rows);
    }
}

// Alpha takes part in the comparison, so pixels that differ only there do not form a run.
bool SamePixel(const BYTE* a, const BYTE* b)
{
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x == y;
}

// Maximal groups of equal pixels become run packets of up to 128; a pixel left over from a
// group, and every other pixel, goes into raw packets of up to 128.
void EncodeRow(const BYTE* pixels, std::size_t count, ByteWriter& out)
{
    auto at = [pixels](std::size_t i) { return pixels + i * 4; };
    std::size_t i = 0;
    while (i < count) {
        std::size_t end = i + 1;
        while (end < count && SamePixel(at(end), at(i)))
            ++end;
        std::size_t group = end - i;
        // A group of 300 becomes runs of 128, 128 and 44. A group of 129 becomes one run of 128,
        // and its last pixel starts the raw packet below.
        while (group >= 2) {
            const std::size_t n = std::min<std::size_t>(group, 128);
            out.put(static_cast<BYTE>(0x80 | (n - 1)));
            out.put(at(i), 4);
            i += n;
            group -= n;
        }
        if (group == 0)
            continue;
        const std::size_t start = i++;
        // The raw packet stops before a pixel that equals its successor, as that one opens a run.
        // For A B C C C it holds A and B, and the three C follow as a run.
        while (i < count && i - start < 128 && !(i + 1 < count && SamePixel(at(i), at(i + 1))))
            ++i;
        // At least one pixel is in the packet and at most 128, so this byte is 0 to 127 and its
        // top bit stays clear, which marks it as raw.
        out.put(static_cast<BYTE>(i - start - 1));
        out.put(at(start), (i - start) * 4);
    }
}

} // namespace

template <>
bool TgaCodec::CheckHeader(std::span<const BYTE> file)
{
    return ReadHeader(file).has_value();
}

bool TgaFormat::CarriesAlpha(std::span<const BYTE> file)
{
    const auto header = ReadHeader(file);
    return header && (header->alpha || (header->kind == Kind::Grey && header->depth == 16));
}

template <>
std::optional<PictureHeader> TgaCodec::ReadInfo(std::span<const BYTE> head)
{
    return InfoWith(head, ReadHeader, "TGA", [](const Header& header, PictureHeader& info) {
        // 15- and 16-bit colours (of pixels or of the colour map) are 5 bits a sample.
        const unsigned colourBytes = header.kind == Kind::Mapped ? header.entryBytes : header.depth / 8;
        info.bitsPerSample = header.kind != Kind::Grey && colourBytes == 2 ? 5 : 8;
        info.hasAlpha = header.alpha || (header.kind == Kind::Grey && header.depth == 16);
    });
}

template <>
bool TgaCodec::Decode(std::span<const BYTE> file, SAFEARRAY** image)
{
    return DecodeWith(file, image, ReadHeader, DecodeInto);
}

template <>
bool TgaCodec::Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink, const EncodeSettings& settings)
{
    // Width and Height are 16-bit fields.
    if (!pixels || !ImageArrayFits(width, height))
        return false;
    if (width > 0xFFFF || height > 0xFFFF) {
        NoteFailure("TGA: a picture is at most 65,535 x 65,535 pixels, not " + GroupedCount(width) + " x " +
                    GroupedCount(height));
        return false;
    }
    BYTE header[kHeaderBytes] = {};
    header[2] = 10; // run-length encoded true colour
    header[12] = static_cast<BYTE>(width);
    header[13] = static_cast<BYTE>(width >> 8);
    header[14] = static_cast<BYTE>(height);
    header[15] = static_cast<BYTE>(height >> 8);
    header[16] = 32;
    // The Image Descriptor's alpha bits only when asked for: callers' arrays often carry
    // alpha 0, which must not make a viewer show the picture as transparent.
    header[17] = settings.alpha ? 0x08 : 0;
    ByteWriter out(sink);
    out.put(header, sizeof header);

    // Packets end with their row: readers that decode row by row refuse packets that run
    // on into the next one.
    const std::size_t count = static_cast<std::size_t>(width);
    for (LONG y = 0; y < height && out.ok(); ++y)
        EncodeRow(pixels + static_cast<std::size_t>(y) * count * 4, count, out);
    return out.flush();
}

} // namespace orvik
