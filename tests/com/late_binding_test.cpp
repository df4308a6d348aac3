// A late-bound client that knows only the module file and the ProgID: it registers the
// module, creates the object by ProgID, reads the members from the type information, calls
// them by name through IDispatch::Invoke, and unregisters the module again.
#include "com/com.h"
#include "support/scratch_registry.h"
#include "support/utf16.h"
#include "support/wine.h"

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
    // A failed load leaves a null handle; SetUp checks loaded() before it calls anything in the
    // module.
    Module() : handle_(LoadLibraryW(Utf16(ORVIK_MODULE_FILE).c_str())) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() { FreeLibrary(handle_); }

    HRESULT Call(const char* name) const
    {
        // A name that the module doesn't export gives a null pointer here and comes back as
        // E_FAIL, so it fails the caller's S_OK check instead of crashing.
        auto call = reinterpret_cast<ModuleCall>(GetProcAddress(handle_, name));
        return call ? call() : E_FAIL;
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    HMODULE handle_;
};

// Owns one BSTR for the length of a scope. Copying is deleted because two owners would free the
// same string twice.
class Text {
public:
    // The length is passed explicitly, so a NUL inside the text is kept in the BSTR and counted in
    // its length; the test with a NUL in its path depends on this.
    explicit Text(const OleString& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { SysFreeString(value_); }
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

// Takes over a BSTR that a call has handed out: copies it, then frees it, so the caller must not
// use or free it afterwards.
OleString TakeText(BSTR text)
{
    // A null BSTR is a valid empty string. SysStringLen gives 0 for it, but the string constructor
    // still needs a real pointer.
    OleString copy(text ? text : OLESTR(""), SysStringLen(text));
    SysFreeString(text);
    return copy;
}

// The VARIANT only borrows the string. Its Text must outlive the call, and nobody may run
// VariantClear on it, or the string would be freed twice.
VARIANT TextArgument(BSTR text)
{
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// Holds the address of the caller's array pointer rather than the array, so the called member can
// store a new array there. The pointer variable must stay in scope until the call returns.
VARIANT ArrayReference(SAFEARRAY** array)
{
    VARIANT v{};
    v.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    v.pparray = array;
    return v;
}

// Registers the module and creates one object for each test. Any of the setup steps may end SetUp
// early; TearDown still runs then, which is why it tests object_ first.
class LateBindingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module_.loaded());
        // S_OK means COM was not yet initialized on this thread; a second initialization would
        // give S_FALSE. CoUninitialize in TearDown keeps this true for the next test.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Must be taken before registration, as the unregistration test compares the final state
        // with it.
        before_ = DumpRegistry();
        ASSERT_EQ(module_.Call("DllRegisterServer"), S_OK);
        // The ProgID can be resolved only after registration has written its keys, and the CLSID
        // found this way is the only one the client uses.
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(OLESTR("OrvikImageFile.ImageFile"), &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
                  S_OK);
    }

    void TearDown() override
    {
        // The object goes first: its code lives in the module, and COM must still be initialized
        // while it is released.
        if (object_)
            object_->Release();
        // Each case leaves the registry as it found it (on Windows the registry is shared).
        module_.Call("DllUnregisterServer");
        CoUninitialize();
    }

    // Looks up one member name. It uses EXPECT because gtest's ASSERT macros need a void function,
    // so after a failure the test carries on with whatever id holds.
    DISPID Id(const OleString& name)
    {
        // GetIDsOfNames takes pointers to writable strings, so the constant name is copied first.
        OleString copy = name;
        LPOLESTR names[] = {copy.data()};
        DISPID id = 0;
        EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << Utf8(name);
        return id;
    }

    // Copies unit by unit without converting, which is enough for the ASCII member names it prints
    // in failure messages.
    static std::string Utf8(const OleString& text) { return std::string(text.begin(), text.end()); }

    // Calls a member by name with arguments in the caller's order (reversed for DISPPARAMS).
    HRESULT Call(const OleString& name, WORD flags, std::vector<VARIANT> arguments, VARIANT* result,
                 UINT* argumentError = nullptr)
    {
        // For LoadImage, {path, image} becomes rgvarg[0] = image and rgvarg[1] = path. An argument
        // index that Invoke reports counts in this reversed order.
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        // Automation requires the new value of a property put to be a named argument with the id
        // DISPID_PROPERTYPUT. The test is for equality, so DISPATCH_PROPERTYGET | DISPATCH_METHOD
        // sends no named argument.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                          static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        // Starts at 0 and is copied out even when Invoke leaves it alone, so a caller's earlier
        // value doesn't survive the call.
        UINT error = 0;
        const HRESULT hr = object_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &error);
        if (argumentError)
            *argumentError = error;
        return hr;
    }

    // Members are built in this order and destroyed in reverse, so the scratch registry exists
    // before the module is loaded and until after it is freed.
    ScratchRegistry registry_;
    RegistryDump before_;
    Module module_;
    // One owned reference, or null when there is nothing to release.
    IDispatch* object_ = nullptr;
};

// Walks the type information as a script host or object browser would. The member list, its order
// and the identifiers are what existing late-bound clients rely on, so a changed number fails
// here.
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
    // Copied out because the TYPEATTR must not be read after ReleaseTypeAttr.
    const WORD functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);

    std::vector<std::pair<OleString, MEMBERID>> members;
    // A property's get and put functions share one member id, so the second one is dropped and
    // each member is listed once.
    std::set<MEMBERID> seen;
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        const MEMBERID memid = function->memid;
        // Windows lists IUnknown's and IDispatch's methods too, restricted from scripts.
        const bool restricted = function->wFuncFlags & FUNCFLAG_FRESTRICTED;
        info->ReleaseFuncDesc(function);
        // The restricted test comes first, so such a function never enters the set of seen ids.
        if (restricted || !seen.insert(memid).second)
            continue;
        BSTR name = nullptr;
        ASSERT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
        members.emplace_back(TakeText(name), memid);
    }
    // Compared as a vector, so the order of first appearance in the type information matters as
    // well as the names and ids.
    const std::vector<std::pair<OleString, MEMBERID>> expected = {
        {OLESTR("LoadImage"), 1}, {OLESTR("LoadPicture"), 2}, {OLESTR("LoadScreenshot"), 3}, {OLESTR("LoadFrame"), 4}, {OLESTR("GetFrameCount"), 20},
        {OLESTR("SaveAsBmp"), 50}, {OLESTR("SaveAsGif"), 51}, {OLESTR("SaveAsJpeg"), 52}, {OLESTR("SaveAsPng"), 53}, {OLESTR("SaveAsTiff"), 54},
        {OLESTR("SaveAsWmf"), 55}, {OLESTR("SaveAsEmf"), 56}, {OLESTR("SaveAsPcx"), 57}, {OLESTR("SaveAsTga"), 58}, {OLESTR("SaveAsRas"), 59},
        {OLESTR("SaveAsJ2k"), 60}, {OLESTR("SavePicture"), 80}, {OLESTR("SaveFrame"), 81}, {OLESTR("JpegQuality"), 101},
        {OLESTR("TiffCompression"), 102}, {OLESTR("TiffMultipaged"), 103}, {OLESTR("BitmapType"), 104}, {OLESTR("InfoTitle"), 1000},
        {OLESTR("InfoDescription"), 1001}, {OLESTR("InfoDateTime"), 1002}, {OLESTR("InfoAuthor"), 1003}, {OLESTR("InfoCopyright"), 1004},
        {OLESTR("InfoEquipmentType"), 1005}, {OLESTR("InfoEquipmentModel"), 1006}, {OLESTR("InfoVerticalResolution"), 1007},
        {OLESTR("InfoHorizontalResolution"), 1008}, {OLESTR("Save"), 2000}, {OLESTR("ReadInfo"), 2001},
        {OLESTR("InfoWidth"), 2010}, {OLESTR("InfoHeight"), 2011}, {OLESTR("InfoFrameCount"), 2012},
        {OLESTR("InfoFormat"), 2013}, {OLESTR("InfoBitsPerSample"), 2014}, {OLESTR("InfoHasAlpha"), 2015},
        {OLESTR("InfoOrientation"), 2016}, {OLESTR("InfoColorProfile"), 2017}, {OLESTR("MaxPixels"), 2020},
        {OLESTR("KeepAlpha"), 2030}, {OLESTR("KeepMetadata"), 2031}, {OLESTR("AutoOrient"), 2032},
        {OLESTR("PngCompression"), 2033}, {OLESTR("Lossless"), 2040}, {OLESTR("SaveAsWebp"), 2100},
        {OLESTR("SaveAsQoi"), 2101}};
    EXPECT_EQ(members, expected);

    // Spot checks: two methods and two properties stand for the help strings of the rest.
    const std::vector<std::pair<MEMBERID, OleString>> documentation = {
        {1, OLESTR("Load the image from specified file.")},
        {60, OLESTR("Save image as Jpeg2000 file.")},
        {101, OLESTR("Gets or sets quality level for Jpeg compression measured in percents. Varies from 0 (means lowest ")
              OLESTR("quality and smallest file size) to 100 (best quality). Default value is 75 percents.")},
        {1002, OLESTR("Gets or sets advanced image information: image data and time.")},
    };
    for (const auto& [memid, text] : documentation) {
        BSTR doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(memid, nullptr, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(TakeText(doc), text) << memid;
    }

    // LoadImage's parameters as the library states them: the [retval] is its result.
    BSTR names[4] = {};
    // GetNames puts the member's own name first and its parameters after it: one plus two makes
    // three. The array has a fourth slot, so an additional parameter would show up in the count.
    UINT named = 0;
    ASSERT_EQ(info->GetNames(1, names, 4, &named), S_OK);
    ASSERT_EQ(named, 3u);
    EXPECT_EQ(TakeText(names[0]), OLESTR("LoadImage"));
    EXPECT_EQ(TakeText(names[1]), OLESTR("Path"));
    EXPECT_EQ(TakeText(names[2]), OLESTR("Image"));
    FUNCDESC* loadImage = nullptr;
    // Leaves the loop holding the description of member 1. The others are released and the pointer
    // set back to null, since a non-null pointer ends the loop.
    for (UINT i = 0; i < functions && !loadImage; ++i) {
        ASSERT_EQ(info->GetFuncDesc(i, &loadImage), S_OK);
        if (loadImage->memid != 1) {
            info->ReleaseFuncDesc(loadImage);
            loadImage = nullptr;
        }
    }
    ASSERT_NE(loadImage, nullptr);
    // Two parameters, not three: the dispatch view moves the [retval] into the function's return
    // type, checked below as VT_BOOL. The assertion also guards the indexing that follows.
    ASSERT_EQ(loadImage->cParams, 2);
    EXPECT_EQ(loadImage->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(loadImage->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
    // Refers into the FUNCDESC, so it is valid only until ReleaseFuncDesc.
    const TYPEDESC& image = loadImage->lprgelemdescParam[1].tdesc;
    EXPECT_EQ(loadImage->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    // The type is unwrapped one level at a time: pointer, then SAFEARRAY, then byte. Each
    // assertion makes it valid to follow the next lptdesc.
    ASSERT_EQ(image.vt, VT_PTR);
    ASSERT_EQ(image.lptdesc->vt, VT_SAFEARRAY);
    EXPECT_EQ(image.lptdesc->lptdesc->vt, VT_UI1);
    EXPECT_EQ(loadImage->elemdescFunc.tdesc.vt, VT_BOOL);
    info->ReleaseFuncDesc(loadImage);
    info->Release();
}

// A round trip: load a sample, save it twice with the array passed by reference and by value, then
// load the first output and compare its bounds with the original's.
TEST_F(LateBindingTest, LoadsAndSavesThroughByReferenceArrays)
{
    const std::string sample = std::string(ORVIK_SOURCE_DIR) + "/samples/sample.tga";
    const std::string output = registry_.folder().file("out.png");
    Text samplePath(Utf16(sample));
    Text outputPath(Utf16(output));

    // Starts null; LoadImage stores the new array through the reference, and from then on the test
    // owns it.
    SAFEARRAY* image = nullptr;
    VARIANT success{};
    ASSERT_EQ(Call(OLESTR("LoadImage"), DISPATCH_METHOD, {TextArgument(samplePath.get()), ArrayReference(&image)}, &success),
              S_OK);
    EXPECT_EQ(success.vt, VT_BOOL);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(SafeArrayGetDim(image), 3u);

    // Only resets the VARIANT and frees nothing, which is fine for a boolean. It also keeps the
    // first call's VARIANT_TRUE from passing as the second call's result.
    VariantInit(&success);
    // The lower-case name shows that member lookup ignores case.
    ASSERT_EQ(Call(OLESTR("saveaspng"), DISPATCH_METHOD, {ArrayReference(&image), TextArgument(outputPath.get())}, &success),
              S_OK);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    EXPECT_GT(std::filesystem::file_size(output), 0u);

    // An [in] Image is taken by value as well.
    VARIANT byValue{};
    // Shares the array that image points to without giving it away, so it is destroyed once,
    // through image.
    byValue.vt = VT_ARRAY | VT_UI1;
    byValue.parray = image;
    Text secondPath(Utf16(registry_.folder().file("second.png")));
    ASSERT_EQ(Call(OLESTR("SaveAsPng"), DISPATCH_METHOD, {byValue, TextArgument(secondPath.get())}, &success), S_OK);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);

    // What was saved loads back with the picture's size.
    SAFEARRAY* reloaded = nullptr;
    ASSERT_EQ(Call(OLESTR("LoadImage"), DISPATCH_METHOD, {TextArgument(outputPath.get()), ArrayReference(&reloaded)}, &success),
              S_OK);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    // SafeArrayGetUBound counts dimensions from 1, not 0.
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

// A BSTR may contain a NUL, where a C string would end. Without a check, a save to "h", NUL,
// "x.png" would write a file called "h".
TEST_F(LateBindingTest, APathHoldingANulIsRefusedNotCut)
{
    const std::string sample = std::string(ORVIK_SOURCE_DIR) + "/samples/sample.tga";
    Text samplePath(Utf16(sample));
    SAFEARRAY* image = nullptr;
    VARIANT success{};
    ASSERT_EQ(Call(OLESTR("LoadImage"), DISPATCH_METHOD, {TextArgument(samplePath.get()), ArrayReference(&image)}, &success),
              S_OK);
    ASSERT_EQ(success.boolVal, VARIANT_TRUE);
    // The path that would be written if the name were cut at the NUL.
    const std::string cut = registry_.folder().file("h");
    Text outputPath(Utf16(cut) + OleString(1, 0) + OLESTR("x.png"));
    ASSERT_EQ(Call(OLESTR("SaveAsPng"), DISPATCH_METHOD, {ArrayReference(&image), TextArgument(outputPath.get())}, &success),
              S_OK);
    // The refusal comes as the method's own false result; the dispatch call itself still succeeds.
    EXPECT_EQ(success.boolVal, VARIANT_FALSE);
    EXPECT_FALSE(std::filesystem::exists(cut));
    SafeArrayDestroy(image);
}

TEST_F(LateBindingTest, NamedArgumentsAndScriptVariablesReachTheirParameters)
{
    // The first name is the member and the others are its parameters. Their odd case checks that
    // parameter names are matched without regard to case too.
    OleString names[] = {OLESTR("LoadImage"), OLESTR("image"), OLESTR("PATH")};
    LPOLESTR pointers[] = {names[0].data(), names[1].data(), names[2].data()};
    DISPID ids[3] = {};
    ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, pointers, 3, LOCALE_USER_DEFAULT, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1); // parameters are numbered from 0 in declaration order
    EXPECT_EQ(ids[2], 0);

    // A script passes its variable as a VARIANT by reference; the array lands in it.
    Text sample(Utf16(std::string(ORVIK_SOURCE_DIR) + "/samples/sample.tga"));
    // Zeroed, hence VT_EMPTY, like a script variable that has not been assigned yet.
    VARIANT variable{};
    VARIANT arguments[2] = {};
    arguments[0].vt = VT_VARIANT | VT_BYREF;
    arguments[0].pvarVal = &variable;
    arguments[1] = TextArgument(sample.get());
    // Both arguments are named, so the ids and not the positions decide where they go:
    // arguments[0] goes to parameter 1, Image, and arguments[1] to parameter 0, Path.
    DISPID named[2] = {ids[1], ids[2]};
    DISPPARAMS params{arguments, named, 2, 2};
    VARIANT success{};
    ASSERT_EQ(object_->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &success, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(success.boolVal, VARIANT_TRUE);
    ASSERT_EQ(variable.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(SafeArrayGetDim(variable.parray), 3u);
    // The variable owns the array it received, so clearing it destroys the array.
    VariantClear(&variable);
}

// Puts values of other types and reads them back: the text "90" and the real 89.6 both become 90,
// and 88.5 becomes 88. The getter must return a VT_I4 whatever type was put.
TEST_F(LateBindingTest, PropertiesCoerceTheirArgumentsAsAutomationDoes)
{
    struct Case {
        VARIANT value;
        LONG expected;
    };
    Text ninety(OLESTR("90"));
    VARIANT real{};
    real.vt = VT_R8;
    real.dblVal = 89.6;
    VARIANT half{};
    half.vt = VT_R8;
    half.dblVal = 88.5; // halves go to the even neighbour
    for (const Case& c : {Case{TextArgument(ninety.get()), 90}, Case{real, 90}, Case{half, 88}}) {
        ASSERT_EQ(Call(OLESTR("JpegQuality"), DISPATCH_PROPERTYPUT, {c.value}, nullptr), S_OK);
        VARIANT quality{};
        ASSERT_EQ(Call(OLESTR("JpegQuality"), DISPATCH_PROPERTYGET, {}, &quality), S_OK);
        EXPECT_EQ(quality.vt, VT_I4);
        EXPECT_EQ(quality.lVal, c.expected);
    }

    Text title(OLESTR("Harbour at dusk"));
    ASSERT_EQ(Call(OLESTR("InfoTitle"), DISPATCH_PROPERTYPUT, {TextArgument(title.get())}, nullptr), S_OK);
    VARIANT read{};
    // Late-bound callers often cannot tell a property read from a call without arguments, so they
    // send both flags together.
    ASSERT_EQ(Call(OLESTR("infotitle"), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &read), S_OK);
    ASSERT_EQ(read.vt, VT_BSTR);
    // TakeText frees the returned string, so the VARIANT needs no clearing.
    EXPECT_EQ(TakeText(read.bstrVal), OLESTR("Harbour at dusk"));
}

// Each case must fail in dispatch, before a picture is loaded; the check on image at the end
// confirms that nothing was stored.
TEST_F(LateBindingTest, ReportsDispatchErrorsAsAutomationDefinesThem)
{
    Text path(OLESTR("missing.png"));
    SAFEARRAY* image = nullptr;
    VARIANT result{};

    // One argument too many.
    VARIANT extra{};
    extra.vt = VT_I4;
    EXPECT_EQ(Call(OLESTR("LoadImage"), DISPATCH_METHOD, {TextArgument(path.get()), ArrayReference(&image), extra}, &result),
              DISP_E_BADPARAMCOUNT);
    // One argument too few gives the same error as one too many.
    EXPECT_EQ(Call(OLESTR("LoadImage"), DISPATCH_METHOD, {TextArgument(path.get())}, &result), DISP_E_BADPARAMCOUNT);

    // A number where the Image goes: the index is the argument's place in rgvarg.
    VARIANT number{};
    number.vt = VT_I4;
    number.lVal = 7;
    UINT argumentError = 99;
    EXPECT_EQ(Call(OLESTR("SaveAsPng"), DISPATCH_METHOD, {number, TextArgument(path.get())}, &result, &argumentError),
              DISP_E_TYPEMISMATCH);
    // Wine's DispInvoke gives the parameter's index instead (0 here).
    if (!UnderWine()) {
        // The number is the first of two arguments, so after the reversal it stands at rgvarg[1]
        // and the path at rgvarg[0].
        EXPECT_EQ(argumentError, 1u);
    }
    Text notANumber(OLESTR("ninety"));
    EXPECT_EQ(Call(OLESTR("JpegQuality"), DISPATCH_PROPERTYPUT, {TextArgument(notANumber.get())}, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    // A property put has a single argument, so its index can only be 0.
    EXPECT_EQ(argumentError, 0u);

    // An omitted argument that the member requires.
    VARIANT omitted{};
    // Automation's marker for an argument left out. It still fills its place, so the count is
    // right and the error concerns the parameter itself.
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    // Wine's DispInvoke converts the missing argument, and fails that instead.
    const HRESULT omittedRequired = UnderWine() ? DISP_E_TYPEMISMATCH : DISP_E_PARAMNOTOPTIONAL;
    EXPECT_EQ(Call(OLESTR("LoadImage"), DISPATCH_METHOD, {omitted, ArrayReference(&image)}, &result), omittedRequired);

    // Asks the object directly, because Id() would record a test failure for an unknown name.
    OleString unknown = OLESTR("LoadEverything");
    LPOLESTR names[] = {unknown.data()};
    DISPID id = 0;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // No member in the list above has the id 999; calling by number skips the name lookup.
    EXPECT_EQ(object_->Invoke(999, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // A method is not a property one can put.
    EXPECT_EQ(object_->Invoke(Id(OLESTR("LoadScreenshot")), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &none,
                              nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(image, nullptr);
}

TEST_F(LateBindingTest, UnregistrationLeavesExactlyTheParentKeys)
{
    // Released here and set to null so that TearDown doesn't release it a second time.
    object_->Release();
    object_ = nullptr;
    ASSERT_EQ(module_.Call("DllUnregisterServer"), S_OK);
    // The registry as before, with the parent keys, which stay (Windows has them anyway).
    RegistryDump expected = before_;
    // try_emplace adds an empty key only where there was none, so a parent that already existed
    // keeps its recorded values.
    for (const OLECHAR* parent : {OLESTR("AppID"), OLESTR("CLSID"), OLESTR("Interface"), OLESTR("TypeLib")})
        expected.try_emplace(parent);
    const RegistryDump after = DumpRegistry();
#ifdef _WIN32
    // Windows' UnRegisterTypeLib removes the TypeLib and Interface keys it leaves empty.
    for (const OLECHAR* parent : {OLESTR("Interface"), OLESTR("TypeLib")})
        if (!after.count(parent))
            expected.erase(parent);
#endif
    EXPECT_EQ(after, expected);
    CLSID clsid{};
    // With its keys removed, the ProgID no longer resolves.
    EXPECT_EQ(CLSIDFromProgID(OLESTR("OrvikImageFile.ImageFile"), &clsid), CO_E_CLASSSTRING);
}

} // namespace
} // namespace orvik_test
