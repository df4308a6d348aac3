// Standard picture objects to and from engine bitmaps, for LoadPicture and SavePicture.
#pragma once

#include "automation/automation.h"
#include "gdiplus/gdiplus.h"
#include "ole/ole.h"

namespace orvik {

// The picture written into a memory stream in its own file format, decoded by the engine
// and converted into the caller's Image array (which the conversion replaces). False, with
// the array as it was, for a missing picture, one without IPicture or one that cannot
// save itself, and for data the engine cannot decode; a failing conversion leaves what
// BitmapToImageArray leaves. The stream and every interface are released on every path.
bool PictureToImageArray(IPictureDisp* picture, SAFEARRAY** image);

// A new picture of type bitmap that owns a GDI bitmap of `bitmap` over opaque white. The
// caller owns the picture. False, with *picture untouched and no handle left behind, when
// the GDI bitmap or the picture cannot be made.
bool BitmapToPicture(Gdiplus::GpBitmap* bitmap, IPictureDisp** picture);

} // namespace orvik
