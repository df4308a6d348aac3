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

// An encoder parameter of this engine's own beside GDI+'s: the PNG encoder's deflate level,
// one LONG from 0 (fastest) to 9. Saves pass it only when a level was chosen.
// {6B1E0F39-7C52-4D8A-9E14-3A5F2C8D7B60}
inline constexpr GUID EncoderPngDeflateLevel = {0x6b1e0f39, 0x7c52, 0x4d8a, {0x9e, 0x14, 0x3a, 0x5f, 0x2c, 0x8d, 0x7b, 0x60}};
