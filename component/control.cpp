// The control's object, in-place, control, quick activation, data and class information
// interfaces. Without a container the control has no window and is never in-place active.
#include "component/control.h"

#include "component/module.h"
#include "orvik/imagefile.h"

namespace orvik {
namespace {

// OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST
constexpr DWORD kMiscStatus = 0x20591;
// Ties the literal to the named flags, so changing one without the other stops the build.
static_assert(kMiscStatus == (OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST));

// The screen's 160 x 20 pixels in HIMETRIC (2540 per inch), rounded as MulDiv rounds.
SIZEL InitialExtent()
{
    // A memory context compatible with the screen is enough to ask for its resolution. If none can
    // be made, both resolutions become 0 and the fallback below applies.
    HDC screen = CreateCompatibleDC(nullptr);
    const LONG dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    const LONG dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        DeleteDC(screen);
    // Adding half the divisor rounds to the nearest unit, and 2540LL keeps the product in 64 bits.
    // At 96 dpi, 160 pixels give (406400 + 48) / 96 = 4233 and 20 pixels give (50800 + 48) / 96 =
    // 529. A resolution of 0 counts as 96.
    auto toHimetric = [](LONG pixels, LONG dpi) {
        dpi = dpi > 0 ? dpi : 96;
        return static_cast<LONG>((2540LL * pixels + dpi / 2) / dpi);
    };
    return SIZEL{toHimetric(160, dpiX), toHimetric(20, dpiY)};
}

} // namespace

// Stores plain references to the owner and its lock without adding a reference, so both must
// outlive the control. The extent is measured once, here.
ImageFileControl::ImageFileControl(IUnknown& outer, ObjectLock& lock)
    : outer_(outer), lock_(lock), extent_(InitialExtent())
{
}

// Gives back the references still held on the container's objects. The casts are needed because
// the template cannot deduce an interface type from a bare nullptr.
ImageFileControl::~ImageFileControl()
{
    ReplaceInterface(clientSite_, static_cast<IOleClientSite*>(nullptr));
    ReplaceInterface(viewSink_, static_cast<IAdviseSink*>(nullptr));
}

// Asking the owner keeps COM's identity rule: a query for IUnknown gives the same pointer from
// whichever interface it starts.
HRESULT ImageFileControl::QueryInterface(REFIID riid, void** ppvObject)
{
    return outer_.QueryInterface(riid, ppvObject);
}

// References are counted on the owner, so holding any one of the control's interfaces keeps the
// whole object alive.
ULONG ImageFileControl::AddRef()
{
    return outer_.AddRef();
}

// The owner may be destroyed by this call, and this control with it, so nothing here may touch a
// member afterwards.
ULONG ImageFileControl::Release()
{
    return outer_.Release();
}

// Serves both IOleObject::GetExtent and GetContentExtent. On either error *size is left as it was.
HRESULT ImageFileControl::ReportExtent(DWORD aspect, SIZEL* size) const
{
    const CallTurn turn(lock_);
    if (!size)
        return E_POINTER;
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
}

// ---- In-place activation: a windowed control without a container has no window ---------

HRESULT ImageFileControl::GetWindow(HWND* phwnd)
{
    const CallTurn turn(lock_);
    if (!phwnd)
        return E_POINTER;
    *phwnd = nullptr;
    // The answer of a windowed control that is not in-place active; the handle has already been
    // set to null for callers that overlook the result.
    return E_FAIL;
}

// Like the other methods that give a fixed answer, it touches neither members nor caller memory
// and therefore takes no turn of the lock.
HRESULT ImageFileControl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
HRESULT ImageFileControl::InPlaceDeactivate() { return S_OK; }
HRESULT ImageFileControl::UIDeactivate() { return S_OK; }
HRESULT ImageFileControl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    const CallTurn turn(lock_);
    // The rectangles are only checked for presence. With no window to move or clip, nothing is
    // stored.
    return lprcPosRect && lprcClipRect ? S_OK : E_POINTER;
}
HRESULT ImageFileControl::ReactivateAndUndo() { return E_NOTIMPL; }
// Messages reach a windowed control through its window.
HRESULT ImageFileControl::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return S_FALSE; }
HRESULT ImageFileControl::GetDropTarget(IDropTarget** ppDropTarget)
{
    const CallTurn turn(lock_);
    // COM expects interface out-parameters to be null on failure, so that a caller does not
    // release a stray pointer. A missing out-parameter is tolerated, since the answer is the same.
    if (ppDropTarget)
        *ppDropTarget = nullptr;
    return E_NOTIMPL;
}
// S_FALSE says that the keystroke was not used, so the caller goes on to process it itself.
HRESULT ImageFileControl::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT ImageFileControl::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT ImageFileControl::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT ImageFileControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT ImageFileControl::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl: no mnemonics, no ambient properties used ------------------------------

HRESULT ImageFileControl::GetControlInfo(CONTROLINFO*) { return E_NOTIMPL; }
HRESULT ImageFileControl::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT ImageFileControl::OnAmbientPropertyChange(DISPID) { return S_OK; }
HRESULT ImageFileControl::FreezeEvents(BOOL) { return S_OK; }

// ---- IOleObject ----------------------------------------------------------------------------

HRESULT ImageFileControl::SetClientSite(IOleClientSite* pClientSite)
{
    const CallTurn turn(lock_);
    // A null site is valid and is how a container detaches: the old site is released and nothing
    // is held.
    ReplaceInterface(clientSite_, pClientSite);
    return S_OK;
}

HRESULT ImageFileControl::GetClientSite(IOleClientSite** ppClientSite)
{
    const CallTurn turn(lock_);
    if (!ppClientSite)
        return E_POINTER;
    *ppClientSite = nullptr;
    // Hands the caller a reference of its own. The pointer must be null before this line, because
    // ReplaceInterface releases whatever it finds there, and the caller's variable may be
    // uninitialised. Without a site the result is S_OK with null.
    ReplaceInterface(*ppClientSite, clientSite_);
    return S_OK;
}

HRESULT ImageFileControl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }
HRESULT ImageFileControl::Close(DWORD) { return S_OK; }
HRESULT ImageFileControl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT ImageFileControl::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    const CallTurn turn(lock_);
    if (ppmk)
        *ppmk = nullptr;
    return E_NOTIMPL;
}
HRESULT ImageFileControl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT ImageFileControl::GetClipboardData(DWORD, IDataObject** ppDataObject)
{
    const CallTurn turn(lock_);
    if (ppDataObject)
        *ppDataObject = nullptr;
    return E_NOTIMPL;
}
// Every verb activates the control in a container's window, and there is none.
HRESULT ImageFileControl::DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) { return E_UNEXPECTED; }
HRESULT ImageFileControl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb)
{
    const CallTurn turn(lock_);
    if (ppEnumOleVerb)
        *ppEnumOleVerb = nullptr;
    // Tells the caller that the object has no verbs at all, which is more exact than a general
    // failure.
    return OLEOBJ_E_NOVERBS;
}
HRESULT ImageFileControl::Update() { return S_OK; }
HRESULT ImageFileControl::IsUpToDate() { return S_OK; }
HRESULT ImageFileControl::GetUserClassID(CLSID* pClsid) { return GetClassID(pClsid); }
// The registry holds the class's user type.
HRESULT ImageFileControl::GetUserType(DWORD, LPOLESTR* pszUserType)
{
    const CallTurn turn(lock_);
    if (!pszUserType)
        return E_POINTER;
    *pszUserType = nullptr;
    // A success code, so SUCCEEDED holds although the string is null; the caller must test for
    // this value and read the name from the registry.
    return OLE_S_USEREG;
}

// Auto-sized: only the natural extent is accepted, and the extent stays as it is.
HRESULT ImageFileControl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel)
{
    const CallTurn turn(lock_);
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!psizel)
        return E_POINTER;
    // The accepted size is the constant 5080 x 5080 and not extent_: setting back the size that
    // GetExtent reports gives E_FAIL unless the two happen to be equal.
    return psizel->cx == kNaturalExtent.cx && psizel->cy == kNaturalExtent.cy ? S_OK : E_FAIL;
}

HRESULT ImageFileControl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) { return ReportExtent(dwDrawAspect, psizel); }
HRESULT ImageFileControl::Advise(IAdviseSink*, DWORD* pdwConnection)
{
    const CallTurn turn(lock_);
    // 0 stands for no connection. No advise call here gives out another value, so Unadvise can
    // answer every token with OLE_E_NOCONNECTION.
    if (pdwConnection)
        *pdwConnection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT ImageFileControl::Unadvise(DWORD) { return OLE_E_NOCONNECTION; }
HRESULT ImageFileControl::EnumAdvise(IEnumSTATDATA** ppenumAdvise)
{
    const CallTurn turn(lock_);
    if (ppenumAdvise)
        *ppenumAdvise = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

// The aspect is ignored: the same flags apply to each.
HRESULT ImageFileControl::GetMiscStatus(DWORD, DWORD* pdwStatus)
{
    const CallTurn turn(lock_);
    if (!pdwStatus)
        return E_POINTER;
    *pdwStatus = kMiscStatus;
    return S_OK;
}

HRESULT ImageFileControl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IQuickActivate: a container's shortcut, and there is no container ----------------------

HRESULT ImageFileControl::QuickActivate(QACONTAINER*, QACONTROL*) { return E_NOTIMPL; }
// Takes no turn itself, since SetExtent does, and follows the same rule on which size is accepted.
HRESULT ImageFileControl::SetContentExtent(LPSIZEL pSizel) { return SetExtent(DVASPECT_CONTENT, pSizel); }
HRESULT ImageFileControl::GetContentExtent(LPSIZEL pSizel) { return ReportExtent(DVASPECT_CONTENT, pSizel); }

// ---- IDataObject ------------------------------------------------------------------------------

HRESULT ImageFileControl::GetData(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }
HRESULT ImageFileControl::GetDataHere(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }
HRESULT ImageFileControl::QueryGetData(FORMATETC*) { return DV_E_FORMATETC; }
HRESULT ImageFileControl::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }
HRESULT ImageFileControl::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT ImageFileControl::EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc)
{
    const CallTurn turn(lock_);
    if (ppenumFormatEtc)
        *ppenumFormatEtc = nullptr;
    return E_NOTIMPL;
}
HRESULT ImageFileControl::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* pdwConnection)
{
    const CallTurn turn(lock_);
    if (pdwConnection)
        *pdwConnection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT ImageFileControl::DUnadvise(DWORD) { return OLE_E_NOCONNECTION; }
HRESULT ImageFileControl::EnumDAdvise(IEnumSTATDATA** ppenumAdvise)
{
    const CallTurn turn(lock_);
    if (ppenumAdvise)
        *ppenumAdvise = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

// ---- IProvideClassInfo2 -------------------------------------------------------------------------

HRESULT ImageFileControl::GetClassInfo(ITypeInfo** ppTI)
{
    const CallTurn turn(lock_);
    if (!ppTI)
        return E_POINTER;
    *ppTI = nullptr;
    // Released below whether or not the lookup succeeds; a type info that was found carries its
    // own reference, which passes to the caller.
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadModuleTypeLib(&typeLib);
    // *ppTI is already null at this point, so a library that cannot be loaded leaves the caller
    // nothing to release.
    if (FAILED(hr))
        return hr;
    hr = typeLib->GetTypeInfoOfGuid(CLSID_ImageFile, ppTI);
    typeLib->Release();
    return hr;
}

// The class has no event interface: its default source is IID_NULL.
HRESULT ImageFileControl::GetGUID(DWORD dwGuidKind, GUID* pGUID)
{
    const CallTurn turn(lock_);
    if (!pGUID)
        return E_POINTER;
    // Only the default source interface can be asked for. For other kinds *pGUID stays untouched.
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
        return E_INVALIDARG;
    *pGUID = IID_NULL;
    return S_OK;
}

} // namespace orvik
