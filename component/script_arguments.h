// Scripts pass each variable as a reference to a VARIANT. Automation's DispInvoke hands
// such a reference on to VARIANT parameters only (Windows documents its coercion as
// VariantChangeType's, which converts into no reference of another type), so the Image
// parameters, SAFEARRAY(unsigned char)*, and the [out] picture, IPictureDisp**, would
// refuse a script's variable with a type mismatch. ScriptArguments is the caller's
// DISPPARAMS with each such reference turned into the reference a typed caller passes;
// the script's variable holds the array or the object afterwards, or stays empty when none
// came.
#pragma once

#include "automation/automation.h"

#include <vector>

namespace orvik {

class ScriptArguments {
public:
    ScriptArguments(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params);
    ScriptArguments(const ScriptArguments&) = delete;
    ScriptArguments& operator=(const ScriptArguments&) = delete;
    ~ScriptArguments();

    // What goes to DispInvoke: the caller's own DISPPARAMS when nothing needed a change.
    DISPPARAMS* get() { return adapted_ ? &params_ : original_; }

    // What a parameter takes by reference from a script's variable.
    enum class Reference { None, Array, Object };

private:
    void Adapt(VARIANTARG& argument, Reference reference);

    DISPPARAMS* original_;
    DISPPARAMS params_{};
    std::vector<VARIANTARG> arguments_;
    std::vector<VARIANT*> variables_; // script variables made to hold a reference's target
    bool adapted_ = false;
};

} // namespace orvik
