// Modules on dlopen: loading by file name, exported functions, and the file name of the
// module that holds an address.
#include "kernel/kernel.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

std::string Utf8(LPCWSTR text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

std::u16string Utf16(const std::string& text)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0)
        return {};
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    wide.pop_back();
    return wide;
}

// The file a loaded module came from; the program's own file for the program.
std::string ModuleFile(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    std::error_code error;
    std::filesystem::path file = map->l_name && *map->l_name ? std::filesystem::path(map->l_name)
                                                             : std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return std::filesystem::absolute(file, error).string();
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A module stays mapped after its last FreeLibrary: the libraries it pulls in keep
    // process-lifetime tables (pixel routines, font caches) that unloading would strand.
    void* handle = dlopen(Utf8(lpLibFileName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(handle);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    return hLibModule && dlclose(hLibModule) == 0 ? TRUE : FALSE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (!hModule || !lpProcName)
        return nullptr;
    void* symbol = dlsym(hModule, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    constexpr DWORD served = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!phModule || dwFlags != served) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    Dl_info info{};
    if (!dladdr(lpModuleName, &info) || !info.dli_fname) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The module is loaded already: this only finds its handle, and gives the reference back.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen(nullptr, RTLD_NOW);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    dlclose(handle);
    *phModule = static_cast<HMODULE>(handle);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    const std::u16string name = Utf16(ModuleFile(hModule ? static_cast<void*>(hModule) : dlopen(nullptr, RTLD_NOW)));
    if (name.empty() || !lpFilename || nSize == 0) {
        SetLastError(name.empty() ? ERROR_MOD_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::size_t copied = std::min<std::size_t>(name.size(), nSize - 1);
    name.copy(lpFilename, copied);
    lpFilename[copied] = 0;
    if (copied < name.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    return static_cast<DWORD>(copied);
}
