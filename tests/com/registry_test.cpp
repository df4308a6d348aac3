// The classes registry: Windows' key and value semantics, the file shared by processes,
// and activation's reading of it.
#include "com/com.h"
#include "support/files.h"
#include "support/scratch_registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace orvik_test {
namespace {

// Exercises the classes registry through the Windows registry calls, then through the COM
// activation calls that read it. Each test begins with a ScratchRegistry, builds its content, and
// compares return codes, a DumpRegistry of the outcome or the text of the file itself.
// WriteDefault is the short way in: it opens a key with Create, writes through SetText and closes
// the handle, whereas Create and SetText on their own leave the closing to the caller.
HKEY Create(const std::u16string& path)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

LSTATUS SetText(HKEY key, LPCWSTR name, const std::u16string& text)
{
    // The length is in bytes and takes in the terminating null: "value" counts as (5 + 1) * 2 =
    // 12.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

void WriteDefault(const std::u16string& path, const std::u16string& text)
{
    HKEY key = Create(path);
    // A null name addresses the key's default value, where COM looks for the text of CLSID, CurVer
    // and InprocServer32.
    EXPECT_EQ(SetText(key, nullptr, text), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(RegistryTest, KeysAndValuesFollowWindowsRules)
{
    ScratchRegistry registry;
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Outer\\Inner", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetText(key, u"Name", u"value"), ERROR_SUCCESS);
    RegCloseKey(key);

    // Names compare without case; the key keeps the case it was made with.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"OUTER\\inner", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // Two UTF-16 units make 4 bytes, too few for the stored 12, so the query has to fail and still
    // report the full size and the type.
    char16_t small[2];
    DWORD size = sizeof small;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));

    // Outer appears although no call named it alone, and both keys show the spelling of the first
    // call, not that of the later OUTER\inner.
    const RegistryDump expected = {{u"Outer", {}}, {u"Outer\\Inner", {{u"Name", u"value"}}}};
    EXPECT_EQ(DumpRegistry(), expected);

    // Plain deletion refuses a key that still has subkeys, here Inner; RegDeleteTreeW takes the
    // whole branch.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer\\Missing"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"outer"), ERROR_SUCCESS);
    EXPECT_TRUE(DumpRegistry().empty());
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Outer", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    ScratchRegistry registry;
    constexpr int kValuesEach = 40;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            HKEY key = nullptr;
            bool ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Shared", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
                      ERROR_SUCCESS;
            for (int i = 0; ok && i < kValuesEach; ++i) {
                // The names run from 0-0 to 1-39 without a repeat, so a write lost between the
                // processes shows as fewer than 80 values.
                const std::string name = std::to_string(child) + "-" + std::to_string(i);
                ok = SetText(key, std::u16string(name.begin(), name.end()).c_str(), u"x") == ERROR_SUCCESS;
            }
            // The child reports through its exit status, and _exit keeps it from going on into the
            // parent's part of the test or running inherited exit handlers.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(DumpRegistry()[u"Shared"].size(), 2u * kValuesEach);
}

TEST(RegistryTest, AnUnreadableFileIsNeitherTrustedNorOverwritten)
{
    ScratchRegistry registry;
    WriteText(registry.file(), "not a registry\n");
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Key", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED));
    EXPECT_EQ(ReadText(registry.file()), "not a registry\n");
    // Registration fails with it; the reason, for the caller of DllRegisterServer, names the
    // file and the mend.
    IErrorInfo* info = nullptr;
    // GetErrorInfo passes the error object to the caller and clears the thread's slot, which is
    // why the same call below finds nothing.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    info->Release();
    const std::string reason(description, description + SysStringLen(description)); // ASCII here
    SysFreeString(description);
    EXPECT_EQ(reason, "the classes registry " + registry.file() +
                          " is damaged or not a registry file, so it is left untouched: move it aside (the next "
                          "registration starts a new one) or set ORVIK_REGISTRY to another file");
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "handed over once";
}

TEST(ActivationTest, ProgIdsFollowTheirCurrentVersion)
{
    ScratchRegistry registry;
    // The unversioned name has a CLSID of its own ending in 1 besides CurVer; a result ending in 2
    // proves that CurVer was followed.
    WriteDefault(u"Maker.Thing\\CurVer", u"Maker.Thing.2");
    WriteDefault(u"Maker.Thing\\CLSID", u"{00000000-0000-0000-0000-000000000001}");
    WriteDefault(u"Maker.Thing.2\\CLSID", u"{00000000-0000-0000-0000-000000000002}");
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"maker.thing", &clsid), S_OK);
    EXPECT_EQ(clsid.Data4[7], 2);
    ASSERT_EQ(CLSIDFromProgID(u"Maker.Thing.2", &clsid), S_OK);
    EXPECT_EQ(clsid.Data4[7], 2);
    EXPECT_EQ(CLSIDFromProgID(u"Maker.Nothing", &clsid), CO_E_CLASSSTRING);
}

TEST(ActivationTest, ClassObjectsNeedInitialisationAndARegisteredModule)
{
    ScratchRegistry registry;
    const CLSID clsid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    void* object = nullptr;
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), REGDB_E_CLASSNOTREG);
    // The same identifier in text: Data1 takes eight hex digits, Data2 and Data3 four each, and
    // the bytes 10 and 11 close it as 0A0B. With the key present the failure moves on from the
    // class to its module.
    WriteDefault(u"CLSID\\{00000001-0002-0003-0405-060708090A0B}\\InprocServer32", u"no-such-module.so");
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
    EXPECT_EQ(object, nullptr);
    // The second CoInitialize returned S_FALSE but counted all the same, so two calls are needed
    // before activation is refused again.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), CO_E_NOTINITIALIZED);
}

} // namespace
} // namespace orvik_test
