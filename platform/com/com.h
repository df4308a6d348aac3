// The COM library: streams on memory, the classes registry (HKEY_CLASSES_ROOT), activation
// of in-process servers by CLSID and ProgID, class factories, type library registration,
// and the OLE control interfaces.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <objbase.h>
#include <olectl.h>
#include <ocidl.h>
#else
#include "com/com_standin.h"
#endif
