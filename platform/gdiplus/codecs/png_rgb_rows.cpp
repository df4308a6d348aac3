#include "gdiplus/codecs/png_rgb_rows.h"

#include "gdiplus/model/parallel.h"

#include "base/byte_reader.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace gdiplus_engine {

namespace {

constexpr std::size_t kBytesPerPixel = 3;

// ---- The zlib stream, inflated straight from the chunks --------------------------------

// Chunks longer than this are left to libpng, which has its own limit on them.
constexpr std::size_t kMostChunkBytes = 16u << 20;

// The two bytes before the deflate data, checked as zlib checks them: deflate, a window
// of at most 32 KiB, no preset dictionary, the header's own check.
bool SoundZlibHeader(const BYTE* head)
{
    const unsigned cmf = head[0], flags = head[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flags & 0x20) == 0 && (cmf << 8 | flags) % 31 == 0;
}

// Inflates the zlib stream of the IDAT chunks from the one whose data begins at `dataAt`
// on, chunk by chunk, into exactly `out` .. `out` + `outBytes`. Each chunk's CRC is
// checked before its data is used, and the stream's Adler-32 at its end.
bool InflateImageData(std::span<const BYTE> file, std::size_t dataAt, BYTE* out, std::size_t outBytes)
{
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;
    state->next_out = out;
    state->avail_out = static_cast<std::uint32_t>(outBytes);
    std::size_t chunk = dataAt - 8;
    for (bool first = true;; first = false) {
        if (chunk > file.size() || file.size() - chunk < 12)
            return false;
        const BYTE* head = file.data() + chunk;
        const std::size_t length = orvik::Big32(head);
        if (std::memcmp(head + 4, "IDAT", 4) != 0 || length > kMostChunkBytes || length > file.size() - chunk - 12)
            return false;
        const BYTE* data = head + 8;
        if (libdeflate_crc32(0, head + 4, length + 4) != orvik::Big32(data + length))
            return false;
        if (first && (length < 2 || !SoundZlibHeader(data)))
            return false;
        state->next_in = const_cast<BYTE*>(data);
        state->avail_in = static_cast<std::uint32_t>(length);
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK)
            return false;
        if (state->block_state == ISAL_BLOCK_FINISH)
            return state->total_out == outBytes;
        chunk += length + 12;
    }
}

// ---- Unfiltering -----------------------------------------------------------------------

// Scratch rows carry this many bytes beyond the row, so that a pixel is loaded and stored
// as four bytes.
constexpr std::size_t kRowPadding = 16;

#if defined(__SSE2__)

inline __m128i LoadPixel(const BYTE* at)
{
    std::int32_t value;
    std::memcpy(&value, at, 4);
    return _mm_cvtsi32_si128(value);
}

inline void StorePixel(BYTE* at, __m128i pixel)
{
    const std::int32_t value = _mm_cvtsi128_si32(pixel);
    std::memcpy(at, &value, 4);
}

inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

inline __m128i Magnitude16(__m128i value) { return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value)); }

inline __m128i Select(__m128i mask, __m128i whenSet, __m128i whenClear)
{
    return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, whenClear));
}

// Sub, Average and Paeth depend on the pixel to the left: one pixel at a time, its three
// bytes side by side in one register.
void UnfilterSub(const BYTE* filtered, BYTE* row, std::size_t bytes)
{
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += kBytesPerPixel) {
        left = _mm_add_epi8(left, LoadPixel(filtered + i));
        StorePixel(row + i, left);
    }
}

void UnfilterAverage(const BYTE* filtered, const BYTE* above, BYTE* row, std::size_t bytes)
{
    const __m128i ones = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += kBytesPerPixel) {
        const __m128i up = LoadPixel(above + i);
        // The rounded-up mean less the carry of the odd sums: the mean rounded down.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), ones));
        left = _mm_add_epi8(mean, LoadPixel(filtered + i));
        StorePixel(row + i, left);
    }
}

void UnfilterPaeth(const BYTE* filtered, const BYTE* above, BYTE* row, std::size_t bytes)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i left = _mm_setzero_si128();
    __m128i upLeft = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += kBytesPerPixel) {
        const __m128i up = Widen(LoadPixel(above + i));
        // The distances of left + up - upLeft from left, up and upper left.
        const __m128i upStep = _mm_sub_epi16(up, upLeft);
        const __m128i leftStep = _mm_sub_epi16(left, upLeft);
        const __m128i toLeft = Magnitude16(upStep);
        const __m128i toUp = Magnitude16(leftStep);
        const __m128i toUpLeft = Magnitude16(_mm_add_epi16(upStep, leftStep));
        const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(toLeft, toUp), _mm_cmpgt_epi16(toLeft, toUpLeft));
        const __m128i upOrUpLeft = Select(_mm_cmpgt_epi16(toUp, toUpLeft), upLeft, up);
        const __m128i predicted = Select(notLeft, upOrUpLeft, left);
        left = _mm_and_si128(_mm_add_epi16(predicted, Widen(LoadPixel(filtered + i))), lowBytes);
        upLeft = up;
        StorePixel(row + i, _mm_packus_epi16(left, left));
    }
}

#else

void UnfilterSub(const BYTE* filtered, BYTE* row, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        row[i] = static_cast<BYTE>(filtered[i] + (i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0));
}

void UnfilterAverage(const BYTE* filtered, const BYTE* above, BYTE* row, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        const int left = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        row[i] = static_cast<BYTE>(filtered[i] + (left + above[i]) / 2);
    }
}

void UnfilterPaeth(const BYTE* filtered, const BYTE* above, BYTE* row, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        const bool first = i < kBytesPerPixel;
        const BYTE predicted = PaethPredictor(first ? 0 : row[i - kBytesPerPixel], above[i],
                                              first ? 0 : above[i - kBytesPerPixel]);
        row[i] = static_cast<BYTE>(filtered[i] + predicted);
    }
}

#endif

// `row` = the filtered bytes of one row unfiltered against `above` (the row above, zeros
// above the first); false for a filter type PNG does not have.
bool Unfilter(BYTE type, const BYTE* filtered, const BYTE* above, BYTE* row, std::size_t bytes)
{
    switch (type) {
    case 0:
        std::memcpy(row, filtered, bytes);
        return true;
    case 1:
        UnfilterSub(filtered, row, bytes);
        return true;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = static_cast<BYTE>(filtered[i] + above[i]);
        return true;
    case 3:
        UnfilterAverage(filtered, above, row, bytes);
        return true;
    case 4:
        UnfilterPaeth(filtered, above, row, bytes);
        return true;
    default:
        return false;
    }
}

// R,G,B pixels as B,G,R,255.
void WidenToBgra(const BYTE* rgb, BYTE* out, UINT width)
{
    for (UINT x = 0; x < width; ++x, rgb += 3, out += 4) {
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
        out[3] = 255;
    }
}

using Widener = void (*)(const BYTE* rgb, BYTE* out, UINT width);

#if defined(__SSE2__)

// Four pixels a step by one byte shuffle; 16 bytes are loaded for 12, which the scratch
// row's padding covers.
__attribute__((target("ssse3"))) void WidenToBgraByShuffle(const BYTE* rgb, BYTE* out, UINT width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    UINT x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + std::size_t{x} * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4),
                         _mm_or_si128(_mm_shuffle_epi8(pixels, order), opaque));
    }
    WidenToBgra(rgb + std::size_t{x} * 3, out + std::size_t{x} * 4, width - x);
}

Widener PickWidener() { return __builtin_cpu_supports("ssse3") ? &WidenToBgraByShuffle : &WidenToBgra; }

#else

Widener PickWidener() { return &WidenToBgra; }

#endif

// The filtered rows lie at the end of the block; each is read into scratch, unfiltered and
// written out widened from the block's start, top row first. Output row y ends at byte
// 4W(y + 1) and row y + 1's filtered bytes begin at 4WH - (3W + 1)H + (3W + 1)(y + 1);
// 4W(y + 1) <= 4WH - (3W + 1)H + (3W + 1)(y + 1) is (W - 1)(y + 1) <= (W - 1)H, true for
// every row, so no row is written over filtered bytes still to be read.
bool UnfilterRows(const BYTE* filtered, BYTE* block, UINT width, UINT height)
{
    const std::size_t rowBytes = std::size_t{width} * kBytesPerPixel;
    std::vector<BYTE> scratch(3 * (rowBytes + kRowPadding));
    BYTE* pending = scratch.data();
    BYTE* above = pending + rowBytes + kRowPadding;
    BYTE* row = above + rowBytes + kRowPadding;
    const Widener widen = PickWidener();
    for (UINT y = 0; y < height; ++y, filtered += rowBytes + 1) {
        std::memcpy(pending, filtered + 1, rowBytes);
        if (!Unfilter(filtered[0], pending, above, row, rowBytes))
            return false;
        widen(row, block + std::size_t{y} * width * 4, width);
        std::swap(above, row);
    }
    return true;
}

// ---- The block's pages and row order ---------------------------------------------------

// Work on the whole block is split over at most this many threads, each with a few MiB at
// least: more contend for the memory system and get slower.
constexpr std::size_t kMostHelpers = 4;
constexpr std::size_t kBytesPerHelper = 4u << 20;

std::size_t HelpersFor(std::size_t bytes) { return std::clamp<std::size_t>(bytes / kBytesPerHelper, 1, kMostHelpers); }

// Turns the block's rows upside down, a few threads swapping parts of the row pairs.
void ReverseRows(BYTE* block, std::size_t rowBytes, UINT height)
{
    const std::size_t pairs = height / 2;
    const std::size_t parts = HelpersFor(pairs * rowBytes * 2);
    const std::size_t perPart = (pairs + parts - 1) / parts;
    RunInParallel(parts, [&](std::size_t part) {
        const std::size_t end = std::min(pairs, (part + 1) * perPart);
        for (std::size_t y = part * perPart; y < end; ++y) {
            BYTE* upper = block + y * rowBytes;
            std::swap_ranges(upper, upper + rowBytes, block + (height - 1 - y) * rowBytes);
        }
    });
}

} // namespace

bool DecodeRgbImageData(std::span<const BYTE> file, std::size_t dataAt, UINT width, UINT height, BYTE* top,
                        INT stride)
{
    const std::size_t outRowBytes = std::size_t{width} * 4;
    const std::size_t blockBytes = outRowBytes * height;
    const std::size_t filteredBytes = (std::size_t{width} * kBytesPerPixel + 1) * height;
    BYTE* block = stride > 0 ? top : top - (blockBytes - outRowBytes);
    BYTE* filtered = block + blockBytes - filteredBytes;
    if (!InflateImageData(file, dataAt, filtered, filteredBytes) || !UnfilterRows(filtered, block, width, height))
        return false;
    if (stride < 0)
        ReverseRows(block, outRowBytes, height);
    return true;
}

} // namespace gdiplus_engine
