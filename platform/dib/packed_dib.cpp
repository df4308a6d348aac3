/*
 * Reads a DIB in two steps: the header and colour table become a DibLayout, and that layout then
 * drives the conversion of single rows to BGRA. Sizes, depths, masks and the table are checked in
 * the first step, and failures are thrown as DibError. The second step checks nothing, so it needs
 * a layout that was read successfully, a row number below the height and at least BitsBytes() of
 * pixel data. No state is kept between calls, so rows can be read in any order.
 */
#include "dib/packed_dib.h"

#include "base/byte_reader.h"
#include "base/sizes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dib {

using orvik::Little16;
using orvik::Little32;

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

struct Channel {
    unsigned shift = 0;
    std::uint32_t top = 0;  // the largest value, after the shift
};

Channel ChannelOf(std::uint32_t mask)
{
    // An empty mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined. The
    // `top` of 0 returned here marks the channel as absent.
    if (mask == 0)
        return {};
    const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
    // The 16-bit red mask 0x7c00 gives shift 10 and top 31.
    return {shift, mask >> shift};
}

void Require(bool condition, const char* reason, Failure failure = Failure::Damaged)
{
    if (!condition)
        throw DibError{failure, reason};
}

inline std::uint8_t Scaled(std::uint32_t value, const Channel& c)
{
    if (c.top == 0)
        return 0;
    const std::uint32_t v = value >> c.shift & c.top;
    // Rounds to the nearest value: 16 of 31 becomes (4080 + 15) / 31 = 132. The product is taken
    // in 64 bits because a wide mask times 255 overflows 32.
    return static_cast<std::uint8_t>(c.top == 255 ? v : (std::uint64_t{v} * 255 + c.top / 2) / c.top);
}

} // namespace

DibLayout ReadDibHeader(std::span<const std::uint8_t> info, bool halfHeight)
{
    // Twelve bytes hold the size field and the whole of the core header, so the reads in that
    // branch need no further check.
    Require(info.size() >= 12, "the bitmap header is cut short");
    const std::uint32_t size = Little32(info.data());
    DibLayout layout;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t used = 0;
    std::size_t entryBytes = 4;
    if (size == 12) {
        // The old core header: 16-bit sizes, three-byte colour entries.
        width = Little16(info.data() + 4);
        height = static_cast<std::int16_t>(Little16(info.data() + 6));
        layout.bitCount = Little16(info.data() + 10);
        entryBytes = 3;
    } else {
        Require(size >= 40 && size <= info.size(), "the bitmap header is cut short or of no known size");
        width = static_cast<std::int32_t>(Little32(info.data() + 4));
        height = static_cast<std::int32_t>(Little32(info.data() + 8));
        layout.bitCount = Little16(info.data() + 14);
        compression = Little32(info.data() + 16);
        used = Little32(info.data() + 32);
    }
    layout.coloursStated = used;
    Require(compression == kRgb || compression == kBitFields || compression == kAlphaBitFields,
            "compressed bitmap rows are not supported", Failure::Unsupported);
    const unsigned bits = layout.bitCount;
    Require(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32,
            "the bitmap has a depth other than 1, 4, 8, 16, 24 or 32 bits", Failure::Unsupported);
    Require(compression == kRgb || bits == 16 || bits == 32, "bit fields of other than 16- or 32-bit pixels",
            Failure::Unsupported);

    // The height is held in 64 bits, so even the lowest 32-bit value can be negated.
    layout.topDown = height < 0;
    if (height < 0)
        height = -height;
    // Must come before the check for an empty picture: a stated height of 1 halves to 0 and is
    // refused there.
    if (halfHeight)
        height /= 2;
    Require(width > 0 && height > 0 && width <= 0x7fffffff && height <= 0x7fffffff, "the bitmap has no pixels");
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    // Rounds the bits of a row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 +
    // 31) / 32 = 3 words, 12 bytes.
    layout.stride = static_cast<std::size_t>((std::uint64_t{layout.width} * bits + 31) / 32 * 4);
    Require(orvik::CheckedProduct(layout.stride, layout.height).has_value(), "the bitmap is too large",
            Failure::TooLarge);

    // Runs past the header, then past any masks and colour table behind it, and ends up as
    // headerBytes.
    std::size_t at = size;
    if (bits == 16 || bits == 32) {
        if (compression == kRgb) {
            layout.alphaInFourthByte = bits == 32;
            layout.masks[0] = bits == 16 ? 0x7c00 : 0x00ff0000;
            layout.masks[1] = bits == 16 ? 0x03e0 : 0x0000ff00;
            layout.masks[2] = bits == 16 ? 0x001f : 0x000000ff;
        } else {
            // Masks follow a 40-byte header; later headers hold them.
            const std::size_t count = compression == kAlphaBitFields ? 4 : 3;
            const std::size_t masksAt = 40;
            Require(info.size() >= masksAt + 4 * count, "the bitmap's channel masks are cut short");
            for (std::size_t i = 0; i < count; ++i)
                layout.masks[i] = Little32(info.data() + masksAt + 4 * i);
            // Headers of this length have an alpha mask of their own at byte 52, which counts even
            // when the compression announces only three masks.
            if (size >= 56)
                layout.masks[3] = Little32(info.data() + 52);
            // Only here do the masks lie outside the header: three of them move the rows from byte
            // 40 to byte 52.
            if (size == 40)
                at += 4 * count;
        }
    }
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        // A count of 0 or one too large for the depth means the full table, so 8-bit rows get 256
        // entries at most.
        const std::uint32_t count = used == 0 || used > most ? most : used;
        Require(info.size() - std::min(info.size(), at) >= std::size_t{count} * entryBytes,
                "the bitmap's colour table is cut short");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = info.data() + at + std::size_t{i} * entryBytes;
            layout.colours.push_back(0xff000000u | std::uint32_t{e[2]} << 16 | std::uint32_t{e[1]} << 8 | e[0]);
        }
        // Fills a short table up with opaque black, so that every index a pixel can hold finds an
        // entry and ReadDibRow needs no bounds check.
        layout.colours.resize(most, 0xff000000u);
        at += std::size_t{count} * entryBytes;
    }
    layout.headerBytes = at;
    return layout;
}

void ReadDibRow(const DibLayout& layout, const std::uint8_t* bits, std::uint32_t y, std::uint8_t* out)
{
    // Bottom-up rows are counted from the end: row 0 of a picture 32 high is stored row 31.
    const std::uint32_t stored = layout.topDown ? y : layout.height - 1 - y;
    const std::uint8_t* row = bits + std::size_t{stored} * layout.stride;
    const std::uint32_t width = layout.width;
    switch (layout.bitCount) {
    case 1:
    case 4:
    case 8: {
        const unsigned depth = layout.bitCount;
        const unsigned perByte = 8 / depth;
        const unsigned mask = (1u << depth) - 1;
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1
            // by 0.
            const std::uint32_t c = layout.colours[(row[x / perByte] >> ((perByte - 1 - x % perByte) * depth)) & mask];
            std::memcpy(out, &c, 4);
        }
        return;
    }
    case 24:
        for (std::uint32_t x = 0; x < width; ++x, out += 4, row += 3) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            out[3] = 255;
        }
        return;
    default: {
        // Worked out once a row, since the masks are the same for each pixel.
        const Channel red = ChannelOf(layout.masks[0]), green = ChannelOf(layout.masks[1]),
                      blue = ChannelOf(layout.masks[2]), alpha = ChannelOf(layout.masks[3]);
        const unsigned step = layout.bitCount / 8;
        for (std::uint32_t x = 0; x < width; ++x, out += 4, row += step) {
            const std::uint32_t v = step == 2 ? Little16(row) : Little32(row);
            out[0] = Scaled(v, blue);
            out[1] = Scaled(v, green);
            out[2] = Scaled(v, red);
            // An alpha mask wins over the fourth byte. Rows with neither, such as plain 16-bit
            // ones, come out opaque.
            out[3] = alpha.top ? Scaled(v, alpha) : (layout.alphaInFourthByte ? row[3] : 255);
        }
        return;
    }
    }
}

} // namespace dib
