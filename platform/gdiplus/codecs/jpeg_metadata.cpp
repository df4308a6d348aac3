/*
 * Converts between JPEG marker segments and the items of a property store, in both directions. On
 * reading, each payload is recognised by its marker and its leading signature; EXIF and XMP are
 * stored as they are met, while Photoshop data is first gathered from its segments and ICC chunks
 * are joined in a separate pass. On writing, the same signatures are put in front of the item
 * data, and the segments come out in the order EXIF, XMP, ICC, Photoshop. Both directions share
 * the signature and size constants, so changing one alters what is read as well as what is
 * written.
 */
#include "gdiplus/codecs/jpeg_metadata.h"

#include "gdiplus/codecs/exif.h"
#include "gdiplus/codecs/xmp.h"

#include "base/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace gdiplus_engine {

namespace {

constexpr int kApp1 = 0xE1;
constexpr int kApp2 = 0xE2;
constexpr int kApp13 = 0xED;
// The longest payload a marker segment can hold.
constexpr std::size_t kMaxPayload = 65533;

// The lengths are given explicitly because the signatures contain NUL bytes, at which a
// string_view built from the bare literal would stop.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccHeader{"ICC_PROFILE\0", 12};
constexpr std::string_view kPhotoshopHeader{"Photoshop 3.0\0", 14};
// After the ICC header: the chunk's number from 1 and the count of chunks.
constexpr std::size_t kIccChunkHeader = kIccHeader.size() + 2;
// 65533 - (12 + 2) = 65519 profile bytes per segment.
constexpr std::size_t kMaxIccChunk = kMaxPayload - kIccChunkHeader;
// Photoshop's resource of IPTC records.
constexpr unsigned kIptcResource = 0x0404;

bool StartsWith(std::span<const BYTE> data, std::string_view header)
{
    // The strict comparison rejects a payload that is nothing but the header, so what follows a
    // match has at least one byte. It also keeps memcmp within the data.
    return data.size() > header.size() && std::memcmp(data.data(), header.data(), header.size()) == 0;
}

// Call only after StartsWith has matched: subspan needs data at least as long as the header.
std::span<const BYTE> After(std::span<const BYTE> data, std::string_view header) { return data.subspan(header.size()); }

// The profile from its chunks: every number from 1 to the count exactly once, each with the
// same count; empty otherwise.
std::vector<BYTE> JoinIccChunks(std::span<const MarkerSegment> segments)
{
    // Slot n - 1 holds chunk n. An empty slot means "not seen yet", which works because segments
    // without profile bytes are skipped below.
    std::vector<std::span<const BYTE>> chunks;
    for (const MarkerSegment& segment : segments) {
        if (segment.marker != kApp2 || !StartsWith(segment.data, kIccHeader) || segment.data.size() <= kIccChunkHeader)
            continue;
        const unsigned number = segment.data[kIccHeader.size()];
        const unsigned count = segment.data[kIccHeader.size() + 1];
        // The first chunk's count fixes the number of slots; later chunks must agree with it.
        if (chunks.empty())
            chunks.resize(count);
        // The range test on number must come before the slot is indexed. A non-empty slot means a
        // repeated number, which discards the whole profile.
        if (count == 0 || count != chunks.size() || number == 0 || number > count || !chunks[number - 1].empty())
            return {};
        chunks[number - 1] = segment.data.subspan(kIccChunkHeader);
    }
    std::vector<BYTE> profile;
    for (std::span<const BYTE> chunk : chunks) {
        if (chunk.empty())
            return {};
        profile.insert(profile.end(), chunk.begin(), chunk.end());
    }
    return profile;
}

// The data of the first resource with this id among Photoshop's resource blocks ("8BIM",
// id, padded Pascal name, size, data padded to even); empty when there is none.
std::span<const BYTE> FindResource(std::span<const BYTE> resources, unsigned id)
{
    // The result is a view into resources, so it is valid only as long as the caller's bytes are.
    const orvik::ByteReader reader(resources);
    std::size_t at = 0;
    while (const BYTE* head = reader.at(at, 7)) {
        if (std::memcmp(head, "8BIM", 4) != 0)
            break;
        const unsigned found = orvik::Big16(head + 4);
        // The length byte plus the name, rounded up to even: an empty name takes 2 bytes, one of 3
        // characters takes 4, one of 4 takes 6.
        const std::size_t nameBytes = (std::size_t{head[6]} + 2) & ~std::size_t{1};
        const BYTE* size = reader.at(at + 4 + 2 + nameBytes, 4);
        if (!size)
            break;
        const std::size_t dataAt = at + 4 + 2 + nameBytes + 4;
        const std::size_t length = orvik::Big32(size);
        if (!reader.at(dataAt, length))
            break;
        if (found == id)
            return resources.subspan(dataAt, length);
        // The stored size excludes the padding, so 5 bytes of data advance by 6.
        at = dataAt + ((length + 1) & ~std::size_t{1});
    }
    return {};
}

std::vector<BYTE> IptcResource(const Property& iptc)
{
    // Signature, id and an empty name padded to two bytes: the layout FindResource parses.
    std::vector<BYTE> block = {'8', 'B', 'I', 'M', kIptcResource >> 8, kIptcResource & 0xFF, 0, 0};
    // The size is written big-endian and counts the data without the pad byte added below.
    const auto length = static_cast<std::uint32_t>(iptc.value.size());
    for (int shift : {24, 16, 8, 0})
        block.push_back(static_cast<BYTE>(length >> shift));
    block.insert(block.end(), iptc.value.begin(), iptc.value.end());
    // The 12 bytes before the data are even, so the block is odd exactly when the data is.
    if (block.size() % 2)
        block.push_back(0);
    return block;
}

void AddSegment(std::vector<OwnedSegment>& segments, int marker, std::string_view header, std::span<const BYTE> body)
{
    // Header and body share the payload limit; an empty or oversized body adds no segment.
    if (body.empty() || header.size() + body.size() > kMaxPayload)
        return;
    OwnedSegment segment{marker, std::vector<BYTE>(header.begin(), header.end())};
    segment.data.insert(segment.data.end(), body.begin(), body.end());
    segments.push_back(std::move(segment));
}

void AddIccSegments(std::vector<OwnedSegment>& segments, const Property& profile)
{
    // Rounds up: 65519 bytes need one chunk, 65520 need two, the second holding a single byte.
    const std::size_t count = (profile.value.size() + kMaxIccChunk - 1) / kMaxIccChunk;
    // The number and the count are one byte each, so a profile needing over 255 chunks is left out
    // whole rather than cut short.
    if (count == 0 || count > 255)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        OwnedSegment segment{kApp2, std::vector<BYTE>(kIccHeader.begin(), kIccHeader.end())};
        segment.data.push_back(static_cast<BYTE>(i + 1));
        segment.data.push_back(static_cast<BYTE>(count));
        const std::size_t begin = i * kMaxIccChunk;
        const std::size_t end = std::min(profile.value.size(), begin + kMaxIccChunk);
        segment.data.insert(segment.data.end(), profile.value.begin() + static_cast<std::ptrdiff_t>(begin),
                            profile.value.begin() + static_cast<std::ptrdiff_t>(end));
        segments.push_back(std::move(segment));
    }
}

} // namespace

void ReadJpegMetadata(std::span<const MarkerSegment> segments, PropertyStore& items)
{
    // Set after the first matching segment whatever ReadExif made of it, so a later EXIF segment
    // is never tried.
    bool exifRead = false;
    std::vector<BYTE> photoshop;
    for (const MarkerSegment& segment : segments) {
        if (segment.marker == kApp1 && !exifRead && StartsWith(segment.data, kExifHeader)) {
            ReadExif(After(segment.data, kExifHeader), items);
            exifRead = true;
        } else if (segment.marker == kApp1 && !items.Find(kXmpItem) && StartsWith(segment.data, kXmpHeader)) {
            const std::span<const BYTE> packet = After(segment.data, kXmpHeader);
            items.Set(kXmpItem, PropertyTagTypeByte, packet.data(), packet.size());
        } else if (segment.marker == kApp13 && StartsWith(segment.data, kPhotoshopHeader)) {
            const std::span<const BYTE> resources = After(segment.data, kPhotoshopHeader);
            // Payloads are joined in file order before parsing, so a resource that runs on into
            // the next segment is found whole.
            photoshop.insert(photoshop.end(), resources.begin(), resources.end());
        }
    }
    if (const std::vector<BYTE> profile = JoinIccChunks(segments); !profile.empty())
        items.Set(kIccItem, PropertyTagTypeUndefined, profile.data(), profile.size());
    if (photoshop.empty())
        return;
    items.Set(kPhotoshopItem, PropertyTagTypeByte, photoshop.data(), photoshop.size());
    if (const std::span<const BYTE> iptc = FindResource(photoshop, kIptcResource); !iptc.empty())
        items.Set(kIptcItem, PropertyTagTypeUndefined, iptc.data(), iptc.size());
}

std::vector<OwnedSegment> JpegMetadataSegments(const Frame& frame, bool grey)
{
    std::vector<OwnedSegment> segments;
    const PropertyStore& items = frame.properties;
    AddSegment(segments, kApp1, kExifHeader,
               WriteExif(items, frame.dpiX, frame.dpiY, kMaxPayload - kExifHeader.size()));
    // Kept in a local because the span passed below only views its bytes; AddSegment copies them.
    const std::string packet = XmpPacket(items);
    AddSegment(segments, kApp1, kXmpHeader, {reinterpret_cast<const BYTE*>(packet.data()), packet.size()});
    if (const Property* profile = FittingProfile(items, grey))
        AddIccSegments(segments, *profile);
    // IPTC read from a file is also inside the Photoshop item, so it gets a segment of its own
    // only when that item is absent.
    if (const Property* photoshop = items.Find(kPhotoshopItem))
        AddSegment(segments, kApp13, kPhotoshopHeader, photoshop->value);
    else if (const Property* iptc = items.Find(kIptcItem))
        AddSegment(segments, kApp13, kPhotoshopHeader, IptcResource(*iptc));
    return segments;
}

} // namespace gdiplus_engine
