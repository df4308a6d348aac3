#include "gdiplus/codecs/exif.h"

#include "base/byte_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace gdiplus_engine {

namespace {

constexpr PROPID kExifPointer = PropertyTagExifIFD;
constexpr PROPID kGpsPointer = PropertyTagGpsIFD;
constexpr PROPID kInteropPointer = 0xA005;
constexpr PROPID kMakerNote = 0x927C;
// IFD1's thumbnail: where its JPEG data lies.
constexpr PROPID kThumbnailOffset = 0x0201;
constexpr PROPID kThumbnailLength = 0x0202;

// Tags of the IFDs whose numbers an item cannot carry as they are (IFD1's would be taken
// for IFD0's, the interoperability IFD's for GPS ones): items of the engine's own range.
struct MappedTag {
    PROPID tag;
    PROPID item;
};
constexpr MappedTag kThumbnailTags[] = {
    {PropertyTagCompression, 0x5023}, {PropertyTagXResolution, 0x502D},
    {PropertyTagYResolution, 0x502E}, {PropertyTagResolutionUnit, 0x5030},
};
constexpr PROPID kThumbnailData = 0x501B;
constexpr MappedTag kInteropTags[] = {
    {0x0001, 0x5F01}, {0x0002, 0x5F02}, {0x1000, 0x5F10}, {0x1001, 0x5F11}, {0x1002, 0x5F12},
};
// Where the maker note stood in its block: its own offsets count from the block's start,
// so a writer puts it there again when it can.
constexpr PROPID kMakerNoteAt = 0x5F20;
constexpr std::size_t kMostMakerNotePadding = 16384;

const MappedTag* FindMapped(std::span<const MappedTag> mapped, PROPID tag, PROPID MappedTag::*key)
{
    for (const MappedTag& m : mapped)
        if (m.*key == tag)
            return &m;
    return nullptr;
}

// Bytes per value of a TIFF field type; 0 for unknown types.
unsigned TypeSize(WORD type)
{
    switch (type) {
    case 1:   // BYTE
    case 2:   // ASCII
    case 6:   // SBYTE
    case 7:   // UNDEFINED
        return 1;
    case 3:   // SHORT
    case 8:   // SSHORT
        return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
        return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
        return 8;
    default:
        return 0;
    }
}

// The size of the numbers a value is made of, for byte-order conversion.
unsigned WordSize(WORD type) { return type == 5 || type == 10 ? 4 : TypeSize(type); }

// The item type GDI+ uses for a TIFF field type.
WORD ItemType(WORD type)
{
    switch (type) {
    case 6:
        return PropertyTagTypeByte;
    case 8:
        return PropertyTagTypeShort;
    case 11:
    case 12:
        return PropertyTagTypeUndefined;
    default:
        return type;
    }
}

// The offsets an IFD links to; 0 where it has none.
struct Links {
    std::uint32_t exif = 0;
    std::uint32_t gps = 0;
    std::uint32_t interop = 0;
    std::uint32_t next = 0;
    std::uint32_t thumbnailAt = 0;
    std::uint32_t thumbnailLength = 0;
};

// The block's IFDs in its own byte order; callers check with Has() before they read.
class BlockReader {
public:
    BlockReader(std::span<const BYTE> block, bool bigEndian) : block_(block), big_(bigEndian) {}

    bool Has(std::uint64_t offset, std::uint64_t size) const { return block_.at(offset, size) != nullptr; }
    unsigned U16(std::size_t at) const
    {
        const BYTE* field = block_.at(at, 2);
        return big_ ? orvik::Big16(field) : orvik::Little16(field);
    }
    std::uint32_t U32(std::size_t at) const
    {
        const BYTE* field = block_.at(at, 4);
        return big_ ? orvik::Big32(field) : orvik::Little32(field);
    }
    // The value bytes in little-endian order.
    std::vector<BYTE> Value(std::size_t at, std::size_t length, unsigned wordSize) const
    {
        const BYTE* bytes = block_.at(at, length);
        std::vector<BYTE> value(bytes, bytes + length);
        if (big_ && wordSize > 1)
            for (std::size_t i = 0; i + wordSize <= value.size(); i += wordSize)
                std::reverse(value.begin() + static_cast<std::ptrdiff_t>(i),
                             value.begin() + static_cast<std::ptrdiff_t>(i + wordSize));
        return value;
    }

    // Adds the IFD's entries, under their own numbers or, with `mapped`, only the mapped
    // ones under their item ids; returns what the IFD links to.
    Links ReadIfd(std::uint32_t offset, PropertyStore& items, std::span<const MappedTag> mapped = {}) const
    {
        Links links;
        if (offset == 0 || !Has(offset, 2))
            return links;
        const unsigned count = U16(offset);
        if (!Has(std::uint64_t{offset} + 2, std::uint64_t{count} * 12))
            return links;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t entry = offset + 2 + std::size_t{i} * 12;
            const PROPID tag = U16(entry);
            const WORD type = static_cast<WORD>(U16(entry + 2));
            const std::uint64_t n = U32(entry + 4);
            if (std::uint32_t* link = LinkOf(links, tag)) {
                if ((type == 4 || type == 13 || type == 3) && n == 1)
                    *link = type == 3 ? U16(entry + 8) : U32(entry + 8);
                continue;
            }
            const MappedTag* map = FindMapped(mapped, tag, &MappedTag::tag);
            if (!mapped.empty() && !map)
                continue;
            const unsigned size = TypeSize(type);
            if (size == 0)
                continue;
            const std::uint64_t length = n * size;
            const std::uint64_t at = length <= 4 ? entry + 8 : U32(entry + 8);
            const PROPID id = map ? map->item : tag;
            if (!Has(at, length) || items.Find(id))
                continue;
            std::vector<BYTE> value = Value(static_cast<std::size_t>(at), static_cast<std::size_t>(length), WordSize(type));
            if (type == 2 && (value.empty() || value.back() != 0))
                value.push_back(0);
            items.Set(id, ItemType(type), value.data(), value.size());
            if (id == kMakerNote)
                items.SetLong(kMakerNoteAt, static_cast<DWORD>(at));
        }
        const std::size_t next = offset + 2 + std::size_t{count} * 12;
        if (Has(next, 4))
            links.next = U32(next);
        return links;
    }

    std::span<const BYTE> Bytes(std::uint32_t at, std::uint32_t length) const
    {
        const BYTE* bytes = block_.at(at, length);
        return bytes ? std::span<const BYTE>(bytes, length) : std::span<const BYTE>();
    }

private:
    static std::uint32_t* LinkOf(Links& links, PROPID tag)
    {
        switch (tag) {
        case kExifPointer: return &links.exif;
        case kGpsPointer: return &links.gps;
        case kInteropPointer: return &links.interop;
        case kThumbnailOffset: return &links.thumbnailAt;
        case kThumbnailLength: return &links.thumbnailLength;
        default: return nullptr;
        }
    }

    orvik::ByteReader block_;
    bool big_;
};

enum class Ifd { Zero, Exif, Gps, Interop, Thumbnail };

Ifd IfdOf(PROPID id)
{
    if (FindMapped(kInteropTags, id, &MappedTag::item))
        return Ifd::Interop;
    if (id == kThumbnailData || FindMapped(kThumbnailTags, id, &MappedTag::item))
        return Ifd::Thumbnail;
    if (id <= 0x001F)
        return Ifd::Gps;
    const bool windowsText = id >= 0x9C9B && id <= 0x9C9F;
    // 0xA480 and up are TIFF's (GDAL's), except the gamma.
    if ((id >= 0x829A && id <= 0x829D) || (id >= 0x8822 && id <= 0x8832) ||
        (id >= 0x9000 && id <= 0xA47F && !windowsText) || id == 0xA500)
        return Ifd::Exif;
    return Ifd::Zero;
}

bool Carried(const Property& item)
{
    switch (item.id) {
    case kExifPointer:
    case kGpsPointer:
    case kInteropPointer:
    case PropertyTagXResolution:
    case PropertyTagYResolution:
    case PropertyTagResolutionUnit:
    // Tags that locate or describe pixel data of a TIFF file, meaningless here.
    case PropertyTagNewSubfileType:
    case PropertyTagBitsPerSample:
    case PropertyTagCompression:
    case PropertyTagPhotometricInterp:
    case 0x0111:  // strip offsets
    case PropertyTagSamplesPerPixel:
    case 0x0116:  // rows per strip
    case 0x0117:  // strip byte counts
    case 0x011C:  // planar configuration
    case PropertyTagColorMap:
    case 0x0144:  // tile offsets
    case 0x0145:  // tile byte counts
    case PropertyTagExtraSamples:
    case 0x00FF:  // old subfile type
    case 0x010A:  // fill order
    case 0x0124:  // T4 options
    case 0x0125:  // T6 options
    case 0x0129:  // page number
    case 0x013D:  // predictor
    case 0x0142:  // tile width
    case 0x0143:  // tile length
    case 0x014A:  // sub-IFDs
    case 0x014C:  // ink set
    case 0x0153:  // sample format
    case 0x015B:  // JPEG tables
    case 0x0212:  // YCbCr subsampling
    case 0x935C:  // Photoshop's layers
    case kThumbnailOffset:
    case kThumbnailLength:
    case kXmpItem:
    case kIptcItem:
    case kPhotoshopItem:
    case kIccItem:
        return false;
    default:
        break;
    }
    const bool engineOwn = item.id >= 0x5000 && item.id <= 0x5FFF;
    if (engineOwn && IfdOf(item.id) != Ifd::Interop && IfdOf(item.id) != Ifd::Thumbnail)
        return false;
    const unsigned size = TypeSize(item.type);
    return size != 0 && !item.value.empty() && item.value.size() % size == 0 && item.value.size() / size <= 0xFFFFFFFFu;
}

struct Entry {
    PROPID tag;
    WORD type;
    std::vector<BYTE> value;
};

// Where an IFD's entries point, to fill in once the block's layout is known: the tag's
// entry (a sub-IFD pointer, the thumbnail offset) or, under 0, the next-IFD field.
using Pointers = std::vector<std::pair<PROPID, std::size_t>>;

bool IsPointer(PROPID tag)
{
    return tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer || tag == kThumbnailOffset;
}

class BlockWriter {
public:
    void U16(unsigned v)
    {
        bytes.push_back(static_cast<BYTE>(v));
        bytes.push_back(static_cast<BYTE>(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // Makes the pointer at `at` point at the block's end, where the caller writes next.
    void PointHere(std::size_t at)
    {
        const auto v = static_cast<std::uint32_t>(base + bytes.size());
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
    }

    // Writes an IFD at the end, its long values after it in entry order; a maker note at
    // `makerNoteAt` (an offset in the file) when the IFD ends before it, the values that do
    // not fit before it after it.
    Pointers Ifd(const std::vector<Entry>& entries, std::size_t makerNoteAt = 0)
    {
        const std::size_t start = bytes.size();
        std::vector<std::size_t> valueAt(entries.size(), 0);
        std::size_t values = start + 2 + entries.size() * 12 + 4;
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [](const Entry& e) { return e.tag == kMakerNote && e.value.size() > 4; });
        const auto makerNote = static_cast<std::size_t>(found - entries.begin());
        // A pinned place far beyond the rest is not worth its padding.
        const std::size_t pinned = makerNoteAt >= base ? (makerNoteAt - base + 1) & ~std::size_t{1} : 0;
        const bool pin = found != entries.end() && pinned >= values && pinned - values <= kMostMakerNotePadding;
        const auto padded = [&](std::size_t i) { return (entries[i].value.size() + 1) & ~std::size_t{1}; };
        // Values that would reach past a pinned maker note go after it.
        std::vector<std::size_t> deferred;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].value.size() <= 4 || i == makerNote)
                continue;
            if (pin && values + padded(i) > pinned) {
                deferred.push_back(i);
                continue;
            }
            valueAt[i] = values;
            values += padded(i);
        }
        if (found != entries.end()) {
            valueAt[makerNote] = pin ? pinned : values;
            values = valueAt[makerNote] + padded(makerNote);
        }
        for (std::size_t i : deferred) {
            valueAt[i] = values;
            values += padded(i);
        }

        Pointers pointers;
        U16(static_cast<unsigned>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            U16(entry.tag);
            U16(entry.type);
            U32(static_cast<std::uint32_t>(entry.value.size() / TypeSize(entry.type)));
            if (entry.value.size() <= 4) {
                if (IsPointer(entry.tag))
                    pointers.emplace_back(entry.tag, bytes.size());
                std::vector<BYTE> inline4 = entry.value;
                inline4.resize(4, 0);
                bytes.insert(bytes.end(), inline4.begin(), inline4.end());
            } else {
                U32(static_cast<std::uint32_t>(base + valueAt[i]));
            }
        }
        pointers.emplace_back(0, bytes.size());
        U32(0);  // no next IFD, unless the caller links one
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (valueAt[i] != 0)
                order.push_back(i);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return valueAt[a] < valueAt[b]; });
        for (std::size_t i : order) {
            bytes.resize(valueAt[i], 0);
            bytes.insert(bytes.end(), entries[i].value.begin(), entries[i].value.end());
        }
        if (bytes.size() % 2)
            bytes.push_back(0);
        return pointers;
    }

    std::vector<BYTE> bytes;
    // Where the block begins in its file: offsets written count from there.
    std::size_t base = 0;
};

std::size_t PointerAt(const Pointers& pointers, PROPID tag)
{
    for (const auto& [pointer, at] : pointers)
        if (pointer == tag)
            return at;
    return 0;
}

std::vector<BYTE> Rational(REAL dpi)
{
    // Whole dots per inch stay exact; fractions keep three decimals.
    const double value = std::clamp(static_cast<double>(dpi), 0.001, 4.0e6);
    const std::uint32_t denominator = std::floor(value) == value ? 1 : 1000;
    const auto numerator = static_cast<std::uint32_t>(std::lround(value * denominator));
    std::vector<BYTE> bytes;
    for (std::uint32_t v : {numerator, denominator})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    return bytes;
}

auto ByTag = [](const Entry& a, const Entry& b) { return a.tag < b.tag; };

// The reader of a block that starts as a classic TIFF file does, none otherwise.
std::optional<BlockReader> OpenBlock(std::span<const BYTE> block)
{
    if (block.size() < 8 || block[0] != block[1] || (block[0] != 'M' && block[0] != 'I'))
        return std::nullopt;
    const BlockReader reader(block, block[0] == 'M');
    if (reader.U16(2) != 42)
        return std::nullopt;
    return reader;
}

// The Exif IFD and the interoperability IFD it points at.
void ReadExifIfd(const BlockReader& reader, std::uint32_t offset, PropertyStore& items)
{
    const Links links = reader.ReadIfd(offset, items);
    reader.ReadIfd(links.interop, items, kInteropTags);
}

// IFD1's tags and its JPEG thumbnail, kept only with the thumbnail's data.
void ReadThumbnail(const BlockReader& reader, std::uint32_t offset, PropertyStore& items)
{
    PropertyStore thumbnail;
    const Links links = reader.ReadIfd(offset, thumbnail, kThumbnailTags);
    const std::span<const BYTE> data = reader.Bytes(links.thumbnailAt, links.thumbnailLength);
    if (data.empty() || items.Find(kThumbnailData))
        return;
    for (const Property& item : thumbnail.Items())
        if (!items.Find(item.id))
            items.Set(item.id, item.type, item.value.data(), item.value.size());
    items.Set(kThumbnailData, PropertyTagTypeUndefined, data.data(), data.size());
}

} // namespace

const Property* FittingProfile(const PropertyStore& items, bool grey)
{
    // The profile header's data colour space, at byte 16.
    const Property* profile = items.Find(kIccItem);
    if (!profile || profile->value.size() < 20)
        return nullptr;
    return std::memcmp(profile->value.data() + 16, grey ? "GRAY" : "RGB ", 4) == 0 ? profile : nullptr;
}

void ReadExifDirectory(std::span<const BYTE> file, std::uint64_t offset, PropertyStore& items)
{
    const std::optional<BlockReader> reader = OpenBlock(file);
    if (reader && offset <= 0xFFFFFFFFu)
        ReadExifIfd(*reader, static_cast<std::uint32_t>(offset), items);
}

void ReadExif(std::span<const BYTE> block, PropertyStore& items)
{
    const std::optional<BlockReader> opened = OpenBlock(block);
    if (!opened)
        return;
    const BlockReader& reader = *opened;
    // Each IFD is read once, whatever the links say, so no loop arises.
    const Links zero = reader.ReadIfd(reader.U32(4), items);
    ReadExifIfd(reader, zero.exif, items);
    reader.ReadIfd(zero.gps, items);
    ReadThumbnail(reader, zero.next, items);
}

namespace {

struct IfdEntries {
    std::vector<Entry> zero, exif, gps, interop, thumbnail;
    const Property* thumbnailData = nullptr;
    std::size_t makerNoteAt = 0;
};

// The items, each in the IFD its tag belongs to under the tag's own number, sorted by tag.
IfdEntries SortIntoIfds(const std::vector<const Property*>& carried, const PropertyStore& items)
{
    IfdEntries ifds;
    for (const Property* item : carried) {
        Entry entry{item->id, item->type, item->value};
        switch (IfdOf(item->id)) {
        case Ifd::Zero:
            ifds.zero.push_back(std::move(entry));
            break;
        case Ifd::Exif:
            ifds.exif.push_back(std::move(entry));
            break;
        case Ifd::Gps:
            ifds.gps.push_back(std::move(entry));
            break;
        case Ifd::Interop:
            entry.tag = FindMapped(kInteropTags, item->id, &MappedTag::item)->tag;
            ifds.interop.push_back(std::move(entry));
            break;
        case Ifd::Thumbnail:
            if (item->id == kThumbnailData) {
                ifds.thumbnailData = item;
                break;
            }
            entry.tag = FindMapped(kThumbnailTags, item->id, &MappedTag::item)->tag;
            ifds.thumbnail.push_back(std::move(entry));
            break;
        }
    }
    const std::vector<BYTE> placeholder(4, 0);
    if (!ifds.interop.empty())
        ifds.exif.push_back({kInteropPointer, PropertyTagTypeLong, placeholder});
    if (ifds.thumbnailData) {
        const auto length = static_cast<std::uint32_t>(ifds.thumbnailData->value.size());
        ifds.thumbnail.push_back({kThumbnailOffset, PropertyTagTypeLong, placeholder});
        ifds.thumbnail.push_back({kThumbnailLength, PropertyTagTypeLong,
                                  {BYTE(length), BYTE(length >> 8), BYTE(length >> 16), BYTE(length >> 24)}});
    }
    for (std::vector<Entry>* ifd : {&ifds.zero, &ifds.exif, &ifds.gps, &ifds.interop, &ifds.thumbnail})
        std::sort(ifd->begin(), ifd->end(), ByTag);
    if (const Property* at = items.Find(kMakerNoteAt); at && at->value.size() >= 4)
        ifds.makerNoteAt = orvik::Little32(at->value.data());
    return ifds;
}

std::vector<const Property*> CarriedItems(const PropertyStore& items)
{
    std::vector<const Property*> carried;
    for (const Property& item : items.Items())
        if (Carried(item))
            carried.push_back(&item);
    return carried;
}

// The Exif IFD at the writer's end, then the interoperability IFD it points at.
void WriteExifIfd(BlockWriter& writer, const IfdEntries& ifds)
{
    const Pointers pointers = writer.Ifd(ifds.exif, ifds.makerNoteAt);
    if (const std::size_t at = PointerAt(pointers, kInteropPointer)) {
        writer.PointHere(at);
        writer.Ifd(ifds.interop);
    }
}

std::vector<BYTE> WriteBlock(const std::vector<const Property*>& carried, const PropertyStore& items, REAL dpiX,
                             REAL dpiY)
{
    IfdEntries ifds = SortIntoIfds(carried, items);
    if (ifds.zero.empty() && ifds.exif.empty() && ifds.gps.empty() && !ifds.thumbnailData)
        return {};
    std::vector<Entry>& zero = ifds.zero;
    zero.push_back({PropertyTagXResolution, PropertyTagTypeRational, Rational(dpiX)});
    zero.push_back({PropertyTagYResolution, PropertyTagTypeRational, Rational(dpiY)});
    zero.push_back({PropertyTagResolutionUnit, PropertyTagTypeShort, {2, 0}});
    const std::vector<BYTE> placeholder(4, 0);
    if (!ifds.exif.empty())
        zero.push_back({kExifPointer, PropertyTagTypeLong, placeholder});
    if (!ifds.gps.empty())
        zero.push_back({kGpsPointer, PropertyTagTypeLong, placeholder});
    std::sort(zero.begin(), zero.end(), ByTag);

    BlockWriter writer;
    writer.bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Pointers pointers = writer.Ifd(zero);
    if (const std::size_t at = PointerAt(pointers, kExifPointer)) {
        writer.PointHere(at);
        WriteExifIfd(writer, ifds);
    }
    if (const std::size_t at = PointerAt(pointers, kGpsPointer)) {
        writer.PointHere(at);
        writer.Ifd(ifds.gps);
    }
    if (ifds.thumbnailData) {
        writer.PointHere(PointerAt(pointers, 0));
        const Pointers thumbnail = writer.Ifd(ifds.thumbnail);
        writer.PointHere(PointerAt(thumbnail, kThumbnailOffset));
        writer.bytes.insert(writer.bytes.end(), ifds.thumbnailData->value.begin(), ifds.thumbnailData->value.end());
    }
    return std::move(writer.bytes);
}

} // namespace

SubIfdBlock WriteExifSubIfds(const PropertyStore& items, std::uint32_t base)
{
    const IfdEntries ifds = SortIntoIfds(CarriedItems(items), items);
    SubIfdBlock block;
    BlockWriter writer;
    writer.base = base;
    if (!ifds.exif.empty()) {
        block.exifAt = static_cast<std::uint32_t>(base + writer.bytes.size());
        WriteExifIfd(writer, ifds);
    }
    if (!ifds.gps.empty()) {
        block.gpsAt = static_cast<std::uint32_t>(base + writer.bytes.size());
        writer.Ifd(ifds.gps);
    }
    block.bytes = std::move(writer.bytes);
    return block;
}

std::vector<BYTE> WriteExif(const PropertyStore& items, REAL dpiX, REAL dpiY, std::size_t maxBytes)
{
    std::vector<const Property*> carried = CarriedItems(items);
    std::vector<BYTE> block = WriteBlock(carried, items, dpiX, dpiY);
    if (block.size() <= maxBytes)
        return block;
    // The longest values (a thumbnail, long texts) go first until the rest fits.
    std::vector<const Property*> longestFirst = carried;
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const Property* a, const Property* b) { return a->value.size() > b->value.size(); });
    for (const Property* dropped : longestFirst) {
        carried.erase(std::find(carried.begin(), carried.end(), dropped));
        block = WriteBlock(carried, items, dpiX, dpiY);
        if (block.size() <= maxBytes)
            break;
    }
    return block;
}

} // namespace gdiplus_engine
