// Engine-internal: what stands behind a GpImage handle.
#pragma once

#include "gdiplus/gdiplus.h"

namespace Gdiplus {

class GpImage {
public:
    GpImage() = default;
    GpImage(const GpImage&) = delete;
    GpImage& operator=(const GpImage&) = delete;
    virtual ~GpImage();
};

} // namespace Gdiplus
