#include "bitonal/bitonal.h"

#include "imagearray/failure.h"
#include "kernel/thread_parts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvik {
namespace {

constexpr int kLightHalf = 128;

int Luminance(const BYTE* pixel)
{
    return (299 * pixel[2] + 587 * pixel[1] + 114 * pixel[0] + 500) / 1000;
}

// A line of the diffusion. Every pixel receives the same error on red, green and blue, and
// the luminance weights sum to 1000, so an entry's luminance is its pixel's luminance plus
// the error it has received: one value per pixel carries what three would. One spare entry
// on each side takes the error that would leave the row, so the inner loop has no edge tests.
class DiffusionLine {
public:
    explicit DiffusionLine(std::size_t width) : values_(width + 2) {}

    void Fill(const BYTE* row, std::size_t width)
    {
        values_.front() = 0;
        values_.back() = 0;
        std::int16_t* line = at();
        for (std::size_t x = 0; x < width; ++x, row += 4)
            line[x] = static_cast<std::int16_t>(Luminance(row));
    }

    // Entry 0; entries -1 and width are the spares.
    std::int16_t* at() { return values_.data() + 1; }

private:
    std::vector<std::int16_t> values_;
};

// Rewrites each row of the buffer from its decisions once the diffusion is past it.
class InPlaceRows final : public BitonalRows {
public:
    InPlaceRows(BYTE* pixels, std::size_t width) : pixels_(pixels), width_(width) {}

    void TakeRow(LONG row, const BYTE* decisions) override
    {
        BYTE* pixel = pixels_ + static_cast<std::size_t>(row) * width_ * 4;
        for (std::size_t x = 0; x < width_; ++x, pixel += 4) {
            const BYTE level = (decisions[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            pixel[0] = level;
            pixel[1] = level;
            pixel[2] = level;
            pixel[3] = 0;
        }
    }

private:
    BYTE* pixels_;
    std::size_t width_;
};

constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

// A picture of pure black and pure white: which pixels are white, packed eight to a byte
// (the row's first pixel in the most significant bit), and how many.
struct TwoLevelPicture {
    std::unique_ptr<BYTE[]> whiteBits;
    std::int64_t whites = 0;
};

// What packing a row finds: whether it holds any colour but pure black and pure white,
// and how many pure white pixels.
struct RowCount {
    unsigned others = 0;
    std::int64_t whites = 0;
};

// Whether the pixel is pure white (1) or pure black (0).
inline unsigned WhiteBit(const BYTE* pixel, RowCount& count)
{
    std::uint32_t value = 0;
    std::memcpy(&value, pixel, 4);
    const std::uint32_t rgb = value & kRgbMask;
    count.others |= static_cast<unsigned>(rgb != 0 && rgb != kRgbMask);
    const unsigned white = rgb == kRgbMask;
    count.whites += white;
    return white;
}

// Pixels `x` to `width` of a row into its white bits from byte x / 8 on (x a multiple of 8).
void PackWhiteBits(const BYTE* row, std::size_t x, std::size_t width, BYTE* bits, RowCount& count)
{
    for (; x < width; x += 8) {
        const std::size_t used = std::min<std::size_t>(8, width - x);
        unsigned byte = 0;
        for (std::size_t i = 0; i < used; ++i)
            byte = byte << 1 | WhiteBit(row + 4 * (x + i), count);
        bits[x >> 3] = static_cast<BYTE>(byte << (8 - used));
    }
}

#if defined(__SSE2__)
// Sixteen pixels a step: each compared whole with white and with black, the white masks
// narrowed to one byte a pixel in reverse order, so that the sign bits fall in the packing's
// bit order. Each white mask (-1) is also taken off a count per lane.
std::size_t PackWhiteBitsSixteenAtATime(const BYTE* row, std::size_t width, BYTE* bits, RowCount& count)
{
    const __m128i rgb = _mm_set1_epi32(static_cast<int>(kRgbMask));
    const __m128i zero = _mm_setzero_si128();
    __m128i neither = zero;
    __m128i whites = zero;
    const auto whiteOf = [&](const BYTE* pixels) {
        const __m128i value = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), rgb);
        const __m128i white = _mm_cmpeq_epi32(value, rgb);
        neither = _mm_or_si128(neither, _mm_andnot_si128(_mm_or_si128(white, _mm_cmpeq_epi32(value, zero)), rgb));
        whites = _mm_sub_epi32(whites, white);
        return _mm_shuffle_epi32(white, _MM_SHUFFLE(0, 1, 2, 3));
    };
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const BYTE* pixels = row + 4 * x;
        const __m128i first = _mm_packs_epi32(whiteOf(pixels + 16), whiteOf(pixels));
        const __m128i second = _mm_packs_epi32(whiteOf(pixels + 48), whiteOf(pixels + 32));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(first, second)));
        bits[x >> 3] = static_cast<BYTE>(mask);
        bits[(x >> 3) + 1] = static_cast<BYTE>(mask >> 8);
    }
    count.others |= static_cast<unsigned>(_mm_movemask_epi8(neither) != 0);
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), whites);
    count.whites += std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    return x;
}
#endif

RowCount PackTwoLevelRow(const BYTE* row, std::size_t width, BYTE* bits)
{
    RowCount count;
    std::size_t x = 0;
#if defined(__SSE2__)
    x = PackWhiteBitsSixteenAtATime(row, width, bits, count);
#endif
    PackWhiteBits(row, x, width, bits, count);
    return count;
}

// Large pictures are read in bands side by side, a thread each; below this much pixel
// data one band does.
constexpr std::size_t kBandBytes = std::size_t{8} << 20;
constexpr std::size_t kMostBands = 8;

// The picture's white pixels when every pixel is pure black or pure white; nothing
// otherwise. Each band stops at the first row that holds any other colour, or once another
// band has found one, so a photograph costs about one row a band.
std::optional<TwoLevelPicture> ReadTwoLevelPicture(const BYTE* pixels, std::size_t width, std::size_t height)
{
    const std::size_t rowBytes = (width + 7) / 8;
    TwoLevelPicture picture{std::make_unique_for_overwrite<BYTE[]>(rowBytes * height)};
    const std::size_t bands = std::clamp<std::size_t>(4 * width * height / kBandBytes, 1, std::min(kMostBands, height));
    std::vector<std::int64_t> whites(bands, 0);
    std::atomic<bool> others{false};
    auto band = [&](std::size_t index) {
        for (std::size_t r = index * height / bands; r < (index + 1) * height / bands; ++r) {
            if (others.load(std::memory_order_relaxed))
                return;
            const RowCount count = PackTwoLevelRow(pixels + 4 * width * r, width, picture.whiteBits.get() + rowBytes * r);
            if (count.others)
                others = true;
            whites[index] += count.whites;
        }
    };
    orvik::RunPartsOnThreads(bands, band);
    if (others)
        return std::nullopt;
    for (const std::int64_t share : whites)
        picture.whites += share;
    return picture;
}

std::int64_t LightHalfCount(const BYTE* pixels, std::size_t width, std::size_t height)
{
    std::int64_t light = 0;
    const BYTE* end = pixels + 4 * width * height;
    for (const BYTE* pixel = pixels; pixel != end; pixel += 4)
        light += Luminance(pixel) >= kLightHalf;
    return light;
}

// Pure black and pure white pixels sit on a level: they leave no error, so every pixel
// takes the index of its own level and the diffusion reduces to the rows' white bits,
// inverted when white is index 0.
void HandTwoLevelRows(const TwoLevelPicture& picture, std::size_t width, std::size_t height, unsigned whiteIndex,
                      BitonalRows& rows)
{
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<BYTE> decisions(rowBytes);
    const unsigned flip = whiteIndex == 0 ? 0xFF : 0;
    // The bits past the last pixel stay 0.
    const unsigned lastMask = width & 7 ? 0xFF00u >> (width & 7) : 0xFF;
    for (std::size_t r = 0; r < height; ++r) {
        const BYTE* bits = picture.whiteBits.get() + rowBytes * r;
        for (std::size_t i = 0; i < rowBytes; ++i)
            decisions[i] = static_cast<BYTE>(bits[i] ^ flip);
        decisions[rowBytes - 1] = static_cast<BYTE>(decisions[rowBytes - 1] & lastMask);
        rows.TakeRow(static_cast<LONG>(r), decisions.data());
    }
}

void Diffuse(const BYTE* pixels, std::size_t width, std::size_t height, BitonalRows& rows)
{
    const std::size_t rowBytes = 4 * width;

    const std::optional<TwoLevelPicture> twoLevel = ReadTwoLevelPicture(pixels, width, height);
    const std::int64_t light = twoLevel ? twoLevel->whites : LightHalfCount(pixels, width, height);
    const std::int64_t dark = static_cast<std::int64_t>(width * height) - light;

    // Index 0 is the dominant level. Each luminance takes the nearer level, white from the
    // light half on, and its index follows from which level dominates: worked out inline, so
    // that no table read lengthens the chain from one pixel to the next.
    const unsigned whiteIndex = light > dark ? 0 : 1;
    if (twoLevel) {
        HandTwoLevelRows(*twoLevel, width, height, whiteIndex, rows);
        return;
    }

    DiffusionLine current(width);
    DiffusionLine next(width);
    std::vector<BYTE> decisions((width + 7) / 8);

    current.Fill(pixels, width);
    for (std::size_t r = 0; r < height; ++r) {
        // The last row's next line is never filled: the error written there goes nowhere.
        if (r + 1 < height)
            next.Fill(pixels + (r + 1) * rowBytes, width);
        std::int16_t* here = current.at();
        // below[x] is the entry left of pixel x in the next line.
        std::int16_t* below = next.at() - 1;
        unsigned bits = 0;
        // The error for the right neighbour stays in a register: only this pixel adds to it
        // in this row.
        int right = 0;
        for (std::size_t x = 0; x < width; ++x) {
            const int y = std::clamp<int>(here[x] + right, 0, 255);
            const bool white = y >= kLightHalf;
            const unsigned k = white ? whiteIndex : 1 - whiteIndex;
            const int e = white ? y - 255 : y;
            right = e * 7 / 16;
            below[x] = static_cast<std::int16_t>(below[x] + e * 3 / 16);
            below[x + 1] = static_cast<std::int16_t>(below[x + 1] + e * 5 / 16);
            below[x + 2] = static_cast<std::int16_t>(below[x + 2] + e / 16);
            bits = bits << 1 | k;
            if ((x & 7) == 7) {
                decisions[x >> 3] = static_cast<BYTE>(bits);
                bits = 0;
            }
        }
        if (width & 7)
            decisions[width >> 3] = static_cast<BYTE>(bits << (8 - (width & 7)));
        rows.TakeRow(static_cast<LONG>(r), decisions.data());
        std::swap(current, next);
    }
}

} // namespace

void DiffuseToBitonal(const BYTE* pixels, LONG width, LONG height, BitonalRows& rows)
{
    if (width <= 0 || height <= 0)
        return;
    Require(pixels != nullptr);
    try {
        Diffuse(pixels, static_cast<std::size_t>(width), static_cast<std::size_t>(height), rows);
    } catch (const std::bad_alloc&) {
        Fail();
    }
}

void ReduceToBitonal(BYTE* pixels, LONG width, LONG height)
{
    if (width <= 0 || height <= 0)
        return;
    InPlaceRows rows(pixels, static_cast<std::size_t>(width));
    DiffuseToBitonal(pixels, width, height, rows);
}

} // namespace orvik
