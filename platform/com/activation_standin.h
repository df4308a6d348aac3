// Linux stand-in for the class objects and activation calls of COM: what a client of an
// in-process server needs, on the Automation types alone (the installed public header
// carries it).
#pragma once

#include "automation/automation.h"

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
