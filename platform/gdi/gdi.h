// GDI: device contexts, bitmaps, device-independent pixels, the display.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "gdi/gdi_standin.h"
#endif
