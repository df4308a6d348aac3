// The JP2 box walk that finds the picture size before anything is decoded.
#pragma once

#include "automation/automation.h"

#include <cstddef>
#include <optional>
#include <span>

namespace orvik {

// The bytes at the start of a file that StartsAsJp2 looks at: the signature and 'ftyp'
// boxes at their longest.
inline constexpr std::size_t kJp2LeadingBytes = 64;

// True when the bytes open with the signature and 'ftyp' boxes that every JP2 file starts
// with, so that files of other kinds need not be read whole.
bool StartsAsJp2(std::span<const BYTE> start);

struct Jp2Size {
    LONG width;
    LONG height;
};

// WIDTH and HEIGHT of the 'ihdr' box of a JP2 file held in memory; nullopt
// unless the file starts with the signature and 'ftyp' boxes and carries an 'ihdr' inside a
// 'jp2h' box and at least one 'jp2c' box. The values are the header's 32-bit fields as they
// stand: the caller decides whether they are usable sizes.
std::optional<Jp2Size> ReadJp2Size(std::span<const BYTE> file);

} // namespace orvik
