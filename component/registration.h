// The module's registration: the class, its ProgIDs, its application and its type library
// under HKEY_CLASSES_ROOT.
#pragma once

#include "component/module.h"

#include <optional>
#include <vector>

namespace orvik {

// One line of the registration table: a key, and a text value of it when `value` is set
// (name null: the default value).
struct RegistryEntry {
    OleString key;
    const OLECHAR* name;
    std::optional<OleString> value;
};

// The table as registration writes it for the module file `modulePath`.
std::vector<RegistryEntry> RegistrationTable(const OleString& modulePath);

HRESULT RegisterModule();
HRESULT UnregisterModule();

} // namespace orvik
