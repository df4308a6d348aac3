// USER: cursors loaded from files, their pictures and drawing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "user/user_standin.h"
#endif

#include <string>

namespace orvik {

// Why this thread's latest LoadCursorFromFileA failed, in a user's words naming the kind of
// file ("cursor: the entry ends inside its mask"); empty when it did not say. Windows'
// USER reports failure only.
#ifdef _WIN32
inline std::string CursorFailureReason() { return {}; }
#else
std::string CursorFailureReason();
#endif

} // namespace orvik
