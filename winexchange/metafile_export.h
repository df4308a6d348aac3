// Image arrays as metafiles, for SaveAsWmf and SaveAsEmf: the picture as one DIB drawn at
// the origin at its natural size.
#pragma once

#include "automation/automation.h"

namespace orvik {

enum class MetafileKind {
    Windows,   // plain Windows metafile, no placeable header
    Enhanced,  // enhanced metafile on the screen as reference device
};

// Records the Image array (4 channels, width and height at least 1; a plain metafile at
// most 32767 of each, the reach of its 16-bit fields) into a metafile at the named path.
// The DIB is 32 bits a pixel, bottom-up, its rows the array's bytes unchanged, alpha
// included. False, with no file made or changed, for an array of another shape, a null
// path, a file that cannot be created, and any failed recording or write. The array is
// locked meanwhile and left as it was.
bool SaveMetafile(SAFEARRAY** image, const OLECHAR* path, MetafileKind kind);

} // namespace orvik
