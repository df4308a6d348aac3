// Activation of in-process servers: COM initialisation counts, ProgIDs to CLSIDs, and
// class objects from the module that the class's InprocServer32 key names.
#include "com/com.h"
#include "com/registry_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Turns a ProgID into a CLSID, and a CLSID into a class object or an instance, by reading the
// classes registry through QueryRegistryText. CoCreateInstance goes through CoGetClassObject,
// which finds the module path under the class's key and has FindEntry supply the module's entry
// point. A thread must have called CoInitialize or CoInitializeEx first, because the count is per
// thread, while the table of loaded modules is shared by the whole process.
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

thread_local ULONG initializations = 0;

std::optional<std::u16string> DefaultText(const std::u16string& path)
{
    return com_model::QueryRegistryText(path, nullptr);
}

// DllGetClassObject of each module loaded for a class; modules stay loaded.
using GetClassObjectEntry = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

std::mutex& ModulesLock()
{
    static std::mutex lock;
    return lock;
}

// The lock covers both lookup and load, so two threads asking for the same path load it once.
// Failures are not remembered, so a later call tries the module again.
HRESULT FindEntry(const std::u16string& modulePath, GetClassObjectEntry& entry)
{
    static std::map<std::u16string, GetClassObjectEntry> loaded;
    std::lock_guard guard(ModulesLock());
    if (auto found = loaded.find(modulePath); found != loaded.end()) {
        entry = found->second;
        return S_OK;
    }
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (!module)
        return CO_E_DLLNOTFOUND;
    entry = reinterpret_cast<GetClassObjectEntry>(GetProcAddress(module, "DllGetClassObject"));
    if (!entry) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    loaded.emplace(modulePath, entry);
    return S_OK;
}

std::u16string ClassKey(REFCLSID clsid)
{
    // A braced GUID has 38 characters (32 digits, 4 hyphens, 2 braces); the 39th is for the NUL.
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return u"CLSID\\" + std::u16string(text);
}

} // namespace

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    return ++initializations == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
    if (initializations > 0)
        --initializations;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::u16string progId = lpszProgID;
    // A version-independent ProgID names its current version; a few steps at most.
    for (int step = 0; step < 8; ++step) {
        const std::optional<std::u16string> current = DefaultText(progId + u"\\CurVer");
        // CurVer is followed only to a ProgID that has a CLSID itself, so a dangling CurVer leaves
        // the last usable name in place. With App.Doc naming App.Doc.2, step 0 moves to App.Doc.2
        // and step 1 finds no CurVer and stops. The step limit also ends a cycle of names.
        if (!current || *current == progId || !DefaultText(*current + u"\\CLSID"))
            break;
        progId = *current;
    }
    const std::optional<std::u16string> clsid = DefaultText(progId + u"\\CLSID");
    if (!clsid || FAILED(CLSIDFromString(clsid->c_str(), lpclsid)))
        return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (initializations == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    const std::optional<std::u16string> modulePath = DefaultText(ClassKey(rclsid) + u"\\InprocServer32");
    if (!modulePath || modulePath->empty())
        return REGDB_E_CLASSNOTREG;
    GetClassObjectEntry entry = nullptr;
    const HRESULT hr = FindEntry(*modulePath, entry);
    if (FAILED(hr))
        return hr;
    return entry(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // Only the factory's reference is dropped here; the one on the new object belongs to the
    // caller.
    factory->Release();
    return hr;
}
