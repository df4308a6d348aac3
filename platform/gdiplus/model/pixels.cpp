/*
 * Converts rows of pixels between fourteen GDI+ formats and spreads row work over threads.
 * PickRowConverter maps a pair of formats to one function: a raw copy when they are equal, a
 * hand-written loop for a few pairs, otherwise an entry of a compile-time table in which
 * ConvertRow joins the source's Px Get to the destination's Px Put through a Bgra value.
 * Converters take a ConversionPalette, which only the indexed formats read, and keep no state, so
 * several bands of ForRowBands can run them at once.
 */
#include "gdiplus/model/pixels.h"

#include "base/byte_reader.h"
#include "base/prefault.h"
#include "gdiplus/model/failure_reason.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace gdiplus_engine {

namespace {

// Member order equals the byte order of 32bppARGB in memory; that format's Put copies the struct
// whole, so reordering or adding members would break it.
struct Bgra {
    BYTE b, g, r, a;
};

using orvik::Little16;
inline void Store16(BYTE* p, unsigned v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
// The top bits are repeated in the low ones so that full scale stays full: 31 gives 248 | 7 = 255,
// where a bare shift would stop at 248.
inline BYTE Expand5(unsigned v) { return static_cast<BYTE>(v << 3 | v >> 2); }
inline BYTE Expand6(unsigned v) { return static_cast<BYTE>(v << 2 | v >> 4); }
inline Bgra FromArgb(ARGB c)
{
    return {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 24)};
}
// Rounded division; `a` must not be 0. A colour above its alpha is clamped to 255. With c = 64 and
// a = 128: (16320 + 64) / 128 = 128.
inline BYTE Unpremultiply(unsigned c, unsigned a) { return static_cast<BYTE>(std::min(255u, (c * 255u + a / 2) / a)); }
inline BYTE Premultiply(unsigned c, unsigned a) { return static_cast<BYTE>((c * a + 127u) / 255u); }
// The weights sum to 1000 and the 500 rounds, so white stays 255.
inline BYTE Luminance(const Bgra& p) { return static_cast<BYTE>((p.r * 299u + p.g * 587u + p.b * 114u + 500u) / 1000u); }

// Nearest entry by squared distance over the four channels.
BYTE NearestIndex(const Bgra& p, const ConversionPalette& palette)
{
    // An empty palette leaves this 0, so index 0 is returned.
    unsigned best = 0;
    unsigned bestDistance = ~0u;
    for (unsigned i = 0; i < palette.count; ++i) {
        const Bgra e = FromArgb(palette.entries[i]);
        const int db = e.b - p.b, dg = e.g - p.g, dr = e.r - p.r, da = e.a - p.a;
        const unsigned distance = unsigned(db * db + dg * dg + dr * dr + da * da);
        // Strictly less, so of equally near entries the lowest index wins.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0)
                break;
        }
    }
    return static_cast<BYTE>(best);
}

// One pixel format's Get (to straight BGRA) and Put (from it).
template <PixelFormat F>
struct Px;

template <unsigned Bits>
struct IndexedPx {
    static constexpr unsigned kPerByte = 8 / Bits;
    static constexpr unsigned kMask = (1u << Bits) - 1;
    // At 4 bits x = 0 shifts by 4 and x = 1 by 0; at 1 bit x = 0 shifts by 7.
    static unsigned Shift(UINT x) { return (kPerByte - 1 - x % kPerByte) * Bits; }
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette& palette)
    {
        return FromArgb(palette.entries[(row[x / kPerByte] >> Shift(x)) & kMask]);
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette& palette)
    {
        BYTE& byte = row[x / kPerByte];
        const unsigned shift = Shift(x);
        // Clears only this pixel's bits and keeps its neighbours', so two threads must not write
        // pixels of the same byte at once. The mask stops an index from spilling into the next
        // pixel.
        byte = static_cast<BYTE>((byte & ~(kMask << shift)) | (NearestIndex(p, palette) & kMask) << shift);
    }
};

template <>
struct Px<PixelFormat1bppIndexed> : IndexedPx<1> {};
template <>
struct Px<PixelFormat4bppIndexed> : IndexedPx<4> {};
template <>
struct Px<PixelFormat8bppIndexed> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette& palette) { return FromArgb(palette.entries[row[x]]); }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette& palette) { row[x] = NearestIndex(p, palette); }
};

template <>
struct Px<PixelFormat16bppGrayScale> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE v = Reduce16(Little16(row + 2 * x));
        return {v, v, v, 255};
    }
    // Times 257 repeats the byte in both halves (128 becomes 0x8080, 255 becomes 65535), and
    // Reduce16 brings back exactly the same byte.
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&) { Store16(row + 2 * x, Luminance(p) * 257u); }
};

// Blue, green and red in five bits each from bit 0 up, as RGB555 and ARGB1555 hold them.
inline Bgra Unpack555(unsigned v, BYTE alpha)
{
    return {Expand5(v & 31), Expand5(v >> 5 & 31), Expand5(v >> 10 & 31), alpha};
}
inline unsigned Pack555(const Bgra& p)
{
    return unsigned(p.r >> 3) << 10 | unsigned(p.g >> 3) << 5 | unsigned(p.b >> 3);
}

template <>
struct Px<PixelFormat16bppRGB555> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&) { return Unpack555(Little16(row + 2 * x), 255); }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&) { Store16(row + 2 * x, Pack555(p)); }
};

template <>
struct Px<PixelFormat16bppRGB565> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const unsigned v = Little16(row + 2 * x);
        return {Expand5(v & 31), Expand6(v >> 5 & 63), Expand5(v >> 11 & 31), 255};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        Store16(row + 2 * x, unsigned(p.r >> 3) << 11 | unsigned(p.g >> 2) << 5 | unsigned(p.b >> 3));
    }
};

template <>
struct Px<PixelFormat16bppARGB1555> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const unsigned v = Little16(row + 2 * x);
        return Unpack555(v, static_cast<BYTE>(v & 0x8000 ? 255 : 0));
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        // One bit of alpha: 128 and up becomes opaque, 127 and below transparent. The colour bits
        // are stored either way.
        Store16(row + 2 * x, (p.a >= 128 ? 0x8000u : 0u) | Pack555(p));
    }
};

template <>
struct Px<PixelFormat24bppRGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 3 * std::size_t{x};
        return {s[0], s[1], s[2], 255};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        BYTE* d = row + 3 * std::size_t{x};
        d[0] = p.b;
        d[1] = p.g;
        d[2] = p.r;
    }
};

template <>
struct Px<PixelFormat32bppRGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 4 * std::size_t{x};
        return {s[0], s[1], s[2], 255};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        BYTE* d = row + 4 * std::size_t{x};
        d[0] = p.b;
        d[1] = p.g;
        d[2] = p.r;
        d[3] = 255;
    }
};

template <>
struct Px<PixelFormat32bppARGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 4 * std::size_t{x};
        return {s[0], s[1], s[2], s[3]};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        std::memcpy(row + 4 * std::size_t{x}, &p, 4);
    }
};

template <>
struct Px<PixelFormat32bppPARGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 4 * std::size_t{x};
        const unsigned a = s[3];
        if (a == 255)
            return {s[0], s[1], s[2], 255};
        // Must come before the division below; the colour of a fully transparent pixel is read as
        // black.
        if (a == 0)
            return {0, 0, 0, 0};
        return {Unpremultiply(s[0], a), Unpremultiply(s[1], a), Unpremultiply(s[2], a), static_cast<BYTE>(a)};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        BYTE* d = row + 4 * std::size_t{x};
        d[0] = Premultiply(p.b, p.a);
        d[1] = Premultiply(p.g, p.a);
        d[2] = Premultiply(p.r, p.a);
        d[3] = p.a;
    }
};

template <>
struct Px<PixelFormat48bppRGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 6 * std::size_t{x};
        return {Reduce16(Little16(s)), Reduce16(Little16(s + 2)), Reduce16(Little16(s + 4)), 255};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        BYTE* d = row + 6 * std::size_t{x};
        Store16(d, p.b * 257u);
        Store16(d + 2, p.g * 257u);
        Store16(d + 4, p.r * 257u);
    }
};

template <>
struct Px<PixelFormat64bppARGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 8 * std::size_t{x};
        return {Reduce16(Little16(s)), Reduce16(Little16(s + 2)), Reduce16(Little16(s + 4)), Reduce16(Little16(s + 6))};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        BYTE* d = row + 8 * std::size_t{x};
        Store16(d, p.b * 257u);
        Store16(d + 2, p.g * 257u);
        Store16(d + 4, p.r * 257u);
        Store16(d + 6, p.a * 257u);
    }
};

template <>
struct Px<PixelFormat64bppPARGB> {
    static Bgra Get(const BYTE* row, UINT x, const ConversionPalette&)
    {
        const BYTE* s = row + 8 * std::size_t{x};
        const unsigned a = Little16(s + 6);
        if (a == 0)
            return {0, 0, 0, 0};
        // Unpremultiply at 16 bits, then round once to 8.
        auto channel = [a](unsigned c) {
            // Rounding late matters at low alpha: c = 300 and a = 400 give 49151 and then 191,
            // while reducing both to 8 bits first would leave 1 and 2, giving 128. The clamp
            // catches a colour above its alpha and keeps Reduce16's 32-bit product from
            // overflowing.
            return Reduce16(std::min(65535u, static_cast<unsigned>((std::uint64_t{c} * 65535u + a / 2) / a)));
        };
        return {channel(Little16(s)), channel(Little16(s + 2)), channel(Little16(s + 4)), Reduce16(a)};
    }
    static void Put(BYTE* row, UINT x, const Bgra& p, const ConversionPalette&)
    {
        BYTE* d = row + 8 * std::size_t{x};
        Store16(d, Premultiply(p.b, p.a) * 257u);
        Store16(d + 2, Premultiply(p.g, p.a) * 257u);
        Store16(d + 4, Premultiply(p.r, p.a) * 257u);
        Store16(d + 6, p.a * 257u);
    }
};

// The general route. One palette serves both sides, so between two indexed formats colours are
// read from and matched against the same table.
template <PixelFormat From, PixelFormat To>
void ConvertRow(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                const ConversionPalette& palette)
{
    for (UINT i = 0; i < count; ++i)
        Px<To>::Put(destination, destinationX + i, Px<From>::Get(source, sourceX + i, palette), palette);
}

// Same format, whole bytes: a copy.
template <unsigned Bytes>
void CopyRow(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
             const ConversionPalette&)
{
    std::memcpy(destination + std::size_t{destinationX} * Bytes, source + std::size_t{sourceX} * Bytes,
                std::size_t{count} * Bytes);
}

// Same indexed format: the indices as they are (no palette matching).
template <unsigned Bits>
void CopyIndices(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                 const ConversionPalette&)
{
    using Indexed = IndexedPx<Bits>;
    // Source and destination may start at different places within a byte, so each index moves
    // alone. At 4 bits, sx = 1 and dx = 2 move the low half of byte 0 to the high half of byte 1,
    // whose low half stays.
    for (UINT i = 0; i < count; ++i) {
        const UINT sx = sourceX + i;
        const UINT dx = destinationX + i;
        const unsigned index = (source[sx / Indexed::kPerByte] >> Indexed::Shift(sx)) & Indexed::kMask;
        BYTE& byte = destination[dx / Indexed::kPerByte];
        const unsigned shift = Indexed::Shift(dx);
        byte = static_cast<BYTE>((byte & ~(Indexed::kMask << shift)) | index << shift);
    }
}

// The fourth byte of 32bppRGB means nothing: reading it as ARGB gives opaque pixels.
void Rgb32ToArgb(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                 const ConversionPalette&)
{
    const BYTE* s = source + 4 * std::size_t{sourceX};
    BYTE* d = destination + 4 * std::size_t{destinationX};
    for (UINT i = 0; i < count; ++i, s += 4, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

// The conversions every 24-bit and 8-bit indexed load makes, written as plain loops over
// whole pixels so the compiler vectorises them; they give what the general routine gives.
void Bgr24ToBgra(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                 const ConversionPalette&)
{
    const BYTE* s = source + 3 * std::size_t{sourceX};
    BYTE* d = destination + 4 * std::size_t{destinationX};
    UINT i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes read for three: every pixel but the last has its next one's first byte
        // after it.
        for (; i + 1 < count; ++i) {
            std::uint32_t pixel;
            std::memcpy(&pixel, s + 3 * std::size_t{i}, 4);
            // In little-endian order the fourth byte read is the top byte of `pixel`, so the OR
            // replaces the next pixel's blue with alpha 255.
            pixel |= 0xFF000000u;
            std::memcpy(d + 4 * std::size_t{i}, &pixel, 4);
        }
    }
    // Takes the last pixel without reading past it, or every pixel on a big-endian CPU. With count
    // = 3 the loop above does pixels 0 and 1.
    for (; i < count; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
        d[4 * i + 3] = 255;
    }
}

void Indexed8ToBgra(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                    const ConversionPalette& palette)
{
    const BYTE* s = source + sourceX;
    BYTE* d = destination + 4 * std::size_t{destinationX};
    for (UINT i = 0; i < count; ++i, d += 4) {
        // Any byte is a valid index, since `entries` holds 256 colours whatever `count` says.
        const ARGB c = palette.entries[s[i]];
        d[0] = static_cast<BYTE>(c);
        d[1] = static_cast<BYTE>(c >> 8);
        d[2] = static_cast<BYTE>(c >> 16);
        d[3] = static_cast<BYTE>(c >> 24);
    }
}

// Whole bytes of eight pixels at a time where the row starts on one.
void Indexed1ToBgra(const BYTE* source, UINT sourceX, BYTE* destination, UINT destinationX, UINT count,
                    const ConversionPalette& palette)
{
    // Further down the bit position comes from `i` alone, which is right only if the first pixel
    // is a byte's top bit; other starts take the general route.
    if (sourceX % 8 != 0) {
        ConvertRow<PixelFormat1bppIndexed, PixelFormat32bppARGB>(source, sourceX, destination, destinationX, count,
                                                                 palette);
        return;
    }
    const BYTE* s = source + sourceX / 8;
    BYTE* d = destination + 4 * std::size_t{destinationX};
    const ARGB colours[2] = {palette.entries[0], palette.entries[1]};
    for (UINT i = 0; i < count; ++i, d += 4) {
        const ARGB c = colours[(s[i / 8] >> (7 - i % 8)) & 1];
        d[0] = static_cast<BYTE>(c);
        d[1] = static_cast<BYTE>(c >> 8);
        d[2] = static_cast<BYTE>(c >> 16);
        d[3] = static_cast<BYTE>(c >> 24);
    }
}

// The order here numbers the rows and columns of kConverters. A format added here needs a Px
// specialisation, as ConvertRow is instantiated for each pair.
constexpr PixelFormat kFormats[] = {
    PixelFormat1bppIndexed, PixelFormat4bppIndexed, PixelFormat8bppIndexed, PixelFormat16bppGrayScale,
    PixelFormat16bppRGB555, PixelFormat16bppRGB565, PixelFormat16bppARGB1555, PixelFormat24bppRGB,
    PixelFormat32bppRGB,    PixelFormat32bppARGB,   PixelFormat32bppPARGB,    PixelFormat48bppRGB,
    PixelFormat64bppARGB,   PixelFormat64bppPARGB,
};
constexpr std::size_t kFormatCount = std::size(kFormats);

constexpr std::size_t FormatIndex(PixelFormat format)
{
    for (std::size_t i = 0; i < kFormatCount; ++i)
        if (kFormats[i] == format)
            return i;
    return kFormatCount;
}

template <std::size_t... Pairs>
constexpr std::array<RowConverter, sizeof...(Pairs)> MakeTable(std::index_sequence<Pairs...>)
{
    // The pair number is source index x 14 + destination index, as PickRowConverter computes it.
    // Pair 37 is 37 / 14 = 2, 8bppIndexed, to 37 % 14 = 9, 32bppARGB.
    return {&ConvertRow<kFormats[Pairs / kFormatCount], kFormats[Pairs % kFormatCount]>...};
}

constexpr auto kConverters = MakeTable(std::make_index_sequence<kFormatCount * kFormatCount>{});

} // namespace

void ForRowBands(UINT rows, std::size_t bytesPerRow, const std::function<void(UINT begin, UINT end)>& work)
{
    // Below a few megabytes a thread costs more than it saves.
    constexpr std::size_t kBytesPerBand = std::size_t{4} << 20;
    constexpr unsigned kMostBands = 8;
    const std::size_t total = std::size_t{rows} * bytesPerRow;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The smallest limit wins: 4000 rows of 16000 bytes allow 64000000 / 4194304 = 15 bands by
    // size, so 8 are used given 8 or more cores.
    const unsigned bands = static_cast<unsigned>(
        std::min<std::size_t>({total / kBytesPerBand, std::size_t{cores}, std::size_t{kMostBands}, std::size_t{rows}}));
    // Zero rows come this way too, and `work` is still called once, with (0, 0). An exception
    // passes straight to the caller.
    if (bands <= 1) {
        work(0, rows);
        return;
    }
    PartFailures failures(bands);
    std::vector<std::thread> workers;
    // With room reserved, emplace_back does not reallocate, and a failed start leaves `workers`
    // holding only started threads.
    workers.reserve(bands - 1);
    // Catches what `work` throws, as an exception leaving a thread function ends the process and
    // one leaving the calling thread would skip the joins.
    auto band = [&](unsigned n) {
        try {
            // Band n ends where band n + 1 begins, so no row is missed or done twice: 10 rows in 3
            // bands split at 3 and 6. The products are 64-bit so they cannot overflow.
            work(static_cast<UINT>(std::uint64_t{rows} * n / bands), static_cast<UINT>(std::uint64_t{rows} * (n + 1) / bands));
        } catch (...) {
            failures.Catch(n);
        }
    };
    // If starting band 3 fails, `workers` holds two threads, so the handler resumes at 2 + 1 = 3
    // and leaves bands 1 and 2 to them.
    try {
        for (unsigned n = 1; n < bands; ++n)
            workers.emplace_back(band, n);
    } catch (...) {
        // No thread to be had: the rest on this one.
        for (unsigned n = static_cast<unsigned>(workers.size()) + 1; n < bands; ++n)
            band(n);
    }
    band(0);
    // The threads use this function's locals by reference, so they must end before it returns;
    // destroying an unjoined thread would also terminate the process.
    for (std::thread& worker : workers)
        worker.join();
    failures.Rethrow();
}

void PrefaultRows(BYTE* top, INT stride, UINT rows, std::size_t rowBytes)
{
    if (rows == 0)
        return;
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(rows - 1) * stride;
    // With a negative stride the last row has the lowest address. 100 rows of 398 bytes at stride
    // -400 give last = -39600, so the range starts 39600 bytes before `top` and is 39998 long.
    BYTE* lowest = stride < 0 ? top + last : top;
    orvik::PrefaultPages(lowest, static_cast<std::size_t>(std::abs(last)) + rowBytes);
}

ConversionPalette MakeConversionPalette(const Frame& frame)
{
    ConversionPalette palette;
    const std::size_t count = std::min<std::size_t>(frame.palette.size(), 256);
    // Fills all 256 so that any 8-bit index can be looked up; `count` covers only the frame's own
    // colours, so NearestIndex does not match a filler entry.
    for (std::size_t i = 0; i < 256; ++i)
        palette.entries[i] = frame.PaletteEntry(i);
    palette.count = static_cast<UINT>(count);
    return palette;
}

RowConverter PickRowConverter(PixelFormat from, PixelFormat to)
{
    // Equal formats skip the trip through Bgra, which would cut 16-bit channels to 8 bits, rematch
    // palette indices and round premultiplied colours.
    if (from == to) {
        switch (Gdiplus::GetPixelFormatSize(from)) {
        case 1:
            return &CopyIndices<1>;
        case 4:
            return &CopyIndices<4>;
        case 8:
            return &CopyRow<1>;
        case 16:
            return &CopyRow<2>;
        case 24:
            return &CopyRow<3>;
        case 32:
            return &CopyRow<4>;
        case 48:
            return &CopyRow<6>;
        default:
            return &CopyRow<8>;
        }
    }
    if (from == PixelFormat32bppRGB && to == PixelFormat32bppARGB)
        return &Rgb32ToArgb;
    // Both targets can share one routine because each gets 255 in its fourth byte.
    if (from == PixelFormat24bppRGB && (to == PixelFormat32bppARGB || to == PixelFormat32bppRGB))
        return &Bgr24ToBgra;
    // Only to 32bppARGB: this routine writes the palette entry's own alpha, while 32bppRGB's Put
    // stores 255 there.
    if (from == PixelFormat8bppIndexed && to == PixelFormat32bppARGB)
        return &Indexed8ToBgra;
    if (from == PixelFormat1bppIndexed && to == PixelFormat32bppARGB)
        return &Indexed1ToBgra;
    const std::size_t f = FormatIndex(from);
    const std::size_t t = FormatIndex(to);
    // FormatIndex returns kFormatCount for a format not in the list, which must not reach the
    // table lookup.
    Require(f < kFormatCount && t < kFormatCount);
    return kConverters[f * kFormatCount + t];
}

} // namespace gdiplus_engine
