// Cursor files as pictures: the last source LoadImage tries.
#pragma once

#include "automation/automation.h"
#include "gdiplus_bridge/owned_bitmap.h"

namespace orvik {

// The cursor (or the first frame of the animated cursor) in the file, drawn by the system
// at its standard size onto an opaque white 32-bit RGB bitmap with its top-left corner at
// (0, 0): a bitmap without alpha, white wherever the cursor is transparent. The bitmap is
// as large as the cursor (a monochrome cursor's picture is its own height, not that of
// its mask, which holds two masks). None for a null path or a file the system's cursor
// loader refuses, and when any step of drawing fails.
OwnedBitmap LoadCursorBitmap(const OLECHAR* path);

} // namespace orvik
