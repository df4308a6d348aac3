/*
 * Replaces an owned BSTR, freeing the old string before the new one is stored.
 */
#include "gdiplus_bridge/owned_text.h"

namespace orvik {

void OwnedText::Reset()
{
    SysFreeString(text_);
    text_ = nullptr;
}

bool OwnedText::Assign(const OLECHAR* value, UINT length)
{
    // Frees the current string before copying, so value must not point into it.
    Reset();
    text_ = SysAllocStringLen(value, length);
    return text_ != nullptr;
}

bool OwnedText::AssignUpToNul(BSTR value)
{
    if (!value) {
        Reset();
        return true;
    }
    const UINT length = SysStringLen(value);
    UINT used = 0;
    while (used < length && value[used] != 0)
        ++used;
    return Assign(value, used);
}

} // namespace orvik
