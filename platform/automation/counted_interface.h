// Stand-in internal: the IUnknown of objects that implement one interface.
#pragma once

#include "automation/automation.h"

#include <atomic>

namespace automation_model {

// Reference counting for the stand-ins' COM objects, which may be passed between threads,
// and QueryInterface for an object of one interface.
template <typename Interface>
class Counted : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG remaining = --references_;
        if (remaining == 0)
            delete this;
        return remaining;
    }

protected:
    virtual ~Counted() = default;
    HRESULT Answer(REFIID riid, const IID& own, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, own))
            return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

} // namespace automation_model
