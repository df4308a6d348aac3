// Engine-internal: whether any GdiplusStartup token is held.
#pragma once

namespace gdiplus_engine {

bool EngineIsRunning();

} // namespace gdiplus_engine
