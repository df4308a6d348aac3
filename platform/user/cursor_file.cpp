// Cursor and icon files (.cur, .ico) and animated cursors (.ani, RIFF ACON), decoded from
// one buffer. Every read goes through ByteReader; one past the end makes the file malformed.
#include "user/cursor_file.h"

#include "base/byte_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace user_cursor {

namespace {

using orvik::ByteReader;

struct Malformed {};

void Require(bool condition)
{
    if (!condition)
        throw Malformed{};
}

// A cursor file that ends early is malformed: every read below must get all its bytes.
std::span<const BYTE> Take(ByteReader& in, std::size_t n)
{
    Require(n <= in.remaining());
    return {in.take(n), n};
}

void Skip(ByteReader& in, std::size_t n)
{
    Require(in.skip(n));
}

template <typename T>
T Field(std::optional<T> value)
{
    Require(value.has_value());
    return *value;
}

WORD U16(ByteReader& in)
{
    return Field(in.little16());
}

DWORD U32(ByteReader& in)
{
    return Field(in.little32());
}

LONG I32(ByteReader& in)
{
    return static_cast<LONG>(U32(in));
}

constexpr std::array<BYTE, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool IsPng(std::span<const BYTE> entry)
{
    return entry.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), entry.begin());
}

// ---- BMP entries ------------------------------------------------------------------------

struct BmpHeader {
    DWORD size = 0;
    LONG width = 0;
    LONG height = 0; // of the picture: half the header's, which counts both masks
    WORD bitCount = 0;
    DWORD colours = 0; // entries of the colour table
};

BmpHeader ReadBmpHeader(ByteReader& in)
{
    BmpHeader h;
    h.size = U32(in);
    Require(h.size >= 40);
    h.width = I32(in);
    LONG doubleHeight = I32(in);
    Skip(in, 2); // planes: not consulted, as Windows does not
    h.bitCount = U16(in);
    DWORD compression = U32(in);
    Skip(in, 12); // image size, resolution
    DWORD used = U32(in);
    Skip(in, 4); // important colours
    Require(h.width >= 1 && h.width <= kMaxEntrySide && doubleHeight >= 2 && doubleHeight / 2 <= kMaxEntrySide);
    h.height = doubleHeight / 2;
    Require(compression == BI_RGB);
    Require(h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 16 || h.bitCount == 24 ||
            h.bitCount == 32);
    if (h.bitCount <= 8) {
        DWORD full = 1u << h.bitCount;
        Require(used <= full);
        h.colours = used ? used : full;
    } else {
        Require(used <= 256);
        h.colours = used;
    }
    return h;
}

std::size_t RowBytes(LONG width, WORD bitCount)
{
    return (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
}

BYTE Scale5(unsigned value)
{
    return static_cast<BYTE>(value * 255 / 31);
}

// One file row (bottom-up order already resolved) into blue, green, red, alpha.
void DecodeRow(std::span<const BYTE> row, const BmpHeader& h, const std::vector<std::array<BYTE, 4>>& palette, BYTE* out)
{
    for (LONG x = 0; x < h.width; ++x, out += 4) {
        switch (h.bitCount) {
        case 1:
        case 4:
        case 8: {
            std::size_t bit = static_cast<std::size_t>(x) * h.bitCount;
            unsigned index = (row[bit / 8] >> (8 - h.bitCount - bit % 8)) & ((1u << h.bitCount) - 1);
            static constexpr std::array<BYTE, 4> kBlack = {0, 0, 0, 0};
            const auto& c = index < palette.size() ? palette[index] : kBlack;
            std::memcpy(out, c.data(), 3);
            out[3] = 0;
            break;
        }
        case 16: {
            unsigned v = row[2 * x] | row[2 * x + 1] << 8;
            out[0] = Scale5(v & 31);
            out[1] = Scale5((v >> 5) & 31);
            out[2] = Scale5((v >> 10) & 31);
            out[3] = 0;
            break;
        }
        case 24:
            std::memcpy(out, &row[3 * static_cast<std::size_t>(x)], 3);
            out[3] = 0;
            break;
        default:
            std::memcpy(out, &row[4 * static_cast<std::size_t>(x)], 4);
            break;
        }
    }
}

bool HasAlpha(const std::vector<BYTE>& colour)
{
    for (std::size_t i = 3; i < colour.size(); i += 4)
        if (colour[i])
            return true;
    return false;
}

bool IsBlackOrWhite(const std::array<BYTE, 4>& c)
{
    return (c[0] == 0 && c[1] == 0 && c[2] == 0) || (c[0] == 0xff && c[1] == 0xff && c[2] == 0xff);
}

CursorImage DecodeBmpEntry(std::span<const BYTE> entry)
{
    ByteReader in(entry);
    BmpHeader h = ReadBmpHeader(in);
    Skip(in, h.size - 40);
    std::vector<std::array<BYTE, 4>> palette(h.colours);
    for (auto& c : palette) {
        auto b = Take(in, 4);
        c = {b[0], b[1], b[2], 0};
    }
    std::size_t pixels = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
    std::size_t colourRow = RowBytes(h.width, h.bitCount);
    std::size_t maskRow = RowBytes(h.width, 1);
    // Both masks must be there in full: a cut-off cursor is no cursor.
    Require(in.remaining() / h.height >= colourRow + maskRow);

    CursorImage image;
    image.width = h.width;
    image.height = h.height;
    image.colour.resize(4 * pixels);
    for (LONG r = 0; r < h.height; ++r)
        DecodeRow(Take(in, colourRow), h, palette, &image.colour[4 * static_cast<std::size_t>(h.height - 1 - r) * h.width]);
    image.andMask.resize(pixels);
    for (LONG r = 0; r < h.height; ++r) {
        auto row = Take(in, maskRow);
        BYTE* out = &image.andMask[static_cast<std::size_t>(h.height - 1 - r) * h.width];
        for (LONG x = 0; x < h.width; ++x)
            out[x] = (row[x / 8] >> (7 - x % 8)) & 1;
    }

    if (h.bitCount == 1 && std::all_of(palette.begin(), palette.end(), IsBlackOrWhite)) {
        // Black and white only: a monochrome cursor, whose white pixels invert.
        image.kind = CursorKind::Monochrome;
        image.xorMask.resize(pixels);
        for (std::size_t i = 0; i < pixels; ++i)
            image.xorMask[i] = image.colour[4 * i] == 0xff;
        image.colour.clear();
    } else if (h.bitCount == 32 && HasAlpha(image.colour)) {
        image.kind = CursorKind::AlphaColour;
    } else {
        image.kind = CursorKind::MaskedColour;
    }
    return image;
}

// ---- Directory of a .cur or .ico file -----------------------------------------------------

struct Entry {
    std::span<const BYTE> data;
    DWORD hotX = 0;
    DWORD hotY = 0;
    LONG width = 0;
    LONG height = 0;
    WORD bitCount = 0;
};

// Size and depth as the entry's own header gives them; false when that header is no use.
bool ProbeEntry(Entry& e)
{
    try {
        ByteReader in(e.data);
        if (IsPng(e.data)) {
            Skip(in, 16); // signature, IHDR length and type
            DWORD w = Field(in.big32()), h = Field(in.big32());
            Require(w >= 1 && h >= 1 && w <= kMaxEntrySide && h <= kMaxEntrySide);
            e.width = static_cast<LONG>(w);
            e.height = static_cast<LONG>(h);
            e.bitCount = 32;
        } else {
            BmpHeader h = ReadBmpHeader(in);
            e.width = h.width;
            e.height = h.height;
            e.bitCount = h.bitCount;
        }
        return true;
    } catch (const Malformed&) {
        return false;
    }
}

// The entry Windows would pick for the standard size: nearest in size (a larger one before
// a smaller one at the same distance), then the deepest colours.
const Entry* BestEntry(const std::vector<Entry>& entries)
{
    auto key = [](const Entry& e) {
        std::int64_t distance = std::abs(e.width - kStandardSize) + std::abs(e.height - kStandardSize);
        return std::array<std::int64_t, 3>{distance, -static_cast<std::int64_t>(e.width), -static_cast<std::int64_t>(e.bitCount)};
    };
    const Entry* best = nullptr;
    for (const Entry& e : entries)
        if (!best || key(e) < key(*best))
            best = &e;
    return best;
}

CursorImage DecodeIconFile(std::span<const BYTE> file)
{
    ByteReader in(file);
    Require(U16(in) == 0);
    WORD type = U16(in);
    Require(type == 1 || type == 2);
    WORD count = U16(in);
    Require(count >= 1);
    std::vector<Entry> entries;
    for (WORD i = 0; i < count; ++i) {
        Entry e;
        Skip(in, 4); // width, height, colour count, reserved: the entry's header says
        WORD planesOrHotX = U16(in);
        WORD bitsOrHotY = U16(in);
        Skip(in, 4); // the entry's byte count: often wrong, and not needed
        DWORD offset = U32(in);
        if (type == 2) {
            e.hotX = planesOrHotX;
            e.hotY = bitsOrHotY;
        }
        if (offset >= file.size())
            continue;
        e.data = file.subspan(offset);
        if (ProbeEntry(e))
            entries.push_back(e);
    }
    const Entry* best = BestEntry(entries);
    Require(best != nullptr);

    CursorImage image;
    if (IsPng(best->data)) {
        auto png = DecodePngEntry(best->data);
        Require(png.has_value());
        image = std::move(*png);
    } else {
        image = DecodeBmpEntry(best->data);
    }
    image.icon = type == 1;
    // An icon has no hot spot of its own: it points with its centre.
    image.hotX = image.icon ? static_cast<DWORD>(image.width / 2) : std::min<DWORD>(best->hotX, image.width - 1);
    image.hotY = image.icon ? static_cast<DWORD>(image.height / 2) : std::min<DWORD>(best->hotY, image.height - 1);
    return image;
}

// ---- Animated cursors -------------------------------------------------------------------

using FourCc = std::array<BYTE, 4>;

constexpr FourCc Tag(const char (&text)[5])
{
    return {static_cast<BYTE>(text[0]), static_cast<BYTE>(text[1]), static_cast<BYTE>(text[2]), static_cast<BYTE>(text[3])};
}

struct Chunk {
    FourCc id;
    std::span<const BYTE> data;
};

// The chunks of a RIFF list body; a chunk running past its list fails.
std::vector<Chunk> ReadChunks(std::span<const BYTE> body)
{
    std::vector<Chunk> chunks;
    ByteReader in(body);
    while (in.remaining() >= 8) {
        Chunk c;
        auto id = Take(in, 4);
        std::copy(id.begin(), id.end(), c.id.begin());
        DWORD size = U32(in);
        c.data = Take(in, size);
        if (size % 2 && in.remaining())
            Skip(in, 1);
        chunks.push_back(c);
    }
    return chunks;
}

constexpr DWORD kAnimationIsIcons = 1; // AF_ICON: frames are icon or cursor files
constexpr DWORD kAnimationHasSequence = 2;

CursorFile DecodeAnimatedCursor(std::span<const BYTE> file)
{
    ByteReader in(file);
    Skip(in, 4); // "RIFF"
    DWORD riffSize = U32(in);
    Skip(in, 4); // "ACON"
    // Trailing bytes past the RIFF chunk are not the cursor's; a short file is caught by
    // the chunk it cuts off.
    std::span<const BYTE> body = file.subspan(12, std::min<std::size_t>(riffSize >= 4 ? riffSize - 4 : 0, file.size() - 12));

    std::optional<DWORD> frameCount;
    DWORD flags = 0;
    std::vector<std::span<const BYTE>> icons;
    std::optional<DWORD> firstStep;
    for (const Chunk& c : ReadChunks(body)) {
        if (c.id == Tag("anih")) {
            ByteReader h(c.data);
            Require(U32(h) >= 36);
            frameCount = U32(h);
            Skip(h, 24); // steps, size, bit count, planes, rate: not needed for the first picture
            flags = U32(h);
        } else if (c.id == Tag("LIST") && c.data.size() >= 4 && std::equal(c.data.begin(), c.data.begin() + 4, Tag("fram").begin())) {
            for (const Chunk& f : ReadChunks(c.data.subspan(4)))
                if (f.id == Tag("icon"))
                    icons.push_back(f.data);
        } else if (c.id == Tag("seq ") && c.data.size() >= 4) {
            firstStep = orvik::Little32(c.data.data());
        }
    }
    Require(frameCount && *frameCount >= 1 && (flags & kAnimationIsIcons) && icons.size() >= *frameCount);

    CursorFile result;
    for (DWORD i = 0; i < *frameCount; ++i)
        result.frames.push_back(DecodeIconFile(icons[i]));
    if ((flags & kAnimationHasSequence) && firstStep) {
        Require(*firstStep < *frameCount);
        result.firstFrame = *firstStep;
    }
    return result;
}

} // namespace

std::optional<CursorFile> DecodeCursorFile(std::span<const BYTE> file)
{
    try {
        if (file.size() >= 12 && std::equal(file.begin(), file.begin() + 4, Tag("RIFF").begin()) &&
            std::equal(file.begin() + 8, file.begin() + 12, Tag("ACON").begin()))
            return DecodeAnimatedCursor(file);
        CursorFile single;
        single.frames.push_back(DecodeIconFile(file));
        return single;
    } catch (const Malformed&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

CursorImage ScaleCursor(const CursorImage& image, LONG width, LONG height)
{
    if (image.width == width && image.height == height)
        return image;
    CursorImage out;
    out.width = width;
    out.height = height;
    out.icon = image.icon;
    out.kind = image.kind;
    out.hotX = static_cast<DWORD>(static_cast<std::int64_t>(image.hotX) * width / image.width);
    out.hotY = static_cast<DWORD>(static_cast<std::int64_t>(image.hotY) * height / image.height);
    // The source pixel under the centre of each target pixel, chosen once per column.
    std::vector<std::size_t> columns(static_cast<std::size_t>(width));
    for (LONG x = 0; x < width; ++x)
        columns[x] = static_cast<std::size_t>((2 * static_cast<std::int64_t>(x) + 1) * image.width / (2 * width));
    auto resample = [&](const std::vector<BYTE>& plane, std::size_t bytesPerPixel) {
        std::vector<BYTE> result;
        if (plane.empty())
            return result;
        result.resize(static_cast<std::size_t>(width) * height * bytesPerPixel);
        BYTE* o = result.data();
        for (LONG y = 0; y < height; ++y) {
            std::size_t sy = static_cast<std::size_t>((2 * static_cast<std::int64_t>(y) + 1) * image.height / (2 * height));
            const BYTE* row = plane.data() + sy * image.width * bytesPerPixel;
            for (LONG x = 0; x < width; ++x, o += bytesPerPixel)
                std::memcpy(o, row + columns[x] * bytesPerPixel, bytesPerPixel);
        }
        return result;
    };
    out.andMask = resample(image.andMask, 1);
    out.xorMask = resample(image.xorMask, 1);
    out.colour = resample(image.colour, 4);
    return out;
}

} // namespace user_cursor
