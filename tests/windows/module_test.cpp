// The Windows module as Windows loads it: its four entry points by their plain names, its
// type library in its own file, and the toolbox picture of the registration table.
#include "orvik/imagefile.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

namespace {

// Loads the built DLL from ORVIK_MODULE_FILE and inspects it from outside, without creating any of
// its objects. The fixture loads the module anew for each test and frees it afterwards, so the
// handle is valid only while a test runs. The tests look up exports by name, read the embedded
// type library, and load a bitmap resource through that handle.
class ModuleTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(module_, nullptr); }
    void TearDown() override { FreeLibrary(module_); }

    HMODULE module_ = LoadLibraryW(orvik_test::Utf16(ORVIK_MODULE_FILE).c_str());
};

TEST_F(ModuleTest, ExportsTheFourEntryPointsUndecorated)
{
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
    // On 32-bit Windows a stdcall function with three 4-byte parameters is decorated with @12, and
    // COM looks it up by the plain name.
    EXPECT_EQ(GetProcAddress(module_, "DllGetClassObject@12"), nullptr);
    EXPECT_EQ(GetProcAddress(module_, "_DllGetClassObject@12"), nullptr);
}

TEST_F(ModuleTest, HoldsItsTypeLibraryAsResourceOne)
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without writing to the registry.
    ASSERT_EQ(LoadTypeLibEx(orvik_test::Utf16(ORVIK_MODULE_FILE).c_str(), REGKIND_NONE, &library), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_OrvikImageFileLib));
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 1);
    EXPECT_EQ(attributes->lcid, 0x409u);
    library->ReleaseTLibAttr(attributes);
    BSTR documentation = nullptr;
    // Member -1 asks for the documentation of the library itself.
    ASSERT_EQ(library->GetDocumentation(-1, nullptr, &documentation, nullptr, nullptr), S_OK);
    EXPECT_EQ(orvik_test::OleString(documentation), OLESTR("OrvikImageFile 1.1 Type Library"));
    SysFreeString(documentation);
    for (const GUID& guid : {CLSID_ImageFile, IID_IImageFile, IID_IImageFile2}) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(library->GetTypeInfoOfGuid(guid, &info), S_OK);
        if (info)
            info->Release();
    }
    library->Release();
}

TEST_F(ModuleTest, HoldsASixteenColourToolboxPictureAsBitmap102)
{
    // LR_CREATEDIBSECTION keeps the resource's own colour depth; otherwise the bitmap would take
    // the display's and biBitCount would say nothing.
    HANDLE picture = LoadImageW(module_, MAKEINTRESOURCEW(102), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_NE(picture, nullptr);
    DIBSECTION section{};
    ASSERT_EQ(GetObjectW(picture, sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBmih.biWidth, 16);
    EXPECT_EQ(section.dsBmih.biHeight, 16);
    EXPECT_EQ(section.dsBmih.biBitCount, 4);
    DeleteObject(picture);
}

} // namespace
