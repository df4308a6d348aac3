// GDI+ flat API: the imaging engine the component decodes, converts and encodes with.
// Component code uses `using namespace Gdiplus; using namespace Gdiplus::DllExports;`,
// which reaches the same names on Windows and here.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <gdiplus.h>
#else
#include "gdiplus/gdiplus_standin.h"
#endif
