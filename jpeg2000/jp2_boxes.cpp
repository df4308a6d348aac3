#include "jpeg2000/jp2_boxes.h"

#include "base/byte_reader.h"

#include <cstdint>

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
constexpr std::uint32_t kJp2Brand = BoxType("jp2 ");

constexpr std::uint32_t kSignature = 0x0D0A870A;

// Code-stream markers.
constexpr unsigned kSOC = 0xFF4F;
constexpr unsigned kSIZ = 0xFF51;
constexpr unsigned kSOT = 0xFF90;
constexpr unsigned kEPH = 0xFF92;
constexpr unsigned kSOD = 0xFF93;
constexpr unsigned kEOC = 0xFFD9;

struct BoxHeader {
    std::uint32_t type = 0;
    std::uint64_t length = 0;      // L: header included, counted as if the header were 8 bytes
    std::uint64_t payload = 0;     // bytes behind the header
    std::uint64_t headerBytes = 8; // 8, or 16 with an XLBox
    bool toEndOfFile = false;      // a 'jp2c' box with LBox 0
};

// One box header; nullopt when it cannot be read in full or is invalid.
std::optional<BoxHeader> ReadBoxHeader(ByteReader& file)
{
    const auto lbox = file.big32();
    const auto type = file.big32();
    if (!lbox || !type)
        return std::nullopt;
    BoxHeader box;
    box.type = *type;
    if (*lbox == 1) {
        const auto high = file.big32();
        const auto low = file.big32();
        if (!high || !low || *high != 0 || *low < 16)
            return std::nullopt;
        box.headerBytes = 16;
        box.length = std::uint64_t{*low} - 8;
    } else if (*lbox == 0) {
        if (box.type != kCodestreamBox)
            return std::nullopt;
        box.toEndOfFile = true;
        return box;
    } else if (*lbox < 8) {
        return std::nullopt;
    } else {
        box.length = *lbox;
    }
    box.payload = box.length - 8;
    return box;
}

bool IsSegmentlessMarker(unsigned marker)
{
    return marker == kSOC || marker == kEPH || marker == kSOD || (marker >= 0xFF30 && marker <= 0xFF3F);
}

// The signature box that opens every JP2 file; the reader stands behind it.
bool ReadSignatureBox(ByteReader& file)
{
    const auto signature = ReadBoxHeader(file);
    if (!signature || signature->type != kSignatureBox || signature->length < 12 || signature->length > 24)
        return false;
    const BYTE* payload = file.take(static_cast<std::size_t>(signature->payload));
    return payload != nullptr && Big32(payload) == kSignature;
}

// True when the compatibility list (4-byte entries behind brand and minor version) names JP2.
bool ListsJp2(const BYTE* payload, std::uint64_t size)
{
    for (std::uint64_t at = 8; at + 4 <= size; at += 4)
        if (Big32(payload + at) == kJp2Brand)
            return true;
    return false;
}

// The signature box and the 'ftyp' box that must open the file. An 'ftyp' box of brand,
// minor version and at most two compatibility entries is taken as it is; a longer one
// must list JP2 among its entries (files that are also JPX list several).
bool ReadLeadingBoxes(ByteReader& file)
{
    if (!ReadSignatureBox(file))
        return false;
    const auto fileType = ReadBoxHeader(file);
    if (!fileType || fileType->type != kFileTypeBox || fileType->length < 16)
        return false;
    const BYTE* payload = file.take(static_cast<std::size_t>(fileType->payload));
    return payload != nullptr && (fileType->length <= 24 || ListsJp2(payload, fileType->payload));
}

struct ImageHeaderNote {
    std::size_t position = 0;
    std::uint64_t payload = 0;
};

// Searches the sub-boxes of a 'jp2h' box for 'ihdr'. Where the search stops, the walk goes
// on from the position as it stands.
void SearchHeaderBox(ByteReader& file, std::uint64_t remaining, std::optional<ImageHeaderNote>& note)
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
            note = ImageHeaderNote{file.position(), sub->payload};
            file.skip(sub->payload + remaining);
            return;
        }
        if (!file.skip(sub->payload) || note)
            return;
    }
}

// Moves over a code stream whose 'jp2c' box runs to the end of the file, marker by marker up
// to EOC, from its first marker. False at anything that is not a marker or not a complete
// segment.
bool SkipCodestream(ByteReader& file)
{
    for (;;) {
        const auto marker = file.big16();
        if (!marker || *marker < 0xFF00)
            return false;
        if (*marker == kEOC)
            return true;
        if (IsSegmentlessMarker(*marker))
            continue;
        const auto segmentLength = file.big16();
        if (!segmentLength || *segmentLength < 3)
            return false;
        if (*marker != kSOT) {
            if (!file.skip(*segmentLength - 2u))
                return false;
            continue;
        }
        if (*segmentLength < 10)
            return false;
        const auto tileIndex = file.big16();
        const auto tilePartLength = file.big32();
        if (!tileIndex || !tilePartLength)
            return false;
        if (*tilePartLength == 0) {
            // The last tile-part runs up to the EOC marker at the end of the file.
            if (file.size() < 2 || !file.seek(file.size() - 2))
                return false;
        } else if (*tilePartLength < 10 || !file.skip(*tilePartLength - 10u)) {
            return false;
        }
    }
}

std::optional<Jp2Size> WalkBoxes(ByteReader& file)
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
        if (!file.skip(box->payload))
            break;
    }
    if (!imageHeader || !codestreamSeen)
        return std::nullopt;

    // HEIGHT and WIDTH take the first 8 bytes; a shorter payload cannot hold them.
    if (imageHeader->payload < 8 || imageHeader->payload > 16)
        return std::nullopt;
    const BYTE* fields = file.at(imageHeader->position, imageHeader->payload);
    if (fields == nullptr)
        return std::nullopt;
    Jp2Size size{static_cast<LONG>(Big32(fields + 4)), static_cast<LONG>(Big32(fields))};
    // NC and BPC follow (BPC 255: the components differ, their 'bpcc' box says how).
    if (imageHeader->payload >= 11) {
        size.components = Big16(fields + 8);
        size.bits = fields[10] == 0xFF ? 0 : (fields[10] & 0x7Fu) + 1;
    }
    return size;
}

} // namespace

bool StartsAsJp2(std::span<const BYTE> start)
{
    // The 'ftyp' box may be longer than the start: its header is enough to tell.
    ByteReader reader(start);
    if (!ReadSignatureBox(reader))
        return false;
    const auto fileType = ReadBoxHeader(reader);
    return fileType && fileType->type == kFileTypeBox;
}

std::optional<Jp2Size> ReadJp2Size(std::span<const BYTE> file)
{
    ByteReader reader(file);
    return WalkBoxes(reader);
}

bool StartsWithJp2Signature(std::span<const BYTE> start)
{
    ByteReader reader(start);
    return ReadSignatureBox(reader);
}

bool StartsAsCodestream(std::span<const BYTE> start)
{
    ByteReader reader(start);
    const auto first = reader.big16();
    const auto second = reader.big16();
    return first == kSOC && second == kSIZ;
}

std::optional<Jp2Size> ReadCodestreamSize(std::span<const BYTE> file)
{
    // SOC, then SIZ: its length and capabilities, then Xsiz, Ysiz, XOsiz and YOsiz.
    ByteReader reader(file);
    if (!StartsAsCodestream(file) || !reader.skip(8))
        return std::nullopt;
    const auto right = reader.big32();
    const auto bottom = reader.big32();
    const auto left = reader.big32();
    const auto top = reader.big32();
    if (!right || !bottom || !left || !top || *right <= *left || *bottom <= *top)
        return std::nullopt;
    const std::uint32_t width = *right - *left;
    const std::uint32_t height = *bottom - *top;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    Jp2Size size{static_cast<LONG>(width), static_cast<LONG>(height)};
    // The tile grid (16 bytes), then Csiz and each component's Ssiz.
    if (reader.skip(16)) {
        const auto components = reader.big16();
        const BYTE* firstDepth = reader.take(1);
        if (components && firstDepth) {
            size.components = *components;
            size.bits = (*firstDepth & 0x7Fu) + 1;
        }
    }
    return size;
}

} // namespace orvik
