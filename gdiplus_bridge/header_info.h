// What an image the engine opened lazily (GdipLoadImageFromFile) tells without its pixels.
#pragma once

#include "gdiplus/gdiplus.h"
#include "imagearray/picture_header.h"

namespace orvik {

// Size, format, bits per sample, alpha, orientation and the colour profile's description;
// `frames` stays 1 for the caller, who knows the format's frame dimension. Never fails.
PictureHeader ReadEngineHeader(Gdiplus::GpImage* image);

} // namespace orvik
