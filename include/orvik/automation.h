// The COM and Automation declarations the ImageFile interface stands on: Windows' own
// headers there; elsewhere the declarations of the calls the module serves (BSTRs, safe
// arrays, variants, type information, class objects and activation). The installed copy
// carries those declarations in itself.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#include <objbase.h>
#include <olectl.h>
#else
#include "automation/automation.h"
#include "com/activation_standin.h"
#endif
