// The control side of the ImageFile object: what a form designer and other containers use
// (view, in-place activation, control, object, persistence, quick activation, data
// transfer, class information). It lives inside the ImageFile object and answers
// IUnknown through it, so the object keeps one identity.
//
// The control is windowed-only and auto-sized. Its persisted state is its extent alone.
// Without a container (there is none on Linux) the window-bound calls answer as a windowed
// control that is not in-place active answers.
#pragma once

#include "com/com.h"
#include "component/object_lock.h"
#include "gdi/gdi.h"

namespace orvik {

// Holds `given` in `held` (a new reference) and releases what was held.
template <typename Interface>
void ReplaceInterface(Interface*& held, Interface* given)
{
    // The new reference is taken before the old one is dropped. If both are the same object with a
    // count of 1, the count goes 1, 2, 1; the other order would reach 0 and destroy the object
    // before it is stored again.
    if (given)
        given->AddRef();
    // `held` must be null or an owned reference on entry, never an uninitialised pointer, because
    // it is released here.
    if (held)
        held->Release();
    held = given;
}

// Several of these bases derive from the same parents, IUnknown above all, so one override here
// fills the slot in each of them. The inheritance is not virtual: converting the control directly
// to IUnknown* is ambiguous and has to go through one chosen base. Overloads that differ only in
// parameters, such as GetExtent and Load, belong to different interfaces.
class ImageFileControl final : public IViewObjectEx,
                               public IOleInPlaceObjectWindowless,
                               public IOleInPlaceActiveObject,
                               public IOleControl,
                               public IOleObject,
                               public IPersistStreamInit,
                               public IQuickActivate,
                               public IPersistStorage,
                               public IDataObject,
                               public IProvideClassInfo2 {
public:
    // The members take turns of the object's lock.
    ImageFileControl(IUnknown& outer, ObjectLock& lock);
    // A copy would hold the same raw interface pointers without references of its own, and both
    // destructors would release them.
    ImageFileControl(const ImageFileControl&) = delete;
    ImageFileControl& operator=(const ImageFileControl&) = delete;
    // Not virtual, and Release does not call it: the control goes away with the object that
    // contains it. Being final, the class has no derived part that could be missed.
    ~ImageFileControl();

    // IUnknown: the ImageFile object's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    // The count returned is the owner's, shared by all of its interfaces, and says nothing about
    // this control alone.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IViewObject, IViewObject2, IViewObjectEx (control_view.cpp)
    HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                                   HDC hdcTargetDev, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                                   BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                   ULONG_PTR dwContinue) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                                          HDC hicTargetDev, LOGPALETTE** ppColorSet) override;
    HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override;
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) override;
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
    // The view interface's variant, with a tile index and target device; the two-parameter one
    // further down belongs to IOleObject. A change to one does not reach the other by itself.
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) override;
    HRESULT STDMETHODCALLTYPE GetRect(DWORD dwAspect, LPRECTL pRect) override;
    HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                                            DWORD* pHitResult) override;
    HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                                           DWORD* pHitResult) override;
    HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                               DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) override;

    // IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless, IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    // IOleWindow is a base of both in-place interfaces, so this method and GetWindow answer for
    // the two at once.
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
    // Deactivating succeeds although nothing was active, so a container that tidies up
    // unconditionally gets no error.
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    // Both rectangles are required, even though their contents have no effect.
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
    // S_FALSE means the message was not handled. *plResult is then not written, so the caller must
    // not read it.
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override;
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** ppDropTarget) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;

    // IOleControl
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
    // Accepts each change and ignores it, as no ambient property is ever read from the client
    // site.
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
    // On success the caller owns one reference if the pointer is not null, and must release it.
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    // Monikers are refused in both directions, so the object cannot be the target of a link; this
    // agrees with OLEMISC_CANTLINKINSIDE in the status flags.
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                                     HWND hwndParent, LPCRECT lprcPosRect) override;
    // Agrees with DoVerb, which refuses each verb number: a menu built from this enumeration stays
    // empty.
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    // Forwards to GetClassID, so the identity given to containers and the one used for persistence
    // cannot drift apart.
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    // Succeeds only for the natural extent and even then stores nothing, so a later GetExtent
    // still gives the initial size.
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    // Knows DVASPECT_CONTENT alone. Other aspects, such as an icon, give DV_E_DVASPECT and leave
    // *psizel unwritten.
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;

    // IPersist, IPersistStreamInit, IPersistStorage (control_persistence.cpp)
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    // Declared by IPersistStreamInit and by IPersistStorage alike; one answer has to suit both.
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    // The stream interface's variant. The one that takes a storage belongs to IPersistStorage, and
    // the argument alone decides which is called; Load and Save are paired in the same way.
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

    // IQuickActivate
    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) override;
    // The same check as SetExtent for the content aspect, so the two ways of setting a size cannot
    // disagree.
    HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL pSizel) override;
    HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL pSizel) override;

    // IDataObject: no formats are offered.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    // Refused with a connection of 0, since data that is never offered cannot change.
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                      DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override;

    // IProvideClassInfo, IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    // Takes one kind, the default source, and answers IID_NULL with S_OK: a caller must compare
    // the GUID itself to learn that there are no events.
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // The extent containers may ask for: the framework's default, in HIMETRIC.
    static constexpr SIZEL kNaturalExtent = {5080, 5080};

private:
    // An extent in HIMETRIC of the DVASPECT_CONTENT aspect, the only one the control draws.
    HRESULT ReportExtent(DWORD aspect, SIZEL* size) const;

    // Not counted: the owner contains this control, so a reference held here would keep the
    // owner's count above zero for good.
    IUnknown& outer_;
    // The owner's lock and not a private one, so calls on the control and calls on the object that
    // share it take turns with each other.
    ObjectLock& lock_;
    // In HIMETRIC, set from the screen's resolution by the constructor. It differs from
    // kNaturalExtent, which is only what SetExtent compares with.
    SIZEL extent_;
    bool dirty_ = false;
    // Null or one owned reference. Change it only through ReplaceInterface, which keeps the count
    // right; the destructor gives it back.
    IOleClientSite* clientSite_ = nullptr;
    // Owned in the same way as the site. One pointer is enough, because a view object supports a
    // single advisory connection at a time.
    IAdviseSink* viewSink_ = nullptr;
    DWORD viewAspects_ = 0;
    DWORD viewAdvise_ = 0;
};

} // namespace orvik
