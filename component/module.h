// What the module knows of itself: the objects and locks that keep it loaded, its file
// name, and its type library.
#pragma once

#include "automation/automation.h"

#include <string>

namespace orvik {

using OleString = std::basic_string<OLECHAR>;

// Live objects and server locks; the module may unload when both are none.
void LockModule();
void UnlockModule();
bool ModuleInUse();

// The module's own file, as registration writes it.
OleString ModuleFileName();

// The type library describing IImageFile and ImageFile: the module's TYPELIB resource on
// Windows; elsewhere built from the description generated from imagefile.idl.
HRESULT LoadModuleTypeLib(ITypeLib** typeLib);

} // namespace orvik
