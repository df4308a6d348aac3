// ITypeLib and ITypeInfo over a TYPELIBDESCRIPTION: what a late-binding client reads
// (attributes, function descriptions, names, documentation) and what IDispatch needs
// (names to identifiers, Invoke).
#include "automation/counted_interface.h"
#include "automation/described_type_info.h"

#include <memory>
#include <new>
#include <span>
#include <vector>

const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace automation_model {

// Compares names without regard to ASCII case, so "Open" matches "OPEN"; characters outside the
// ASCII letters must match exactly. Both arguments must be non-null.
bool SameName(LPCOLESTR a, LPCOLESTR b)
{
    auto fold = [](OLECHAR c) { return c >= u'a' && c <= u'z' ? static_cast<OLECHAR>(c - u'a' + u'A') : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    // The loop also ends when one name runs out; the names match if both ended here, so "Get"
    // differs from "GetAll".
    return *a == *b;
}

namespace {

// Fills an optional output string that the caller then owns. A null out is skipped, and a null
// text yields a null string with S_OK, so E_OUTOFMEMORY is kept for a failed allocation of real
// text.
HRESULT SetText(BSTR* out, LPCOLESTR text)
{
    if (!out)
        return S_OK;
    *out = SysAllocString(text);
    return *out || !text ? S_OK : E_OUTOFMEMORY;
}

// What GetDocumentation gives for a name and its documentation string: no help file.
HRESULT Document(LPCOLESTR name, LPCOLESTR documentation, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                 BSTR* pBstrHelpFile)
{
    if (pdwHelpContext)
        *pdwHelpContext = 0;
    HRESULT hr = SetText(pBstrName, name);
    if (SUCCEEDED(hr))
        hr = SetText(pBstrDocString, documentation);
    if (SUCCEEDED(hr))
        hr = SetText(pBstrHelpFile, nullptr);
    return hr;
}

// What every described type answers the same way: the calls a dispatch type has no use for.
class DescribedTypeInfo : public automation_model::Counted<ITypeInfo> {
public:
    // Holds a reference on the library, released in the destructor, so the library stays alive as
    // long as one of its type objects does. The library keeps no pointer back, which avoids a
    // reference cycle.
    explicit DescribedTypeInfo(ITypeLib* library) : library_(library) { library_->AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_ITypeInfo, ppv); }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_BADMODULEKIND; }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return TYPE_E_BADMODULEKIND; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override { return SetText(pBstrMops, nullptr); }
    // The returned library carries a reference for the caller. pIndex is optional and gets the
    // position under which GetTypeInfo serves this type.
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override
    {
        if (!ppTLib)
            return E_INVALIDARG;
        library_->AddRef();
        *ppTLib = library_;
        if (pIndex)
            *pIndex = Index();
        return S_OK;
    }
    // Matches the allocation in NewTypeAttr, which makes a separate block per call.
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    // Function descriptions live as long as the type information.
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

protected:
    ~DescribedTypeInfo() override { library_->Release(); }
    // Position in the library: 0 for the interface, 1 for the coclass. It must stay in step with
    // DescribedTypeLib::GetTypeInfo.
    virtual UINT Index() const = 0;

    // Builds the attribute block for both kinds of type; fields not set here stay zero through the
    // value initialisation. The table size is seven pointers: three IUnknown methods plus four of
    // IDispatch. The caller owns the block until passing it to ReleaseTypeAttr.
    HRESULT NewTypeAttr(TYPEATTR** out, const GUID& guid, TYPEKIND kind, WORD flags, WORD functions, WORD implTypes)
    {
        if (!out)
            return E_INVALIDARG;
        *out = new (std::nothrow) TYPEATTR{};
        if (!*out)
            return E_OUTOFMEMORY;
        (*out)->guid = guid;
        (*out)->memidConstructor = MEMBERID_NIL;
        (*out)->memidDestructor = MEMBERID_NIL;
        (*out)->cbSizeInstance = sizeof(void*);
        (*out)->typekind = kind;
        (*out)->cFuncs = functions;
        (*out)->cImplTypes = implTypes;
        (*out)->cbSizeVft = static_cast<WORD>(7 * sizeof(void*));
        (*out)->cbAlignment = alignof(void*);
        (*out)->wTypeFlags = flags;
        return S_OK;
    }

    ITypeLib* library_;
};

// The type of one parameter as a type library states it, built from its variant form:
// by-reference forms are pointers, arrays of bytes are SAFEARRAY(unsigned char).
struct ParameterType {
    // Links of one chain, read from outer; unused ones stay zero. The lptdesc pointers lead into
    // this same object, so it must not be moved or copied once DescribeType has run.
    TYPEDESC outer{};
    TYPEDESC middle{};
    TYPEDESC inner{};
};

// Walks from outer inward, taking one link per wrapper. VT_ARRAY | VT_UI1 | VT_BYREF becomes
// VT_PTR in outer, VT_SAFEARRAY in middle and VT_UI1 in inner; VT_I4 | VT_BYREF uses outer and
// middle; plain VT_I4 fills outer alone. The type passed in must be freshly zeroed.
void DescribeType(VARTYPE vt, ParameterType& type)
{
    TYPEDESC* next = &type.outer;
    if (vt & VT_BYREF) {
        next->vt = VT_PTR;
        next->lptdesc = &type.middle;
        next = &type.middle;
    }
    if (vt & VT_ARRAY) {
        next->vt = VT_SAFEARRAY;
        next->lptdesc = &type.inner;
        next = &type.inner;
    }
    next->vt = static_cast<VARTYPE>(vt & VT_TYPEMASK);
}

// The dispatch view of a dual interface: each member's [retval] is its result.
class InterfaceTypeInfo final : public DescribedTypeInfo {
public:
    InterfaceTypeInfo(ITypeLib* library, const INTERFACEDESCRIPTION& description, UINT index)
        : DescribedTypeInfo(library), description_(description), index_(index), functions_(description.memberCount)
    {
        for (UINT i = 0; i < description.memberCount; ++i)
            Describe(description.members[i], functions_[i]);
    }

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        return NewTypeAttr(ppTypeAttr, description_.iid, TKIND_DISPATCH, description_.typeFlags,
                           static_cast<WORD>(description_.memberCount), 1);
    }

    // The description belongs to this object: callers must not free it, and it stays valid while
    // they hold a reference to the type information.
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override
    {
        if (!ppFuncDesc)
            return E_INVALIDARG;
        if (index >= functions_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *ppFuncDesc = &functions_[index].desc;
        return S_OK;
    }

    // Returns the member name followed by its visible parameter names, cut off at cMaxNames. A
    // method with two inputs and a [retval] gives three names; with cMaxNames 2 it gives the
    // method and the first parameter. The strings belong to the caller.
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override
    {
        if (!rgBstrNames || !pcNames)
            return E_INVALIDARG;
        const MEMBERDESCRIPTION* member = Find(memid);
        if (!member)
            return TYPE_E_ELEMENTNOTFOUND;
        std::vector<LPCOLESTR> names{member->name};
        for (const PARAMETERDESCRIPTION& parameter : VisibleParameters(*member))
            names.push_back(parameter.name);
        *pcNames = 0;
        for (LPCOLESTR name : names) {
            if (*pcNames == cMaxNames)
                break;
            rgBstrNames[*pcNames] = SysAllocString(name);
            ++*pcNames;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }

    // Maps a member name to its memid and the names after it to zero-based parameter positions in
    // declaration order. For a method with parameters (path, mode), the names {method, "MODE"}
    // give {memid, 1}.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override
    {
        if (!rgszNames || !pMemId || cNames == 0)
            return E_INVALIDARG;
        // Prefilled so that names which aren't found read as DISPID_UNKNOWN, also when the member
        // itself is missing.
        for (UINT i = 0; i < cNames; ++i)
            pMemId[i] = DISPID_UNKNOWN;
        const MEMBERDESCRIPTION* member = FindByName(rgszNames[0]);
        if (!member)
            return DISP_E_UNKNOWNNAME;
        pMemId[0] = member->memid;
        HRESULT hr = S_OK;
        const std::span<const PARAMETERDESCRIPTION> parameters = VisibleParameters(*member);
        for (UINT i = 1; i < cNames; ++i) {
            for (std::size_t p = 0; p < parameters.size(); ++p)
                if (rgszNames[i] && SameName(rgszNames[i], parameters[p].name))
                    pMemId[i] = static_cast<MEMBERID>(p);
            // An unknown parameter doesn't stop the loop: the remaining names still get their
            // positions, and the call returns DISP_E_UNKNOWNNAME at the end.
            if (pMemId[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    // Passes on the member table and not functions_, since the MEMBERCALL pointers and the
    // [retval] parameter are found in the descriptions alone.
    HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return InvokeDescribed({description_.members, description_.memberCount}, pvInstance, memid, wFlags,
                               pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        LPCOLESTR name = description_.name;
        LPCOLESTR documentation = description_.documentation;
        if (memid != MEMBERID_NIL) {
            const MEMBERDESCRIPTION* member = Find(memid);
            if (!member)
                return TYPE_E_ELEMENTNOTFOUND;
            name = member->name;
            documentation = member->documentation;
        }
        return Document(name, documentation, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
    }

private:
    // Owns what a FUNCDESC points to: desc refers to parameters, and those refer to the links in
    // types. They have to live and die together.
    struct Function {
        FUNCDESC desc{};
        std::vector<ELEMDESC> parameters;
        std::vector<ParameterType> types;
        ParameterType result;
    };

    // Drops a trailing [retval], which dispatch clients get as the result and don't pass as an
    // argument. A [retval] flag in another position isn't looked at. Describe tells from the
    // shorter length that there is a result.
    static std::span<const PARAMETERDESCRIPTION> VisibleParameters(const MEMBERDESCRIPTION& member)
    {
        std::span<const PARAMETERDESCRIPTION> all{member.parameters, member.parameterCount};
        if (!all.empty() && (all.back().flags & PARAMFLAG_FRETVAL))
            return all.first(all.size() - 1);
        return all;
    }

    static void Describe(const MEMBERDESCRIPTION& member, Function& function)
    {
        const std::span<const PARAMETERDESCRIPTION> visible = VisibleParameters(member);
        // Both vectors are sized before addresses are taken, as a later reallocation would leave
        // lptdesc and lprgelemdescParam dangling.
        function.types.resize(visible.size());
        function.parameters.resize(visible.size());
        for (std::size_t i = 0; i < visible.size(); ++i) {
            DescribeType(visible[i].vt, function.types[i]);
            function.parameters[i].tdesc = function.types[i].outer;
            function.parameters[i].paramdesc = {nullptr, visible[i].flags};
        }
        function.desc.memid = member.memid;
        function.desc.lprgelemdescParam = function.parameters.empty() ? nullptr : function.parameters.data();
        function.desc.funckind = FUNC_DISPATCH;
        function.desc.invkind = member.invokeKind;
        function.desc.callconv = CC_STDCALL;
        function.desc.cParams = static_cast<SHORT>(visible.size());
        // The index visible.size() is the dropped [retval]: with 3 parameters and 2 visible it is
        // parameters[2]. The method writes its result through a pointer, so VT_BYREF is removed
        // and VT_I4 | VT_BYREF is described as a VT_I4 result.
        if (visible.size() < member.parameterCount) {
            DescribeType(static_cast<VARTYPE>(member.parameters[visible.size()].vt & ~VT_BYREF), function.result);
            function.desc.elemdescFunc.tdesc = function.result.outer;
        } else {
            function.desc.elemdescFunc.tdesc.vt = VT_VOID;
        }
    }

    // Returns the first match in table order, which matters if members share a memid.
    const MEMBERDESCRIPTION* Find(MEMBERID memid) const
    {
        for (UINT i = 0; i < description_.memberCount; ++i)
            if (description_.members[i].memid == memid)
                return &description_.members[i];
        return nullptr;
    }

    const MEMBERDESCRIPTION* FindByName(LPCOLESTR name) const
    {
        for (UINT i = 0; name && i < description_.memberCount; ++i)
            if (SameName(description_.members[i].name, name))
                return &description_.members[i];
        return nullptr;
    }

    UINT Index() const override { return index_; }

    const INTERFACEDESCRIPTION& description_;
    const UINT index_;
    std::vector<Function> functions_;
};

// The coclass's implemented interfaces, referred to by their index in the library plus one.
class CoclassTypeInfo final : public DescribedTypeInfo {
public:
    CoclassTypeInfo(ITypeLib* library, const TYPELIBDESCRIPTION& description)
        : DescribedTypeInfo(library), libraryDescription_(description), description_(*description.coclass)
    {
    }

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        return NewTypeAttr(ppTypeAttr, description_.clsid, TKIND_COCLASS, description_.typeFlags, 0,
                           static_cast<WORD>(libraryDescription_.interfaceCount));
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override
    {
        if (!pRefType)
            return E_INVALIDARG;
        if (index >= libraryDescription_.interfaceCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *pRefType = LibraryIndexOfImplType(index) + 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override
    {
        if (!pImplTypeFlags)
            return E_INVALIDARG;
        if (index >= libraryDescription_.interfaceCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *pImplTypeFlags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_INVALIDARG;
        if (hRefType == 0 || hRefType > libraryDescription_.interfaceCount)
            return TYPE_E_ELEMENTNOTFOUND;
        return library_->GetTypeInfo(hRefType - 1, ppTInfo);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        if (memid != MEMBERID_NIL)
            return TYPE_E_ELEMENTNOTFOUND;
        return Document(description_.name, description_.documentation, pBstrName, pBstrDocString, pdwHelpContext,
                        pBstrHelpFile);
    }

private:
    // The default interface is the last declared; the others follow it backwards.
    UINT LibraryIndexOfImplType(UINT index) const { return libraryDescription_.interfaceCount - 1 - index; }

    UINT Index() const override { return libraryDescription_.interfaceCount; }

    const TYPELIBDESCRIPTION& libraryDescription_;
    const COCLASSDESCRIPTION& description_;
};

class DescribedTypeLib final : public automation_model::Counted<ITypeLib> {
public:
    explicit DescribedTypeLib(const TYPELIBDESCRIPTION& description) : description_(description) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_ITypeLib, ppv); }
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return CoclassIndex() + 1; }

    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (index > CoclassIndex())
            return TYPE_E_ELEMENTNOTFOUND;
        ITypeInfo* created = nullptr;
        if (index < CoclassIndex())
            created = new (std::nothrow) InterfaceTypeInfo(this, *description_.interfaces[index], index);
        else
            created = new (std::nothrow) CoclassTypeInfo(this, description_);
        if (!created)
            return E_OUTOFMEMORY;
        *ppTInfo = created;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind)
            return E_INVALIDARG;
        if (index > CoclassIndex())
            return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = index < CoclassIndex() ? TKIND_DISPATCH : TKIND_COCLASS;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override
    {
        if (!ppTinfo)
            return E_INVALIDARG;
        *ppTinfo = nullptr;
        for (UINT i = 0; i < description_.interfaceCount; ++i)
            if (IsEqualGUID(guid, description_.interfaces[i]->iid))
                return GetTypeInfo(i, ppTinfo);
        if (IsEqualGUID(guid, description_.coclass->clsid))
            return GetTypeInfo(CoclassIndex(), ppTinfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    // The block is separate from the library and goes back through ReleaseTLibAttr. The system
    // kind follows the pointer size of the build: 4 bytes give SYS_WIN32, another size SYS_WIN64.
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override
    {
        if (!ppTLibAttr)
            return E_INVALIDARG;
        *ppTLibAttr = new (std::nothrow) TLIBATTR{description_.libid, description_.lcid,
                                                   sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64,
                                                   description_.majorVersion, description_.minorVersion, 0};
        return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        if (index != -1) {
            ITypeInfo* info = nullptr;
            HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &info);
            if (FAILED(hr))
                return hr;
            hr = info->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
            info->Release();
            return hr;
        }
        return Document(description_.name, description_.documentation, pBstrName, pBstrDocString, pdwHelpContext,
                        pBstrHelpFile);
    }

    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

private:
    UINT CoclassIndex() const { return description_.interfaceCount; }

    const TYPELIBDESCRIPTION& description_;
};

} // namespace
} // namespace automation_model

HRESULT CreateTypeLibFromDescription(const TYPELIBDESCRIPTION* description, ITypeLib** ppTLib)
{
    if (!ppTLib)
        return E_INVALIDARG;
    *ppTLib = nullptr;
    if (!description || !description->interfaces || description->interfaceCount == 0 || !description->coclass)
        return E_INVALIDARG;
    *ppTLib = new (std::nothrow) automation_model::DescribedTypeLib(*description);
    return *ppTLib ? S_OK : E_OUTOFMEMORY;
}
