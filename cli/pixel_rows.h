// Rows of pixels between the Image array's byte order (B, G, R, A) and netpbm's (R, G, B
// and alpha, or grey), in loops the compiler turns into vector code.
#pragma once

#include "automation/automation.h"

#include <cstddef>

namespace imagefile_cli {

// B, G, R, A to R, G, B, A and back (the same swap either way).
void SwapRedAndBlue(const BYTE* from, BYTE* to, std::size_t pixels);

// R, G, B to B, G, R, A with A 255.
void RgbToBgra(const BYTE* from, BYTE* to, std::size_t pixels);

// One grey sample to B = G = R, A 255.
void GreyToBgra(const BYTE* from, BYTE* to, std::size_t pixels);

// Grey and alpha to B = G = R, A.
void GreyAlphaToBgra(const BYTE* from, BYTE* to, std::size_t pixels);

} // namespace imagefile_cli
