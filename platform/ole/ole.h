// OLE pictures: IPicture / IPictureDisp.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <olectl.h>
#else
#include "ole/ole_standin.h"
#endif
