// IDispatch from a type description: names to identifiers, and Invoke, which matches the
// arguments of DISPPARAMS to the member's parameters, converts each to its parameter's
// form and calls the member.
#include "automation/described_type_info.h"

#include <vector>

namespace automation_model {
namespace {

constexpr VARTYPE kImageArrayReference = VT_ARRAY | VT_UI1 | VT_BYREF;

WORD InvokeFlag(INVOKEKIND kind)
{
    return static_cast<WORD>(kind);
}

bool IsMissing(const VARIANT* argument)
{
    return !argument || (argument->vt == VT_ERROR && argument->scode == DISP_E_PARAMNOTFOUND);
}

// A variable the caller passed by reference as a VARIANT: the variant behind it.
VARIANT* ReferencedVariant(VARIANT* argument)
{
    return argument->vt == (VT_VARIANT | VT_BYREF) && argument->pvarVal ? argument->pvarVal : nullptr;
}

// One argument on its way to the call: the converted form, and what must happen after.
struct Argument {
    VARIANT converted{};
    // A temporary array pointer for an [out] array that the caller passed as a VARIANT
    // variable: the array goes back into that variable after the call.
    SAFEARRAY* array = nullptr;
    VARIANT* variable = nullptr;
};

HRESULT ConvertArray(VARIANT* source, USHORT flags, Argument& argument)
{
    VARIANT* variable = ReferencedVariant(source);
    if (variable)
        source = variable;
    argument.converted.vt = kImageArrayReference;
    if (source->vt == kImageArrayReference && source->pparray) {
        argument.converted.pparray = source->pparray;
        return S_OK;
    }
    if (source->vt == (VT_ARRAY | VT_UI1) && (flags & PARAMFLAG_FIN) && !(flags & PARAMFLAG_FOUT)) {
        argument.converted.pparray = &source->parray;
        return S_OK;
    }
    // An [out] array into a VARIANT variable: the variable takes the new array.
    if (variable && (flags & PARAMFLAG_FOUT) &&
        (variable->vt == VT_EMPTY || variable->vt == (VT_ARRAY | VT_UI1))) {
        argument.array = variable->vt == VT_EMPTY ? nullptr : variable->parray;
        argument.variable = variable;
        argument.converted.pparray = &argument.array;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Convert(VARIANT* source, const PARAMETERDESCRIPTION& parameter, Argument& argument)
{
    if (parameter.vt == kImageArrayReference)
        return ConvertArray(source, parameter.flags, argument);
    if (parameter.vt & VT_BYREF) {
        // Other out-pointers take the caller's variable of exactly that type.
        if (source->vt != parameter.vt || !source->byref)
            return DISP_E_TYPEMISMATCH;
        argument.converted = *source;
        return S_OK;
    }
    return VariantChangeType(&argument.converted, source, 0, parameter.vt);
}

void Finish(Argument& argument)
{
    if (argument.variable) {
        VARIANT* variable = argument.variable;
        variable->vt = argument.array ? static_cast<VARTYPE>(VT_ARRAY | VT_UI1) : static_cast<VARTYPE>(VT_EMPTY);
        variable->parray = argument.array;
    } else if (!(argument.converted.vt & VT_BYREF)) {
        VariantClear(&argument.converted);
    }
}

const MEMBERDESCRIPTION* FindMember(std::span<const MEMBERDESCRIPTION> members, MEMBERID memid, WORD flags)
{
    for (const MEMBERDESCRIPTION& member : members)
        if (member.memid == memid && (InvokeFlag(member.invokeKind) & flags))
            return &member;
    return nullptr;
}

// Which argument of rgvarg feeds each parameter: named arguments by their parameter
// index (a put's value by DISPID_PROPERTYPUT), positional ones in reverse order.
HRESULT MatchArguments(const MEMBERDESCRIPTION& member, UINT visible, DISPPARAMS& params,
                       std::vector<int>& sources, UINT* argumentError)
{
    if (params.cArgs > visible)
        return DISP_E_BADPARAMCOUNT;
    if (params.cNamedArgs > params.cArgs || (params.cArgs && !params.rgvarg) ||
        (params.cNamedArgs && !params.rgdispidNamedArgs))
        return E_INVALIDARG;
    sources.assign(visible, -1);
    const bool put = member.invokeKind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
    for (UINT i = 0; i < params.cNamedArgs; ++i) {
        const DISPID id = params.rgdispidNamedArgs[i];
        const LONG index = put && id == DISPID_PROPERTYPUT ? static_cast<LONG>(visible) - 1 : id;
        if (index < 0 || static_cast<UINT>(index) >= visible || sources[static_cast<UINT>(index)] >= 0) {
            if (argumentError)
                *argumentError = i;
            return DISP_E_PARAMNOTFOUND;
        }
        sources[static_cast<UINT>(index)] = static_cast<int>(i);
    }
    const UINT positional = params.cArgs - params.cNamedArgs;
    for (UINT p = 0; p < positional; ++p) {
        if (sources[p] >= 0)
            return DISP_E_PARAMNOTFOUND;
        sources[p] = static_cast<int>(params.cArgs - 1 - p);
    }
    if (params.cArgs < visible && params.cNamedArgs == 0)
        return DISP_E_BADPARAMCOUNT;
    for (UINT p = 0; p < visible; ++p)
        if (sources[p] < 0 || IsMissing(&params.rgvarg[sources[p]]))
            return DISP_E_PARAMNOTOPTIONAL;
    return S_OK;
}

// The [retval]'s storage, handed to the call by reference.
struct Result {
    VARIANT value{};
    VARTYPE vt = VT_EMPTY;

    void Point(VARIANT& converted, VARTYPE referenceType)
    {
        vt = static_cast<VARTYPE>(referenceType & ~VT_BYREF);
        converted.vt = referenceType;
        converted.byref = &value.llVal;
    }

    void Deliver(VARIANT* result)
    {
        value.vt = vt;
        if (result)
            *result = value;
        else
            VariantClear(&value);
    }
};

} // namespace

HRESULT InvokeDescribed(std::span<const MEMBERDESCRIPTION> members, void* instance, MEMBERID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    if (!params)
        return E_INVALIDARG;
    const MEMBERDESCRIPTION* member = FindMember(members, memid, flags);
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    const bool hasRetval = member->parameterCount && (member->parameters[member->parameterCount - 1].flags & PARAMFLAG_FRETVAL);
    const UINT visible = member->parameterCount - (hasRetval ? 1 : 0);

    std::vector<int> sources;
    HRESULT hr = MatchArguments(*member, visible, *params, sources, argumentError);
    if (FAILED(hr))
        return hr;

    std::vector<Argument> arguments(member->parameterCount);
    for (UINT p = 0; p < visible; ++p) {
        hr = Convert(&params->rgvarg[sources[p]], member->parameters[p], arguments[p]);
        if (FAILED(hr)) {
            if (argumentError)
                *argumentError = static_cast<UINT>(sources[p]);
            for (UINT done = 0; done < p; ++done)
                if (!(arguments[done].converted.vt & VT_BYREF))
                    VariantClear(&arguments[done].converted);
            return hr;
        }
    }
    Result retval;
    if (hasRetval)
        retval.Point(arguments[visible].converted, member->parameters[visible].vt);

    std::vector<VARIANTARG> converted(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        converted[i] = arguments[i].converted;
    hr = member->call(instance, converted.data());
    for (UINT p = 0; p < visible; ++p)
        Finish(arguments[p]);
    if (FAILED(hr)) {
        VariantClear(&retval.value);
        if (exception) {
            *exception = EXCEPINFO{};
            exception->scode = hr;
        }
        return DISP_E_EXCEPTION;
    }
    if (hasRetval)
        retval.Deliver(result);
    return S_OK;
}

} // namespace automation_model

HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid)
{
    if (!ptinfo)
        return E_INVALIDARG;
    return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                   VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr)
{
    if (!ptinfo)
        return E_INVALIDARG;
    return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}
