// Linux stand-in for the USER cursor calls the component makes, with Windows' names,
// binary shapes and results.
#pragma once

#include "gdi/gdi.h"

struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

// A cursor from a .cur file (BMP or PNG entries; an .ico file also serves) or an animated
// .ani file, at the system's cursor size of 32 x 32: the entry closest to that size is
// taken and scaled to it, as Windows does for cursors loaded at their default size. Null
// for a file that holds no valid cursor.
HCURSOR LoadCursorFromFileA(LPCSTR lpFileName);
// The cursor's hot spot and new bitmaps the caller deletes: for a colour cursor a 1-bit
// AND mask and a 32-bit colour bitmap (alpha in the fourth byte where the cursor has it);
// for a monochrome one no colour bitmap and a mask of twice the height, the AND mask above
// the XOR mask. An animated cursor answers with the frame it shows first.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
// Draws the cursor with its top-left corner at (X, Y), at 32 x 32, into a DC that has
// pixels: the AND mask, then the XOR mask or colours; alpha cursors are blended.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
BOOL DestroyCursor(HCURSOR hCursor);
