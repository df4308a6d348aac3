// Stand-in internal: the type information of a described interface, shared by the type
// library objects and the Invoke that converts arguments for the members' calls.
#pragma once

#include "automation/type_description.h"

#include <span>

namespace automation_model {

// ASCII letters compared without case, as Automation compares names in locale 0x409.
bool SameName(LPCOLESTR a, LPCOLESTR b);

// ITypeInfo::Invoke over the members of a described interface.
HRESULT InvokeDescribed(std::span<const MEMBERDESCRIPTION> members, void* instance, MEMBERID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

} // namespace automation_model
