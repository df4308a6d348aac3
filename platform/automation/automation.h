// COM and OLE Automation: HRESULT, GUID, BSTR, VARIANT, SAFEARRAY, IUnknown, IDispatch.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#else
#include "automation/automation_standin.h"
#endif
