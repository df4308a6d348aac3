// The module's exported entry points.
#include "component/image_file.h"

#include <new>

extern "C" ORVIK_EXPORT HRESULT OrvikCreateImageFile(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) orvik::ImageFile();
    if (!object)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}
