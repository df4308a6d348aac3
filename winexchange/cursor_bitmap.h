// Cursor files as pictures: the last source LoadImage tries.
#pragma once

#include "automation/automation.h"
#include "gdiplus_bridge/owned_bitmap.h"
#include "imagearray/picture_header.h"

#include <optional>

namespace orvik {

// The cursor (or the first frame of the animated cursor) in the file, drawn by the system
// at its standard size onto an opaque white 32-bit RGB bitmap with its top-left corner at
// (0, 0): a bitmap without alpha, white wherever the cursor is transparent. The bitmap is
// as large as the cursor (a monochrome cursor's picture is its own height, not that of
// its mask, which holds two masks). None for a null path or a file the system's cursor
// loader refuses, and when any step of drawing fails.
OwnedBitmap LoadCursorBitmap(const OLECHAR* path);

// What ReadInfo gives of a cursor file: the size LoadCursorBitmap draws it at, "CUR" or
// "ANI", and an animated cursor's frame count from its 'anih' chunk. nullopt where
// LoadCursorBitmap has no bitmap.
std::optional<PictureHeader> ReadCursorHeader(const OLECHAR* path);

} // namespace orvik
