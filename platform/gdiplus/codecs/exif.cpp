#include "gdiplus/codecs/exif.h"

#include "base/byte_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace gdiplus_engine {

namespace {

constexpr PROPID kExifPointer = PropertyTagExifIFD;
constexpr PROPID kGpsPointer = PropertyTagGpsIFD;
constexpr PROPID kInteropPointer = 0xA005;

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

    // Adds the IFD's entries; returns the offsets of the sub-IFDs it points at.
    void ReadIfd(std::uint32_t offset, PropertyStore& items, std::vector<std::uint32_t>& subIfds) const
    {
        if (!Has(offset, 2))
            return;
        const unsigned count = U16(offset);
        if (!Has(std::uint64_t{offset} + 2, std::uint64_t{count} * 12))
            return;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t entry = offset + 2 + std::size_t{i} * 12;
            const PROPID tag = U16(entry);
            const WORD type = static_cast<WORD>(U16(entry + 2));
            const std::uint64_t n = U32(entry + 4);
            if (tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer) {
                if ((type == 4 || type == 13) && n == 1 && tag != kInteropPointer)
                    subIfds.push_back(U32(entry + 8));
                continue;
            }
            const unsigned size = TypeSize(type);
            if (size == 0)
                continue;
            const std::uint64_t length = n * size;
            const std::uint64_t at = length <= 4 ? entry + 8 : U32(entry + 8);
            if (!Has(at, length))
                continue;
            if (items.Find(tag))
                continue;
            std::vector<BYTE> value = Value(static_cast<std::size_t>(at), static_cast<std::size_t>(length), WordSize(type));
            if (type == 2 && (value.empty() || value.back() != 0))
                value.push_back(0);
            items.Set(tag, ItemType(type), value.data(), value.size());
        }
    }

private:
    orvik::ByteReader block_;
    bool big_;
};

enum class Ifd { Zero, Exif, Gps };

Ifd IfdOf(PROPID tag)
{
    if (tag <= 0x001F)
        return Ifd::Gps;
    const bool windowsText = tag >= 0x9C9B && tag <= 0x9C9F;
    if ((tag >= 0x829A && tag <= 0x829D) || (tag >= 0x8822 && tag <= 0x8832) ||
        (tag >= 0x9000 && tag <= 0xA4FF && !windowsText))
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
    case 0x0201:  // JPEG interchange format
    case 0x0202:
    case kXmpItem:
    case kIptcItem:
    case kPhotoshopItem:
    case kIccItem:
        return false;
    default:
        break;
    }
    if (item.id >= 0x5000 && item.id <= 0x5FFF)
        return false;
    const unsigned size = TypeSize(item.type);
    return size != 0 && !item.value.empty() && item.value.size() % size == 0 && item.value.size() / size <= 0xFFFFFFFFu;
}

struct Entry {
    PROPID tag;
    WORD type;
    std::vector<BYTE> value;
};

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
    void Put32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
    }

    // Writes an IFD at the end, its long values after it. Returns the offset of the entry
    // whose value is a sub-IFD offset to fill in later, per pointer tag.
    std::vector<std::pair<PROPID, std::size_t>> Ifd(const std::vector<Entry>& entries)
    {
        std::vector<std::pair<PROPID, std::size_t>> pointers;
        const std::size_t start = bytes.size();
        U16(static_cast<unsigned>(entries.size()));
        std::size_t values = start + 2 + entries.size() * 12 + 4;
        std::vector<std::pair<std::size_t, const Entry*>> later;
        for (const Entry& entry : entries) {
            U16(entry.tag);
            U16(entry.type);
            U32(static_cast<std::uint32_t>(entry.value.size() / TypeSize(entry.type)));
            if (entry.value.size() <= 4) {
                if (entry.tag == kExifPointer || entry.tag == kGpsPointer)
                    pointers.emplace_back(entry.tag, bytes.size());
                std::vector<BYTE> inline4 = entry.value;
                inline4.resize(4, 0);
                bytes.insert(bytes.end(), inline4.begin(), inline4.end());
            } else {
                U32(static_cast<std::uint32_t>(base + values));
                later.emplace_back(values, &entry);
                values += (entry.value.size() + 1) & ~std::size_t{1};
            }
        }
        U32(0);  // no next IFD
        for (const auto& [at, entry] : later) {
            bytes.resize(at, 0);
            bytes.insert(bytes.end(), entry->value.begin(), entry->value.end());
        }
        if (bytes.size() % 2)
            bytes.push_back(0);
        return pointers;
    }

    std::vector<BYTE> bytes;
    // Where the block begins in its file: offsets written count from there.
    std::size_t base = 0;
};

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

} // namespace

namespace {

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

} // namespace

void ReadExifDirectory(std::span<const BYTE> file, std::uint64_t offset, PropertyStore& items)
{
    const std::optional<BlockReader> reader = OpenBlock(file);
    if (!reader || offset > 0xFFFFFFFFu)
        return;
    std::vector<std::uint32_t> none;
    reader->ReadIfd(static_cast<std::uint32_t>(offset), items, none);
}

void ReadExif(std::span<const BYTE> block, PropertyStore& items)
{
    const std::optional<BlockReader> opened = OpenBlock(block);
    if (!opened)
        return;
    const BlockReader& reader = *opened;
    std::vector<std::uint32_t> subIfds;
    reader.ReadIfd(reader.U32(4), items, subIfds);
    // Sub-IFDs point no further (the interoperability IFD is not read), so no loop arises.
    std::vector<std::uint32_t> none;
    for (std::size_t i = 0; i < subIfds.size() && i < 2; ++i)
        reader.ReadIfd(subIfds[i], items, none);
}

namespace {

struct IfdEntries {
    std::vector<Entry> zero, exif, gps;
};

// The items, each in the IFD its tag belongs to, sorted by tag.
IfdEntries SortIntoIfds(const std::vector<const Property*>& carried)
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
        }
    }
    for (std::vector<Entry>* ifd : {&ifds.zero, &ifds.exif, &ifds.gps})
        std::sort(ifd->begin(), ifd->end(), ByTag);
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

std::vector<BYTE> WriteBlock(const std::vector<const Property*>& carried, REAL dpiX, REAL dpiY)
{
    auto [zero, exif, gps] = SortIntoIfds(carried);
    if (zero.empty() && exif.empty() && gps.empty())
        return {};
    zero.push_back({PropertyTagXResolution, PropertyTagTypeRational, Rational(dpiX)});
    zero.push_back({PropertyTagYResolution, PropertyTagTypeRational, Rational(dpiY)});
    zero.push_back({PropertyTagResolutionUnit, PropertyTagTypeShort, {2, 0}});
    const std::vector<BYTE> placeholder(4, 0);
    if (!exif.empty())
        zero.push_back({kExifPointer, PropertyTagTypeLong, placeholder});
    if (!gps.empty())
        zero.push_back({kGpsPointer, PropertyTagTypeLong, placeholder});
    std::sort(zero.begin(), zero.end(), ByTag);

    BlockWriter writer;
    writer.bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto pointers = writer.Ifd(zero);
    for (const auto& [tag, at] : pointers) {
        writer.Put32(at, static_cast<std::uint32_t>(writer.bytes.size()));
        writer.Ifd(tag == kExifPointer ? exif : gps);
    }
    return std::move(writer.bytes);
}

} // namespace

SubIfdBlock WriteExifSubIfds(const PropertyStore& items, std::uint32_t base)
{
    const IfdEntries ifds = SortIntoIfds(CarriedItems(items));
    SubIfdBlock block;
    BlockWriter writer;
    writer.base = base;
    if (!ifds.exif.empty()) {
        block.exifAt = static_cast<std::uint32_t>(base + writer.bytes.size());
        writer.Ifd(ifds.exif);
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
    std::vector<BYTE> block = WriteBlock(carried, dpiX, dpiY);
    if (block.size() <= maxBytes)
        return block;
    // The longest values (long texts, in practice) go first until the rest fits.
    std::vector<const Property*> longestFirst = carried;
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const Property* a, const Property* b) { return a->value.size() > b->value.size(); });
    for (const Property* dropped : longestFirst) {
        carried.erase(std::find(carried.begin(), carried.end(), dropped));
        block = WriteBlock(carried, dpiX, dpiY);
        if (block.size() <= maxBytes)
            break;
    }
    return block;
}

} // namespace gdiplus_engine
