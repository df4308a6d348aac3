// What kernel32 gives the component: global memory blocks, code-page queries and the
// conversions between UTF-16 and narrow (ANSI code page) text, used for narrow file names;
// threads for the pixel passes of large pictures, each waited for before the call returns.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "kernel/kernel_standin.h"
#endif
