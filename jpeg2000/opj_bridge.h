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

// True for 1 to 4 unsigned components of one precision at the origin of a grid that
// starts at the origin, each covering the grid with its samples (subsampled ones too).
bool ComponentsAlike(const opj_image_t& image);

// Stores a decoded picture in the width x height pixels of an Image array: the top-left
// min(width, grid width) x min(height, grid height) part of its grid, flipped so that the
// picture's top row lands in the last of those rows; subsampled components are repeated
// over the grid. Accepts 1 (grey) or 3 (colour) components (ComponentsAlike), plus one
// opacity component (the one 'cdef' marks, else the last of 2 or 4); sYCC is turned into
// RGB and every sample is scaled to 8 bits. Alpha bytes are written only when
// opacityStored is given: the opacity's samples where there is one, and *opacityStored
// says whether. False for any other shape.
bool OpjImageToImageArray(const opj_image_t& image, BYTE* pixels, LONG width, LONG height,
                          bool* opacityStored = nullptr);

// Three unsigned 8-bit components (red, green, blue) in the sRGB colour space from the
// width x height pixels of an Image array, and a fourth of its alpha marked as opacity
// when withOpacity; null when OpenJPEG cannot allocate it.
OpjImagePtr ImageArrayToOpjImage(LONG width, const BYTE* pixels, LONG height, bool withOpacity = false);

} // namespace orvik
