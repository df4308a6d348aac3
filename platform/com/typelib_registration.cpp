// Type library registration: the TypeLib and Interface keys that Windows writes for a
// library and its Automation interfaces.
#include "com/com.h"
#include "com/registry_store.h"

#include <string>
#include <vector>

namespace {

// The marshaller of dual and Automation interfaces.
constexpr char16_t kAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

// The 39 characters are two braces, 32 hex digits, four dashes and the terminator.
std::u16string GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// Takes the lowest digit first and puts each next one in front: 26 gives 'a', then '1', so "1a".
// The loop body runs before the test so that 0 becomes "0" and not an empty key name.
std::u16string Hex(unsigned value)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value);
    return text;
}

// Decimal digits are ASCII, so widening them one by one gives valid UTF-16.
std::u16string Decimal(unsigned value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Version parts are hexadecimal, so version 1.10 ends in "1.a". Registering and unregistering both
// build the key here and so agree on it.
std::u16string VersionKey(REFGUID libid, WORD major, WORD minor)
{
    return u"TypeLib\\" + GuidText(libid) + u"\\" + Hex(major) + u"." + Hex(minor);
}

// Creating a key that exists opens it, so registering again overwrites the old values. A null name
// sets the default value.
bool SetText(const std::u16string& path, LPCOLESTR name, const std::u16string& text)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: three characters take (3 + 1) * 2 = 8.
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// A missing key, a missing value and an empty text all come back as empty, so callers cannot tell
// them apart.
std::u16string QueryText(const std::u16string& path, LPCOLESTR name)
{
    return com_model::QueryRegistryText(path, name).value_or(std::u16string());
}

// Gathers all names before returning, so the caller may delete subkeys while walking the list;
// deleting during the enumeration would shift the indexes. A key that cannot be opened gives an
// empty list.
std::vector<std::u16string> SubkeyNames(const std::u16string& path)
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    char16_t name[256];
    for (DWORD index = 0;; ++index) {
        // Reset on each round, because the call takes the buffer's capacity in it and leaves the
        // name's length there.
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// True also for a type that needs no keys; false means that reading the type or writing a key
// failed.
bool RegisterInterface(ITypeInfo* info, const std::u16string& libid, const std::u16string& version)
{
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)))
        return false;
    // Either flag is enough, but the kind must fit too: a coclass is passed over whatever its
    // flags.
    const bool automation = (attributes->typekind == TKIND_DISPATCH || attributes->typekind == TKIND_INTERFACE) &&
                            (attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
    // The GUID is turned into text before the attributes are released, as they must not be read
    // afterwards.
    const std::u16string key = u"Interface\\" + GuidText(attributes->guid);
    info->ReleaseTypeAttr(attributes);
    if (!automation)
        return true;
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)))
        return false;
    // The chain stops at the first failed write; keys written before it remain.
    const bool written = SetText(key, nullptr, std::u16string(name, SysStringLen(name))) &&
                         SetText(key + u"\\ProxyStubClsid", nullptr, kAutomationProxy) &&
                         SetText(key + u"\\ProxyStubClsid32", nullptr, kAutomationProxy) &&
                         SetText(key + u"\\TypeLib", nullptr, libid) &&
                         SetText(key + u"\\TypeLib", u"Version", version);
    SysFreeString(name);
    return written;
}

} // namespace

// Writes the library's version key first and then one Interface key per suitable type. A failure
// part way returns an error without removing what was written; a later successful call overwrites
// it.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    if (!ptlib || !szFullPath)
        return E_INVALIDARG;
    TLIBATTR* attributes = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attributes);
    if (FAILED(hr))
        return hr;
    // Copied so that the library's structure can be released at once, ahead of the early returns
    // below.
    const TLIBATTR library = *attributes;
    ptlib->ReleaseTLibAttr(attributes);
    BSTR documentation = nullptr;
    // Index -1 asks for the library's own documentation, not that of a type in it.
    hr = ptlib->GetDocumentation(-1, nullptr, &documentation, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    const std::u16string versionKey = VersionKey(library.guid, library.wMajorVerNum, library.wMinorVerNum);
    const std::u16string platform = library.syskind == SYS_WIN64 ? u"win64" : u"win32";
    // For language 0 on a 32-bit library the path lands under "0\\win32" below the version key,
    // the place UnRegisterTypeLib looks in first.
    bool written = SetText(versionKey, nullptr, std::u16string(documentation, SysStringLen(documentation))) &&
                   SetText(versionKey + u"\\FLAGS", nullptr, Decimal(library.wLibFlags)) &&
                   SetText(versionKey + u"\\HELPDIR", nullptr, szHelpDir ? szHelpDir : u"") &&
                   SetText(versionKey + u"\\" + Hex(library.lcid) + u"\\" + platform, nullptr, szFullPath);
    SysFreeString(documentation);
    // Must have the same form as in UnRegisterTypeLib, which compares this text to find the
    // library's interfaces.
    const std::u16string version = Hex(library.wMajorVerNum) + u"." + Hex(library.wMinorVerNum);
    for (UINT i = 0; written && i < ptlib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(ptlib->GetTypeInfo(i, &info)))
            return TYPE_E_REGISTRYACCESS;
        written = RegisterInterface(info, GuidText(library.guid), version);
        info->Release();
    }
    return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    const std::u16string versionKey = VersionKey(libID, wVerMajor, wVerMinor);
    const std::u16string platform = syskind == SYS_WIN64 ? u"win64" : u"win32";
    const std::u16string platformKey = versionKey + u"\\" + Hex(lcid) + u"\\" + platform;
    // Checked before anything is deleted, so a library that is not registered for this language
    // and platform leaves the registry unchanged.
    if (QueryText(platformKey, nullptr).empty())
        return TYPE_E_LIBNOTREGISTERED;
    // The interfaces that name this library and version.
    const std::u16string libid = GuidText(libID);
    const std::u16string version = Hex(wVerMajor) + u"." + Hex(wVerMinor);
    for (const std::u16string& iid : SubkeyNames(u"Interface")) {
        const std::u16string typeLibKey = u"Interface\\" + iid + u"\\TypeLib";
        // Both values must match: an interface that version 2.0 has since registered keeps its
        // keys when 1.0 is removed.
        if (QueryText(typeLibKey, nullptr) == libid && QueryText(typeLibKey, u"Version") == version)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Interface\\" + iid).c_str());
    }
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    const std::u16string libraryKey = u"TypeLib\\" + libid;
    // The library's key is shared by its versions, so it goes only with the last: removing 1.0
    // while 2.0 remains keeps it.
    if (SubkeyNames(libraryKey).empty())
        RegDeleteKeyW(HKEY_CLASSES_ROOT, libraryKey.c_str());
    return S_OK;
}
