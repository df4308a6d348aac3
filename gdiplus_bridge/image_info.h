// The descriptive metadata an ImageFile object carries between calls: read from decoded
// images, written to the bitmaps of every save.
#pragma once

#include "gdiplus_bridge/owned_text.h"

#include <vector>

namespace orvik {

struct ImageInfo {
    OwnedText title;
    OwnedText description;
    OwnedText dateTime;
    OwnedText author;
    OwnedText copyright;
    OwnedText equipmentType;
    OwnedText equipmentModel;
    double verticalResolution = -1.0;
    double horizontalResolution = -1.0;
    // Written as the orientation item; 1 is top row first, left column first.
    USHORT orientation = 1;
};

// One engine property item, its value in the engine's byte order.
struct KeptItem {
    PROPID id;
    WORD type;
    std::vector<BYTE> value;
};

// What a load under KeepMetadata takes from the file for the next save: every property
// item of the decoded frame (EXIF tags, and the XMP, IPTC, Photoshop and ICC blocks under
// their TIFF tag ids).
struct KeptMetadata {
    std::vector<KeptItem> items;
    // Set by a load that turned the pixels upright by their orientation: the next save
    // then writes orientation 1 instead of the kept one.
    bool orientationApplied = false;
};

} // namespace orvik
