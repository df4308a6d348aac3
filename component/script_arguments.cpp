#include "component/script_arguments.h"

namespace orvik {
namespace {

using Reference = ScriptArguments::Reference;

constexpr VARTYPE kImageArray = VT_ARRAY | VT_UI1;

// An Image (a pointer to a safe array), or an [out] interface pointer.
Reference ReferenceOf(const ELEMDESC& parameter)
{
    const TYPEDESC& type = parameter.tdesc;
    if (type.vt != VT_PTR || !type.lptdesc)
        return Reference::None;
    if (type.lptdesc->vt == VT_SAFEARRAY)
        return Reference::Array;
    const TYPEDESC& target = *type.lptdesc;
    const bool interfacePointer = target.vt == VT_PTR && target.lptdesc &&
                                  (target.lptdesc->vt == VT_USERDEFINED || target.lptdesc->vt == VT_DISPATCH);
    return interfacePointer && (parameter.paramdesc.wParamFlags & PARAMFLAG_FOUT) ? Reference::Object
                                                                                   : Reference::None;
}

// What each parameter of the member takes from a script's variable.
std::vector<Reference> ParameterReferences(ITypeInfo* info, DISPID member, WORD flags)
{
    std::vector<Reference> references;
    TYPEATTR* attributes = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attributes)))
        return references;
    for (UINT index = 0; index < attributes->cFuncs && references.empty(); ++index) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(index, &function)))
            continue;
        if (function->memid == member && (function->invkind & flags))
            for (SHORT p = 0; p < function->cParams; ++p)
                references.push_back(ReferenceOf(function->lprgelemdescParam[p]));
        info->ReleaseFuncDesc(function);
    }
    info->ReleaseTypeAttr(attributes);
    return references;
}

} // namespace

ScriptArguments::ScriptArguments(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params) : original_(params)
{
    if (!params || !params->rgvarg || params->cArgs == 0 || params->cNamedArgs > params->cArgs)
        return;
    const std::vector<Reference> references = ParameterReferences(info, member, flags);
    arguments_.assign(params->rgvarg, params->rgvarg + params->cArgs);
    for (UINT k = 0; k < params->cArgs; ++k) {
        // Named arguments say their parameter; the others come last to first.
        const LONG parameter = k < params->cNamedArgs ? (params->rgdispidNamedArgs ? params->rgdispidNamedArgs[k] : -1)
                                                      : static_cast<LONG>(params->cArgs - 1 - k);
        if (parameter >= 0 && static_cast<std::size_t>(parameter) < references.size())
            Adapt(arguments_[k], references[static_cast<std::size_t>(parameter)]);
    }
    params_ = *params;
    params_.rgvarg = arguments_.data();
}

void ScriptArguments::Adapt(VARIANTARG& argument, Reference reference)
{
    if (reference == Reference::None || argument.vt != (VT_VARIANT | VT_BYREF) || !argument.pvarVal)
        return;
    VARIANT* variable = argument.pvarVal;
    const VARTYPE target = reference == Reference::Array ? kImageArray : static_cast<VARTYPE>(VT_DISPATCH);
    if (variable->vt == VT_EMPTY) {
        variable->vt = target; // until the call puts an array or an object in it
        variable->byref = nullptr;
        variables_.push_back(variable);
    } else if (variable->vt != target) {
        return; // anything else is DispInvoke's to refuse
    } else if (reference == Reference::Object && variable->pdispVal) {
        // An [out] object replaces what the variable held, as the variable's owner lets go of it.
        variable->pdispVal->Release();
        variable->pdispVal = nullptr;
    }
    argument.vt = static_cast<VARTYPE>(target | VT_BYREF);
    argument.byref = &variable->byref;
    adapted_ = true;
}

ScriptArguments::~ScriptArguments()
{
    for (VARIANT* variable : variables_)
        if (variable->byref == nullptr)
            variable->vt = VT_EMPTY;
}

} // namespace orvik
