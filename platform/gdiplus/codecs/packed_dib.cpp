/*
 * Reads a DIB header through the shared reader, then applies the engine's size limit.
 */
#include "gdiplus/codecs/packed_dib.h"

namespace gdiplus_engine {

DibLayout ReadDibHeader(std::span<const BYTE> info, bool halfHeight)
{
    // Without the dib:: qualifier this would call itself.
    DibLayout layout = WithEngineStatus("metafile bitmap", [&] { return dib::ReadDibHeader(info, halfHeight); });
    RequireFitsImageArray(layout.width, layout.height);
    return layout;
}

} // namespace gdiplus_engine
