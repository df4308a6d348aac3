// Stand-in internal: the classes registry as a file of keys and values.
#pragma once

#include "automation/automation.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace com_model {

struct RegistryValue {
    std::u16string name; // empty: the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::u16string path; // as first written; "" is the root
    std::vector<RegistryValue> values;
};

// Keys by path without case ("A\\B" under "A"); the root always exists.
class RegistryTree {
public:
    RegistryTree();

    static std::u16string Fold(const std::u16string& path);
    static std::u16string Join(const std::u16string& parent, const std::u16string& child);

    RegistryKey* Find(const std::u16string& path);
    // Creates the key and its missing parents; true when it was new.
    bool Create(const std::u16string& path);
    // The direct subkeys' last path parts, in order without case.
    std::vector<std::u16string> Children(const std::u16string& path) const;
    void EraseTree(const std::u16string& path);
    void Erase(const std::u16string& path);

    std::string Serialize() const;
    static std::optional<RegistryTree> Parse(const std::string& text);

private:
    std::map<std::u16string, RegistryKey> keys_; // by folded path
};

// The tree as the file holds it now; an absent file is an empty tree.
std::optional<RegistryTree> ReadRegistry();
// Runs change over the file's tree under the registry lock and writes the result back
// whole when change returns ERROR_SUCCESS. Returns change's result, or
// ERROR_REGISTRY_IO_FAILED when the file cannot be read, locked or written.
template <typename Change>
LONG UpdateRegistry(Change&& change);

// The text value `name` (null: the default value) of HKEY_CLASSES_ROOT\path, through the
// registry calls; nullopt when the key or value is missing or not a text.
std::optional<std::u16string> QueryRegistryText(const std::u16string& path, LPCOLESTR name);

LONG UpdateRegistryWith(LONG (*apply)(RegistryTree&, void*), void* context);

template <typename Change>
LONG UpdateRegistry(Change&& change)
{
    return UpdateRegistryWith([](RegistryTree& tree, void* context) { return (*static_cast<Change*>(context))(tree); },
                              &change);
}

} // namespace com_model
