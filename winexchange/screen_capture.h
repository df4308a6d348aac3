// The primary display as a picture, for LoadScreenshot.
#pragma once

#include "automation/automation.h"
#include "gdiplus/gdiplus.h"

namespace orvik {

// Copies the primary display into a new pixel buffer (width x height x 4 bytes from
// malloc, rows top-down, blue, green, red and a meaningless fourth byte) and wraps a
// 32-bit RGB engine bitmap around it without copying. Both references must be null on
// entry, else nothing happens. Afterwards either may be null: no buffer when the display
// cannot be reached or read, no bitmap when the engine cannot make one. The caller
// disposes of the bitmap first and frees the buffer (free) after it.
void CaptureScreen(BYTE*& buffer, Gdiplus::GpBitmap*& bitmap);

} // namespace orvik
