// Cursor and icon files (.cur, .ico) and animated cursors (.ani, RIFF ACON), decoded from
// one buffer: directories and entries through the shared reader of platform/dib, the RIFF
// chunks through Reader, which fails past the end of its data.
#include "user/cursor_file.h"

#include "base/byte_reader.h"
#include "dib/icon_entry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace user_cursor {

namespace {

struct Malformed {
    const char* reason;
};

// The shared byte reader, a request past the end thrown as Malformed.
class Reader {
public:
    explicit Reader(std::span<const BYTE> data) : reader_(data) {}

    std::span<const BYTE> Take(std::size_t n)
    {
        const BYTE* part = reader_.take(n);
        if (!part)
            throw Malformed{"the file ends inside a chunk"};
        return {part, n};
    }
    void Skip(std::size_t n) { Take(n); }
    DWORD U32() { return orvik::Little32(Take(4).data()); }
    std::size_t Remaining() const { return reader_.remaining(); }

private:
    orvik::ByteReader reader_;
};

void Require(bool condition, const char* reason)
{
    if (!condition)
        throw Malformed{reason};
}

// ---- Entries ----------------------------------------------------------------------------

// Entries as Windows takes them for cursors: at most kMaxEntrySide on either side, BMP rows
// bottom-up, and no colour table longer than the depth (or 256 entries) allows.
bool UsableEntry(const dib::EntryHeader& header)
{
    const std::uint32_t mostColours = header.bitCount <= 8 ? 1u << header.bitCount : 256u;
    return header.width >= 1 && header.width <= kMaxEntrySide && header.height >= 1 && header.height <= kMaxEntrySide &&
           !header.topDown && header.coloursStated <= mostColours;
}

CursorImage DecodeEntry(std::span<const BYTE> data, const dib::EntryHeader& header)
{
    Require(UsableEntry(header), "the entry is larger than a cursor may be, top-down, or has too many colours");
    CursorImage image;
    image.width = static_cast<LONG>(header.width);
    image.height = static_cast<LONG>(header.height);
    const std::size_t pixels = std::size_t{header.width} * header.height;
    image.colour.resize(4 * pixels);
    image.andMask.resize(pixels);
    const dib::EntryPicture picture =
        dib::DecodeEntry(data, header, image.colour.data(), 4 * static_cast<std::ptrdiff_t>(header.width), image.andMask.data());
    // Both masks must be there in full: a cut-off cursor is no cursor.
    Require(header.png || picture.maskPresent, "the entry ends inside its mask");
    if (picture.blackAndWhite) {
        // Black and white only: a monochrome cursor, whose white pixels invert.
        image.kind = CursorKind::Monochrome;
        image.xorMask.resize(pixels);
        for (std::size_t i = 0; i < pixels; ++i)
            image.xorMask[i] = image.colour[4 * i] == 0xff;
        image.colour.clear();
    } else {
        image.kind = picture.alphaChannel ? CursorKind::AlphaColour : CursorKind::MaskedColour;
    }
    return image;
}

// ---- Directory of a .cur or .ico file -----------------------------------------------------

struct Entry {
    std::span<const BYTE> data;
    dib::EntryHeader header;
    DWORD hotX = 0;
    DWORD hotY = 0;
};

// The entry Windows would pick for the standard size: nearest in size (a larger one before
// a smaller one at the same distance), then the deepest colours.
const Entry* BestEntry(const std::vector<Entry>& entries)
{
    auto key = [](const Entry& e) {
        const std::int64_t width = e.header.width, height = e.header.height;
        std::int64_t distance = std::abs(width - kStandardSize) + std::abs(height - kStandardSize);
        return std::array<std::int64_t, 3>{distance, -width, -static_cast<std::int64_t>(e.header.bitCount)};
    };
    const Entry* best = nullptr;
    for (const Entry& e : entries)
        if (!best || key(e) < key(*best))
            best = &e;
    return best;
}

CursorImage DecodeIconFile(std::span<const BYTE> file)
{
    const dib::Directory directory = dib::ReadDirectory(file);
    std::vector<Entry> entries;
    for (const dib::DirectoryEntry& listed : directory.entries) {
        // The entry's byte count is often wrong, and not needed: its data runs on to the end.
        if (listed.offset >= file.size())
            continue;
        Entry e;
        e.data = file.subspan(listed.offset);
        if (directory.type == 2) {
            e.hotX = listed.planesOrHotX;
            e.hotY = listed.bitsOrHotY;
        }
        try {
            e.header = dib::ReadEntryHeader(e.data);
        } catch (const dib::DibError&) {
            continue;
        }
        if (UsableEntry(e.header))
            entries.push_back(e);
    }
    const Entry* best = BestEntry(entries);
    Require(best != nullptr, "no entry of its directory is a usable picture");

    CursorImage image = DecodeEntry(best->data, best->header);
    image.icon = directory.type == 1;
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
    Reader in(body);
    while (in.Remaining() >= 8) {
        Chunk c;
        auto id = in.Take(4);
        std::copy(id.begin(), id.end(), c.id.begin());
        DWORD size = in.U32();
        c.data = in.Take(size);
        if (size % 2 && in.Remaining())
            in.Skip(1);
        chunks.push_back(c);
    }
    return chunks;
}

constexpr DWORD kAnimationIsIcons = 1; // AF_ICON: frames are icon or cursor files
constexpr DWORD kAnimationHasSequence = 2;

CursorFile DecodeAnimatedCursor(std::span<const BYTE> file)
{
    Reader in(file);
    in.Skip(4); // "RIFF"
    DWORD riffSize = in.U32();
    in.Skip(4); // "ACON"
    // Trailing bytes past the RIFF chunk are not the cursor's; a short file is caught by
    // the chunk it cuts off.
    std::span<const BYTE> body = file.subspan(12, std::min<std::size_t>(riffSize >= 4 ? riffSize - 4 : 0, file.size() - 12));

    std::optional<DWORD> frameCount;
    DWORD flags = 0;
    std::vector<std::span<const BYTE>> icons;
    std::optional<DWORD> firstStep;
    for (const Chunk& c : ReadChunks(body)) {
        if (c.id == Tag("anih")) {
            Reader h(c.data);
            Require(h.U32() >= 36, "the animation header is too short");
            frameCount = h.U32();
            h.Skip(24); // steps, size, bit count, planes, rate: not needed for the first picture
            flags = h.U32();
        } else if (c.id == Tag("LIST") && c.data.size() >= 4 && std::equal(c.data.begin(), c.data.begin() + 4, Tag("fram").begin())) {
            for (const Chunk& f : ReadChunks(c.data.subspan(4)))
                if (f.id == Tag("icon"))
                    icons.push_back(f.data);
        } else if (c.id == Tag("seq ") && c.data.size() >= 4) {
            firstStep = Reader(c.data).U32();
        }
    }
    Require(frameCount.has_value(), "the animation header is missing");
    Require(*frameCount >= 1 && (flags & kAnimationIsIcons) && icons.size() >= *frameCount,
            "the file holds fewer icon frames than its header counts");

    CursorFile result;
    for (DWORD i = 0; i < *frameCount; ++i)
        result.frames.push_back(DecodeIconFile(icons[i]));
    if ((flags & kAnimationHasSequence) && firstStep) {
        Require(*firstStep < *frameCount, "the first step of the sequence names no frame");
        result.firstFrame = *firstStep;
    }
    return result;
}

} // namespace

std::optional<CursorFile> DecodeCursorFile(std::span<const BYTE> file, std::string* reason)
{
    const bool animated = file.size() >= 12 && std::equal(file.begin(), file.begin() + 4, Tag("RIFF").begin()) &&
                          std::equal(file.begin() + 8, file.begin() + 12, Tag("ACON").begin());
    // Only a file that starts as an icon directory or an animation is given a reason.
    const bool directory = file.size() >= 4 && file[0] == 0 && file[1] == 0 && (file[2] == 1 || file[2] == 2) && file[3] == 0;
    const auto refuse = [&](const char* cause) -> std::optional<CursorFile> {
        if (reason && (animated || directory))
            *reason = std::string(animated ? "animated cursor: " : "cursor: ") + cause;
        return std::nullopt;
    };
    try {
        if (animated)
            return DecodeAnimatedCursor(file);
        CursorFile single;
        single.frames.push_back(DecodeIconFile(file));
        return single;
    } catch (const Malformed& malformed) {
        return refuse(malformed.reason);
    } catch (const dib::DibError& error) {
        return refuse(error.reason);
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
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
