// The control's picture: at design time a frame with the caption "Orvik ImageFile"; the
// view interfaces around it.
#include "component/control.h"

namespace orvik {
namespace {

constexpr char kCaption[] = "Orvik ImageFile";

bool Inside(const RECT& rect, POINT point)
{
    // Left and top belong to the rectangle, right and bottom do not: in {0, 0, 10, 10} the point
    // (9, 9) is inside and (10, 9) is outside. Neighbouring rectangles therefore never claim the
    // same point, and an empty one claims none.
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

} // namespace

// Draws the same picture for every aspect; of the arguments only the target context and the bounds
// count.
HRESULT ImageFileControl::Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL,
                               BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR)
{
    const CallTurn turn(lock_);
    if (!hdcDraw || !lprcBounds)
        return E_INVALIDARG;
    // A copy in the type DrawTextA wants: the container's rectangle is a const RECTL, while
    // DrawTextA takes a writable RECT.
    RECT bounds = {lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_APPWORKSPACE));
    HGDIOBJ previousPen = SelectObject(hdcDraw, pen);
    // The system owns this brush, so unlike the pen it is never deleted, only selected out again.
    HGDIOBJ previousBrush = SelectObject(hdcDraw, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    Rectangle(hdcDraw, bounds.left, bounds.top, bounds.right, bounds.bottom);
    // The pen has to leave the context before DeleteObject, because GDI does not delete a pen that
    // is still selected.
    SelectObject(hdcDraw, previousPen);
    DeleteObject(pen);
    // A length of -1 lets GDI measure up to the terminating NUL. DT_VCENTER takes effect only
    // together with DT_SINGLELINE.
    DrawTextA(hdcDraw, kCaption, -1, &bounds, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    // The container's brush goes back too: the system brush is not the control's to leave.
    SelectObject(hdcDraw, previousBrush);
    return S_OK;
}

HRESULT ImageFileControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet)
{
    const CallTurn turn(lock_);
    // S_FALSE tells the container that there is no colour set to report; the pointer is cleared
    // for callers that look at it regardless.
    if (ppColorSet)
        *ppColorSet = nullptr;
    return S_FALSE;
}

HRESULT ImageFileControl::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
HRESULT ImageFileControl::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT ImageFileControl::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink)
{
    const CallTurn turn(lock_);
    // One sink is held at a time: a further call replaces the sink, the aspects and the flags
    // together, within one turn, so GetAdvise cannot see a mixture of two calls.
    ReplaceInterface(viewSink_, pAdvSink);
    viewAspects_ = aspects;
    viewAdvise_ = advf;
    return S_OK;
}

HRESULT ImageFileControl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink)
{
    const CallTurn turn(lock_);
    if (pAspects)
        *pAspects = viewAspects_;
    if (pAdvf)
        *pAdvf = viewAdvise_;
    if (ppAdvSink) {
        *ppAdvSink = nullptr;
        // The caller's pointer may arrive uninitialised, so it was set to null before being handed
        // over as the pointer to replace.
        ReplaceInterface(*ppAdvSink, viewSink_);
    }
    return S_OK;
}

HRESULT ImageFileControl::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel)
{
    const CallTurn turn(lock_);
    return ReportExtent(dwDrawAspect, lpsizel);
}

HRESULT ImageFileControl::GetRect(DWORD, LPRECTL) { return E_NOTIMPL; }

// The opaque status agrees with Draw, whose Rectangle fills the bounds with one solid brush. If
// Draw ever leaves part of them unpainted, this answer has to change too.
HRESULT ImageFileControl::GetViewStatus(DWORD* pdwStatus)
{
    const CallTurn turn(lock_);
    if (!pdwStatus)
        return E_POINTER;
    *pdwStatus = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;
    return S_OK;
}

// A miss is a successful answer: the HRESULT tells only whether the question could be answered,
// and pHitResult carries the outcome.
HRESULT ImageFileControl::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG, DWORD* pHitResult)
{
    const CallTurn turn(lock_);
    if (!pRectBounds || !pHitResult)
        return E_POINTER;
    if (dwAspect != DVASPECT_CONTENT)
        return E_FAIL;
    *pHitResult = Inside(*pRectBounds, ptlLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT ImageFileControl::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG, DWORD* pHitResult)
{
    const CallTurn turn(lock_);
    if (!pRectBounds || !pRectLoc || !pHitResult)
        return E_POINTER;
    if (dwAspect != DVASPECT_CONTENT)
        return E_FAIL;
    // The comparisons are strict, so rectangles that merely touch do not meet: with bounds from 0
    // to 10 across, a location from 10 to 20 is outside because 10 < 10 is false.
    const bool meet = pRectLoc->left < pRectBounds->right && pRectLoc->right > pRectBounds->left &&
                      pRectLoc->top < pRectBounds->bottom && pRectLoc->bottom > pRectBounds->top;
    *pHitResult = meet ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT ImageFileControl::GetNaturalExtent(DWORD dwAspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* pExtentInfo,
                                           LPSIZEL pSizel)
{
    const CallTurn turn(lock_);
    if (!pExtentInfo || !pSizel)
        return E_POINTER;
    // Only the content mode has an answer, a constant that does not follow the current extent. A
    // container asking in integral mode, with a proposed size, gets E_NOTIMPL.
    if (dwAspect != DVASPECT_CONTENT || pExtentInfo->dwExtentMode != DVEXTENT_CONTENT)
        return E_NOTIMPL;
    *pSizel = kNaturalExtent;
    return S_OK;
}

} // namespace orvik
