#include "component/registration.h"

#include "com/com.h"
#include "orvik/imagefile.h"

#include <algorithm>
#include <string>

namespace orvik {
namespace {

// {804684F6-1156-40E5-B7A4-CC725C3E3467}
constexpr GUID kAppId = {0x804684f6, 0x1156, 0x40e5, {0xb7, 0xa4, 0xcc, 0x72, 0x5c, 0x3e, 0x34, 0x67}};

// The IDL's library version, and the one before it, which a registration of this module
// replaces.
struct TypeLibVersion {
    WORD major;
    WORD minor;
};
constexpr TypeLibVersion kTypeLibVersion = {1, 1};
constexpr TypeLibVersion kPreviousTypeLibVersion = {1, 0};
constexpr LCID kTypeLibLocale = 0x409;
constexpr SYSKIND kSysKind = sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64;

OleString VersionText(TypeLibVersion version)
{
    const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor);
    return OleString(text.begin(), text.end());
}

// What an older registration of the library left; only some systems say "not registered"
// when there is none, so the outcome is not examined.
void RemovePreviousTypeLib()
{
    UnRegisterTypeLib(LIBID_OrvikImageFileLib, kPreviousTypeLibVersion.major, kPreviousTypeLibVersion.minor,
                      kTypeLibLocale, kSysKind);
}

OleString GuidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters, 32 digits, 4 hyphens and 2 braces, plus the closing
    // nul.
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
    // OrvikImageFile.ImageFile\CurVer gives OrvikImageFile.ImageFile. A bare CLSID would also come
    // back whole, so no table row may name that key alone: its tree would be deleted.
    if (first == OleString::npos || (head != OLESTR("CLSID") && head != OLESTR("AppID")))
        return head;
    // CLSID\{id}\ProgID gives CLSID\{id}. Without a second backslash the search finds nothing and
    // the whole key is kept, as for AppID\OrvikImageFile.DLL.
    return key.substr(0, key.find(OLESTR('\\'), first + 1));
}

// What unregistration removes, each with everything below it.
std::vector<OleString> OwnKeys()
{
    std::vector<OleString> keys;
    // The path only goes into values, never into keys, so an empty one serves. The table's 20 rows
    // come down to five keys.
    for (const RegistryEntry& entry : RegistrationTable(OleString())) {
        const OleString top = OwnTopKey(entry.key);
        if (std::find(keys.begin(), keys.end(), top) == keys.end())
            keys.push_back(top);
    }
    return keys;
}

// Registrations and unregistrations of every process take turns: each rewrites the
// module's keys whole, and another's removal of the class key must not come between a
// key's creation and its value.
class RegistrationTurn {
public:
    RegistrationTurn() : mutex_(CreateMutexW(nullptr, FALSE, OLESTR("OrvikImageFile.Registration")))
    {
        had_ = mutex_ && WaitForSingleObject(mutex_, INFINITE) == WAIT_OBJECT_0;
    }
    RegistrationTurn(const RegistrationTurn&) = delete;
    RegistrationTurn& operator=(const RegistrationTurn&) = delete;
    ~RegistrationTurn()
    {
        if (had_)
            ReleaseMutex(mutex_);
        if (mutex_)
            CloseHandle(mutex_);
    }
    bool had() const { return had_; }

private:
    HANDLE mutex_;
    bool had_ = false;
};

bool Write(const RegistryEntry& entry)
{
    HKEY key = nullptr;
    // Opens the key if it exists and creates any missing parents, so the order of the rows does
    // not matter.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS status = ERROR_SUCCESS;
    // A row without a value only creates its key. The size is in bytes and includes the nul: with
    // two-byte characters, 1.0 takes (3 + 1) * 2 = 8.
    if (entry.value)
        status = RegSetValueExW(key, entry.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.value->c_str()),
                                static_cast<DWORD>((entry.value->size() + 1) * sizeof(OLECHAR)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Removes a key of the module's with everything below it; a key that is not there is gone already.
bool Remove(const OleString& key)
{
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return status == ERROR_SUCCESS || status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

OleString FolderOf(const OleString& path)
{
    // Either separator counts: C:\a\b.dll gives C:\a, and a bare file name gives an empty folder.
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
        {classKey + OLESTR("\\Version"), nullptr, VersionText(kTypeLibVersion)},
    };
}

HRESULT RegisterModule()
{
    OleString modulePath = ModuleFileName();
    if (modulePath.empty())
        return SELFREG_E_CLASS;
    const RegistrationTurn turn;
    if (!turn.had())
        return SELFREG_E_CLASS;
    // The class key goes first, so that nothing of an older registration stays below it.
    if (!Remove(OLESTR("CLSID\\") + GuidText(CLSID_ImageFile)))
        return SELFREG_E_CLASS;
    for (const RegistryEntry& entry : RegistrationTable(modulePath))
        if (!Write(entry))
            return SELFREG_E_CLASS;
    RemovePreviousTypeLib();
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
    const RegistrationTurn turn;
    if (!turn.had())
        return SELFREG_E_CLASS;
    const HRESULT typeLib = UnRegisterTypeLib(LIBID_OrvikImageFileLib, kTypeLibVersion.major, kTypeLibVersion.minor,
                                              kTypeLibLocale, kSysKind);
    RemovePreviousTypeLib();
    bool removed = true;
    for (const OleString& key : OwnKeys())
        removed = Remove(key) && removed;
    if (!removed)
        return SELFREG_E_CLASS;
    // A library that is not registered leaves nothing to remove.
    return SUCCEEDED(typeLib) || typeLib == TYPE_E_LIBNOTREGISTERED ? S_OK : SELFREG_E_TYPELIB;
}

} // namespace orvik
