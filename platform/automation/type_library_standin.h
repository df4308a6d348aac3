// Linux stand-in for the type-library side of Automation: type descriptions (TYPEATTR,
// FUNCDESC), ITypeInfo and ITypeLib in Windows' method order, VariantChangeType, and the
// dispatch helpers DispGetIDsOfNames and DispInvoke that serve IDispatch from a type
// description.
#pragma once

// Included by automation_standin.h after the basic types.

using HREFTYPE = DWORD;
using MEMBERID = DISPID;
// Equals DISPID_UNKNOWN, so an id left behind by a failed name lookup also compares equal to this.
#define MEMBERID_NIL DISPID_UNKNOWN

// Values count up from 0 in this order (TKIND_DISPATCH is 4), so a new kind put in the middle
// would renumber those after it. TKIND_MAX, 8, is the number of kinds and not a kind itself.
enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS, TKIND_UNION, TKIND_MAX };
enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
// Separate bits, with the same values as the DISPATCH_ flags a caller passes to Invoke, so a
// function's invkind can be tested against wFlags with a bitwise and. A caller that cannot tell a
// method from a property read passes 1 | 2 = 3.
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_PASCAL = 2, CC_MACPASCAL = 3, CC_STDCALL = 4 };
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };
enum REGKIND { REGKIND_DEFAULT, REGKIND_REGISTER, REGKIND_NONE };

// Bits that combine in PARAMDESC::wParamFlags: a parameter that is the function's result carries
// FOUT | FRETVAL = 0x0A.
#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10

// Bits of TYPEATTR::wTypeFlags. They add up: a dual, Automation-compatible, dispatchable interface
// has 0x0040 | 0x0100 | 0x1000 = 0x1140.
#define TYPEFLAG_FAPPOBJECT 0x0001
#define TYPEFLAG_FCANCREATE 0x0002
#define TYPEFLAG_FHIDDEN 0x0010
#define TYPEFLAG_FCONTROL 0x0020
#define TYPEFLAG_FDUAL 0x0040
#define TYPEFLAG_FNONEXTENSIBLE 0x0080
#define TYPEFLAG_FOLEAUTOMATION 0x0100
#define TYPEFLAG_FDISPATCHABLE 0x1000

// Reported through GetImplTypeFlags: marks which of a coclass's interfaces is its default one.
#define IMPLTYPEFLAG_FDEFAULT 0x1

#define FUNCFLAG_FRESTRICTED 0x1

// Formats VariantChangeType honours.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

// These four are used here only through pointers, so a declaration is enough.
struct ARRAYDESC;
struct ITypeComp;
struct VARDESC;
struct PARAMDESCEX;

// vt decides which union member may be read: lptdesc for VT_PTR and VT_SAFEARRAY, lpadesc for
// VT_CARRAY, hreftype for VT_USERDEFINED. For plain types none is meaningful. A BSTR* parameter is
// VT_PTR with lptdesc leading to a second TYPEDESC whose vt is VT_BSTR.
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};

struct IDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};

struct PARAMDESC {
    PARAMDESCEX* pparamdescex;
    USHORT wParamFlags;
};

struct ELEMDESC {
    TYPEDESC tdesc;
    // Both views have a pointer-sized field followed by a USHORT, so wIDLFlags and wParamFlags
    // share the same storage.
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};

// Lent out by ITypeInfo::GetFuncDesc and given back to the same ITypeInfo with ReleaseFuncDesc;
// the caller does not free it or its arrays.
struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    // Array of cParams entries in declaration order, whereas DISPPARAMS holds its positional
    // arguments last to first. The return type is kept apart, in elemdescFunc.
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    // Offset into the vtable in bytes, not a slot number: with 8-byte pointers, the first method
    // after IDispatch's seven slots is at 7 x 8 = 56.
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

// Lent out by GetTypeAttr and given back with ReleaseTypeAttr. cFuncs, cVars and cImplTypes are
// the exclusive upper bounds for the index given to GetFuncDesc, GetVarDesc and
// GetRefTypeOfImplType.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    // Meaningful only when typekind is TKIND_ALIAS.
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeLib;

// Calls go by vtable slot, counted on from IUnknown's three, so a method added, removed or moved
// here breaks callers and implementers built against the old order.
struct ITypeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    // Yields a handle, not an interface; GetRefTypeInfo turns it into the ITypeInfo. Handles
    // belong to the ITypeInfo that gave them.
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                                  BSTR* pBstrName, WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};

struct ITypeLib : IUnknown {
    // Returns the count itself, not an HRESULT; valid indexes run from 0 to one less.
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    // The index is signed because -1 asks for the documentation of the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                               MEMBERID* rgMemId, USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;

// Converts pvarSrc (by-reference forms followed) into the type vt. Supported: VT_EMPTY,
// VT_I2, VT_I4, VT_R8, VT_BOOL, VT_BSTR, VT_DISPATCH, VT_UNKNOWN. Numbers round half to
// even; out of range DISP_E_OVERFLOW; anything that cannot be read as the type
// DISP_E_TYPEMISMATCH. Texts are read and written in the en-US form ("1.5", "True"); a
// Boolean becomes "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL. pvargDest may be
// pvarSrc.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// IDispatch::GetIDsOfNames from a type description: names compared case-insensitively;
// an unknown name gives DISP_E_UNKNOWNNAME and DISPID_UNKNOWN in its place.
HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid);
// IDispatch::Invoke from a type description: ptinfo->Invoke on the object _this.
HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                   VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr);
