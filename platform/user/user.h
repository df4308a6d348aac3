// USER: cursors loaded from files, their pictures and drawing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "user/user_standin.h"
#endif
