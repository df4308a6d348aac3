// Locking, pixel access and rotation.
#include "gdiplus/flat_call.h"
#include "gdiplus/gdiplus.h"
#include "gdiplus/image_model.h"

namespace Gdiplus {
namespace DllExports {

GpStatus WINGDIPAPI GdipBitmapLockBits(GpBitmap*, GDIPCONST GpRect*, UINT, PixelFormat, BitmapData*)
{
    return NotImplemented;
}

GpStatus WINGDIPAPI GdipBitmapUnlockBits(GpBitmap*, BitmapData*) { return NotImplemented; }

GpStatus WINGDIPAPI GdipBitmapGetPixel(GpBitmap*, INT, INT, ARGB*) { return NotImplemented; }

GpStatus WINGDIPAPI GdipBitmapSetPixel(GpBitmap*, INT, INT, ARGB) { return NotImplemented; }

GpStatus WINGDIPAPI GdipImageRotateFlip(GpImage*, RotateFlipType) { return NotImplemented; }

} // namespace DllExports
} // namespace Gdiplus
