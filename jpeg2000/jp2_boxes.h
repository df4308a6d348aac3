// The JP2 box walk that finds the picture size before anything is decoded.
#pragma once

#include "automation/automation.h"

#include <cstddef>
#include <optional>
#include <span>

namespace orvik {

// The bytes at the start of a file that StartsAsJp2 and StartsAsCodestream look at.
inline constexpr std::size_t kJp2LeadingBytes = 64;

// True when the bytes open with the signature box and the header of the 'ftyp' box that
// every JP2 file starts with, so that files of other kinds need not be read whole.
bool StartsAsJp2(std::span<const BYTE> start);

// True when the bytes open with the signature box of a JP2 file, whatever follows it.
bool StartsWithJp2Signature(std::span<const BYTE> start);

// True when the bytes open with the SOC and SIZ markers of a bare code stream (.j2k, .j2c).
bool StartsAsCodestream(std::span<const BYTE> start);

struct Jp2Size {
    LONG width;
    LONG height;
    unsigned components = 0; // NC of 'ihdr', Csiz of SIZ
    unsigned bits = 0;       // of the first component
};

// WIDTH, HEIGHT, NC and BPC of the 'ihdr' box of a JP2 file held in memory; nullopt
// unless the file starts with the signature and 'ftyp' boxes and carries an 'ihdr' inside a
// 'jp2h' box and at least one 'jp2c' box. The values are the header's 32-bit fields as they
// stand: the caller decides whether they are usable sizes.
std::optional<Jp2Size> ReadJp2Size(std::span<const BYTE> file);

// The size of the reference grid that the SIZ marker of a bare code stream gives (its
// extent less its offset), and its components; nullopt when the stream does not start with SOC and SIZ or the
// extent is empty or beyond 2^31 - 1.
std::optional<Jp2Size> ReadCodestreamSize(std::span<const BYTE> file);

} // namespace orvik
