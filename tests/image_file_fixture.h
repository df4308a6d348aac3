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

// A save member of IImageFile: SaveAsBmp, SaveAsPng, ...
using SaveMethod = HRESULT (STDMETHODCALLTYPE IImageFile::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);

// Every writer that saves an Image array to a path, once, for the tests that go through
// them all.
struct Writer {
    const char* extension;
    SaveMethod save;
    bool lossless; // saved at JpegQuality 100, the file loads back with the array's colours
                   // (a GIF: when they are few enough for its palette)
};
inline constexpr Writer kWriters[] = {
    {"bmp", &IImageFile::SaveAsBmp, true},  {"png", &IImageFile::SaveAsPng, true},
    {"tif", &IImageFile::SaveAsTiff, true}, {"gif", &IImageFile::SaveAsGif, true},
    {"pcx", &IImageFile::SaveAsPcx, true},  {"tga", &IImageFile::SaveAsTga, true},
    {"ras", &IImageFile::SaveAsRas, true},  {"jp2", &IImageFile::SaveAsJ2k, true},
    {"jpg", &IImageFile::SaveAsJpeg, false},
};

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
