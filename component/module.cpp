/*
 * Keeps the count that decides whether the module may unload, and finds the module's own file and
 * type library. Objects and server locks raise and lower the same atomic counter, so each
 * LockModule needs exactly one UnlockModule. The file name is found from an address inside the
 * module, which gives the DLL's path and not that of the host process.
 */
#include "component/module.h"

#include "com/com.h"

#ifndef _WIN32
#include "imagefile_description.h"
#endif

#include <atomic>

namespace orvik {
namespace {

std::atomic<long> moduleLocks{0};

// An address inside this module, to find the module by.
const int kModuleAnchor = 0;

} // namespace

void LockModule()
{
    ++moduleLocks;
}

void UnlockModule()
{
    --moduleLocks;
}

bool ModuleInUse()
{
    return moduleLocks.load() != 0;
}

OleString ModuleFileName()
{
    HMODULE module = nullptr;
    // The handle is borrowed: the flag leaves the module's reference count alone, so nothing has
    // to be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module))
        return {};
    OleString name(1024, 0);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        // A truncated name returns the full buffer size, so only a shorter length proves the name
        // complete. Otherwise the buffer doubles, from 1024 to 2048 and on, and the call is
        // repeated.
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

HRESULT LoadModuleTypeLib(ITypeLib** typeLib)
{
#ifdef _WIN32
    return LoadTypeLibEx(ModuleFileName().c_str(), REGKIND_NONE, typeLib);
#else
    return CreateTypeLibFromDescription(&generated::kTypeLibrary, typeLib);
#endif
}

} // namespace orvik
