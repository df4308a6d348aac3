// Linux stand-in for kernel32's code-page calls, with Windows' names, arguments and
// results. The ANSI code page of every thread is UTF-8 (65001) here, as the locale is.
#pragma once

#include "automation/automation.h"
#include "kernel/global_memory_standin.h"

using LPBOOL = BOOL*;
using LPCCH = const CHAR*;
using LPCWCH = const WCHAR*;

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

// The one flag each direction honours; others are refused (ERROR_INVALID_FLAGS), as
// Windows refuses them for UTF-8.
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

// The calling thread's last error, set by the calls below when they fail.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// The process's ANSI code page: UTF-8.
UINT GetACP();

// UTF-16 to narrow text. cchWideChar -1 converts up to and including the terminating
// NUL. cbMultiByte 0 asks for the size in bytes; a buffer too small gives 0 with
// ERROR_INSUFFICIENT_BUFFER. Unpaired surrogates become U+FFFD, unless
// WC_ERR_INVALID_CHARS asks for failure (ERROR_NO_UNICODE_TRANSLATION). For UTF-8,
// lpDefaultChar and lpUsedDefaultChar must be null (ERROR_INVALID_PARAMETER).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// Narrow text to UTF-16, the same conventions: cbMultiByte -1 for NUL-terminated input,
// cchWideChar 0 asks for the size in UTF-16 units; each maximal ill-formed UTF-8
// sequence becomes one U+FFFD unless MB_ERR_INVALID_CHARS asks for failure.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// ---- Modules ---------------------------------------------------------------------------
// A module is a shared library loaded with dlopen; its handle is the handle dlopen gives.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = void (*)();

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u

#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u

// Loads the module at an absolute or relative path (a new reference if already loaded).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address inside the module
// wanted. Only that form, with GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, is served.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The module's absolute file name, truncated (and then ERROR_INSUFFICIENT_BUFFER) to nSize
// units with its NUL; the length without the NUL, 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// ---- Standard handles and consoles ----------------------------------------------------
// The standard handles stand for file descriptors 0, 1 and 2.

using HANDLE = void*;
using LPDWORD = DWORD*;

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// The handle of standard input, output or error; INVALID_HANDLE_VALUE for other values.
HANDLE GetStdHandle(DWORD nStdHandle);

// Succeeds (mode 0) only for a handle that is a console (a terminal here).
BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);

// ---- Threads ---------------------------------------------------------------------------
// A thread handle stands for a thread of the process.

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_FAILED 0xFFFFFFFFu
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u

// Runs lpStartAddress(lpParameter) on a new thread. Only the default attributes, stack size
// and flags (null, 0, 0) are served (ERROR_INVALID_PARAMETER otherwise); null with
// ERROR_NOT_ENOUGH_MEMORY when the system gives no thread. lpThreadId may be null.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// Waits for the thread to end or the mutex to be had. Only INFINITE is served; WAIT_FAILED
// with ERROR_INVALID_PARAMETER for any other time or a null handle.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Releases a handle; a thread still running runs on to its end. FALSE with
// ERROR_INVALID_HANDLE for a null handle.
BOOL CloseHandle(HANDLE hObject);

// ---- Mutexes ---------------------------------------------------------------------------
// A named mutex is one for every process of the user that creates that name (a lock file in
// the temporary folder here). WaitForSingleObject has it; the thread that has it may wait
// again, and each wait is matched by a ReleaseMutex. Only named mutexes without initial
// ownership and with the default attributes are served (ERROR_INVALID_PARAMETER
// otherwise); null with ERROR_INVALID_HANDLE when the lock file cannot be made.

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// FALSE with ERROR_NOT_OWNER unless the calling thread has the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

#define ERROR_NOT_OWNER 288u

// ---- Critical sections -----------------------------------------------------------------
// A lock within the process that the thread holding it may enter again; each enter is
// matched by a leave. The structure holds the lock itself: it is initialised before use,
// deleted after, and never copied or moved meanwhile.

struct CRITICAL_SECTION {
    alignas(8) unsigned char storage[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Waits until no other thread holds the section.
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
