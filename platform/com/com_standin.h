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
#include "com/activation_standin.h"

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

// ---- Type library registration ---------------------------------------------------------------
// Writes TypeLib\{LIBID}\<major.minor> (its documentation string, FLAGS, HELPDIR and
// <lcid>\win32 or win64 = szFullPath) and Interface\{IID} for each dual or Automation
// interface of the library, as Windows does.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version; the TypeLib\{LIBID} key goes with
// its last version.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
