// Linux stand-in for the COM calls the component and its clients make, with Windows'
// names, arguments and results.
//
// The classes registry (HKEY_CLASSES_ROOT) is a per-user file: $ORVIK_REGISTRY when set,
// else $XDG_CONFIG_HOME/orvik/classes.reg (~/.config/orvik/classes.reg). Every change is
// a locked read-modify-write that replaces the file whole, so two processes registering
// at once lose nothing and a crash never leaves the file half-written.
#pragma once

#include "automation/automation.h"
#include "kernel/kernel.h"
#include "com/stream_standin.h"
#include "com/control_interfaces_standin.h"

// ---- Registry ----------------------------------------------------------------------------
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PFILETIME = FILETIME*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define ERROR_ACCESS_DENIED 5u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_KEY_DELETED 1018u
#define ERROR_REGISTRY_IO_FAILED 1016u

// Keys and value names compare without case; a null or empty value name is the default
// value. The calls keep Windows' results: a missing key or value ERROR_FILE_NOT_FOUND,
// a too small buffer ERROR_MORE_DATA, a key with subkeys refused by RegDeleteKeyW
// (ERROR_ACCESS_DENIED), the end of an enumeration ERROR_NO_MORE_ITEMS.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// The key and everything below it; with lpSubKey null, everything below hKey and its values.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Subkeys in the order of their names without case.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// ---- Class objects and activation ----------------------------------------------------------
#define CO_E_NOTINITIALIZED MakeHresult(0x800401F0u)
#define CO_E_CLASSSTRING MakeHresult(0x800401F3u)
#define CO_E_DLLNOTFOUND MakeHresult(0x800401F8u)
#define CO_E_ERRORINDLL MakeHresult(0x800401F9u)
#define REGDB_E_READREGDB MakeHresult(0x80040150u)
#define REGDB_E_WRITEREGDB MakeHresult(0x80040151u)
#define CLASS_E_NOTLICENSED MakeHresult(0x80040112u)
#define SELFREG_E_TYPELIB MakeHresult(0x80040200u)
#define SELFREG_E_CLASS MakeHresult(0x80040201u)
#define TYPE_E_REGISTRYACCESS MakeHresult(0x8002801Cu)
#define TYPE_E_LIBNOTREGISTERED MakeHresult(0x8002801Du)

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};

struct COSERVERINFO;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
extern const IID IID_IClassFactory;

// The calling thread's COM initialisations are counted: S_OK for the first, S_FALSE after.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();
// CLSID of a ProgID from HKEY_CLASSES_ROOT\<ProgID>, following its CurVer; CO_E_CLASSSTRING
// for an unknown ProgID.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// In-process servers only: the module that CLSID\{clsid}\InprocServer32 names is loaded
// (and kept loaded) and asked through its DllGetClassObject. CO_E_NOTINITIALIZED on a
// thread without CoInitialize; REGDB_E_CLASSNOTREG for an unregistered class.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// ---- Type library registration ---------------------------------------------------------------
// Writes TypeLib\{LIBID}\<major.minor> (its documentation string, FLAGS, HELPDIR and
// <lcid>\win32 or win64 = szFullPath) and Interface\{IID} for each dual or Automation
// interface of the library, as Windows does.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version; the TypeLib\{LIBID} key goes with
// its last version.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
