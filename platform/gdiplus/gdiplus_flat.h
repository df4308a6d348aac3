// GDI+'s flat imaging calls, with GDI+'s names, argument order and status values.
// Reached through "gdiplus/gdiplus.h" only.
#pragma once

#include "gdi/gdi.h"
#include "gdiplus/gdiplus_types.h"

struct IStream;

namespace Gdiplus {
namespace DllExports {

// ---- Creation and release ----------------------------------------------------------------
// The file's format is found from its content, never its name. FileNotFound when it cannot
// be opened, UnknownImageFormat when no decoder knows it, OutOfMemory when too large,
// InvalidParameter (or another failure) when the file is damaged.
GpStatus WINGDIPAPI GdipCreateBitmapFromFile(GDIPCONST WCHAR* filename, GpBitmap** bitmap);
// The same image, read lazily as a header reader wants it: the file is mapped, not read,
// and frame 0 is described from its headers where its decoder can, so that queries of its
// size, format, frames and property items touch no picture data; its pixels are decoded
// when first asked for.
GpStatus WINGDIPAPI GdipLoadImageFromFile(GDIPCONST WCHAR* filename, GpImage** image);
// The stream's bytes from its start, decoded as a file would be; the stream is read once
// and not kept. InvalidParameter when it cannot be sought or read.
GpStatus WINGDIPAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
// scan0 null: the engine allocates zeroed storage (stride is then computed). scan0 given:
// the bitmap reads and writes the caller's storage in place, which must outlive it; stride
// may be negative (scan0 is then the top row). Stride 0 with scan0 computes the stride.
GpStatus WINGDIPAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format,
                                              BYTE* scan0, GpBitmap** bitmap);
// A deep copy with its own storage, palette, properties and resolution.
// Also ends a multi-frame save still open on the image, leaving a complete file.
GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image);

// ---- Queries -----------------------------------------------------------------------------
GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus WINGDIPAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
// ImageFormatMemoryBMP for bitmaps made in memory, the file's format for decoded ones.
GpStatus WINGDIPAPI GdipGetImageRawFormat(GpImage* image, GUID* format);
GpStatus WINGDIPAPI GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution);
GpStatus WINGDIPAPI GdipGetImageVerticalResolution(GpImage* image, REAL* resolution);
// Non-positive values: InvalidParameter, and the bitmap keeps its resolution.
GpStatus WINGDIPAPI GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi);

// ---- Frames ------------------------------------------------------------------------------
GpStatus WINGDIPAPI GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIDs, UINT count);
GpStatus WINGDIPAPI GdipImageGetFrameCount(GpImage* image, GDIPCONST GUID* dimensionID, UINT* count);
// Decodes frame `frameIndex`; later queries and pixel reads see that frame.
GpStatus WINGDIPAPI GdipImageSelectActiveFrame(GpImage* image, GDIPCONST GUID* dimensionID, UINT frameIndex);

// ---- Pixels ------------------------------------------------------------------------------
GpStatus WINGDIPAPI GdipImageRotateFlip(GpImage* image, RotateFlipType rfType);
// rect null locks the whole bitmap. In the bitmap's own format the lock hands out its
// storage; in another format a converted copy (written back on unlock for write locks).
// Reading converts to straight alpha; indexed formats take alpha from their palette.
GpStatus WINGDIPAPI GdipBitmapLockBits(GpBitmap* bitmap, GDIPCONST GpRect* rect, UINT flags,
                                       PixelFormat format, BitmapData* lockedBitmapData);
GpStatus WINGDIPAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData);
GpStatus WINGDIPAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);

// ---- Palettes ----------------------------------------------------------------------------
// A 1-bpp bitmap without a set palette has index 0 opaque black and index 1 opaque white.
GpStatus WINGDIPAPI GdipGetImagePaletteSize(GpImage* image, INT* size);
GpStatus WINGDIPAPI GdipGetImagePalette(GpImage* image, ColorPalette* palette, INT size);
GpStatus WINGDIPAPI GdipSetImagePalette(GpImage* image, GDIPCONST ColorPalette* palette);

// ---- Property items ----------------------------------------------------------------------
GpStatus WINGDIPAPI GdipGetPropertyCount(GpImage* image, UINT* numOfProperty);
GpStatus WINGDIPAPI GdipGetPropertyIdList(GpImage* image, UINT numOfProperty, PROPID* list);
// The size is the PropertyItem itself plus its value bytes.
GpStatus WINGDIPAPI GdipGetPropertyItemSize(GpImage* image, PROPID propId, UINT* size);
GpStatus WINGDIPAPI GdipGetPropertyItem(GpImage* image, PROPID propId, UINT propSize, PropertyItem* buffer);
GpStatus WINGDIPAPI GdipGetPropertySize(GpImage* image, UINT* totalBufferSize, UINT* numProperties);
GpStatus WINGDIPAPI GdipGetAllPropertyItems(GpImage* image, UINT totalBufferSize, UINT numProperties,
                                            PropertyItem* allItems);
GpStatus WINGDIPAPI GdipRemovePropertyItem(GpImage* image, PROPID propId);
// Copies the item; an item with the same id is replaced.
GpStatus WINGDIPAPI GdipSetPropertyItem(GpImage* image, GDIPCONST PropertyItem* item);

// ---- Codecs ------------------------------------------------------------------------------
// The whole size covers the ImageCodecInfo array and the texts it points at.
GpStatus WINGDIPAPI GdipGetImageEncodersSize(UINT* numEncoders, UINT* size);
GpStatus WINGDIPAPI GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

// ---- Saving ------------------------------------------------------------------------------
// The file appears complete or not at all: a failed save leaves the destination as it was.
// EncoderSaveFlag EncoderValueMultiFrame (encoders that take several frames) keeps the file
// open on `image`: GdipSaveAddImage appends frames, GdipSaveAdd with EncoderValueFlush
// completes it (disposing `image` completes it too).
GpStatus WINGDIPAPI GdipSaveImageToFile(GpImage* image, GDIPCONST WCHAR* filename, GDIPCONST CLSID* clsidEncoder,
                                        GDIPCONST EncoderParameters* encoderParams);
GpStatus WINGDIPAPI GdipSaveAddImage(GpImage* image, GpImage* newImage, GDIPCONST EncoderParameters* encoderParams);
GpStatus WINGDIPAPI GdipSaveAdd(GpImage* image, GDIPCONST EncoderParameters* encoderParams);

// ---- GDI bitmaps and drawing ------------------------------------------------------------
// A copy of a GDI bitmap: 1-bpp indexed (black, white) for a monochrome one, 32-bit RGB
// otherwise; the palette is not consulted.
GpStatus WINGDIPAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
// A new 32-bit GDI bitmap (top-down rows) of the bitmap drawn over `background`: its
// fourth byte is the premultiplied alpha of the result, 255 over an opaque background.
GpStatus WINGDIPAPI GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background);
// A graphics object draws on a bitmap of any format but an indexed one (OutOfMemory).
GpStatus WINGDIPAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus WINGDIPAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color);
// A device context through which GDI draws straight into the bitmap's pixels (those of a
// 32-bit format in place, others through a copy written back on release). Until
// GdipReleaseDC the bitmap stays locked and the graphics object answers ObjectBusy.
GpStatus WINGDIPAPI GdipGetDC(GpGraphics* graphics, HDC* hdc);
GpStatus WINGDIPAPI GdipReleaseDC(GpGraphics* graphics, HDC hdc);
// Releases a device context still handed out.
GpStatus WINGDIPAPI GdipDeleteGraphics(GpGraphics* graphics);

} // namespace DllExports
} // namespace Gdiplus
