// Engine-internal: what the WMF and EMF players share.
#pragma once

#include "gdiplus/codecs/codec.h"
#include "gdiplus/metafile/device.h"
#include "gdiplus/codecs/packed_dib.h"

#include <functional>

namespace gdiplus_engine::metafile {

// The picture's canvas: `frame` described as `size` pixels of 32bppRGB at `pixelsPerMm`,
// its pixels drawn later by DrawPicture from device pixel `origin`. A size beyond the Image array's limit is refused
// before anything is allocated.
void DescribePicture(Frame& frame, Point size, Point origin, Point pixelsPerMm);

// Draws the described canvas into rows at `top` (from one row to the next one down:
// `stride`, negative for bottom-up rows) in 32bppRGB or 32bppARGB: white and opaque, its
// top-left pixel device pixel `origin`, drawn by `play` through `dc`. False, and nothing
// written, for any other format.
bool DrawPicture(const Frame& canvas, PixelFormat format, BYTE* top, INT stride, Point origin, Device& dc,
                 const std::function<void()>& play);

// A metafile is one picture, described first and drawn when its pixels are asked for.
class MetafileDecoder : public Decoder {
public:
    using Decoder::Decoder;

    void DecodeFrame(UINT index, Frame& frame) final
    {
        Require(index == 0);
        DecodeDescribedFrame(frame);
    }
};

// Plays records until `play` returns false; a record that fails (reads past its end, asks
// for a bitmap too large), or the paint budget running out, ends the picture with what was drawn.
void PlayUntilDamaged(const std::function<void()>& play);

} // namespace gdiplus_engine::metafile
