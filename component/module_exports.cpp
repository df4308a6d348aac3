// The module's exported entry points and its class factory.
#include "component/image_file.h"
#include "component/module.h"
#include "component/registration.h"

#include "com/com.h"

#include <new>

namespace orvik {
namespace {

// The one class object of the module; it lives as long as the module does, so its
// references only count, and LockServer is what keeps the module in use.
class ImageFileFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        // No reference is counted on success, as the factory is never deleted.
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppvObject = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Constant answers, never zero, so no caller can take a Release for the last one.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        // The nothrow form turns a failed allocation into null, which can be returned as an
        // HRESULT.
        auto* object = new (std::nothrow) ImageFile();
        if (!object)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, ppvObject);
        // Drops the creation reference. After a successful query the count goes 1, 2, 1 and the
        // caller owns the object; after a refused interface it goes 1, 0 and the object is deleted
        // here.
        object->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override
    {
        // Shares the counter with live objects, so every lock must be matched by an unlock before
        // the module can go.
        if (fLock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }
};

ImageFileFactory factory;

} // namespace
} // namespace orvik

extern "C" ORVIK_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The class is checked before the interface, so an unknown class gives
    // CLASS_E_CLASSNOTAVAILABLE whatever riid asks for.
    if (!IsEqualGUID(rclsid, CLSID_ImageFile))
        return CLASS_E_CLASSNOTAVAILABLE;
    return orvik::factory.QueryInterface(riid, ppv);
}

extern "C" ORVIK_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    // A held factory pointer alone does not count as use; live ImageFile objects and LockServer
    // calls do.
    return orvik::ModuleInUse() ? S_FALSE : S_OK;
}

extern "C" ORVIK_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer()
{
    return orvik::RegisterModule();
}

extern "C" ORVIK_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer()
{
    return orvik::UnregisterModule();
}
