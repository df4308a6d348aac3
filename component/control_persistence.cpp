// The control's persisted state: its extent, as the properties "_cx" and "_cy" (unsigned
// 32-bit HIMETRIC, little-endian) after the 32-bit version word 0x0700. A storage holds the
// same bytes in its "Contents" stream.
#include "component/control.h"

#include "orvik/imagefile.h"

#include <array>

namespace orvik {
namespace {

constexpr DWORD kStateVersion = 0x0700;
// Three 32-bit words: the version at offset 0, the width at 4 and the height at 8. GetSizeMax
// reports the same figure, so a change of layout has to change both through this constant.
constexpr std::size_t kStateBytes = 12;
constexpr OLECHAR kContentsStream[] = OLESTR("Contents");

using StateBytes = std::array<BYTE, kStateBytes>;

// Shifts the value out from its lowest byte, so the order in the stream does not depend on the
// machine: 0x0700 is written as 00 07 00 00.
void PutWord(BYTE* at, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetWord(const BYTE* at)
{
    // Each byte is widened to DWORD before its shift. Left as a BYTE it would be promoted to int,
    // and a top byte of 0x80 or more shifted by 24 would run into the sign bit.
    return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
           static_cast<DWORD>(at[3]) << 24;
}

// Reads exactly size bytes; a stream that ends early fails.
HRESULT ReadExactly(IStream* stream, BYTE* bytes, ULONG size)
{
    // Read may succeed with fewer bytes than asked at the end of a stream, so the count is
    // compared as well as the HRESULT.
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, size, &read);
    if (FAILED(hr))
        return hr;
    return read == size ? S_OK : E_FAIL;
}

} // namespace

HRESULT ImageFileControl::GetClassID(CLSID* pClassID)
{
    const CallTurn turn(lock_);
    if (!pClassID)
        return E_POINTER;
    *pClassID = CLSID_ImageFile;
    return S_OK;
}

HRESULT ImageFileControl::IsDirty()
{
    const CallTurn turn(lock_);
    return dirty_ ? S_OK : S_FALSE;
}

HRESULT ImageFileControl::Load(LPSTREAM pStm)
{
    const CallTurn turn(lock_);
    if (!pStm)
        return E_POINTER;
    StateBytes state{};
    // The version is read alone, so that state of a newer version is refused before its body is
    // touched. The stream is then left four bytes past its start position.
    HRESULT hr = ReadExactly(pStm, state.data(), 4);
    if (FAILED(hr))
        return hr;
    // State of a newer version may hold what this one cannot read.
    if (GetWord(state.data()) > kStateVersion)
        return E_FAIL;
    hr = ReadExactly(pStm, state.data() + 4, kStateBytes - 4);
    if (FAILED(hr))
        return hr;
    // Both fields change only after the two reads have succeeded, so a failed load leaves the
    // former extent and dirty flag in place.
    extent_ = SIZEL{static_cast<LONG>(GetWord(state.data() + 4)), static_cast<LONG>(GetWord(state.data() + 8))};
    dirty_ = false;
    return S_OK;
}

HRESULT ImageFileControl::Save(LPSTREAM pStm, BOOL fClearDirty)
{
    const CallTurn turn(lock_);
    if (!pStm)
        return E_POINTER;
    StateBytes state{};
    PutWord(state.data(), kStateVersion);
    PutWord(state.data() + 4, static_cast<DWORD>(extent_.cx));
    PutWord(state.data() + 8, static_cast<DWORD>(extent_.cy));
    ULONG written = 0;
    const HRESULT hr = pStm->Write(state.data(), kStateBytes, &written);
    if (FAILED(hr))
        return hr;
    // A write can report success and still be short. Returning here keeps dirty_ set, so the state
    // still counts as unsaved.
    if (written != kStateBytes)
        return STG_E_MEDIUMFULL;
    if (fClearDirty)
        dirty_ = false;
    return S_OK;
}

HRESULT ImageFileControl::GetSizeMax(ULARGE_INTEGER* pCbSize)
{
    const CallTurn turn(lock_);
    if (!pCbSize)
        return E_POINTER;
    pCbSize->QuadPart = kStateBytes;
    return S_OK;
}

HRESULT ImageFileControl::InitNew()
{
    // A new control keeps the extent it already has; only the dirty flag is reset.
    const CallTurn turn(lock_);
    dirty_ = false;
    return S_OK;
}

HRESULT ImageFileControl::InitNew(IStorage* pStg)
{
    const CallTurn turn(lock_);
    // The stream overload takes a second turn of lock_ while this one is held, so the lock has to
    // admit nested turns on one thread. The storage forms of Load and Save rely on the same.
    return pStg ? InitNew() : E_POINTER;
}

HRESULT ImageFileControl::Load(IStorage* pStg)
{
    const CallTurn turn(lock_);
    if (!pStg)
        return E_POINTER;
    IStream* stream = nullptr;
    HRESULT hr = pStg->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr))
        return hr;
    // The argument's type selects the IStream overload. Its result is kept until the stream is
    // released, so a failed load does not leak the stream.
    hr = Load(stream);
    stream->Release();
    return hr;
}

HRESULT ImageFileControl::Save(IStorage* pStgSave, BOOL)
{
    const CallTurn turn(lock_);
    if (!pStgSave)
        return E_POINTER;
    IStream* stream = nullptr;
    // STGM_CREATE replaces a "Contents" stream left by an earlier save; without it a second save
    // into the same storage would fail because the name is taken.
    HRESULT hr = pStgSave->CreateStream(kContentsStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                        &stream);
    if (FAILED(hr))
        return hr;
    hr = Save(stream, TRUE);
    stream->Release();
    return hr;
}

// The storage methods above use their IStorage only during the call and keep no pointer to it, so
// there is nothing to let go of or take up again here.
HRESULT ImageFileControl::SaveCompleted(IStorage*) { return S_OK; }
HRESULT ImageFileControl::HandsOffStorage() { return S_OK; }

} // namespace orvik
