// Stand-in only: a type library built from a description in memory, for the Linux build
// that has no compiled type library to load. The description is generated from the
// module's IDL; each member carries a call that unpacks converted arguments into its
// virtual-table method, which is what the real ITypeInfo::Invoke does by slot number.
#pragma once

#include "automation/automation.h"

// One parameter as the member's method receives it: vt is the variant form its converted
// argument takes (by-reference forms for pointers: VT_ARRAY | VT_UI1 | VT_BYREF for a
// SAFEARRAY(unsigned char)*, VT_I4 | VT_BYREF for a long*). flags are PARAMFLAG_*.
struct PARAMETERDESCRIPTION {
    LPCOLESTR name;
    VARTYPE vt;
    USHORT flags;
};

// Calls the method with arguments converted to their parameters' forms, in declaration
// order (the [retval] last).
using MEMBERCALL = HRESULT (*)(void* instance, VARIANTARG* arguments);

struct MEMBERDESCRIPTION {
    LPCOLESTR name;
    MEMBERID memid;
    INVOKEKIND invokeKind;
    const PARAMETERDESCRIPTION* parameters;
    UINT parameterCount;
    LPCOLESTR documentation;
    MEMBERCALL call;
};

struct INTERFACEDESCRIPTION {
    LPCOLESTR name;
    IID iid;
    LPCOLESTR documentation;
    WORD typeFlags;
    const MEMBERDESCRIPTION* members;
    UINT memberCount;
};

struct COCLASSDESCRIPTION {
    LPCOLESTR name;
    CLSID clsid;
    LPCOLESTR documentation;
    WORD typeFlags;
    const INTERFACEDESCRIPTION* defaultInterface;
};

// The coclass implements every interface of the library: its default first, then the
// others from the last declared to the first.
struct TYPELIBDESCRIPTION {
    LPCOLESTR name;
    GUID libid;
    LPCOLESTR documentation;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    const INTERFACEDESCRIPTION* const* interfaces;
    UINT interfaceCount;
    const COCLASSDESCRIPTION* coclass;
};

// A type library serving the description, which must outlive it: the dispatch type
// information of each interface (indices 0 to interfaceCount - 1, in declaration order)
// and of the coclass (index interfaceCount).
HRESULT CreateTypeLibFromDescription(const TYPELIBDESCRIPTION* description, ITypeLib** ppTLib);
