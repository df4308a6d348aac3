// Linux stand-in for OLE picture objects: IPicture and IPictureDisp with Windows' method
// order, PICTDESC, and OleCreatePictureIndirect. Pictures of bitmaps are built; the other
// picture types are declared for their shapes.
#pragma once

#include "automation/automation.h"
#include "com/com.h"
#include "gdi/gdi.h"
#include "user/user.h"

using OLE_HANDLE = UINT;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1
#define PICTYPE_METAFILE 2
#define PICTYPE_ICON 3
#define PICTYPE_ENHMETAFILE 4

// The descriptions of each picture type, as PICTDESC holds them.
struct PICTDESC_BITMAP {
    HBITMAP hbitmap;
    HPALETTE hpal;
};
struct PICTDESC_METAFILE {
    HMETAFILE hmeta;
    int xExt;
    int yExt;
};
struct PICTDESC_ICON {
    HICON hicon;
};
struct PICTDESC_ENHMETAFILE {
    HENHMETAFILE hemf;
};

struct PICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    union {
        PICTDESC_BITMAP bmp;
        PICTDESC_METAFILE wmf;
        PICTDESC_ICON icon;
        PICTDESC_ENHMETAFILE emf;
    };
};
using LPPICTDESC = PICTDESC*;

// Dispatch identifiers of the standard picture properties.
#define DISPID_PICT_HANDLE 0
#define DISPID_PICT_HPAL 2
#define DISPID_PICT_TYPE 3
#define DISPID_PICT_WIDTH 4
#define DISPID_PICT_HEIGHT 5
#define DISPID_PICT_RENDER 6

#define PICTURE_SCALABLE 0x1u
#define PICTURE_TRANSPARENT 0x2u

#define CTL_E_INVALIDPROPERTYVALUE MakeHresult(0x800A017Cu)

struct IPicture : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* pHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE* phPal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Type(SHORT* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* pWidth) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* pHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                             OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc,
                                             OLE_YSIZE_HIMETRIC cySrc, LPCRECT pRcWBounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE hPal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurDC(HDC* phDC) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectPicture(HDC hDCIn, HDC* phDCOut, OLE_HANDLE* phBmpOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* pKeep) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE PictureChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsFile(LPSTREAM pStream, BOOL fSaveMemCopy, LONG* pCbSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Attributes(DWORD* pDwAttr) = 0;
};
using LPPICTURE = IPicture*;

// IPictureDisp adds nothing to IDispatch; its properties are reached through Invoke.
struct IPictureDisp : IDispatch {};
using LPPICTUREDISP = IPictureDisp*;

extern const IID IID_IPicture;
extern const IID IID_IPictureDisp;

// A new picture from lpPictDesc (null: an uninitialized picture) answering riid
// (IID_IUnknown, IID_IPicture, IID_IDispatch or IID_IPictureDisp). A bitmap picture with
// fOwn deletes its bitmap on the last Release; its Width and Height are HIMETRIC at the
// screen's logical resolution. E_INVALIDARG for a wrong cbSizeofstruct, a bitmap handle
// that names no bitmap, or a type other than PICTYPE_NONE and PICTYPE_BITMAP; the
// caller keeps the handle then. Of IPicture, Render and SelectPicture are not built
// (E_NOTIMPL). SaveAsFile writes a bitmap as a BMP file (fSaveMemCopy FALSE: E_FAIL, as
// for every picture made from a handle) and an empty picture as nothing.
HRESULT OleCreatePictureIndirect(LPPICTDESC lpPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj);
