// The COM library: streams on memory.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#else
#include "com/com_standin.h"
#endif
