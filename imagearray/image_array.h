// The Image array: a 3-dimensional VT_UI1 safe array of 4 x width x height bytes,
// blue, green, red, alpha per pixel, rows bottom-up, dimension 1 fastest in memory.
#pragma once

#include "automation/automation.h"
#include "base/sizes.h" // kMaxImageArrayBytes, ImageArrayFits

#include <cstdint>

namespace orvik {

// ImageArrayFits and the pixel limit of this thread's load for a picture a reader was
// asked to decode: when it does not fit, the reason is noted for the caller of the load.
bool CheckPictureLimit(std::int64_t width, std::int64_t height);

// The pixel limit (MaxPixels) of the load member running on this thread, for as long as
// the scope lasts; kMaxImageArrayPixels outside one.
class PixelLimitScope {
public:
    explicit PixelLimitScope(std::int64_t maxPixels);
    PixelLimitScope(const PixelLimitScope&) = delete;
    PixelLimitScope& operator=(const PixelLimitScope&) = delete;
    ~PixelLimitScope();

private:
    std::int64_t previous_;
};

// A zero-filled array of 4 x width x height bytes, all lower bounds 0; null when the
// size is negative, exceeds kMaxImageArrayBytes or cannot be allocated.
SAFEARRAY* CreateImageArray(LONG width, LONG height);

// Destroys the array the variable holds, if any, and sets it to null.
void ClearImageArray(SAFEARRAY** image);

// The pages of a large new array had at once by a few threads, for a caller that fills it
// on one thread (base/prefault.h); its bytes stay as they are.
void PrefaultImageArray(SAFEARRAY* array);

// The first data byte, or null unless the variable holds a 3-dimensional VT_UI1 array
// with one-byte elements and readable bounds. Width and height become 0 first (unless the
// reference itself is null); channels is written only on success.
BYTE* InspectImageArray(SAFEARRAY** image, LONG* channels, LONG* width, LONG* height);

// Sets the last byte of every pixel (the alpha of an Image array) to value.
void SetImageArrayAlpha(SAFEARRAY** image, BYTE value);

// Whether some pixel of a 4-channel Image array has alpha below 255; false for anything
// else.
bool ImageArrayHasTransparency(SAFEARRAY** image);

} // namespace orvik
