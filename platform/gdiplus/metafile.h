// Engine-internal: what the WMF and EMF players share.
#pragma once

#include "gdiplus/codec.h"
#include "gdiplus/metafile_device.h"
#include "gdiplus/packed_dib.h"

#include <functional>

namespace gdiplus_engine::metafile {

// The picture: a white, opaque canvas of `size` pixels whose top-left pixel is device pixel
// `origin`, drawn by `play` through `dc`. A size beyond the Image array's limit is refused
// before anything is allocated.
void DrawPicture(Frame& frame, Point size, Point origin, Device& dc, const std::function<void()>& play);

// Plays records until `play` returns false; a record that reads past its end, or the
// paint budget running out, ends the picture with what was drawn.
void PlayUntilDamaged(const std::function<void()>& play);

} // namespace gdiplus_engine::metafile
