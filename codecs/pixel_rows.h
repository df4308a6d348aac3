// Row loops the own readers share: stored pixels of three or four bytes into Image array
// pixels, a 4-byte load and store each, so that a row moves at memory speed.
#pragma once

#include "automation/automation.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvik {

static_assert(std::endian::native == std::endian::little, "pixels are handled as little-endian words");

enum class ByteOrder { BlueFirst, RedFirst };

// count pixels of 3 bytes (blue, green, red; or red, green, blue) into blue, green, red
// and alpha 0. The last pixel is taken byte by byte, so nothing after the row is read.
template <ByteOrder order>
void ExpandThreeBytePixels(const BYTE* src, std::size_t count, BYTE* dst)
{
    const auto convert = [](std::uint32_t v) {
        if constexpr (order == ByteOrder::RedFirst)
            return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
        else
            return v & 0x00FFFFFF;
    };
    std::size_t x = 0;
    for (; x + 1 < count; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + 3 * x, 4);
        v = convert(v);
        std::memcpy(dst + 4 * x, &v, 4);
    }
    if (x < count) {
        const std::uint32_t v = convert(std::uint32_t{src[3 * x]} | std::uint32_t{src[3 * x + 1]} << 8 |
                                        std::uint32_t{src[3 * x + 2]} << 16);
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

// count pixels of 4 bytes (blue, green, red, a fourth byte) with alpha 0.
inline void CopyFourBytePixelsWithoutAlpha(const BYTE* src, std::size_t count, BYTE* dst)
{
    for (std::size_t x = 0; x < count; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        v &= 0x00FFFFFF;
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

} // namespace orvik
