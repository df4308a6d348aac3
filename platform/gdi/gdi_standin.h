// Linux stand-in for the GDI calls the component makes, with Windows' names, binary shapes
// and results. Bitmaps are 1 or 32 bits a pixel; memory device contexts draw into the
// bitmap selected into them; the display device context reads the primary screen of the X
// server that DISPLAY names.
#pragma once

#include "automation/automation.h"

// ---- Handles ----------------------------------------------------------------------------
// Distinct pointer types as in Windows' strict mode; HGDIOBJ takes any GDI object.
using HANDLE = void*;
using HGDIOBJ = void*;
struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;

struct HMETAFILE__;
using HMETAFILE = HMETAFILE__*;
struct HENHMETAFILE__;
using HENHMETAFILE = HENHMETAFILE__*;

using COLORREF = DWORD;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPCVOID = const void*;

// Printer settings; the display needs none.
struct DEVMODEA;

// ---- Bitmaps and device-independent pixels -------------------------------------------
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
using LPBITMAP = BITMAP*;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

#define BI_RGB 0
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// ---- Raster operations and device capabilities -------------------------------------------
#define SRCCOPY 0x00CC0020u

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// ---- Calls --------------------------------------------------------------------------------
// A device context for "DISPLAY" (any case) and no device name: the primary screen. Null
// for every other device, and when no display can be reached.
HDC CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR pszPort, const DEVMODEA* pdm);
// A memory device context with a 1 x 1 monochrome bitmap selected; hdc null means the
// screen. Needs no display.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// A bitmap of the device's format: monochrome for a memory DC that holds a monochrome
// bitmap, 32 bits a pixel otherwise. A zero width or height gives the stock 1 x 1
// monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// nPlanes 1 and nBitCount 1 or 32; lpBits (or null for zeros) holds top-down rows padded
// to 16 bits.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// Bitmaps go into memory DCs only, one DC at a time. The previous bitmap, or null.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Fails for an object still selected into a DC; stock objects are left alone.
BOOL DeleteObject(HGDIOBJ ho);
// A bitmap's BITMAP record (bmBits null); with pv null, the size of that record.
int GetObjectA(HANDLE h, int c, LPVOID pv);

// SRCCOPY between memory DCs, and from the display into a memory DC; clipped to both.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Rows of a bitmap as a BI_RGB DIB of 1, 24 or 32 bits: bottom-up for a positive height,
// top-down for a negative one; scan line `start` is the DIB's first. Returns the lines
// copied, 0 on failure. With lpvBits null, fills in the header (biBitCount 0: the bitmap's
// own format) and returns nonzero.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);

// ---- Drawing: pens, brushes, fonts, system colours, rectangles and text -----------------
// (On Windows the system colours and DrawTextA come from USER.) Drawing changes the pixels
// of a memory DC's bitmap; other DCs take the selections and draw nothing.
struct HPEN__;
using HPEN = HPEN__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HFONT__;
using HFONT = HFONT__*;

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
using SIZEL = SIZE;
using LPSIZEL = SIZEL*;
struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;

#define RGB(r, g, b) (static_cast<COLORREF>((r) | ((g) << 8) | ((b) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xff))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))
#define CLR_INVALID 0xFFFFFFFFu

#define PS_SOLID 0
#define PS_NULL 5

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_APPWORKSPACE 12
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20

#define TRANSPARENT 1
#define OPAQUE 2

#define DT_TOP 0x00u
#define DT_LEFT 0x00u
#define DT_CENTER 0x01u
#define DT_RIGHT 0x02u
#define DT_VCENTER 0x04u
#define DT_BOTTOM 0x08u
#define DT_SINGLELINE 0x20u
#define DT_NOCLIP 0x100u
#define DT_CALCRECT 0x400u

// Width 0 or 1 draws one pixel wide; wider pens are refused (null).
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int i);
// The classic Windows scheme; 0 for an index without a colour here.
DWORD GetSysColor(int nIndex);
// A stock brush of that colour: never deleted.
HBRUSH GetSysColorBrush(int nIndex);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
// The outline in the pen from (left, top) to (right - 1, bottom - 1), the inside in the brush.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// One line of text in the DC's font (a built-in 5 x 7 bitmap font with descenders, 9
// pixels high, 6 pixels a character), its colours and background mode, placed in lprc by
// the DT_ alignment flags and clipped to it unless DT_NOCLIP. cchText -1: up to the NUL.
// Returns the text's height; DT_CALCRECT only sets lprc's right and bottom.
int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format);

// ---- Metafile recording ---------------------------------------------------------------------
// A device context that records what is drawn on it into a Windows metafile (plain, no
// placeable header) or an enhanced metafile. A named file is created at once (null when it
// cannot be) and appears only when closing completes it: a failed recording or a failed
// write leaves any earlier file at that path as it was. A null name records in memory.
// The enhanced metafile's reference device is hdc's; with none, a fixed device of
// 1920 x 1440 pixels at 96 dpi (508 x 381 mm). With no frame given, the frame is the
// bounds of the drawing in 0.01 mm of that device. Descriptions are not recorded.
HDC CreateMetaFileA(LPCSTR pszFile);
HDC CreateEnhMetaFileA(HDC hdc, LPCSTR lpFilename, const RECT* lprc, LPCSTR lpDesc);
// Records the DIB (header, colour table and cLines rows from lpvBits) and the call's
// arguments. Metafile DCs only; returns the lines recorded, 0 for a DC of another kind, an
// unreadable header or DIB_PAL_COLORS. A record that cannot be kept (for a plain metafile,
// an argument beyond its 16 bits; no memory) also gives 0 and fails the whole recording.
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                      UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse);
// Ends the recording and completes the file; null when the DC records no metafile of that
// kind, when a record was lost, or when the file could not be written.
HMETAFILE CloseMetaFile(HDC hdc);
HENHMETAFILE CloseEnhMetaFile(HDC hdc);
// Releases the handle; a file stays.
BOOL DeleteMetaFile(HMETAFILE hmf);
BOOL DeleteEnhMetaFile(HENHMETAFILE hmf);
