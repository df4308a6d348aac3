// The Success convention: -1 when the operation completed, 0 otherwise; HRESULT S_OK.
#pragma once

#include "automation/automation.h"

namespace orvik {

inline VARIANT_BOOL ToVariantBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

inline void SetSuccess(VARIANT_BOOL* success, bool value)
{
    if (success)
        *success = ToVariantBool(value);
}

// Runs operation (returning bool) and reports its result through success; any exception
// it raises is a plain failure.
template <typename Operation>
HRESULT ReportSuccess(VARIANT_BOOL* success, Operation&& operation)
{
    SetSuccess(success, false);
    try {
        SetSuccess(success, operation());
    } catch (...) {
        SetSuccess(success, false);
    }
    return S_OK;
}

} // namespace orvik
