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

#include <string>

namespace orvik {

// Why the engine's latest failed call on this thread failed, in a user's words naming the
// format ("PNG: CRC error in an IDAT chunk"); empty when it did not say. Windows' GDI+
// reports its status only.
#ifdef _WIN32
inline std::string EngineFailureReason() { return {}; }
#else
std::string EngineFailureReason();
#endif

} // namespace orvik
