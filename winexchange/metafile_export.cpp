#include "winexchange/metafile_export.h"

#include "base/sizes.h"
#include "gdi/gdi.h"
#include "gdiplus/file_save.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"
#include "kernel/file_service.h"
#include "kernel/kernel.h"
#include "winexchange/gdi_handles.h"

#include <cstring>
#include <string>
#include <vector>

namespace orvik {

namespace {

// Plain metafiles keep coordinates and sizes in 16-bit fields.
constexpr LONG kMaxWindowsMetafileExtent = 32767;

// The packed DIB the recording draws: its header, then the array's rows unchanged.
std::vector<BYTE> PackedDib(LONG width, LONG height, const BYTE* pixels)
{
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + pixelBytes, 0);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;  // positive: bottom-up, as the Image array
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(pixelBytes);
    std::memcpy(dib.data(), &header, sizeof header);
    std::memcpy(dib.data() + sizeof header, pixels, pixelBytes);
    return dib;
}

HDC CreateRecorder(MetafileKind kind, const char* name)
{
    return kind == MetafileKind::Windows ? CreateMetaFileA(name) : CreateEnhMetaFileA(nullptr, name, nullptr, nullptr);
}

// Closes the recording, which completes the file; true when it did.
bool CloseRecorder(MetafileKind kind, HDC dc)
{
    if (kind == MetafileKind::Windows) {
        HMETAFILE metafile = CloseMetaFile(dc);
        return metafile && DeleteMetaFile(metafile);
    }
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    return metafile && DeleteEnhMetaFile(metafile);
}

// A WMF's extents are 16-bit; refused beyond them with the reason.
bool ExtentFits(MetafileKind kind, LONG width, LONG height)
{
    if (kind != MetafileKind::Windows || (width <= kMaxWindowsMetafileExtent && height <= kMaxWindowsMetafileExtent))
        return true;
    NoteFailure("WMF: a picture is at most 32,767 x 32,767 pixels, not " + GroupedCount(static_cast<std::uint64_t>(width)) +
                " x " + GroupedCount(static_cast<std::uint64_t>(height)));
    return false;
}

} // namespace

bool SaveMetafile(SAFEARRAY** image, const OLECHAR* path, MetafileKind kind)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    const BYTE* pixels = InspectImageArray(image, &channels, &width, &height);
    if (!pixels || channels != 4 || width < 1 || height < 1 || !ExtentFits(kind, width, height) ||
        FAILED(SafeArrayLock(*image)))
        return false;
    ScopeExit unlock([image] { SafeArrayUnlock(*image); });

    // Built before the file is created, so that running out of memory leaves no file.
    const std::vector<BYTE> dib = PackedDib(width, height, pixels);
    // The recording goes where it is told: a temporary file beside the destination where
    // the recorder writes files directly, put in place only once it is complete.
    EngineFileSave file(path);
    const std::optional<std::string> name = file.name() ? NarrowFileName(file.name()) : std::nullopt;
    if (!name)
        return false;
    HDC dc = CreateRecorder(kind, name->c_str());
    if (!dc)
        return false;
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    const bool drawn = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                                         static_cast<UINT>(height), dib.data() + sizeof(BITMAPINFOHEADER), info,
                                         DIB_RGB_COLORS) == height;
    SetLastError(ERROR_SUCCESS);
    const bool closed = CloseRecorder(kind, dc);
    const DWORD error = GetLastError();
    if (!closed && (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL))
        NoteFailure("no space left on device");
    return drawn && closed && file.Commit();
}

} // namespace orvik
