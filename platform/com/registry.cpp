// The registry calls over the classes registry file. An open key is its path; every call
// reads the file afresh, and every change is one locked read-modify-write of it.
#include "com/com.h"
#include "com/registry_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

// Carries out the registry calls on a tree parsed from the classes file. A handle stores only a
// key's path, and the mutex-guarded set of open handles is the state kept in memory between calls.
// Reads go through WithKey, which looks the path up in a freshly read tree, and changes go through
// ChangeKey, which does the same inside UpdateRegistry. A handle therefore doesn't keep its key
// alive: once the key is deleted, reads and changes through the handle return ERROR_KEY_DELETED.
struct HKEY__ {
    std::u16string path;
};

namespace com_model {
namespace {

// Open keys, so that a stale or foreign handle is refused instead of followed.
std::mutex& OpenKeysLock()
{
    static std::mutex lock;
    return lock;
}

std::set<HKEY>& OpenKeys()
{
    static std::set<HKEY> keys;
    return keys;
}

// The root is a constant, not a pointer to a HKEY__, so it is answered before the set is
// consulted, with the empty path. Other handles are dereferenced only after they are found in the
// set. The path is copied while the lock is held, because RegCloseKey may delete the handle as
// soon as the lock is free.
std::optional<std::u16string> PathOf(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return std::u16string();
    std::lock_guard guard(OpenKeysLock());
    if (!OpenKeys().contains(key))
        return std::nullopt;
    return key->path;
}

std::u16string Text(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

LSTATUS Open(const std::u16string& path, PHKEY result)
{
    auto* key = new (std::nothrow) HKEY__{path};
    if (!key)
        return ERROR_OUTOFMEMORY;
    std::lock_guard guard(OpenKeysLock());
    OpenKeys().insert(key);
    *result = key;
    return ERROR_SUCCESS;
}

// The pointer refers into key.values, so it is valid only until that vector changes. An empty name
// finds the default value, which is stored under the empty name.
RegistryValue* FindValue(RegistryKey& key, const std::u16string& name)
{
    const std::u16string folded = RegistryTree::Fold(name);
    for (RegistryValue& value : key.values)
        if (RegistryTree::Fold(value.name) == folded)
            return &value;
    return nullptr;
}

// Copies bytes into a caller's buffer with the registry's size protocol.
LSTATUS Deliver(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size)
{
    if (!size)
        return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The needed size is reported even when the copy fails. With 10 bytes of data and a 4-byte
    // buffer, *size becomes 10, nothing is copied and the result is ERROR_MORE_DATA. A null buffer
    // is a plain size query.
    const DWORD available = *size;
    *size = static_cast<DWORD>(data.size());
    if (!buffer)
        return ERROR_SUCCESS;
    if (available < data.size())
        return ERROR_MORE_DATA;
    std::copy(data.begin(), data.end(), buffer);
    return ERROR_SUCCESS;
}

// A name into a caller's buffer counted in characters with the NUL.
LSTATUS DeliverName(const std::u16string& name, LPWSTR buffer, LPDWORD count)
{
    if (!buffer || !count)
        return ERROR_INVALID_PARAMETER;
    // The count must leave room for the NUL: a 5-character name needs at least 6, and the count
    // returned is 5. Unlike Deliver, a buffer that is too small leaves the count unchanged, so the
    // caller isn't told the needed length.
    if (*count <= name.size())
        return ERROR_MORE_DATA;
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Reads the key at path from the current file into use(key, tree).
template <typename Use>
LSTATUS WithKey(HKEY hKey, Use&& use)
{
    const std::optional<std::u16string> path = PathOf(hKey);
    if (!path)
        return ERROR_INVALID_HANDLE;
    // The tree is a private copy that is dropped on return, so anything use alters in it is lost.
    // Changes have to go through ChangeKey.
    std::optional<RegistryTree> tree = ReadRegistry();
    if (!tree)
        return ERROR_REGISTRY_IO_FAILED;
    RegistryKey* key = tree->Find(*path);
    if (!key)
        return ERROR_KEY_DELETED;
    return use(*key, *tree, *path);
}

template <typename Change>
LSTATUS ChangeKey(HKEY hKey, Change&& change)
{
    const std::optional<std::u16string> path = PathOf(hKey);
    if (!path)
        return ERROR_INVALID_HANDLE;
    return UpdateRegistry([&](RegistryTree& tree) -> LONG {
        // The key is looked up inside the update, in the tree about to be changed, because another
        // process may have deleted it since the handle was opened.
        RegistryKey* key = tree.Find(*path);
        if (!key)
            return ERROR_KEY_DELETED;
        return change(*key, tree, *path);
    });
}

} // namespace
} // namespace com_model

using namespace com_model;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, const LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::u16string created;
    bool isNew = false;
    const LSTATUS status = ChangeKey(hKey, [&](RegistryKey&, RegistryTree& tree, const std::u16string& path) -> LONG {
        // The joined path is kept outside the lambda, since the handle is opened only after the
        // change has succeeded. A null or empty lpSubKey joins to the key itself, which exists, so
        // it is reported as REG_OPENED_EXISTING_KEY.
        created = RegistryTree::Join(path, Text(lpSubKey));
        isNew = tree.Create(created);
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    if (lpdwDisposition)
        *lpdwDisposition = isNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return Open(created, phkResult);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::u16string opened;
    const LSTATUS status = WithKey(hKey, [&](RegistryKey&, RegistryTree& tree, const std::u16string& path) -> LONG {
        opened = RegistryTree::Join(path, Text(lpSubKey));
        return tree.Find(opened) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    return status == ERROR_SUCCESS ? Open(opened, phkResult) : status;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    {
        std::lock_guard guard(OpenKeysLock());
        // Taking the handle out of the set first makes this thread the sole owner of the delete. A
        // second close of the same handle finds nothing to erase and gets ERROR_INVALID_HANDLE.
        if (!OpenKeys().erase(hKey))
            return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    const std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
    return ChangeKey(hKey, [&](RegistryKey& key, RegistryTree&, const std::u16string&) -> LONG {
        // An existing value is overwritten in place and keeps its position and the spelling of its
        // name. A new one goes to the end, which is also its place in RegEnumValueW.
        if (RegistryValue* value = FindValue(key, Text(lpValueName))) {
            value->type = dwType;
            value->data = data;
        } else {
            key.values.push_back({Text(lpValueName), dwType, data});
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return WithKey(hKey, [&](RegistryKey& key, RegistryTree&, const std::u16string&) -> LONG {
        const RegistryValue* value = FindValue(key, Text(lpValueName));
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (lpType)
            *lpType = value->type;
        return Deliver(value->data, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return ChangeKey(hKey, [&](RegistryKey& key, RegistryTree&, const std::u16string&) -> LONG {
        const RegistryValue* value = FindValue(key, Text(lpValueName));
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        // FindValue returns a pointer into the vector, so its distance from data() is the index:
        // the third value gives begin() + 2.
        key.values.erase(key.values.begin() + (value - key.values.data()));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey || !*lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return ChangeKey(hKey, [&](RegistryKey&, RegistryTree& tree, const std::u16string& path) -> LONG {
        const std::u16string target = RegistryTree::Join(path, lpSubKey);
        if (!tree.Find(target))
            return ERROR_FILE_NOT_FOUND;
        // Erase removes a single entry, so a key with subkeys is refused here; otherwise they
        // would stay in the tree without a parent.
        if (!tree.Children(target).empty())
            return ERROR_ACCESS_DENIED;
        tree.Erase(target);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return ChangeKey(hKey, [&](RegistryKey& key, RegistryTree& tree, const std::u16string& path) -> LONG {
        if (!lpSubKey) {
            // Children returns a separate list of names, so erasing from the tree doesn't disturb
            // this loop. EraseTree takes the deeper levels along with each child.
            for (const std::u16string& child : tree.Children(path))
                tree.EraseTree(RegistryTree::Join(path, child));
            key.values.clear();
            return ERROR_SUCCESS;
        }
        const std::u16string target = RegistryTree::Join(path, lpSubKey);
        // An empty lpSubKey joins to the path itself and is refused, so only a null one empties
        // the key, and the key itself remains.
        if (target == path || !tree.Find(target))
            return ERROR_FILE_NOT_FOUND;
        tree.EraseTree(target);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR, LPDWORD,
                      PFILETIME lpftLastWriteTime)
{
    return WithKey(hKey, [&](RegistryKey&, RegistryTree& tree, const std::u16string& path) -> LONG {
        // The list is rebuilt on each call, so an index is only a position at that moment. With
        // subkeys a, b and c, deleting a after reading index 0 makes index 1 return c; a caller
        // that deletes as it goes should ask for index 0 again.
        const std::vector<std::u16string> children = tree.Children(path);
        if (dwIndex >= children.size())
            return ERROR_NO_MORE_ITEMS;
        if (lpftLastWriteTime)
            *lpftLastWriteTime = FILETIME{};
        return DeliverName(children[dwIndex], lpName, lpcchName);
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    return WithKey(hKey, [&](RegistryKey& key, RegistryTree&, const std::u16string&) -> LONG {
        if (dwIndex >= key.values.size())
            return ERROR_NO_MORE_ITEMS;
        const RegistryValue& value = key.values[dwIndex];
        // The name is delivered before the data. If the data buffer then proves too small,
        // lpcchValueName already holds the name's length, and the caller must set it back to the
        // buffer's capacity before retrying.
        const LSTATUS status = DeliverName(value.name, lpValueName, lpcchValueName);
        if (status != ERROR_SUCCESS)
            return status;
        if (lpType)
            *lpType = value.type;
        return Deliver(value.data, lpData, lpcbData);
    });
}

std::optional<std::u16string> com_model::QueryRegistryText(const std::u16string& path, LPCOLESTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::u16string> text;
    // The first query gets type and size, the second the bytes. Each reads the file anew, so a
    // value that grew in between fails with ERROR_MORE_DATA and yields no text. Types other than
    // REG_SZ yield none either.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::vector<BYTE> data(size);
        if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            std::u16string value(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(char16_t));
            // Stored text usually includes its NUL: 6 bytes holding "ab" and a NUL make 3 units,
            // trimmed to "ab". A value stored without one is accepted too.
            while (!value.empty() && value.back() == 0)
                value.pop_back();
            text = value;
        }
    }
    RegCloseKey(key);
    return text;
}
