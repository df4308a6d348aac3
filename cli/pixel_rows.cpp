#include "cli/pixel_rows.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace imagefile_cli {
namespace {

// Pixels are built as 32-bit words whose lowest byte comes first in memory.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t kOpaque = 0xFF000000u;

struct SwappedPixel {
    static std::uint32_t At(const BYTE* from, std::size_t i)
    {
        std::uint32_t word;
        std::memcpy(&word, from + 4 * i, sizeof word);
        return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
    }
};

struct RgbPixel {
    static std::uint32_t At(const BYTE* from, std::size_t i)
    {
        const BYTE* rgb = from + 3 * i;
        return std::uint32_t{rgb[2]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[0]} << 16 | kOpaque;
    }
};

struct GreyPixel {
    static std::uint32_t At(const BYTE* from, std::size_t i) { return std::uint32_t{from[i]} * 0x010101u | kOpaque; }
};

struct GreyAlphaPixel {
    static std::uint32_t At(const BYTE* from, std::size_t i)
    {
        return std::uint32_t{from[2 * i]} * 0x010101u | std::uint32_t{from[2 * i + 1]} << 24;
    }
};

// One loop over the pixels without a branch inside, which the compiler vectorises (this
// file is built at -O3, where GCC vectorises loops of unknown length too).
template <typename Pixel>
[[gnu::always_inline]] inline void ConvertPixels(const BYTE* __restrict from, BYTE* __restrict to, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t word = Pixel::At(from, i);
        std::memcpy(to + 4 * i, &word, sizeof word);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Three-byte pixels need byte shuffles, which the x86 baseline lacks: on processors with
// AVX2 the same loop runs about twice as fast.
template <typename Pixel>
[[gnu::target("avx2")]] void ConvertPixelsWithAvx2(const BYTE* from, BYTE* to, std::size_t pixels)
{
    ConvertPixels<Pixel>(from, to, pixels);
}

template <typename Pixel>
void Convert(const BYTE* from, BYTE* to, std::size_t pixels)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        ConvertPixelsWithAvx2<Pixel>(from, to, pixels);
    else
        ConvertPixels<Pixel>(from, to, pixels);
}
#else
template <typename Pixel>
void Convert(const BYTE* from, BYTE* to, std::size_t pixels)
{
    ConvertPixels<Pixel>(from, to, pixels);
}
#endif

} // namespace

void SwapRedAndBlue(const BYTE* from, BYTE* to, std::size_t pixels)
{
    Convert<SwappedPixel>(from, to, pixels);
}

void RgbToBgra(const BYTE* from, BYTE* to, std::size_t pixels)
{
    Convert<RgbPixel>(from, to, pixels);
}

void GreyToBgra(const BYTE* from, BYTE* to, std::size_t pixels)
{
    Convert<GreyPixel>(from, to, pixels);
}

void GreyAlphaToBgra(const BYTE* from, BYTE* to, std::size_t pixels)
{
    Convert<GreyAlphaPixel>(from, to, pixels);
}

} // namespace imagefile_cli
