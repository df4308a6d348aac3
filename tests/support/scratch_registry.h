// A classes registry of the test's own: the registry stand-in's file in a scratch folder,
// and the whole registry read back through the registry calls.
#pragma once

#include "com/com.h"
#include "support/scratch_folder.h"
#include "support/utf16.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace orvik_test {

// On Windows the registry is the system's: the Windows tests run in a Wine prefix of their
// own (scripts/test-windows.sh).
class ScratchRegistry {
public:
#ifdef _WIN32
    ScratchRegistry() = default;
#else
    ScratchRegistry() { setenv("ORVIK_REGISTRY", folder_.file("classes.reg").c_str(), 1); }
    ~ScratchRegistry() { unsetenv("ORVIK_REGISTRY"); }
#endif
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    std::string file() const { return folder_.file("classes.reg"); }
    const ScratchFolder& folder() const { return folder_; }

private:
    ScratchFolder folder_;
};

// Every key below HKEY_CLASSES_ROOT by path, with its text values by name ("" the default).
using RegistryDump = std::map<OleString, std::map<OleString, OleString>>;

inline void DumpKey(HKEY parent, const OleString& path, RegistryDump& dump)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    auto& values = dump[path];
    for (DWORD index = 0;; ++index) {
        OLECHAR name[256];
        DWORD nameLength = 256;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        OleString text(reinterpret_cast<const OLECHAR*>(data), size / 2);
        if (!text.empty() && text.back() == 0)
            text.pop_back();
        values[OleString(name, nameLength)] = type == REG_SZ ? text : OLESTR("<not a text>");
    }
    for (DWORD index = 0;; ++index) {
        OLECHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DumpKey(HKEY_CLASSES_ROOT, path + OLESTR("\\") + OleString(name, length), dump);
    }
    RegCloseKey(key);
}

inline RegistryDump DumpRegistry()
{
    RegistryDump dump;
    for (DWORD index = 0;; ++index) {
        OLECHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DumpKey(HKEY_CLASSES_ROOT, OleString(name, length), dump);
    }
    return dump;
}

} // namespace orvik_test
