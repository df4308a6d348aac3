/*
 * Converts between OLE picture objects and engine bitmaps. On the way in, the picture saves itself
 * to a memory stream, which is rewound, decoded and turned into an Image array. On the way out,
 * the bitmap is flattened to a GDI bitmap that a new picture takes over.
 */
#include "winexchange/picture_exchange.h"

#include "com/com.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "gdiplus_bridge/owned_bitmap.h"
#include "winexchange/gdi_handles.h"

namespace orvik {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Every bit set: opaque white.
constexpr ARGB kOpaqueWhite = 0xFFFFFFFFu;

} // namespace

bool PictureToImageArray(IPictureDisp* picture, SAFEARRAY** image)
{
    OwnedInterface<IStream> stream;
    // TRUE ties the stream's memory to the stream, so the last release frees both.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out())) || !picture)
        return false;
    OwnedInterface<IPicture> source;
    if (FAILED(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(source.out()))) || !source)
        return false;
    if (FAILED(source->SaveAsFile(stream.get(), TRUE, nullptr)))
        return false;
    // The picture leaves the stream at the end of what it wrote; the decoder reads it from
    // the start.
    const LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
        return false;
    // Declared after the stream, so the decoded bitmap is disposed of while the stream it came
    // from still exists.
    OwnedBitmap decoded;
    if (GdipCreateBitmapFromStream(stream.get(), decoded.out()) != Ok)
        return false;
    return BitmapToImageArray(decoded.get(), image);
}

bool BitmapToPicture(GpBitmap* bitmap, IPictureDisp** picture)
{
    HBITMAP made = nullptr;
    if (GdipCreateHBITMAPFromBitmap(bitmap, &made, kOpaqueWhite) != Ok)
        return false;
    OwnedGdiBitmap handle(made);
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_BITMAP;
    // Only lent here: until the picture exists, the holder still deletes the bitmap on failure.
    description.bmp.hbitmap = handle.get();
    description.bmp.hpal = nullptr;
    void* created = nullptr;
    // TRUE makes the picture destroy the GDI bitmap itself, so the holder must let go after
    // success or the handle would be deleted twice.
    if (FAILED(OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, &created)) || !created)
        return false;
    // The picture owns the handle now.
    static_cast<void>(handle.release());
    *picture = static_cast<IPictureDisp*>(created);
    return true;
}

} // namespace orvik
