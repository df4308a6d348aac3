// SAFEARRAY with Windows' descriptor shape: bounds stored in reverse order, the element
// type kept in the 32-bit word before the descriptor (FADF_HAVEVARTYPE).
#include "automation/automation.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Room before the descriptor; the vartype sits in its last four bytes, as on Windows.
constexpr std::size_t kHeaderBytes = 16;
constexpr ULONG kMaxLocks = 0xFFFF;

// A size of 0 doubles as the mark of an unsupported type. The features decide which branch
// ReleaseElements and CopyElements take; 0 means plain bytes that need no release and can be
// copied with memcpy.
struct ElementKind {
    ULONG size = 0;
    USHORT features = 0;
};

// Size and ownership flags of an element type; size 0 for a type arrays cannot hold.
ElementKind KindOf(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return {1, 0};
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return {2, 0};
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return {4, 0};
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return {8, 0};
    case VT_BSTR:
        return {sizeof(BSTR), FADF_BSTR};
    case VT_UNKNOWN:
        return {sizeof(IUnknown*), FADF_UNKNOWN};
    case VT_DISPATCH:
        return {sizeof(IDispatch*), FADF_DISPATCH};
    case VT_VARIANT:
        return {sizeof(VARIANT), FADF_VARIANT};
    default:
        return {};
    }
}

// Steps back over the DWORD in front of the descriptor. This is valid for descriptors made by
// AllocateDescriptor, which reserves kHeaderBytes there; SafeArrayGetVartype checks
// FADF_HAVEVARTYPE before reading it.
VARTYPE* VartypeSlot(SAFEARRAY* psa)
{
    return reinterpret_cast<VARTYPE*>(reinterpret_cast<char*>(psa) - sizeof(DWORD));
}

// SAFEARRAY already contains one bound, so three dimensions add two more. cDims must be at least
// 1, since 0 would wrap the unsigned subtraction; Describable rejects 0 before new arrays get this
// far.
std::size_t DescriptorBytes(UINT cDims)
{
    return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

// Elements in all dimensions; false when the count does not fit.
bool CountElements(const SAFEARRAY* psa, std::size_t& count)
{
    count = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        const std::size_t n = psa->rgsabound[i].cElements;
        // Dividing the limit tests for overflow before multiplying, and the n != 0 guard avoids
        // dividing by zero. A dimension of 0 elements makes the product 0.
        if (n != 0 && count > std::numeric_limits<std::size_t>::max() / n)
            return false;
        count *= n;
    }
    return true;
}

// Applies the same overflow test to the element size. cbElements must not be 0 here, which
// Describable ensures for new arrays by refusing types of size 0.
bool DataBytes(const SAFEARRAY* psa, std::size_t& bytes)
{
    std::size_t count = 0;
    if (!CountElements(psa, count) || count > std::numeric_limits<std::size_t>::max() / psa->cbElements)
        return false;
    bytes = count * psa->cbElements;
    return true;
}

// True when a descriptor can describe cDims dimensions of vt elements.
bool Describable(VARTYPE vt, UINT cDims)
{
    // cDims is stored in a USHORT, so a larger count would be cut off in the descriptor.
    return cDims != 0 && cDims <= std::numeric_limits<USHORT>::max() && KindOf(vt).size != 0;
}

// Returns a descriptor whose bounds, lock count and pvData are still zero. The caller must have
// checked vt and cDims, and fills in the bounds before calling AllocateData. The pointer handed
// out lies kHeaderBytes into the heap block, so it has to be released with FreeDescriptor and not
// with free.
SAFEARRAY* AllocateDescriptor(VARTYPE vt, UINT cDims)
{
    auto* block = static_cast<char*>(std::calloc(1, kHeaderBytes + DescriptorBytes(cDims)));
    if (!block)
        return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeaderBytes);
    const ElementKind kind = KindOf(vt);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->cbElements = kind.size;
    psa->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | kind.features);
    *VartypeSlot(psa) = vt;
    return psa;
}

void FreeDescriptor(SAFEARRAY* psa)
{
    std::free(reinterpret_cast<char*>(psa) - kHeaderBytes);
}

// Allocates zeroed data for the bounds already in the descriptor.
bool AllocateData(SAFEARRAY* psa)
{
    std::size_t bytes = 0;
    if (!DataBytes(psa, bytes))
        return false;
    // calloc may return null for a size of 0, which would look like a failure, so an empty array
    // gets one byte. The zero fill also gives null strings and interfaces and VT_EMPTY variants,
    // which ReleaseElements can handle even when copying stopped halfway.
    psa->pvData = std::calloc(bytes == 0 ? 1 : bytes, 1);
    return psa->pvData != nullptr;
}

// Releases what the elements own (strings, interfaces, variants) and zeroes them.
void ReleaseElements(SAFEARRAY* psa)
{
    std::size_t count = 0;
    if (!psa->pvData || !CountElements(psa, count))
        return;
    if (psa->fFeatures & FADF_BSTR) {
        auto* items = static_cast<BSTR*>(psa->pvData);
        for (std::size_t i = 0; i < count; ++i)
            SysFreeString(items[i]);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* items = static_cast<IUnknown**>(psa->pvData);
        for (std::size_t i = 0; i < count; ++i)
            if (items[i])
                items[i]->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* items = static_cast<VARIANT*>(psa->pvData);
        for (std::size_t i = 0; i < count; ++i)
            VariantClear(&items[i]);
    }
}

// Copies the elements of source into the zeroed data of target, taking new references.
HRESULT CopyElements(SAFEARRAY* source, SAFEARRAY* target)
{
    std::size_t count = 0;
    std::size_t bytes = 0;
    if (!CountElements(source, count) || !DataBytes(source, bytes))
        return E_OUTOFMEMORY;
    if (source->fFeatures & FADF_BSTR) {
        auto* from = static_cast<BSTR*>(source->pvData);
        auto* to = static_cast<BSTR*>(target->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            // A null string stays null in the copy instead of becoming an allocated empty one.
            if (!from[i])
                continue;
            // Copying by byte length keeps embedded nulls and odd byte counts, which a copy up to
            // the terminator would lose.
            to[i] = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from[i]), SysStringByteLen(from[i]));
            if (!to[i])
                return E_OUTOFMEMORY;
        }
    } else if (source->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* from = static_cast<IUnknown**>(source->pvData);
        auto* to = static_cast<IUnknown**>(target->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = from[i];
            if (to[i])
                to[i]->AddRef();
        }
    } else if (source->fFeatures & FADF_VARIANT) {
        auto* from = static_cast<VARIANT*>(source->pvData);
        auto* to = static_cast<VARIANT*>(target->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            const HRESULT hr = VariantCopy(&to[i], &from[i]);
            if (FAILED(hr))
                return hr;
        }
    } else if (bytes != 0) {
        std::memcpy(target->pvData, source->pvData, bytes);
    }
    return S_OK;
}

// The bound record of dimension nDim (numbered from 1 as passed to create), or null.
const SAFEARRAYBOUND* BoundOf(SAFEARRAY* psa, UINT nDim)
{
    if (nDim == 0 || nDim > psa->cDims)
        return nullptr;
    // Undoes the reversed storage: with bounds {A, B} passed to create, the descriptor holds {B,
    // A}, so dimension 1 reads index 2 - 1 = 1, which is A.
    return &psa->rgsabound[psa->cDims - nDim];
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (!Describable(vt, cDims) || !rgsabound)
        return nullptr;
    SAFEARRAY* psa = AllocateDescriptor(vt, cDims);
    if (!psa)
        return nullptr;
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[i] = rgsabound[cDims - 1 - i];
    if (!AllocateData(psa)) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

// Refuses while a lock is held, because a caller may still be using the pointer from
// SafeArrayAccessData. Otherwise the order matters: elements first, as they are reached through
// the data, then the data, then the descriptor that points to it.
HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    ReleaseElements(psa);
    std::free(psa->pvData);
    FreeDescriptor(psa);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks >= kMaxLocks)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    const SAFEARRAYBOUND* bound = BoundOf(psa, nDim);
    if (!bound)
        return DISP_E_BADINDEX;
    *plLbound = bound->lLbound;
    return S_OK;
}

// The upper bound is inclusive: lower bound 5 with 3 elements gives 5 + 3 - 1 = 7, and an empty
// dimension at lower bound 0 gives -1. The sum is made in 64 bits so that mixing LONG and ULONG
// doesn't turn it unsigned.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    const SAFEARRAYBOUND* bound = BoundOf(psa, nDim);
    if (!bound)
        return DISP_E_BADINDEX;
    *plUbound = static_cast<LONG>(static_cast<std::int64_t>(bound->lLbound) + bound->cElements - 1);
    return S_OK;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    if (!(psa->fFeatures & FADF_HAVEVARTYPE))
        return E_INVALIDARG;
    *pvt = *VartypeSlot(psa);
    return S_OK;
}

// A successful call leaves the array locked, so it must be paired with SafeArrayUnaccessData;
// until then SafeArrayDestroy refuses the array.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
        *ppvData = nullptr;
        return hr;
    }
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_POINTER;
    *ppsaOut = nullptr;
    if (!Describable(vt, cDims))
        return E_INVALIDARG;
    *ppsaOut = AllocateDescriptor(vt, cDims);
    return *ppsaOut ? S_OK : E_OUTOFMEMORY;
}

// Doesn't touch pvData or the elements, so their owner has to release them separately.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    FreeDescriptor(psa);
    return S_OK;
}

// Makes a deep copy with its own data, references and a lock count of 0. A null source succeeds
// with a null copy. The element type comes from the stored vartype, so a descriptor without
// FADF_HAVEVARTYPE is rejected.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt)))
        return E_INVALIDARG;
    SAFEARRAY* copy = AllocateDescriptor(vt, psa->cDims);
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
    if (!AllocateData(copy)) {
        FreeDescriptor(copy);
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = CopyElements(psa, copy);
    if (FAILED(hr)) {
        // The new array is unlocked, so destroying it succeeds and releases the elements copied
        // before the failure.
        SafeArrayDestroy(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}
