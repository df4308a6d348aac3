// The object's descriptive metadata as engine property items and bitmap resolution.
#pragma once

#include "gdiplus/gdiplus.h"
#include "gdiplus_bridge/image_info.h"

#include <vector>

namespace orvik {

// Applies the resolution (as given, even when not positive: the engine then keeps its
// own), the orientation item and an ASCII item for every non-empty text. Texts go out in
// the narrow code page with their full byte length and terminating zero; the date and
// time is always a 20-byte item, cut or filled up with zeros. Never fails: whatever the
// engine refuses is passed over.
void WriteImageInfo(Gdiplus::GpBitmap* bitmap, const ImageInfo& info);

// Replaces the seven texts and both resolutions by what the decoded image carries: a text
// the image lacks becomes empty, a resolution the engine cannot give becomes 0. Item bytes
// are read in the narrow code page up to their first zero; bytes that are not valid there
// are taken as Latin-1. Never fails.
void ReadImageInfo(Gdiplus::GpImage* image, ImageInfo& info);

// Turns and flips the bitmap so that its top row is the picture's top, as its EXIF
// orientation item (1-8) says, and sets the item to 1. A bitmap without the item, or with
// a value outside 1-8, stays as it is. Raises Failure when the engine cannot turn it.
void OrientUpright(Gdiplus::GpBitmap* bitmap);

// Replaces the kept items by every property item of the decoded image (none without an
// image or without memory); the orientation counts as not applied.
void ReadKeptMetadata(Gdiplus::GpImage* image, KeptMetadata& kept);

// Applies the kept items over what WriteImageInfo wrote, except the texts and the picture's
// size, which the Info properties and the pixels rule, and the orientation when the load
// applied it. Never fails: whatever the engine refuses is passed over.
void WriteKeptMetadata(Gdiplus::GpBitmap* bitmap, const KeptMetadata& kept);

// The value bytes of the image's property item `id`; empty when it has none or memory
// cannot be had.
std::vector<BYTE> ReadItemValue(Gdiplus::GpImage* image, PROPID id);

} // namespace orvik
