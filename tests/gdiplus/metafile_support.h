// Small metafiles written by the tests: a little-endian writer, WMF and EMF files from
// their records, and the records the tests draw with.
#pragma once

#include "format_test_support.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace format_test {

class Writer {
public:
    Writer& U16(unsigned v)
    {
        bytes.push_back(static_cast<BYTE>(v));
        bytes.push_back(static_cast<BYTE>(v >> 8));
        return *this;
    }
    Writer& U32(std::uint32_t v) { return U16(v & 0xffff).U16(v >> 16); }
    Writer& S32(int v) { return U32(static_cast<std::uint32_t>(v)); }
    Writer& F32(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    Writer& Append(const std::vector<BYTE>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<BYTE> bytes;
};

// A bottom-up DIB of `bits` (24 or 32) whose pixels `colour(x, y)` gives, top row y = 0.
inline std::vector<BYTE> PackedDib(UINT width, UINT height, unsigned bits, const std::function<ARGB(UINT, UINT)>& colour)
{
    Writer w;
    const std::size_t stride = (std::size_t{width} * bits + 31) / 32 * 4;
    w.U32(40).U32(width).U32(height).U16(1).U16(bits).U32(0).U32(static_cast<std::uint32_t>(stride * height));
    w.U32(0).U32(0).U32(0).U32(0);
    for (UINT row = 0; row < height; ++row) {
        std::vector<BYTE> line(stride);
        for (UINT x = 0; x < width; ++x) {
            const ARGB c = colour(x, height - 1 - row);
            for (unsigned k = 0; k < bits / 8; ++k)
                line[x * bits / 8 + k] = static_cast<BYTE>(c >> (8 * k));
        }
        w.Append(line);
    }
    return w.bytes;
}

struct WmfRecord {
    unsigned function;
    std::vector<unsigned> words;
    std::vector<BYTE> dib;
};

struct Placeable {
    int left, top, right, bottom;
    unsigned perInch;
};

inline std::vector<BYTE> Wmf(const std::vector<WmfRecord>& records, const Placeable* placeable = nullptr)
{
    Writer body;
    for (const WmfRecord& r : records) {
        std::vector<BYTE> dib = r.dib;
        if (dib.size() % 2)
            dib.push_back(0);
        body.U32(static_cast<std::uint32_t>(3 + r.words.size() + dib.size() / 2)).U16(r.function);
        for (unsigned word : r.words)
            body.U16(word);
        body.Append(dib);
    }
    body.U32(3).U16(0);
    Writer w;
    if (placeable) {
        w.U32(0x9AC6CDD7).U16(0).U16(placeable->left).U16(placeable->top).U16(placeable->right).U16(placeable->bottom);
        w.U16(placeable->perInch).U32(0).U16(0);
    }
    w.U16(1).U16(9).U16(0x0300).U32(static_cast<std::uint32_t>(9 + body.bytes.size() / 2)).U16(0).U32(0).U16(0);
    return w.Append(body.bytes).bytes;
}

// A placeable WMF at 96 units an inch: logical units are the picture's pixels.
inline std::vector<BYTE> PixelWmf(int width, int height, const std::vector<WmfRecord>& records)
{
    const Placeable box{0, 0, width, height, 96};
    return Wmf(records, &box);
}

inline unsigned Word(int v) { return unsigned(v) & 0xffff; }

// SetDIBitsToDevice of a whole DIB at (x, y), as the metafile export records it.
inline WmfRecord SetDibToDevice(int x, int y, UINT width, UINT height, const std::vector<BYTE>& dib)
{
    return {0x0D33, {0, height, 0, 0, 0, height, width, Word(y), Word(x)}, dib};
}

// StretchDIBits of a whole DIB into the logical rectangle.
inline WmfRecord StretchDib(int x, int y, int width, int height, UINT srcWidth, UINT srcHeight, const std::vector<BYTE>& dib)
{
    return {0x0F43,
            {0x0020, 0x00CC, 0, srcHeight, srcWidth, 0, 0, Word(height), Word(width), Word(y), Word(x)},
            dib};
}

inline WmfRecord WmfSolidBrush(ARGB rgb) { return {0x02FC, {0, ((rgb >> 16) & 0xff) | (rgb & 0xff00), rgb & 0xff, 0}, {}}; }
inline WmfRecord WmfPen(unsigned style, int width, ARGB rgb)
{
    return {0x02FA, {style, Word(width), 0, (rgb >> 16 & 0xff) | (rgb & 0xff00), rgb & 0xff}, {}};
}
inline WmfRecord WmfSelect(unsigned index) { return {0x012D, {index}, {}}; }
inline WmfRecord WmfDelete(unsigned index) { return {0x01F0, {index}, {}}; }
inline WmfRecord WmfRectangle(int l, int t, int r, int b) { return {0x041B, {Word(b), Word(r), Word(t), Word(l)}, {}}; }

struct EmfRecord {
    std::uint32_t type;
    std::vector<BYTE> body;  // after type and size
};

// An EMF whose reference device has `perMm` pixels a millimetre, framed at `left`, `top`
// (device pixels) with `width` x `height` pixels.
inline std::vector<BYTE> Emf(int left, int top, int width, int height, const std::vector<EmfRecord>& records, double perMm = 100 / 25.4)
{
    std::vector<EmfRecord> all = records;
    all.push_back({14, Writer().U32(0).U32(16).U32(20).bytes});
    Writer body;
    for (const EmfRecord& r : all)
        body.U32(r.type).U32(static_cast<std::uint32_t>(8 + r.body.size())).Append(r.body);
    auto hundredths = [perMm](int pixels) { return int(std::lround(pixels * 100 / perMm)); };
    Writer w;
    w.U32(1).U32(88).S32(left).S32(top).S32(left + width - 1).S32(top + height - 1);
    w.S32(hundredths(left)).S32(hundredths(top)).S32(hundredths(left + width)).S32(hundredths(top + height));
    w.U32(0x464D4520).U32(0x10000).U32(static_cast<std::uint32_t>(88 + body.bytes.size()));
    w.U32(static_cast<std::uint32_t>(all.size() + 1)).U16(8).U16(0).U32(0).U32(0).U32(0);
    w.U32(1000).U32(1000).U32(static_cast<std::uint32_t>(std::lround(1000 / perMm)))
        .U32(static_cast<std::uint32_t>(std::lround(1000 / perMm)));
    return w.Append(body.bytes).bytes;
}

inline EmfRecord EmfInts(std::uint32_t type, std::initializer_list<int> values)
{
    Writer w;
    for (int v : values)
        w.S32(v);
    return {type, w.bytes};
}

constexpr std::uint32_t kStock = 0x80000000u;
inline EmfRecord EmfSelect(std::uint32_t index) { return EmfInts(37, {int(index)}); }
inline EmfRecord EmfRectangle(int l, int t, int r, int b) { return EmfInts(43, {l, t, r, b}); }
inline EmfRecord EmfSolidBrush(std::uint32_t index, ARGB rgb)
{
    return EmfInts(39, {int(index), 0, int((rgb >> 16 & 0xff) | (rgb & 0xff00) | (rgb & 0xff) << 16), 0});
}
// The stock black brush and black pen: shapes drawn exactly over their pixels.
inline std::vector<EmfRecord> EmfBlackInk() { return {EmfSelect(kStock | 4), EmfSelect(kStock | 7)}; }

// EMR_SETDIBITSTODEVICE (and EMR_STRETCHDIBITS when `stretch`) of a whole DIB.
inline EmfRecord EmfDibRecord(bool stretch, int x, int y, int width, int height, UINT srcWidth, UINT srcHeight,
                              const std::vector<BYTE>& dib)
{
    const std::uint32_t fixed = stretch ? 80 : 76;
    Writer w;
    w.U32(0).U32(0).U32(0).U32(0);  // bounds
    w.S32(x).S32(y).U32(0).U32(0).U32(srcWidth).U32(srcHeight);
    w.U32(fixed).U32(40).U32(fixed + 40).U32(static_cast<std::uint32_t>(dib.size() - 40));
    if (stretch)
        w.U32(0).U32(0x00CC0020).S32(width).S32(height);
    else
        w.U32(0).U32(0).U32(srcHeight);
    return {stretch ? 81u : 80u, w.Append(dib).bytes};
}

// The picture as text, one character a pixel: '#' black, '.' white, '?' anything else.
inline std::string Ascii(GpBitmap* bitmap)
{
    const std::vector<BYTE> pixels = Locked(bitmap, PixelFormat24bppRGB);
    const UINT width = WidthOf(bitmap), height = HeightOf(bitmap);
    std::string text;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const BYTE* p = &pixels[3 * (std::size_t{y} * width + x)];
            text += p[0] == 0 && p[1] == 0 && p[2] == 0 ? '#' : p[0] == 255 && p[1] == 255 && p[2] == 255 ? '.' : '?';
        }
        text += '\n';
    }
    return text;
}

// A picture of `width` x `height` white pixels with black where `inside(x, y)`, as Ascii.
inline std::string AsciiOf(UINT width, UINT height, const std::function<bool(UINT, UINT)>& inside)
{
    std::string text;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x)
            text += inside(x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

// EMR_EXTCREATEFONTINDIRECTW (object 1) of DejaVu Sans: characters `height` pixels high,
// the escapement in tenths of a degree, the average width (0: the face's own).
inline EmfRecord EmfFont(int height, int escapement = 0, int width = 0)
{
    Writer w;
    w.U32(1).S32(-height).S32(width).S32(escapement).S32(escapement).S32(400).U32(0).U32(0);
    for (char16_t c : std::u16string(u"DejaVu Sans"))
        w.U16(c);
    w.bytes.resize(4 + 92, 0);
    return {82, w.bytes};
}

// The ink's bounding box (pixels whose blue is at most mid-grey), inclusive.
struct Ink {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool operator==(const Ink&) const = default;
};

inline Ink InkOf(const std::vector<BYTE>& file)
{
    Bitmap bitmap;
    EXPECT_EQ(LoadBytes(file, bitmap), Ok);
    Ink ink;
    if (!bitmap)
        return ink;
    const UINT width = WidthOf(bitmap.get());
    const std::vector<BYTE> pixels = Locked(bitmap.get(), PixelFormat24bppRGB);
    for (std::size_t i = 0; i < pixels.size() / 3; ++i) {
        if (pixels[3 * i] > 128)
            continue;
        const int x = int(i % width), y = int(i / width);
        ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x), std::max(ink.bottom, y)};
    }
    return ink;
}

} // namespace format_test
