/*
 * Copies the display into a memory bitmap, reads that out as 32-bit top-down rows, and wraps an
 * engine bitmap around the resulting buffer. The GDI objects live only for the call, while the
 * buffer and the bitmap pass to the caller. The buffer is handed over only once it is completely
 * filled.
 */
#include "winexchange/screen_capture.h"

#include "imagearray/image_array.h"
#include "winexchange/gdi_handles.h"

#include <cstdlib>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace orvik {

void CaptureScreen(BYTE*& buffer, GpBitmap*& bitmap)
{
    if (buffer || bitmap)
        return;
    // Released in reverse: the previous bitmap selected back, the bitmap, the two DCs.
    OwnedDc display(CreateDCA("DISPLAY", nullptr, nullptr, nullptr));
    if (!display)
        return;
    OwnedDc memory(CreateCompatibleDC(display.get()));
    const int width = GetDeviceCaps(display.get(), HORZRES);
    const int height = GetDeviceCaps(display.get(), VERTRES);
    // The size is checked before anything is allocated from it, which also turns away a screen too
    // large for an Image array.
    if (!memory || !ImageArrayFits(width, height))
        return;
    OwnedGdiBitmap screen(CreateCompatibleBitmap(display.get(), width, height));
    if (!screen)
        return;
    HGDIOBJ previous = SelectObject(memory.get(), screen.get());
    if (!previous)
        return;
    // Declared after the bitmap's owner so that it runs first: GDI does not delete a bitmap that
    // is still selected into a device context.
    ScopeExit restore([&] { SelectObject(memory.get(), previous); });

    if (!BitBlt(memory.get(), 0, 0, width, height, display.get(), 0, 0, SRCCOPY))
        return;
    auto* pixels = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4));
    if (!pixels)
        return;
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = width;
    request.bmiHeader.biHeight = -height; // top-down rows
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    request.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    // The result is the number of rows copied, so a partial read counts as failure and the buffer
    // is freed here, before the caller ever sees it.
    if (GetDIBits(memory.get(), screen.get(), 0, static_cast<UINT>(height), pixels, &request, DIB_RGB_COLORS) != height) {
        std::free(pixels);
        return;
    }
    buffer = pixels;
    // Its status is BitmapToImageArray's to find out.
    GdipCreateBitmapFromScan0(width, height, 4 * width, PixelFormat32bppRGB, pixels, &bitmap);
}

} // namespace orvik
