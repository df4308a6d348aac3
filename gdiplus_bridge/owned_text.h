// A text property's value: an owned BSTR that may be null (null reads as empty).
#pragma once

#include "automation/automation.h"

namespace orvik {

class OwnedText {
public:
    OwnedText() = default;
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { SysFreeString(text_); }

    BSTR get() const { return text_; }
    bool empty() const { return SysStringLen(text_) == 0; }

    // Replaces the text by a copy of value up to its first NUL; a null value stores null.
    // False (and the text null) when memory cannot be had.
    bool AssignUpToNul(BSTR value);
    // Replaces the text by a copy of length characters; false (and null) without memory.
    bool Assign(const OLECHAR* value, UINT length);
    void Reset();

private:
    BSTR text_ = nullptr;
};

} // namespace orvik
