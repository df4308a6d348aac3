// What a reader tells of a file from its headers alone, for ReadInfo.
#pragma once

#include "automation/automation.h"

#include <string>

namespace orvik {

struct PictureHeader {
    LONG width = 0;
    LONG height = 0;
    LONG frames = 1;        // frames or pages, counted from the file's structure
    std::string format;     // "PNG", "JPEG", ...
    LONG bitsPerSample = 8; // of the stored samples (for a palette: of its indexes)
    bool hasAlpha = false;  // the file stores alpha or transparency
    LONG orientation = 1;   // the EXIF orientation, 1 to 8
    std::string colorProfile; // the embedded ICC profile's description, UTF-8; empty without one
};

// What ReadInfo's properties show before any read and after one that failed: zeros and
// empty texts.
inline PictureHeader NothingRead()
{
    PictureHeader none;
    none.frames = 0;
    none.bitsPerSample = 0;
    none.orientation = 0;
    return none;
}

} // namespace orvik
