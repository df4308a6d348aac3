// Whether the tests run under Wine, whose GDI+ differs from Windows' in a few named ways
// (README, "Windows"): the tests that meet one of them say so where they allow for it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvik_test {

inline bool UnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

} // namespace orvik_test
