// Linux stand-in for kernel32's global memory blocks, as streams on memory and clipboard-
// style exchanges use them. Only moveable blocks exist here: the handle is a number, the
// bytes are reached through GlobalLock.
#pragma once

#include "automation/automation.h"

using HANDLE = void*;
using HGLOBAL = HANDLE;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_LOCKED 158u

// A moveable block of dwBytes, zero-filled whether GMEM_ZEROINIT asks or not. Null with ERROR_NOT_ENOUGH_MEMORY beyond what a 32-bit host
// addresses, ERROR_INVALID_PARAMETER for a fixed block.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Resizes an unlocked block, keeping its bytes; bytes it gains are zero. The same handle,
// or null (the block unchanged) when it is locked or too large.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// The block's first byte, counting the lock; null for an unknown handle or an empty block.
LPVOID GlobalLock(HGLOBAL hMem);
// Nonzero while the block stays locked; 0 with ERROR_SUCCESS once unlocked, 0 with
// ERROR_NOT_LOCKED for a block that was not locked.
BOOL GlobalUnlock(HGLOBAL hMem);
// The block's size; 0 for an unknown handle.
SIZE_T GlobalSize(HGLOBAL hMem);
// Null once freed; the handle back for an unknown one.
HGLOBAL GlobalFree(HGLOBAL hMem);
