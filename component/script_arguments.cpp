#include "component/script_arguments.h"

namespace orvik {
namespace {

constexpr VARTYPE kImageArray = VT_ARRAY | VT_UI1;

// The positions of the member's Image parameters, from its description.
std::vector<bool> ImageParameters(ITypeInfo* info, DISPID member, WORD flags)
{
    std::vector<bool> images;
    TYPEATTR* attributes = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attributes)))
        return images;
    for (UINT index = 0; index < attributes->cFuncs && images.empty(); ++index) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(index, &function)))
            continue;
        if (function->memid == member && (function->invkind & flags)) {
            images.resize(static_cast<std::size_t>(function->cParams));
            for (SHORT p = 0; p < function->cParams; ++p) {
                const TYPEDESC& type = function->lprgelemdescParam[p].tdesc;
                images[static_cast<std::size_t>(p)] =
                    type.vt == VT_PTR && type.lptdesc && type.lptdesc->vt == VT_SAFEARRAY;
            }
        }
        info->ReleaseFuncDesc(function);
    }
    info->ReleaseTypeAttr(attributes);
    return images;
}

} // namespace

ScriptArguments::ScriptArguments(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params) : original_(params)
{
    if (!params || !params->rgvarg || params->cArgs == 0 || params->cNamedArgs > params->cArgs)
        return;
    const std::vector<bool> images = ImageParameters(info, member, flags);
    arguments_.assign(params->rgvarg, params->rgvarg + params->cArgs);
    for (UINT k = 0; k < params->cArgs; ++k) {
        // Named arguments say their parameter; the others come last to first.
        const LONG parameter = k < params->cNamedArgs ? (params->rgdispidNamedArgs ? params->rgdispidNamedArgs[k] : -1)
                                                      : static_cast<LONG>(params->cArgs - 1 - k);
        if (parameter >= 0 && static_cast<std::size_t>(parameter) < images.size() &&
            images[static_cast<std::size_t>(parameter)])
            Adapt(arguments_[k]);
    }
    params_ = *params;
    params_.rgvarg = arguments_.data();
}

void ScriptArguments::Adapt(VARIANTARG& argument)
{
    if (argument.vt != (VT_VARIANT | VT_BYREF) || !argument.pvarVal)
        return;
    VARIANT* variable = argument.pvarVal;
    if (variable->vt == VT_EMPTY) {
        variable->vt = kImageArray; // until the call puts an array in it
        variable->parray = nullptr;
        variables_.push_back(variable);
    } else if (variable->vt != kImageArray) {
        return; // anything else is DispInvoke's to refuse
    }
    argument.vt = kImageArray | VT_BYREF;
    argument.pparray = &variable->parray;
    adapted_ = true;
}

ScriptArguments::~ScriptArguments()
{
    for (VARIANT* variable : variables_)
        if (variable->vt == kImageArray && !variable->parray)
            variable->vt = VT_EMPTY;
}

} // namespace orvik
