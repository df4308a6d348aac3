// Scripts pass each variable as a reference to a VARIANT. Automation's DispInvoke hands
// such a reference on to VARIANT parameters only (Windows documents its coercion as
// VariantChangeType's, which has no conversion into an array reference), so the Image
// parameters, SAFEARRAY(unsigned char)*, would refuse a script's variable with a type
// mismatch. ScriptArguments is the caller's DISPPARAMS with each such reference to an
// Image parameter turned into the array reference a typed caller passes; the script's
// variable holds the array afterwards, or stays empty when none came.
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

private:
    void Adapt(VARIANTARG& argument);

    DISPPARAMS* original_;
    DISPPARAMS params_{};
    std::vector<VARIANTARG> arguments_;
    std::vector<VARIANT*> variables_; // the script variables that now hold an array reference
    bool adapted_ = false;
};

} // namespace orvik
