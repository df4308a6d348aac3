// The JP2 box walk that finds the picture size before anything is decoded.
#pragma once

#include "automation/automation.h"

#include <cstdio>
#include <optional>
#include <string>

namespace orvik {

struct Jp2Size {
    LONG width;
    LONG height;
};

// WIDTH and HEIGHT of the 'ihdr' box of a JP2 file, read with buffered file reads; nullopt
// unless the file starts with the signature and 'ftyp' boxes and carries an 'ihdr' inside a
// 'jp2h' box and at least one 'jp2c' box. The values are the header's 32-bit fields as they
// stand: the caller decides whether they are usable sizes.
std::optional<Jp2Size> ReadJp2Size(const std::string& fileName);

// Moves over a code stream whose 'jp2c' box runs to the end of the file, marker by marker up
// to EOC, the file positioned at its first marker. False at anything that is not a marker
// or not a complete segment.
bool SkipCodestream(std::FILE* file);

} // namespace orvik
