// Storages in memory: named streams on global memory, for structured persistence.
#include "com/com.h"

#include "automation/counted_interface.h"

#include <map>
#include <new>
#include <string>

// Defines COM interface ids and an IStorage kept wholly in memory, whose named streams sit on
// global memory blocks. StgCreateDocfile hands out the storage, and CreateStream and OpenStream
// then hand out the very stream object that the map holds. Users of one name therefore share its
// bytes and its position. The map owns one reference per stream and gives it up in Forget or the
// destructor, so a stream that a caller still holds outlives its removal and the storage itself.
const IID IID_IOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleInPlaceObject = {0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleInPlaceObjectWindowless = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
const IID IID_IOleInPlaceActiveObject = {0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID IID_IPersistStorage = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IQuickActivate = {0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IViewObject = {0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IViewObject2 = {0x00000127, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IViewObjectEx = {0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
const IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// The one mode StgCreateDocfile accepts, apart from STGM_DELETEONRELEASE; Stat reports it back for
// the storage.
constexpr DWORD kMemoryStorageMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

class MemoryStorage final : public automation_model::Counted<IStorage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_IStorage, ppv); }

    // Of grfMode only STGM_CREATE is looked at. On failure *ppstm is null and a stream already
    // stored under the name stays as it was.
    HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override
    {
        if (!pwcsName || !ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        const std::u16string name = pwcsName;
        // Names match exactly, so u"A" and u"a" are two streams. A second u"A" is refused without
        // STGM_CREATE and replaces the first one with it.
        if (streams_.contains(name) && !(grfMode & STGM_CREATE))
            return STG_E_FILEALREADYEXISTS;
        IStream* stream = nullptr;
        // A null handle asks for a new empty block, and TRUE ties its life to the stream.
        const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        if (FAILED(hr))
            return hr;
        // Done only after the new stream exists, so a failed allocation loses nothing. Overwriting
        // the map entry without Forget would leak the old stream's reference.
        Forget(name);
        streams_[name] = stream;
        // The reference from creation stays with the map; this second one is the caller's to
        // release.
        stream->AddRef();
        *ppstm = stream;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR pwcsName, void*, DWORD, DWORD, IStream** ppstm) override
    {
        if (!pwcsName || !ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        const auto found = streams_.find(pwcsName);
        if (found == streams_.end())
            return STG_E_FILENOTFOUND;
        // The position belongs to the shared object: after a 10-byte write it stands at 10, and a
        // read there would return nothing. Opening a name also rewinds it for earlier holders.
        LARGE_INTEGER start{};
        found->second->Seek(start, STREAM_SEEK_SET, nullptr);
        found->second->AddRef();
        *ppstm = found->second;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR, DWORD, DWORD, DWORD, IStorage**) override { return E_NOTIMPL; }
    // CreateStorage makes no nested storages, so there is none to find under any name.
    HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR, IStorage*, DWORD, SNB, DWORD, IStorage**) override
    {
        return STG_E_FILENOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override { return E_NOTIMPL; }
    // Writes reach the blocks directly, so there is nothing pending to commit.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
    // Takes away the name and the map's reference only; a caller's own reference keeps the stream
    // usable.
    HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR pwcsName) override
    {
        if (!pwcsName)
            return STG_E_INVALIDPOINTER;
        return Forget(pwcsName) ? S_OK : STG_E_FILENOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override
    {
        // Kept only so that Stat can report it.
        clsid_ = clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        *pstatstg = STATSTG{};
        // The cleared structure leaves pwcsName null, so the caller has no name to free.
        pstatstg->type = STGTY_STORAGE;
        pstatstg->grfMode = kMemoryStorageMode;
        pstatstg->clsid = clsid_;
        return S_OK;
    }

private:
    ~MemoryStorage() override
    {
        for (auto& [name, stream] : streams_)
            stream->Release();
    }

    // Returns whether the name was there, which DestroyElement turns into its result. The release
    // must come before the erase, because erasing drops a raw pointer without touching the count.
    bool Forget(const std::u16string& name)
    {
        const auto found = streams_.find(name);
        if (found == streams_.end())
            return false;
        found->second->Release();
        streams_.erase(found);
        return true;
    }

    // Each entry owns one reference to its stream; null is never stored.
    std::map<std::u16string, IStream*> streams_;
    CLSID clsid_{};
};

} // namespace

HRESULT StgCreateDocfile(LPCOLESTR pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    if (!ppstgOpen)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    // A name would mean a file, so only unnamed storages are made. STGM_DELETEONRELEASE is masked
    // out of the comparison because memory goes with the storage anyway.
    if (pwcsName || (grfMode & ~STGM_DELETEONRELEASE) != kMemoryStorageMode)
        return STG_E_INVALIDFLAG;
    *ppstgOpen = new (std::nothrow) MemoryStorage();
    return *ppstgOpen ? S_OK : E_OUTOFMEMORY;
}
