#include "gdiplus/gdiplus.h"
#include "gdiplus/image_model.h"

namespace Gdiplus {

GpImage::~GpImage() = default;

namespace DllExports {

GpStatus GdipDisposeImage(GpImage* image)
{
    if (!image)
        return InvalidParameter;
    delete image;
    return Ok;
}

} // namespace DllExports
} // namespace Gdiplus
