#include "winexchange/cursor_bitmap.h"

#include "base/byte_reader.h"
#include "gdiplus/gdiplus.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"
#include "kernel/file_service.h"
#include "winexchange/gdi_handles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace orvik {

namespace {

constexpr ARGB kOpaqueWhite = 0xFFFFFFFF;

struct GraphicsDeleter {
    void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};

struct CursorSize {
    UINT width = 0;
    UINT height = 0;
};

// The size the system draws the cursor at; nullopt when it gives no mask.
std::optional<CursorSize> MeasureCursor(HCURSOR cursor)
{
    ICONINFO info{};
    if (!GetIconInfo(cursor, &info))
        return std::nullopt;
    OwnedGdiBitmap mask(info.hbmMask);
    OwnedGdiBitmap colour(info.hbmColor);
    if (!mask)
        return std::nullopt;

    // The mask's size is the picture's; a monochrome cursor's mask holds the AND mask
    // above the XOR mask, so the cursor itself is half as tall.
    OwnedBitmap measuring;
    GdipCreateBitmapFromHBITMAP(mask.get(), nullptr, measuring.out());
    CursorSize size;
    GdipGetImageHeight(measuring.get(), &size.height);
    GdipGetImageWidth(measuring.get(), &size.width);
    if (!colour)
        size.height /= 2;
    return size;
}

constexpr std::uint32_t FourCc(const char (&name)[5])
{
    return std::uint32_t{static_cast<BYTE>(name[0])} | std::uint32_t{static_cast<BYTE>(name[1])} << 8 |
           std::uint32_t{static_cast<BYTE>(name[2])} << 16 | std::uint32_t{static_cast<BYTE>(name[3])} << 24;
}

// The frame count of an animated cursor's 'anih' chunk (a RIFF 'ACON' file); nullopt for a
// file that is not one.
std::optional<LONG> AnimationFrames(std::span<const BYTE> file)
{
    ByteReader reader(file);
    const auto riff = reader.little32();
    const auto riffBytes = reader.little32();
    const auto form = reader.little32();
    if (riff != FourCc("RIFF") || !riffBytes || form != FourCc("ACON"))
        return std::nullopt;
    for (;;) {
        const auto id = reader.little32();
        const auto bytes = reader.little32();
        if (!id || !bytes)
            return std::nullopt;
        if (*id == FourCc("anih")) {
            reader.skip(4); // the header's own size
            const auto frames = reader.little32();
            if (!frames || *frames < 1 || *frames > 0x7FFFFFFF)
                return std::nullopt;
            return static_cast<LONG>(*frames);
        }
        if (!reader.skip(*bytes + (*bytes & 1)))
            return std::nullopt;
    }
}

} // namespace

std::optional<PictureHeader> ReadCursorHeader(const OLECHAR* path)
{
    const std::optional<std::string> name = NarrowFileName(path);
    if (!name)
        return std::nullopt;
    OwnedCursor cursor(LoadCursorFromFileA(name->c_str()));
    if (!cursor)
        return std::nullopt;
    const std::optional<CursorSize> size = MeasureCursor(cursor.get());
    if (!size || !CheckPictureLimit(size->width, size->height))
        return std::nullopt;
    const std::optional<FileBytes> file = ReadWholeFile(*name);
    if (!file)
        return std::nullopt;
    PictureHeader info;
    info.width = static_cast<LONG>(size->width);
    info.height = static_cast<LONG>(size->height);
    const std::optional<LONG> frames = AnimationFrames(*file);
    info.frames = frames.value_or(1);
    info.format = frames ? "ANI" : "CUR";
    return info;
}

OwnedBitmap LoadCursorBitmap(const OLECHAR* path)
{
    const std::optional<std::string> name = NarrowFileName(path);
    if (!name)
        return {};
    OwnedCursor cursor(LoadCursorFromFileA(name->c_str()));
    if (!cursor) {
        if (std::string reason = CursorFailureReason(); !reason.empty())
            NoteFailure(std::move(reason));
        return {};
    }
    const std::optional<CursorSize> size = MeasureCursor(cursor.get());
    if (!size || !CheckPictureLimit(size->width, size->height))
        return {};
    const UINT width = size->width;
    const UINT height = size->height;

    OwnedBitmap result;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppRGB, nullptr,
                                  result.out()) != Ok)
        return {};
    GpGraphics* made = nullptr;
    if (GdipGetImageGraphicsContext(result.get(), &made) != Ok)
        return {};
    std::unique_ptr<GpGraphics, GraphicsDeleter> graphics(made);
    if (GdipGraphicsClear(graphics.get(), kOpaqueWhite) != Ok)
        return {};

    HDC dc = nullptr;
    if (GdipGetDC(graphics.get(), &dc) != Ok)
        return {};
    const BOOL drawn = DrawIcon(dc, 0, 0, cursor.get());
    if (GdipReleaseDC(graphics.get(), dc) != Ok || !drawn)
        return {};
    graphics.reset();
    return result;
}

} // namespace orvik
