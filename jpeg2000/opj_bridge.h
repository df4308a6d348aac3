// Between OpenJPEG's component planes and the Image array.
#pragma once

#include "automation/automation.h"

#include <openjpeg.h>

#include <memory>

namespace orvik {

struct OpjImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using OpjImagePtr = std::unique_ptr<opj_image_t, OpjImageDeleter>;

// True for 1 to 4 components at the origin that all have the first one's size and
// precision, are unsigned and sample every point of the reference grid (no subsampling).
bool ComponentsAlike(const opj_image_t& image);

// Stores a decoded picture in the width x height pixels of an Image array: its top-left
// min(width, w0) x min(height, h0) part, flipped so that the picture's top row lands in
// row min(height, h0) - 1. Accepts 1 (grey) or 3 (colour) components of one size and
// precision (ComponentsAlike), plus one opacity component (the one 'cdef' marks,
// else the last of 2 or 4), whose samples are not stored; sYCC is turned into RGB and
// every sample is scaled to 8 bits. Alpha bytes are not written. False for any other shape.
bool OpjImageToImageArray(const opj_image_t& image, BYTE* pixels, LONG width, LONG height);

// Three unsigned 8-bit components (red, green, blue) in the sRGB colour space from the
// width x height pixels of an Image array; null when OpenJPEG cannot allocate it.
OpjImagePtr ImageArrayToOpjImage(LONG width, const BYTE* pixels, LONG height);

} // namespace orvik
