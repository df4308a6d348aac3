// Engine-internal: property items to and from EXIF blocks (TIFF-structured: byte-order
// mark, IFD0, and the Exif and GPS sub-IFDs), as JPEG's APP1 and PNG's eXIf carry them.
#pragma once

#include "gdiplus/model/image_model.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace gdiplus_engine {

// Metadata blocks that travel as items under their TIFF tag ids. Each format carries them
// in a place of its own (JPEG's APP segments, PNG's chunks, TIFF's tags), never in EXIF.
inline constexpr PROPID kXmpItem = 0x02BC;
inline constexpr PROPID kIptcItem = 0x83BB;
inline constexpr PROPID kPhotoshopItem = 0x8649;
inline constexpr PROPID kIccItem = PropertyTagICCProfile;

// The ICC profile item when its colour space is that of the pixels a writer stores (grey,
// or RGB for everything else); null otherwise, since such a profile would misdescribe them.
const Property* FittingProfile(const PropertyStore& items, bool grey);

// Adds the entries of IFD0 and of its Exif and GPS sub-IFDs as property items, values in
// little-endian order whatever the block's byte order. Entries whose values lie outside
// the block are passed over; so are the sub-IFD pointers themselves. ASCII values end in a
// NUL (one is added when the file has none). An item already in `items` is kept: the caller
// reads its preferred source first.
void ReadExif(std::span<const BYTE> block, PropertyStore& items);

// Adds the entries of the one IFD at `offset` of a classic TIFF file (a page's own IFD, or
// its Exif or GPS sub-IFD), as ReadExif does.
void ReadExifDirectory(std::span<const BYTE> file, std::uint64_t offset, PropertyStore& items);

// A little-endian block of the items a file's EXIF can carry: every item except the
// engine's own (0x5000-0x5FFF), the blocks above, the sub-IFD pointers and the tags that
// locate pixel data,
// each in the IFD its tag belongs to, sorted. The resolution is written from dpiX/dpiY
// (inches). At most `maxBytes` long: items are left out, longest values first, until the
// rest fits. Empty when no item is left to write.
std::vector<BYTE> WriteExif(const PropertyStore& items, REAL dpiX, REAL dpiY,
                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The Exif and GPS sub-IFDs of the items, as a little-endian block that a TIFF file holds
// at offset `base` (even), with the file offsets of the two IFDs (0 for one not written).
// For a TIFF page, whose own IFD holds the other tags.
struct SubIfdBlock {
    std::vector<BYTE> bytes;
    std::uint32_t exifAt = 0;
    std::uint32_t gpsAt = 0;
};
SubIfdBlock WriteExifSubIfds(const PropertyStore& items, std::uint32_t base);

} // namespace gdiplus_engine
