#include "component/registration.h"

#include "com/com.h"
#include "orvik/imagefile.h"

#include <algorithm>

namespace orvik {
namespace {

// {804684F6-1156-40E5-B7A4-CC725C3E3467}
constexpr GUID kAppId = {0x804684f6, 0x1156, 0x40e5, {0xb7, 0xa4, 0xcc, 0x72, 0x5c, 0x3e, 0x34, 0x67}};

constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;
constexpr LCID kTypeLibLocale = 0x409;

OleString GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// The topmost key of the module's own that holds `key`: below CLSID and AppID, which
// belong to every server, the key one level down.
OleString OwnTopKey(const OleString& key)
{
    const auto first = key.find(OLESTR('\\'));
    const OleString head = key.substr(0, first);
    if (first == OleString::npos || (head != OLESTR("CLSID") && head != OLESTR("AppID")))
        return head;
    return key.substr(0, key.find(OLESTR('\\'), first + 1));
}

// What unregistration removes, each with everything below it.
std::vector<OleString> OwnKeys()
{
    std::vector<OleString> keys;
    for (const RegistryEntry& entry : RegistrationTable(OleString())) {
        const OleString top = OwnTopKey(entry.key);
        if (std::find(keys.begin(), keys.end(), top) == keys.end())
            keys.push_back(top);
    }
    return keys;
}

// A registry transaction: the table is rewritten whole or not at all, and no other
// registration comes between the removal of the old keys and the writing of the new.
class RegistryTransaction {
public:
    RegistryTransaction() : handle_(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr)) {}
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;
    ~RegistryTransaction()
    {
        if (began())
            CloseHandle(handle_); // rolls back unless committed
    }
    bool began() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool Commit() { return CommitTransaction(handle_) != FALSE; }

private:
    HANDLE handle_;
};

bool Write(const RegistryEntry& entry, const RegistryTransaction& transaction)
{
    HKEY key = nullptr;
    if (RegCreateKeyTransactedW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                nullptr, &key, nullptr, transaction.get(), nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS status = ERROR_SUCCESS;
    if (entry.value)
        status = RegSetValueExW(key, entry.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.value->c_str()),
                                static_cast<DWORD>((entry.value->size() + 1) * sizeof(OLECHAR)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Removes a key of the module's with everything below it, from its parent opened in the
// transaction; a key that is not there is gone already.
bool Remove(const OleString& key, const RegistryTransaction& transaction)
{
    const auto slash = key.rfind(OLESTR('\\'));
    const OleString parentKey = slash == OleString::npos ? OleString() : key.substr(0, slash);
    HKEY parent = nullptr;
    const LSTATUS opened = RegOpenKeyTransactedW(HKEY_CLASSES_ROOT, parentKey.c_str(), 0, KEY_ALL_ACCESS, &parent,
                                                 transaction.get(), nullptr);
    if (opened == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegDeleteTreeW(parent, key.substr(slash == OleString::npos ? 0 : slash + 1).c_str());
    RegCloseKey(parent);
    return status == ERROR_SUCCESS || status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

// Replaces the class's keys by the table's in one transaction. The class key goes first,
// so that nothing of an older registration stays below it.
bool RewriteTable(const OleString& modulePath)
{
    RegistryTransaction transaction;
    if (!transaction.began() || !Remove(OLESTR("CLSID\\") + GuidText(CLSID_ImageFile), transaction))
        return false;
    for (const RegistryEntry& entry : RegistrationTable(modulePath))
        if (!Write(entry, transaction))
            return false;
    return transaction.Commit();
}

OleString FolderOf(const OleString& path)
{
    const auto slash = path.find_last_of(OLESTR("\\/"));
    return slash == OleString::npos ? OleString() : path.substr(0, slash);
}

} // namespace

std::vector<RegistryEntry> RegistrationTable(const OleString& modulePath)
{
    const OleString clsid = GuidText(CLSID_ImageFile);
    const OleString appId = GuidText(kAppId);
    const OleString classKey = OLESTR("CLSID\\") + clsid;
    const OleString className = OLESTR("OrvikImageFile Class");
    return {
        {OLESTR("AppID\\") + appId, nullptr, OLESTR("OrvikImageFile")},
        {OLESTR("AppID\\OrvikImageFile.DLL"), OLESTR("AppID"), appId},
        {OLESTR("OrvikImageFile.ImageFile.1"), nullptr, className},
        {OLESTR("OrvikImageFile.ImageFile.1\\CLSID"), nullptr, clsid},
        {OLESTR("OrvikImageFile.ImageFile"), nullptr, className},
        {OLESTR("OrvikImageFile.ImageFile\\CLSID"), nullptr, clsid},
        {OLESTR("OrvikImageFile.ImageFile\\CurVer"), nullptr, OLESTR("OrvikImageFile.ImageFile.1")},
        {classKey, nullptr, className},
        {classKey, OLESTR("AppID"), appId},
        {classKey + OLESTR("\\ProgID"), nullptr, OLESTR("OrvikImageFile.ImageFile.1")},
        {classKey + OLESTR("\\VersionIndependentProgID"), nullptr, OLESTR("OrvikImageFile.ImageFile")},
        {classKey + OLESTR("\\Programmable"), nullptr, std::nullopt},
        {classKey + OLESTR("\\InprocServer32"), nullptr, modulePath},
        {classKey + OLESTR("\\InprocServer32"), OLESTR("ThreadingModel"), OLESTR("Apartment")},
        {classKey + OLESTR("\\Control"), nullptr, std::nullopt},
        {classKey + OLESTR("\\ToolboxBitmap32"), nullptr, modulePath + OLESTR(", 102")},
        {classKey + OLESTR("\\MiscStatus"), nullptr, OLESTR("0")},
        {classKey + OLESTR("\\MiscStatus\\1"), nullptr, OLESTR("132497")},
        {classKey + OLESTR("\\TypeLib"), nullptr, GuidText(LIBID_OrvikImageFileLib)},
        {classKey + OLESTR("\\Version"), nullptr, OLESTR("1.0")},
    };
}

HRESULT RegisterModule()
{
    OleString modulePath = ModuleFileName();
    if (modulePath.empty())
        return SELFREG_E_CLASS;
    if (!RewriteTable(modulePath))
        return SELFREG_E_CLASS;
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadModuleTypeLib(&typeLib);
    if (SUCCEEDED(hr)) {
        OleString folder = FolderOf(modulePath);
        // (Some Windows headers take the two texts as non-constant.)
        hr = RegisterTypeLib(typeLib, modulePath.data(), folder.data());
        typeLib->Release();
    }
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterModule()
{
    // A library that is not registered leaves nothing to remove.
    const HRESULT typeLib = UnRegisterTypeLib(LIBID_OrvikImageFileLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale,
                                              sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64);
    RegistryTransaction transaction;
    bool removed = transaction.began();
    for (const OleString& key : OwnKeys())
        removed = removed && Remove(key, transaction);
    if (!removed || !transaction.Commit())
        return SELFREG_E_CLASS;
    return SUCCEEDED(typeLib) || typeLib == TYPE_E_LIBNOTREGISTERED ? S_OK : SELFREG_E_TYPELIB;
}

} // namespace orvik
