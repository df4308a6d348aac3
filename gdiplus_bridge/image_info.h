// The descriptive metadata an ImageFile object carries between calls: read from decoded
// images, written to the bitmaps of every save.
#pragma once

#include "gdiplus_bridge/owned_text.h"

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

} // namespace orvik
