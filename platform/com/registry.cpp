// The registry calls over the classes registry file. An open key is its path; every call
// reads the file afresh, and every change is one locked read-modify-write of it, unless the
// key belongs to a transaction, whose held copy of the file it reads and changes.
#include "com/com.h"
#include "com/registry_store.h"
#include "kernel/kernel_object.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace com_model {

// A transaction's copy of the registry, held under its lock until the transaction ends.
struct TransactionState {
    std::unique_ptr<HeldRegistry> held; // null once committed or rolled back
};

} // namespace com_model

struct HKEY__ {
    std::u16string path;
    std::shared_ptr<com_model::TransactionState> transaction; // null outside one
};

namespace com_model {
namespace {

class Transaction final : public kernel_model::KernelObject {
public:
    explicit Transaction(std::unique_ptr<HeldRegistry> held) : state_(std::make_shared<TransactionState>())
    {
        state_->held = std::move(held);
    }
    ~Transaction() override { state_->held.reset(); } // rolls back what was not committed

    const std::shared_ptr<TransactionState>& state() const { return state_; }

private:
    std::shared_ptr<TransactionState> state_;
};

// What a transaction handle stands for; null for a handle of another kind or none.
Transaction* AsTransaction(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return dynamic_cast<Transaction*>(static_cast<kernel_model::KernelObject*>(handle));
}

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

// An open key as its path and transaction; nullopt for a handle that is not open.
std::optional<HKEY__> Opened(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return HKEY__{};
    std::lock_guard guard(OpenKeysLock());
    if (!OpenKeys().contains(key))
        return std::nullopt;
    return *key;
}

std::u16string Text(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

LSTATUS Open(const std::u16string& path, std::shared_ptr<TransactionState> transaction, PHKEY result)
{
    auto* key = new (std::nothrow) HKEY__{path, std::move(transaction)};
    if (!key)
        return ERROR_OUTOFMEMORY;
    std::lock_guard guard(OpenKeysLock());
    OpenKeys().insert(key);
    *result = key;
    return ERROR_SUCCESS;
}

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
    if (*count <= name.size())
        return ERROR_MORE_DATA;
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// use(key, tree, path) on the key at path of the tree.
template <typename Use>
LSTATUS InTree(RegistryTree& tree, const std::u16string& path, Use&& use)
{
    RegistryKey* key = tree.Find(path);
    if (!key)
        return ERROR_KEY_DELETED;
    return use(*key, tree, path);
}

// The key a call works on: the open key's path, in the transaction a transacted call
// names or else the key's own; nullopt for a handle that is not an open key.
std::optional<HKEY__> Resolve(HKEY hKey, HANDLE transaction = nullptr)
{
    std::optional<HKEY__> key = Opened(hKey);
    if (key && transaction)
        key->transaction = AsTransaction(transaction)->state();
    return key;
}

// Reads the key from its transaction's copy or else the current file into use(key, tree, path).
template <typename Use>
LSTATUS WithKey(const std::optional<HKEY__>& key, Use&& use)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (key->transaction) {
        HeldRegistry* held = key->transaction->held.get();
        return held ? InTree(held->tree(), key->path, use) : ERROR_TRANSACTION_NOT_ACTIVE;
    }
    std::optional<RegistryTree> tree = ReadRegistry();
    if (!tree)
        return ERROR_REGISTRY_IO_FAILED;
    return InTree(*tree, key->path, use);
}

// WithKey for a change: outside a transaction, one locked read-modify-write of the file.
template <typename Change>
LSTATUS ChangeKey(const std::optional<HKEY__>& key, Change&& change)
{
    if (!key || key->transaction)
        return WithKey(key, change);
    return UpdateRegistry([&](RegistryTree& tree) -> LONG { return InTree(tree, key->path, change); });
}

template <typename Use>
LSTATUS WithKey(HKEY hKey, Use&& use)
{
    return WithKey(Opened(hKey), use);
}

template <typename Change>
LSTATUS ChangeKey(HKEY hKey, Change&& change)
{
    return ChangeKey(Opened(hKey), change);
}

// Ends the transaction: its copy written back (commit) or dropped, and the lock let go.
BOOL EndTransaction(HANDLE handle, bool commit)
{
    Transaction* transaction = AsTransaction(handle);
    const std::shared_ptr<TransactionState> state = transaction ? transaction->state() : nullptr;
    if (!state || !state->held) {
        SetLastError(state ? ERROR_TRANSACTION_NOT_ACTIVE : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool written = !commit || state->held->Commit();
    state->held.reset();
    if (!written)
        SetLastError(ERROR_REGISTRY_IO_FAILED);
    return written ? TRUE : FALSE;
}

} // namespace
} // namespace com_model

using namespace com_model;

LSTATUS RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM,
                                const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition,
                                HANDLE hTransaction, PVOID)
{
    if (!phkResult || (hTransaction && !AsTransaction(hTransaction)))
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    const std::optional<HKEY__> parent = Resolve(hKey, hTransaction);
    std::u16string created;
    bool isNew = false;
    const LSTATUS status = ChangeKey(parent, [&](RegistryKey&, RegistryTree& tree, const std::u16string& path) -> LONG {
        created = RegistryTree::Join(path, Text(lpSubKey));
        isNew = tree.Create(created);
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    if (lpdwDisposition)
        *lpdwDisposition = isNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return Open(created, parent->transaction, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    return RegCreateKeyTransactedW(hKey, lpSubKey, Reserved, lpClass, dwOptions, samDesired, lpSecurityAttributes,
                                   phkResult, lpdwDisposition, nullptr, nullptr);
}

LSTATUS RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult, HANDLE hTransaction,
                              PVOID)
{
    if (!phkResult || (hTransaction && !AsTransaction(hTransaction)))
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    const std::optional<HKEY__> parent = Resolve(hKey, hTransaction);
    std::u16string opened;
    const LSTATUS status = WithKey(parent, [&](RegistryKey&, RegistryTree& tree, const std::u16string& path) -> LONG {
        opened = RegistryTree::Join(path, Text(lpSubKey));
        return tree.Find(opened) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    return status == ERROR_SUCCESS ? Open(opened, parent->transaction, phkResult) : status;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    return RegOpenKeyTransactedW(hKey, lpSubKey, ulOptions, samDesired, phkResult, nullptr, nullptr);
}

HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES lpTransactionAttributes, GUID* UOW, DWORD CreateOptions,
                         DWORD IsolationLevel, DWORD IsolationFlags, DWORD Timeout, LPWSTR)
{
    if (lpTransactionAttributes || UOW || CreateOptions || IsolationLevel || IsolationFlags || Timeout) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<HeldRegistry> held = HeldRegistry::Take();
    auto* transaction = held ? new (std::nothrow) Transaction(std::move(held)) : nullptr;
    if (!transaction) {
        SetLastError(ERROR_REGISTRY_IO_FAILED);
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<kernel_model::KernelObject*>(transaction);
}

BOOL CommitTransaction(HANDLE TransactionHandle)
{
    return EndTransaction(TransactionHandle, true);
}

BOOL RollbackTransaction(HANDLE TransactionHandle)
{
    return EndTransaction(TransactionHandle, false);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    {
        std::lock_guard guard(OpenKeysLock());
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
            for (const std::u16string& child : tree.Children(path))
                tree.EraseTree(RegistryTree::Join(path, child));
            key.values.clear();
            return ERROR_SUCCESS;
        }
        const std::u16string target = RegistryTree::Join(path, lpSubKey);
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
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::vector<BYTE> data(size);
        if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            std::u16string value(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(char16_t));
            while (!value.empty() && value.back() == 0)
                value.pop_back();
            text = value;
        }
    }
    RegCloseKey(key);
    return text;
}
