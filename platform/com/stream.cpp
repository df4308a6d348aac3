// The stream on a global memory block. The block's size is the stream's size; it grows
// by reallocation, which the block table makes geometric, so writing a file piece by piece
// stays linear.
#include "com/com_standin.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

// Implements IStream over a global memory block, asking the block for its size each time so that
// no second length can fall out of step. Read, Write and Seek share one position, and the block is
// locked only while bytes are copied, since resizing may move it. CreateStreamOnHGlobal wraps the
// caller's block or a new one, and GetHGlobalFromStream gives the handle back out. The last
// Release frees the block only if the stream was told to own it.
const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// Positions stay within what a 32-bit host's stream on memory can address.
constexpr ULONGLONG kMaxPosition = 0xFFFFFFFFull;

class MemoryStream final : public IStream {
public:
    MemoryStream(HGLOBAL block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}

    HGLOBAL block() const { return block_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        // All three ids yield the same pointer, which keeps COM's rule that an object has one
        // IUnknown identity.
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppvObject = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        // The decremented value is kept in a local: exactly one caller sees 0, and the member is
        // gone after the delete.
        const ULONG left = --references_;
        if (left == 0) {
            // Without the flag the block outlives the stream and whoever holds the handle must
            // free it.
            if (deleteOnRelease_)
                GlobalFree(block_);
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        const ULONGLONG size = Size();
        // Testing the position first keeps the subtraction from wrapping when Seek or SetSize has
        // left it past the end. With size 10, position 8 and cb 5 the count is 2; at position 12
        // it is 0.
        const ULONG count = position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
        if (count != 0) {
            std::memcpy(pv, Lock() + position_, count);
            GlobalUnlock(block_);
            position_ += count;
        }
        if (pcbRead)
            *pcbRead = count;
        // A short or empty read still succeeds, so callers must look at the count to notice the
        // end.
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        // An empty write does not grow the block, even with the position past the end.
        if (cb == 0)
            return S_OK;
        // With size 10, position 8 and cb 5 the end is 13, so the block grows to 13. If the
        // position was 20, the bytes from 10 to 19 are whatever the reallocation leaves there.
        const ULONGLONG end = position_ + cb;
        // Refused before any byte is copied, so a write is done whole or not at all and the
        // position stays put.
        if (end > Size() && !Resize(end))
            return STG_E_MEDIUMFULL;
        // Locked only now, because a pointer taken before Resize could point to the block's old
        // place.
        std::memcpy(Lock() + position_, pv, cb);
        GlobalUnlock(block_);
        position_ = end;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        LONGLONG base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            // Moves from the end are usually negative: size 10 and a move of -4 give position 6.
            base = static_cast<LONGLONG>(Size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = 0;
        // The sum is checked for overflow before its range is tested, and a refusal leaves the
        // position alone. From position 3 a move of -5 gives -2 and fails; a target past the end
        // is allowed.
        if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0 ||
            static_cast<ULONGLONG>(target) > kMaxPosition)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(target);
        if (plibNewPosition)
            plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (libNewSize.QuadPart > kMaxPosition)
            return STG_E_INVALIDFUNCTION;
        // The position does not follow the size: after shrinking to 5 with the position at 8, Read
        // returns 0 bytes until a Seek or growth.
        return Resize(libNewSize.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override
    {
        ULONGLONG read = 0;
        ULONGLONG written = 0;
        // A null target skips the loop but still reports both counts as 0.
        HRESULT result = pstm ? S_OK : STG_E_INVALIDPOINTER;
        // Through a buffer, so that copying a stream into itself never writes into a
        // locked block.
        BYTE chunk[64 * 1024];
        // A cb of 100000 is copied as 65536 and then 34464 bytes. A cb larger than the stream
        // simply ends at the first empty read.
        while (SUCCEEDED(result) && read < cb.QuadPart) {
            ULONG got = 0;
            Read(chunk, static_cast<ULONG>(std::min<ULONGLONG>(sizeof chunk, cb.QuadPart - read)), &got);
            if (got == 0)
                break;
            // Counted before the write, so after a failed write the bytes read can exceed the
            // bytes written.
            read += got;
            ULONG put = 0;
            result = pstm->Write(chunk, got, &put);
            written += put;
        }
        if (pcbRead)
            pcbRead->QuadPart = read;
        if (pcbWritten)
            pcbWritten->QuadPart = written;
        return result;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        if (grfStatFlag & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN})
            return STG_E_INVALIDFLAG;
        *pstatstg = STATSTG{};
        // pwcsName stays null whether or not STATFLAG_NONAME was given, as the stream has no name.
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = Size();
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override
    {
        if (ppstm)
            *ppstm = nullptr;
        return E_NOTIMPL;
    }

private:
    ULONGLONG Size() const { return GlobalSize(block_); }
    BYTE* Lock() const { return static_cast<BYTE*>(GlobalLock(block_)); }
    // The returned handle serves only as a sign of success; block_ stays in use, which relies on
    // the handle surviving a move of the contents.
    bool Resize(ULONGLONG size) { return GlobalReAlloc(block_, static_cast<SIZE_T>(size), GMEM_MOVEABLE) != nullptr; }

    HGLOBAL block_;
    bool deleteOnRelease_;
    // Starts at 1 for the creator. Only this count is atomic; calls that use the position or block
    // from several threads need ordering by the caller.
    std::atomic<ULONG> references_{1};
    ULONGLONG position_ = 0;
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    // With a null hGlobal and fDeleteOnRelease FALSE, the caller has to fetch the new block
    // through GetHGlobalFromStream to free it later.
    HGLOBAL block = hGlobal ? hGlobal : GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!block)
        return E_OUTOFMEMORY;
    auto* stream = new (std::nothrow) MemoryStream(block, fDeleteOnRelease != FALSE);
    if (!stream) {
        // Only a block allocated here is freed; the caller's own block stays the caller's on
        // failure.
        if (!hGlobal)
            GlobalFree(block);
        return E_OUTOFMEMORY;
    }
    *ppstm = stream;
    return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal)
{
    // The cast gives null for a null pointer and for another class's IStream, so both end in
    // E_INVALIDARG.
    auto* stream = dynamic_cast<MemoryStream*>(pstm);
    if (!stream || !phglobal)
        return E_INVALIDARG;
    *phglobal = stream->block();
    return S_OK;
}
