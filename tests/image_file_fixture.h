// Tests reach the component as a caller would: through IImageFile.
#pragma once

#include "orvik/imagefile.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik_test {

struct ReleaseInterface {
    void operator()(IUnknown* p) const
    {
        if (p)
            p->Release();
    }
};

inline IImageFile* NewImageFile()
{
    void* object = nullptr;
    EXPECT_EQ(OrvikNewImageFile(IID_IImageFile, &object), S_OK);
    return static_cast<IImageFile*>(object);
}

// An owned BSTR for arguments and results.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OleString& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR get() const { return value_; }
    BSTR* out()
    {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    OleString text() const { return OleString(value_, SysStringLen(value_)); }

private:
    BSTR value_ = nullptr;
};

} // namespace orvik_test
