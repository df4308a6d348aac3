// The module's registration table, key by key and value by value, and the module's
// answer to whether it may be unloaded.
#include "com/com.h"
#include "support/scratch_registry.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace orvik_test {
namespace {

using ModuleCall = HRESULT (*)();
using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// Kept as braced text because the same spelling serves as registry key names and values, and
// CLSIDFromString parses it as well.
constexpr char16_t kClsid[] = u"{7DFC82E5-3186-4A11-942D-725540737B0E}";
constexpr char16_t kIid[] = u"{87682699-4637-4B25-9779-7792DB5B55BE}";
constexpr char16_t kIid2[] = u"{5C0E4F7A-9B2D-4E61-A8C3-2F7D90B1E4A6}";
constexpr char16_t kLibid[] = u"{FA6B01BF-9C40-418F-B9F2-E575214D2F37}";
constexpr char16_t kAppId[] = u"{804684F6-1156-40E5-B7A4-CC725C3E3467}";

// Calls the module's exports directly, without creating objects through COM, so a test decides for
// itself when to register. Nothing is registered when a test starts.
class RegistrationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(module_, nullptr); }
    void TearDown() override { FreeLibrary(module_); }

    // The name must be one that the module exports, since the pointer is called without a check.
    HRESULT Call(const char* name) { return reinterpret_cast<ModuleCall>(GetProcAddress(module_, name))(); }

    ScratchRegistry registry_;
    // Made absolute because the tests expect this same path in the registry. It must stay declared
    // before module_, whose initializer reads it.
    const std::u16string modulePath_ = Utf16(std::filesystem::absolute(ORVIK_MODULE_FILE).string());
    HMODULE module_ = LoadLibraryW(modulePath_.c_str());
};

// Compares the whole dump, so a key or value too many fails the test just as a missing one does.
TEST_F(RegistrationTest, WritesExactlyTheTableAndTheTypeLibraryKeys)
{
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    const std::u16string classKey = std::u16string(u"CLSID\\") + kClsid;
    const std::u16string typeLibKey = std::u16string(u"TypeLib\\") + kLibid;
    const std::u16string interfaceKey = std::u16string(u"Interface\\") + kIid;
    const std::u16string interface2Key = std::u16string(u"Interface\\") + kIid2;
    const std::u16string folder = Utf16(std::filesystem::path(ORVIK_MODULE_FILE).parent_path().string());
    // The type library is registered under a subkey for the module's bitness: 4-byte pointers give
    // win32, otherwise win64.
    const std::u16string platform = sizeof(void*) == 4 ? u"win32" : u"win64";
    // Maps each key's path to its values. The empty value name is the key's default value, and {}
    // is a key that exists without values; parent keys need entries of their own.
    const RegistryDump expected = {
        {u"AppID", {}},
        {std::u16string(u"AppID\\") + kAppId, {{u"", u"OrvikImageFile"}}},
        {u"AppID\\OrvikImageFile.DLL", {{u"AppID", kAppId}}},
        {u"OrvikImageFile.ImageFile.1", {{u"", u"OrvikImageFile Class"}}},
        {u"OrvikImageFile.ImageFile.1\\CLSID", {{u"", kClsid}}},
        {u"OrvikImageFile.ImageFile", {{u"", u"OrvikImageFile Class"}}},
        {u"OrvikImageFile.ImageFile\\CLSID", {{u"", kClsid}}},
        {u"OrvikImageFile.ImageFile\\CurVer", {{u"", u"OrvikImageFile.ImageFile.1"}}},
        {u"CLSID", {}},
        {classKey, {{u"", u"OrvikImageFile Class"}, {u"AppID", kAppId}}},
        {classKey + u"\\ProgID", {{u"", u"OrvikImageFile.ImageFile.1"}}},
        {classKey + u"\\VersionIndependentProgID", {{u"", u"OrvikImageFile.ImageFile"}}},
        {classKey + u"\\Programmable", {}},
        {classKey + u"\\InprocServer32", {{u"", modulePath_}, {u"ThreadingModel", u"Apartment"}}},
        {classKey + u"\\Control", {}},
        {classKey + u"\\ToolboxBitmap32", {{u"", modulePath_ + u", 102"}}},
        {classKey + u"\\MiscStatus", {{u"", u"0"}}},
        {classKey + u"\\MiscStatus\\1", {{u"", u"132497"}}},
        {classKey + u"\\TypeLib", {{u"", kLibid}}},
        {classKey + u"\\Version", {{u"", u"1.1"}}},
        {u"TypeLib", {}},
        {typeLibKey, {}},
        {typeLibKey + u"\\1.1", {{u"", u"OrvikImageFile 1.1 Type Library"}}},
        {typeLibKey + u"\\1.1\\FLAGS", {{u"", u"0"}}},
        {typeLibKey + u"\\1.1\\HELPDIR", {{u"", folder}}},
        {typeLibKey + u"\\1.1\\409", {}},
        {typeLibKey + u"\\1.1\\409\\" + platform, {{u"", modulePath_}}},
        {u"Interface", {}},
        {interfaceKey, {{u"", u"IImageFile"}}},
        {interfaceKey + u"\\ProxyStubClsid", {{u"", u"{00020424-0000-0000-C000-000000000046}"}}},
        {interfaceKey + u"\\ProxyStubClsid32", {{u"", u"{00020424-0000-0000-C000-000000000046}"}}},
        {interfaceKey + u"\\TypeLib", {{u"", kLibid}, {u"Version", u"1.1"}}},
        {interface2Key, {{u"", u"IImageFile2"}}},
        {interface2Key + u"\\ProxyStubClsid", {{u"", u"{00020424-0000-0000-C000-000000000046}"}}},
        {interface2Key + u"\\ProxyStubClsid32", {{u"", u"{00020424-0000-0000-C000-000000000046}"}}},
        {interface2Key + u"\\TypeLib", {{u"", kLibid}, {u"Version", u"1.1"}}},
    };
    EXPECT_EQ(DumpRegistry(), expected);
}

// Plants a leftover key inside the class key and a key of another server. Registering must clear
// out the first, and neither registering nor unregistering may touch the second.
TEST_F(RegistrationTest, RegistrationRewritesTheClassKeyAndKeepsOtherServers)
{
    const std::u16string classKey = std::u16string(u"CLSID\\") + kClsid;
    const std::u16string otherServer = u"CLSID\\{00000000-0000-0000-0000-000000000001}";
    for (const std::u16string& key : {classKey + u"\\Control\\Stale", otherServer}) {
        HKEY created = nullptr;
        // Creates missing parent keys on the way, so the class key and its Control key exist
        // before the module registers.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);
    }
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    const RegistryDump registered = DumpRegistry();
    // Control is present again but Stale is not, which shows that the old tree was removed and not
    // merely written over.
    EXPECT_FALSE(registered.contains(classKey + u"\\Control\\Stale"));
    EXPECT_TRUE(registered.contains(classKey + u"\\Control"));
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    // The other server's key and the four shared parents remain. As the whole dump is compared,
    // this also proves that the ProgID keys are gone.
    const RegistryDump expected = {{u"AppID", {}}, {u"CLSID", {}}, {otherServer, {}}, {u"Interface", {}}, {u"TypeLib", {}}};
    EXPECT_EQ(DumpRegistry(), expected);
}

// Registration deletes and rewrites keys, so overlapping runs could remove what another has just
// written. Eight processes with 20 registrations each make 160 chances for that.
TEST_F(RegistrationTest, ProcessesRegisteringAtOnceAllSucceedAndLoseNoKey)
{
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // The state after a single registration; any number of further ones must end in the same
    // state.
    const RegistryDump once = DumpRegistry();
    constexpr int kProcesses = 8;
    constexpr int kRegistrationsEach = 20;
    std::vector<pid_t> children;
    for (int child = 0; child < kProcesses; ++child) {
        // The child inherits the loaded module, so it can call the export at once.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < kRegistrationsEach; ++i)
                failed += Call("DllRegisterServer") == S_OK ? 0 : 1;
            // _exit skips destructors and gtest's own ending, so a child doesn't tear down the
            // fixture that the parent still uses. The count is at most 20 and so fits into the 8
            // bits of an exit status.
            _exit(failed);
        }
        children.push_back(pid);
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status to add, so it must fail here.
        ASSERT_TRUE(WIFEXITED(status));
        failed += WEXITSTATUS(status);
    }
    EXPECT_EQ(failed, 0) << "of " << kProcesses * kRegistrationsEach << " registrations";
    EXPECT_EQ(DumpRegistry(), once);
}

// Follows DllCanUnloadNow through the life of an object and then of a lock: S_OK means the module
// may go, S_FALSE that it is in use.
TEST_F(RegistrationTest, UnloadableOnlyWithoutObjectsAndLocks)
{
    auto getClassObject = reinterpret_cast<GetClassObject>(GetProcAddress(module_, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    // A class id that the module doesn't serve must be refused, not answered with its one factory.
    ASSERT_EQ(getClassObject(CLSID{}, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(kClsid, &clsid), S_OK);
    ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The test holds a factory at this point, yet the answer is S_OK: a reference to the factory
    // alone doesn't keep the module loaded.
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

    IUnknown* object = nullptr;
    // Any non-null outer object asks for aggregation. The factory merely serves as a handy one,
    // and no object may come back.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown, reinterpret_cast<void**>(&object)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The pointer received is an IDispatch, which derives from IUnknown, so it can be held and
    // released as one.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    object->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

    // No object exists any more, so the S_FALSE below comes from the lock alone.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
}

} // namespace
} // namespace orvik_test
