#include "jpeg2000/jp2_boxes.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace orvik {
namespace {

constexpr std::uint32_t BoxType(const char (&name)[5])
{
    return (std::uint32_t{static_cast<BYTE>(name[0])} << 24) | (std::uint32_t{static_cast<BYTE>(name[1])} << 16) |
           (std::uint32_t{static_cast<BYTE>(name[2])} << 8) | std::uint32_t{static_cast<BYTE>(name[3])};
}

constexpr std::uint32_t kSignatureBox = BoxType("jP  ");
constexpr std::uint32_t kFileTypeBox = BoxType("ftyp");
constexpr std::uint32_t kHeaderBox = BoxType("jp2h");
constexpr std::uint32_t kImageHeaderBox = BoxType("ihdr");
constexpr std::uint32_t kCodestreamBox = BoxType("jp2c");

constexpr std::uint32_t kSignature = 0x0D0A870A;

// Code-stream markers.
constexpr unsigned kSOC = 0xFF4F;
constexpr unsigned kSOT = 0xFF90;
constexpr unsigned kEPH = 0xFF92;
constexpr unsigned kSOD = 0xFF93;
constexpr unsigned kEOC = 0xFFD9;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadBytes(std::FILE* file, BYTE* bytes, std::size_t count)
{
    return std::fread(bytes, 1, count, file) == count;
}

std::optional<std::uint16_t> ReadU16(std::FILE* file)
{
    BYTE b[2];
    if (!ReadBytes(file, b, sizeof b))
        return std::nullopt;
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t BigEndian32(const BYTE* b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<std::uint32_t> ReadU32(std::FILE* file)
{
    BYTE b[4];
    if (!ReadBytes(file, b, sizeof b))
        return std::nullopt;
    return BigEndian32(b);
}

// fseek takes a long, which is 32 bits on some hosts: long distances go in steps. Seeking
// past the end of the file succeeds; the next read then fails.
bool SeekForward(std::FILE* file, std::uint64_t distance)
{
    while (distance > 0) {
        const std::uint64_t step = std::min<std::uint64_t>(distance, LONG_MAX);
        if (std::fseek(file, static_cast<long>(step), SEEK_CUR) != 0)
            return false;
        distance -= step;
    }
    return true;
}

struct BoxHeader {
    std::uint32_t type = 0;
    std::uint64_t length = 0;      // L: header included, counted as if the header were 8 bytes
    std::uint64_t payload = 0;     // bytes behind the header
    std::uint64_t headerBytes = 8; // 8, or 16 with an XLBox
    bool toEndOfFile = false;      // a 'jp2c' box with LBox 0
};

// One box header; nullopt when it cannot be read in full or is invalid.
std::optional<BoxHeader> ReadBoxHeader(std::FILE* file)
{
    BYTE raw[8];
    if (!ReadBytes(file, raw, sizeof raw))
        return std::nullopt;
    BoxHeader box;
    const std::uint32_t lbox = BigEndian32(raw);
    box.type = BigEndian32(raw + 4);
    if (lbox == 1) {
        const auto high = ReadU32(file);
        const auto low = ReadU32(file);
        if (!high || !low || *high != 0 || *low < 16)
            return std::nullopt;
        box.headerBytes = 16;
        box.length = std::uint64_t{*low} - 8;
    } else if (lbox == 0) {
        if (box.type != kCodestreamBox)
            return std::nullopt;
        box.toEndOfFile = true;
        return box;
    } else if (lbox < 8) {
        return std::nullopt;
    } else {
        box.length = lbox;
    }
    box.payload = box.length - 8;
    return box;
}

bool IsSegmentlessMarker(unsigned marker)
{
    return marker == kSOC || marker == kEPH || marker == kSOD || (marker >= 0xFF30 && marker <= 0xFF3F);
}

// The signature box and the 'ftyp' box that must open the file.
bool ReadLeadingBoxes(std::FILE* file)
{
    const auto signature = ReadBoxHeader(file);
    if (!signature || signature->type != kSignatureBox || signature->length < 12 || signature->length > 24)
        return false;
    BYTE payload[16];
    if (!ReadBytes(file, payload, static_cast<std::size_t>(signature->payload)) || BigEndian32(payload) != kSignature)
        return false;

    // Brand and minor version, then at most two compatibility entries.
    const auto fileType = ReadBoxHeader(file);
    if (!fileType || fileType->type != kFileTypeBox || fileType->length < 16 || fileType->length > 24)
        return false;
    if (!ReadBytes(file, payload, 8))
        return false;
    for (std::uint64_t rest = fileType->payload - 8; rest > 0;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(rest, 4));
        if (!ReadBytes(file, payload, chunk))
            return false;
        rest -= chunk;
    }
    return true;
}

struct ImageHeaderNote {
    std::fpos_t position{};
    std::uint64_t payload = 0;
};

// Searches the sub-boxes of a 'jp2h' box for 'ihdr'. Where the search stops, the walk goes
// on from the file position as it stands.
void SearchHeaderBox(std::FILE* file, std::uint64_t remaining, std::optional<ImageHeaderNote>& note)
{
    // A box header never reaches beyond the 'jp2h' box: the next box follows there.
    while (remaining >= 8) {
        const auto sub = ReadBoxHeader(file);
        if (!sub || sub->toEndOfFile)
            return;
        // The bytes the sub-box really takes, its XLBox header included.
        const std::uint64_t size = sub->headerBytes + sub->payload;
        if (size > remaining)
            return;
        remaining -= size;
        if (sub->type == kImageHeaderBox) {
            ImageHeaderNote found;
            if (std::fgetpos(file, &found.position) != 0)
                return;
            found.payload = sub->payload;
            note = found;
            SeekForward(file, sub->payload + remaining);
            return;
        }
        if (!SeekForward(file, sub->payload) || note)
            return;
    }
}

std::optional<Jp2Size> WalkBoxes(std::FILE* file)
{
    if (!ReadLeadingBoxes(file))
        return std::nullopt;

    std::optional<ImageHeaderNote> imageHeader;
    bool codestreamSeen = false;
    while (const auto box = ReadBoxHeader(file)) {
        if (box->type == kCodestreamBox) {
            codestreamSeen = true;
            if (box->toEndOfFile) {
                if (!SkipCodestream(file))
                    return std::nullopt;
                continue;
            }
        } else if (box->type == kHeaderBox) {
            SearchHeaderBox(file, box->payload, imageHeader);
            continue;
        }
        if (!SeekForward(file, box->payload))
            break;
    }
    if (!imageHeader || !codestreamSeen)
        return std::nullopt;

    // HEIGHT and WIDTH take the first 8 bytes; a shorter payload cannot hold them.
    if (imageHeader->payload < 8 || imageHeader->payload > 16 || std::fsetpos(file, &imageHeader->position) != 0)
        return std::nullopt;
    BYTE fields[16];
    if (!ReadBytes(file, fields, static_cast<std::size_t>(imageHeader->payload)))
        return std::nullopt;
    return Jp2Size{static_cast<LONG>(BigEndian32(fields + 4)), static_cast<LONG>(BigEndian32(fields))};
}

} // namespace

bool SkipCodestream(std::FILE* file)
{
    for (;;) {
        const auto marker = ReadU16(file);
        if (!marker || *marker < 0xFF00)
            return false;
        if (*marker == kEOC)
            return true;
        if (IsSegmentlessMarker(*marker))
            continue;
        const auto segmentLength = ReadU16(file);
        if (!segmentLength || *segmentLength < 3)
            return false;
        if (*marker != kSOT) {
            if (!SeekForward(file, *segmentLength - 2u))
                return false;
            continue;
        }
        if (*segmentLength < 10)
            return false;
        const auto tileIndex = ReadU16(file);
        const auto tilePartLength = ReadU32(file);
        if (!tileIndex || !tilePartLength)
            return false;
        if (*tilePartLength == 0) {
            // The last tile-part runs up to the EOC marker at the end of the file.
            if (std::fseek(file, -2, SEEK_END) != 0)
                return false;
        } else if (*tilePartLength < 10 || !SeekForward(file, *tilePartLength - 10u)) {
            return false;
        }
    }
}

std::optional<Jp2Size> ReadJp2Size(const std::string& fileName)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    return WalkBoxes(file.get());
}

} // namespace orvik
