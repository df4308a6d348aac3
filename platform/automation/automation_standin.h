// Linux stand-in for the Automation types and calls, with Windows' names, binary shapes
// and results. OLECHAR is 16-bit everywhere, as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic Windows types --------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using PVOID = void*;
using LPVOID = void*;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using SCODE = LONG;
using HRESULT = LONG;
using VARTYPE = USHORT;
using DATE = double;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using BSTR = OLECHAR*;
// A literal of OLECHARs, as on Windows (where it is L"...").
#define OLESTR(str) u##str

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so that it can be looked up by its plain name.
#define STDAPI extern "C" HRESULT
#define WINAPI

// ---- HRESULT ---------------------------------------------------------------------------
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// The top bit marks failure, so the sign decides. Testing for S_OK instead would treat S_FALSE as
// an error.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// The codes with the top bit set do not fit a positive LONG, so they are written unsigned and
// converted: 0x80004005 becomes -2147467259.
constexpr HRESULT MakeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }

#define S_OK (static_cast<HRESULT>(0))
// A success code: it passes SUCCEEDED although it is not zero.
#define S_FALSE (static_cast<HRESULT>(1))
#define E_NOTIMPL MakeHresult(0x80004001u)
#define E_NOINTERFACE MakeHresult(0x80004002u)
#define E_POINTER MakeHresult(0x80004003u)
#define E_ABORT MakeHresult(0x80004004u)
#define E_FAIL MakeHresult(0x80004005u)
#define E_UNEXPECTED MakeHresult(0x8000FFFFu)
// Codes of the form 0x8007xxxx carry a Win32 error number in the low 16 bits, here 14.
#define E_OUTOFMEMORY MakeHresult(0x8007000Eu)
#define E_INVALIDARG MakeHresult(0x80070057u)
#define E_ACCESSDENIED MakeHresult(0x80070005u)
#define DISP_E_UNKNOWNINTERFACE MakeHresult(0x80020001u)
#define DISP_E_MEMBERNOTFOUND MakeHresult(0x80020003u)
#define DISP_E_PARAMNOTFOUND MakeHresult(0x80020004u)
#define DISP_E_TYPEMISMATCH MakeHresult(0x80020005u)
#define DISP_E_UNKNOWNNAME MakeHresult(0x80020006u)
#define DISP_E_NONAMEDARGS MakeHresult(0x80020007u)
#define DISP_E_BADVARTYPE MakeHresult(0x80020008u)
#define DISP_E_EXCEPTION MakeHresult(0x80020009u)
#define DISP_E_OVERFLOW MakeHresult(0x8002000Au)
#define DISP_E_BADINDEX MakeHresult(0x8002000Bu)
#define DISP_E_ARRAYISLOCKED MakeHresult(0x8002000Du)
#define DISP_E_BADPARAMCOUNT MakeHresult(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL MakeHresult(0x8002000Fu)
#define TYPE_E_ELEMENTNOTFOUND MakeHresult(0x8002802Bu)
#define TYPE_E_BADMODULEKIND MakeHresult(0x800288BDu)
#define CLASS_E_NOAGGREGATION MakeHresult(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE MakeHresult(0x80040111u)
#define REGDB_E_CLASSNOTREG MakeHresult(0x80040154u)

// ---- GUID ------------------------------------------------------------------------------
struct GUID {
    // The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding, the size that binary callers
    // expect.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares the integers first and the eight bytes last, so most unequal pairs are settled without
// the loop.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
// IID and CLSID are aliases of GUID, so one comparison serves them all.
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters and a NUL.
// Returns the characters written including the NUL, or 0 when cchMax is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR lpsz, int cchMax);
// Parses the registry form (braces required). E_INVALIDARG for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

// ---- BSTR ------------------------------------------------------------------------------
// Memory shape: a 32-bit byte length, the characters, a 16-bit NUL. A null BSTR is the
// empty string to every reader.
BSTR SysAllocString(const OLECHAR* psz);
// The length is given, so the text may hold NULs and needs no terminator. A null strIn yields ui
// zero characters.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Counts bytes, not characters, and copies them without conversion, so a BSTR can carry binary
// data of odd length.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Returns TRUE or FALSE, not an HRESULT; on FALSE the old string is still valid and still the
// caller's.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
// Characters according to the length prefix, so embedded NULs count; the text is not scanned.
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
void SysFreeString(BSTR bstrString);

// ---- VARIANT ---------------------------------------------------------------------------
using VARIANT_BOOL = SHORT;
// All bits set, unlike TRUE, which is 1. Test a VARIANT_BOOL against VARIANT_FALSE rather than
// comparing it with TRUE.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    // VT_ARRAY and VT_BYREF are flags added to an element type: a byte array is 0x2000 | 17 =
    // 0x2011, and a reference to one is 0x6011.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    // Strips the flags: 0x6011 & 0x0FFF = 0x11, which is VT_UI1.
    VT_TYPEMASK = 0x0FFF,
};

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

// Two pointers, the widest member of the union in VARIANT: with 64-bit pointers they make it 16
// bytes and the whole VARIANT 24.
struct BRECORD {
    PVOID pvRecord;
    PVOID pRecInfo;
};

struct VARIANT {
    // Says which union member is valid and whether clearing must release something, so it has to
    // be set together with the value.
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        // The members share one address, so InvokeDescribed can hand out the address of this one
        // as storage for a return value of another type.
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        // With VT_ERROR, DISP_E_PARAMNOTFOUND here marks an argument that the caller left out.
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        // Overlays the typed pointers, so a reference can be checked for null without knowing its
        // type.
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BRECORD brecVal;
    };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// ---- SAFEARRAY -------------------------------------------------------------------------
struct SAFEARRAYBOUND {
    // The upper bound is lLbound + cElements - 1: ten elements from 0 end at 9, and an empty
    // dimension from 0 ends at -1.
    ULONG cElements;
    LONG lLbound;
};

// As on Windows, rgsabound holds the dimensions in reverse order: the first dimension
// passed to SafeArrayCreate is rgsabound[cDims - 1].
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    // Counts nested locks; each SafeArrayLock or SafeArrayAccessData needs its matching release
    // before the array can be destroyed.
    ULONG cLocks;
    PVOID pvData;
    // Declared with one entry, but cDims bounds lie here in memory, so sizeof(SAFEARRAY) covers a
    // single dimension and copying the struct by value loses the others.
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// Bits combined in fFeatures. The ones for BSTR, interface and VARIANT elements tell the array
// functions that elements need releasing, not just their memory.
enum : USHORT {
    FADF_AUTO = 0x0001,
    FADF_STATIC = 0x0002,
    FADF_EMBEDDED = 0x0004,
    FADF_FIXEDSIZE = 0x0010,
    FADF_RECORD = 0x0020,
    FADF_HAVEIID = 0x0040,
    FADF_HAVEVARTYPE = 0x0080,
    FADF_BSTR = 0x0100,
    FADF_UNKNOWN = 0x0200,
    FADF_DISPATCH = 0x0400,
    FADF_VARIANT = 0x0800,
};

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
// nDim counts from 1, in the order given to SafeArrayCreate, not in the order of rgsabound.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
// The bound is inclusive, so the element count is upper - lower + 1.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Locks the array as well as returning pvData; the pointer is to be used until
// SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// A descriptor without data: bounds zero, pvData null, element size and vartype from vt.
// The caller fills in the bounds and points pvData at storage it keeps owning.
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut);
// Frees the descriptor only, never the data; refused while the array is locked.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);

// ---- IUnknown, IDispatch ---------------------------------------------------------------
struct ITypeInfo;

struct DISPPARAMS {
    // Arguments stand in reverse: for f(a, b, c) rgvarg[0] is c and rgvarg[2] is a. Named ones
    // come first, matching rgdispidNamedArgs index by index.
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Has meaning when Invoke returns DISP_E_EXCEPTION. InvokeDescribed clears it and sets just scode,
// to the HRESULT the member failed with.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Bits, not a sequence: a caller may pass 0x1 | 0x2 = 0x3 when a method and a property read look
// the same in its language.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// Names the new value in a property put; MatchArguments assigns it to the last visible parameter.
#define DISPID_PROPERTYPUT (-3)

// Interfaces are classes of pure virtual methods in Windows' method order. Like COM
// interfaces, they are released through Release(), never deleted through a pointer.
struct IUnknown {
    // Success hands the caller a reference of its own, to be given back through Release.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// These four methods follow the three of IUnknown in the table of virtual functions; reordering or
// inserting one breaks callers compiled against the layout.
struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                    LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_NULL;

// ---- Error information ---------------------------------------------------------------
// What a failed call says beyond its HRESULT: each thread holds the last error object set.

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;

// An empty error object, answering ICreateErrorInfo and IErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Makes perrinfo (null: none) the thread's error object; dwReserved must be 0.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands the thread's error object over and clears it: S_FALSE and null when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

#include "automation/type_library_standin.h"
