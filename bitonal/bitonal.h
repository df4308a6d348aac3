// Two-level Floyd-Steinberg error diffusion on luminance, for 1-bit bitmaps.
#pragma once

#include "automation/automation.h"

namespace orvik {

// Receives the decisions of one row at a time: bit x of the row (byte x / 8, bit 7 - x % 8)
// is the level index of pixel x, 0 for the level that covers the larger part of the picture
// (black on equal shares), 1 for the other; bits past the last pixel are 0.
class BitonalRows {
public:
    virtual void TakeRow(LONG row, const BYTE* decisions) = 0;

protected:
    ~BitonalRows() = default;
};

// Diffuses width x height pixels in Image array order (blue, green, red, alpha; row 0
// first, the error flowing from each row into the one after it) and hands every row's
// decisions to rows, row 0 first. The pixels are only read. Raises Failure when the pixels
// are missing or the working rows cannot be allocated.
void DiffuseToBitonal(const BYTE* pixels, LONG width, LONG height, BitonalRows& rows);

// The same diffusion in place: every pixel becomes (0, 0, 0, 0) where it took level index 0
// and (255, 255, 255, 0) where it took index 1. Rows already rewritten stay so on failure.
void ReduceToBitonal(BYTE* pixels, LONG width, LONG height);

} // namespace orvik
