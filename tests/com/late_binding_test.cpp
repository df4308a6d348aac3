// A late-bound client that knows only the module file and the ProgID: it registers the
// module, creates the object by ProgID, reads the members from the type information, calls
// them by name through IDispatch::Invoke, and unregisters the module again.
#include "com/com.h"
#include "support/scratch_registry.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace orvik_test {
namespace {

using ModuleCall = HRESULT (*)();

// The module loaded as a client loads a server, its self-registration calls by name.
class Module {
public:
    Module() : handle_(LoadLibraryW(Utf16(ORVIK_MODULE_FILE).c_str())) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() { FreeLibrary(handle_); }

    HRESULT Call(const char* name) const
    {
        auto call = reinterpret_cast<ModuleCall>(GetProcAddress(handle_, name));
        return call ? call() : E_FAIL;
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    HMODULE handle_;
};

class Text {
public:
    explicit Text(const std::u16string& text) : value_(SysAllocString(text.c_str())) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { SysFreeString(value_); }
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

std::u16string TakeText(BSTR text)
{
    std::u16string copy(text ? text : u"", SysStringLen(text));
    SysFreeString(text);
    return copy;
}

VARIANT TextArgument(BSTR text)
{
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

VARIANT ArrayReference(SAFEARRAY** array)
{
    VARIANT v{};
    v.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    v.pparray = array;
    return v;
}

class LateBindingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module_.loaded());
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(module_.Call("DllRegisterServer"), S_OK);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"OrvikImageFile.ImageFile", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
                  S_OK);
    }

    void TearDown() override
    {
        if (object_)
            object_->Release();
        CoUninitialize();
    }

    DISPID Id(const std::u16string& name)
    {
        std::u16string copy = name;
        LPOLESTR names[] = {copy.data()};
        DISPID id = 0;
        EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << Utf8(name);
        return id;
    }

    static std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    // Calls a member by name with arguments in the caller's order (reversed for DISPPARAMS).
    HRESULT Call(const std::u16string& name, WORD flags, std::vector<VARIANT> arguments, VARIANT* result,
                 UINT* argumentError = nullptr)
    {
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                          static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        UINT error = 0;
        const HRESULT hr = object_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &error);
        if (argumentError)
            *argumentError = error;
        return hr;
    }

    ScratchRegistry registry_;
    Module module_;
    IDispatch* object_ = nullptr;
};

TEST_F(LateBindingTest, TypeInformationListsEveryMemberWithItsIdentifierAndDocumentation)
{
    UINT count = 0;
    ASSERT_EQ(object_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    const WORD functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);

    std::vector<std::pair<std::u16string, MEMBERID>> members;
    std::set<MEMBERID> seen;
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        const MEMBERID memid = function->memid;
        info->ReleaseFuncDesc(function);
        if (!seen.insert(memid).second)
            continue;
        BSTR name = nullptr;
        ASSERT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
        members.emplace_back(TakeText(name), memid);
    }
    const std::vector<std::pair<std::u16string, MEMBERID>> expected = {
        {u"LoadImage", 1}, {u"LoadPicture", 2}, {u"LoadScreenshot", 3}, {u"LoadFrame", 4}, {u"GetFrameCount", 20},
        {u"SaveAsBmp", 50}, {u"SaveAsGif", 51}, {u"SaveAsJpeg", 52}, {u"SaveAsPng", 53}, {u"SaveAsTiff", 54},
        {u"SaveAsWmf", 55}, {u"SaveAsEmf", 56}, {u"SaveAsPcx", 57}, {u"SaveAsTga", 58}, {u"SaveAsRas", 59},
        {u"SaveAsJ2k", 60}, {u"SavePicture", 80}, {u"SaveFrame", 81}, {u"JpegQuality", 101},
        {u"TiffCompression", 102}, {u"TiffMultipaged", 103}, {u"BitmapType", 104}, {u"InfoTitle", 1000},
        {u"InfoDescription", 1001}, {u"InfoDateTime", 1002}, {u"InfoAuthor", 1003}, {u"InfoCopyright", 1004},
        {u"InfoEquipmentType", 1005}, {u"InfoEquipmentModel", 1006}, {u"InfoVerticalResolution", 1007},
        {u"InfoHorizontalResolution", 1008}};
    EXPECT_EQ(members, expected);

    const std::vector<std::pair<MEMBERID, std::u16string>> documentation = {
        {1, u"Load the image from specified file."},
        {60, u"Save image as Jpeg2000 file."},
        {101, u"Gets or sets quality level for Jpeg compression measured in percents. Varies from 0 (means lowest "
              u"quality and smallest file size) to 100 (best quality). Default value is 75 percents."},
        {1002, u"Gets or sets advanced image information: image data and time."},
    };
    for (const auto& [memid, text] : documentation) {
        BSTR doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(memid, nullptr, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(TakeText(doc), text) << memid;
    }

    // LoadImage's parameters as the library states them: the [retval] is its result.
    BSTR names[4] = {};
    UINT named = 0;
    ASSERT_EQ(info->GetNames(1, names, 4, &named), S_OK);
    ASSERT_EQ(named, 3u);
    EXPECT_EQ(TakeText(names[0]), u"LoadImage");
    EXPECT_EQ(TakeText(names[1]), u"Path");
    EXPECT_EQ(TakeText(names[2]), u"Image");
    FUNCDESC* loadImage = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &loadImage), S_OK);
    ASSERT_EQ(loadImage->cParams, 2);
    EXPECT_EQ(loadImage->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(loadImage->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
    const TYPEDESC& image = loadImage->lprgelemdescParam[1].tdesc;
    EXPECT_EQ(loadImage->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    ASSERT_EQ(image.vt, VT_PTR);
    ASSERT_EQ(image.lptdesc->vt, VT_SAFEARRAY);
    EXPECT_EQ(image.lptdesc->lptdesc->vt, VT_UI1);
    EXPECT_EQ(loadImage->elemdescFunc.tdesc.vt, VT_BOOL);
    info->ReleaseFuncDesc(loadImage);
    info->Release();
}

TEST_F(LateBindingTest, LoadsAndSavesThroughByReferenceArrays)
{
    const std::string sample = std::string(ORVIK_SOURCE_DIR) + "/samples/sample.tga";
    const std::string output = registry_.folder().file("out.png");
    Text samplePath(Utf16(sample));
    Text outputPath(Utf16(output));

    SAFEARRAY* image = nullptr;
    VARIANT success{};
    ASSERT_EQ(Call(u"LoadImage", DISPATCH_METHOD, {TextArgument(samplePath.get()), ArrayReference(&image)}, &success),
              S_OK);
    EXPECT_EQ(success.vt, VT_BOOL);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(SafeArrayGetDim(image), 3u);

    VariantInit(&success);
    ASSERT_EQ(Call(u"saveaspng", DISPATCH_METHOD, {ArrayReference(&image), TextArgument(outputPath.get())}, &success),
              S_OK);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    EXPECT_GT(std::filesystem::file_size(output), 0u);

    // The array by value is taken as well for an [in] Image; the loaded copy has its size.
    SAFEARRAY* reloaded = nullptr;
    ASSERT_EQ(Call(u"LoadImage", DISPATCH_METHOD, {TextArgument(outputPath.get()), ArrayReference(&reloaded)}, &success),
              S_OK);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    for (UINT dimension = 1; dimension <= 3; ++dimension) {
        LONG original = 0;
        LONG copy = 0;
        SafeArrayGetUBound(image, dimension, &original);
        SafeArrayGetUBound(reloaded, dimension, &copy);
        EXPECT_EQ(copy, original) << dimension;
    }
    SafeArrayDestroy(image);
    SafeArrayDestroy(reloaded);
}

TEST_F(LateBindingTest, PropertiesCoerceTheirArgumentsAsAutomationDoes)
{
    struct Case {
        VARIANT value;
        LONG expected;
    };
    Text ninety(u"90");
    VARIANT real{};
    real.vt = VT_R8;
    real.dblVal = 89.6;
    VARIANT half{};
    half.vt = VT_R8;
    half.dblVal = 88.5; // halves go to the even neighbour
    for (const Case& c : {Case{TextArgument(ninety.get()), 90}, Case{real, 90}, Case{half, 88}}) {
        ASSERT_EQ(Call(u"JpegQuality", DISPATCH_PROPERTYPUT, {c.value}, nullptr), S_OK);
        VARIANT quality{};
        ASSERT_EQ(Call(u"JpegQuality", DISPATCH_PROPERTYGET, {}, &quality), S_OK);
        EXPECT_EQ(quality.vt, VT_I4);
        EXPECT_EQ(quality.lVal, c.expected);
    }

    Text title(u"Harbour at dusk");
    ASSERT_EQ(Call(u"InfoTitle", DISPATCH_PROPERTYPUT, {TextArgument(title.get())}, nullptr), S_OK);
    VARIANT read{};
    ASSERT_EQ(Call(u"infotitle", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &read), S_OK);
    ASSERT_EQ(read.vt, VT_BSTR);
    EXPECT_EQ(TakeText(read.bstrVal), u"Harbour at dusk");
}

TEST_F(LateBindingTest, ReportsDispatchErrorsAsAutomationDefinesThem)
{
    Text path(u"missing.png");
    SAFEARRAY* image = nullptr;
    VARIANT result{};

    // One argument too many.
    VARIANT extra{};
    extra.vt = VT_I4;
    EXPECT_EQ(Call(u"LoadImage", DISPATCH_METHOD, {TextArgument(path.get()), ArrayReference(&image), extra}, &result),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(u"LoadImage", DISPATCH_METHOD, {TextArgument(path.get())}, &result), DISP_E_BADPARAMCOUNT);

    // A number where the Image goes: the index is the argument's place in rgvarg.
    VARIANT number{};
    number.vt = VT_I4;
    number.lVal = 7;
    UINT argumentError = 99;
    EXPECT_EQ(Call(u"SaveAsPng", DISPATCH_METHOD, {number, TextArgument(path.get())}, &result, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, 1u);
    Text notANumber(u"ninety");
    EXPECT_EQ(Call(u"JpegQuality", DISPATCH_PROPERTYPUT, {TextArgument(notANumber.get())}, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, 0u);

    // An omitted argument that the member requires.
    VARIANT omitted{};
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(Call(u"LoadImage", DISPATCH_METHOD, {omitted, ArrayReference(&image)}, &result), DISP_E_PARAMNOTOPTIONAL);

    std::u16string unknown = u"LoadEverything";
    LPOLESTR names[] = {unknown.data()};
    DISPID id = 0;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object_->Invoke(999, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // A method is not a property one can put.
    EXPECT_EQ(object_->Invoke(Id(u"LoadScreenshot"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &none,
                              nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(image, nullptr);
}

TEST_F(LateBindingTest, UnregistrationLeavesExactlyTheParentKeys)
{
    object_->Release();
    object_ = nullptr;
    ASSERT_EQ(module_.Call("DllUnregisterServer"), S_OK);
    const RegistryDump expected = {{u"AppID", {}}, {u"CLSID", {}}, {u"Interface", {}}, {u"TypeLib", {}}};
    EXPECT_EQ(DumpRegistry(), expected);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"OrvikImageFile.ImageFile", &clsid), CO_E_CLASSSTRING);
}

} // namespace
} // namespace orvik_test
