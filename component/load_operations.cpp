// The load members: a file, a frame of a file, or the screen into an Image array.
#include "codecs/pcx_codec.h"
#include "codecs/qoi_codec.h"
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"
#include "codecs/webp_codec.h"
#include "component/diagnostics.h"
#include "component/image_file.h"
#include "component/success.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "gdiplus_bridge/engine_status.h"
#include "gdiplus_bridge/header_info.h"
#include "gdiplus_bridge/metadata.h"
#include "gdiplus_bridge/owned_bitmap.h"
#include "imagearray/image_array.h"
#include "imagearray/picture_header.h"
#include "jpeg2000/j2k_codec.h"
#include "winexchange/cursor_bitmap.h"
#include "winexchange/picture_exchange.h"
#include "winexchange/screen_capture.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// The engine's image of the file through `open` (a bitmap to decode, or an image opened
// for its headers), or none when the engine does not read it.
template <typename Image>
OwnedEngineImage<Image> OpenWithEngine(BSTR path, GpStatus (WINGDIPAPI* open)(GDIPCONST WCHAR*, Image**))
{
    OwnedEngineImage<Image> image;
    const GpStatus status = open(path, image.out());
    if (!EngineSucceeded(status)) {
        image.reset();
        if (std::string reason = DescribeEngineLoadStatus(status); !reason.empty())
            NoteFailure(std::move(reason));
    }
    return image;
}

OwnedBitmap DecodeWithEngine(BSTR path) { return OpenWithEngine(path, GdipCreateBitmapFromFile); }

// The frame dimension of a decoded file: pages of a TIFF file, frames of a GIF file, and
// none for every other kind.
const GUID* FrameDimensionOf(GpImage* image)
{
    GUID format{};
    GdipGetImageRawFormat(image, &format);
    if (IsEqualGUID(format, ImageFormatTIFF))
        return &FrameDimensionPage;
    if (IsEqualGUID(format, ImageFormatGIF))
        return &FrameDimensionTime;
    return nullptr;
}

UINT CountFrames(GpImage* image, const GUID* dimension)
{
    UINT count = 0;
    if (dimension)
        GdipImageGetFrameCount(image, dimension, &count);
    return count;
}

// Within MaxPixels (the limit of the load running on this thread), told from the size
// before the pixels are converted.
bool WithinPixelLimit(GpImage* image)
{
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(image, &width);
    GdipGetImageHeight(image, &height);
    return CheckPictureLimit(width, height);
}

// What the engine's headers tell, refreshing the Info properties as a load does; nullopt
// when the engine does not read the file. The engine decodes lazily, so nothing here
// reaches the picture data. A picture beyond MaxPixels fails the read.
std::optional<PictureHeader> ReadHeadersWithEngine(BSTR path, ImageInfo& info)
{
    const OwnedImage image = OpenWithEngine(path, GdipLoadImageFromFile);
    if (!image)
        return std::nullopt;
    Require(WithinPixelLimit(image.get()));
    PictureHeader header = ReadEngineHeader(image.get());
    header.frames = static_cast<LONG>(std::max(CountFrames(image.get(), FrameDimensionOf(image.get())), 1u));
    ReadImageInfo(image.get(), info);
    return header;
}

// Every reader checks the Image array's own limit from its header. A lower MaxPixels is
// checked from the engine's headers before the engine decodes anything: false for a file
// the engine reads whose first frame (which opening it decodes) or asked-for frame is
// larger. Files the engine does not read, and frames it cannot select, pass: the load
// says why.
bool EngineHeadersWithinLimit(BSTR path, LONG maxPixels, LONG frame = 0)
{
    if (maxPixels >= kMaxImageArrayPixels)
        return true;
    OwnedImage image;
    if (GdipLoadImageFromFile(path, image.out()) != Ok)
        return true;
    if (!WithinPixelLimit(image.get()))
        return false;
    const GUID* dimension = FrameDimensionOf(image.get());
    return frame == 0 || !dimension ||
           GdipImageSelectActiveFrame(image.get(), dimension, static_cast<UINT>(frame)) != Ok ||
           WithinPixelLimit(image.get());
}

// One own reader: nullopt when the file is not of its kind (the next source is tried);
// otherwise whether its picture reached the caller's array, with alpha 255 unless the
// file's own alpha is kept.
template <typename Codec>
bool HandOverWithAlpha(Codec& codec, SAFEARRAY** image, bool keepAlpha)
{
    const bool fileAlpha = keepAlpha && codec.LoadedAlpha();
    if (!codec.HandOverImage(image))
        return false;
    if (!fileAlpha)
        SetImageArrayAlpha(image, 255);
    return true;
}

template <typename Codec>
std::optional<bool> LoadWithCodec(const OLECHAR* path, SAFEARRAY** image, bool keepAlpha)
{
    Codec codec;
    if (!codec.Load(path))
        return std::nullopt;
    return HandOverWithAlpha(codec, image, keepAlpha);
}

std::optional<bool> LoadWithJpeg2000(const OLECHAR* path, SAFEARRAY** image, bool keepAlpha)
{
    J2kCodec codec;
    bool opacity = false;
    if (!codec.Load(path, image, keepAlpha ? &opacity : nullptr))
        return std::nullopt;
    if (!opacity)
        SetImageArrayAlpha(image, 255);
    return true;
}

// A frame of an animated WebP file; a file of another kind fails as the engine's loads do
// (the reason noted by the engine's attempt stands).
bool LoadWebpFrame(const OLECHAR* path, UINT frame, SAFEARRAY** image, bool keepAlpha)
{
    WebpCodec codec;
    return codec.LoadFrame(path, frame) && HandOverWithAlpha(codec, image, keepAlpha);
}

struct FreePixels {
    void operator()(BYTE* pixels) const { std::free(pixels); }
};

// The engine decodes a file's pixels when they are first read, so damage in them shows
// in the conversion: a file that fails there leaves no array and the Info properties as
// they were, like one the engine refuses at once. An upright picture is turned first; the
// metadata is kept only when asked.
bool ConvertWithInfo(GpBitmap* bitmap, SAFEARRAY** image, ImageInfo& info, bool upright, KeptMetadata* kept)
{
    if (!WithinPixelLimit(bitmap))
        return false;
    if (upright)
        OrientUpright(bitmap);
    if (!BitmapToImageArray(bitmap, image)) {
        ClearImageArray(image);
        return false;
    }
    ReadImageInfo(bitmap, info);
    if (kept) {
        ReadKeptMetadata(bitmap, *kept);
        kept->orientationApplied = upright;
    }
    return true;
}

// Where a load keeps the file's metadata: nowhere unless KeepMetadata is set.
KeptMetadata* KeptFor(bool keepMetadata, KeptMetadata& kept)
{
    return keepMetadata ? &kept : nullptr;
}

// The last source: its failure is the load's.
std::optional<bool> LoadCursor(const OLECHAR* path, SAFEARRAY** image, bool)
{
    const OwnedBitmap cursor = LoadCursorBitmap(path);
    return cursor && BitmapToImageArray(cursor.get(), image);
}

template <typename Codec>
std::optional<PictureHeader> ReadInfoWithCodec(const OLECHAR* path)
{
    return Codec().ReadInfo(path);
}

// The readers after the engine, in the order they are tried: each recognises its files by
// content alone, and the first that accepts a file decides.
struct OwnReader {
    std::optional<bool> (*load)(const OLECHAR* path, SAFEARRAY** image, bool keepAlpha);
    std::optional<PictureHeader> (*readInfo)(const OLECHAR* path);
};

// An animation's frames from its demuxer: its first bytes do not tell them.
std::optional<PictureHeader> ReadWebpInfo(const OLECHAR* path)
{
    std::optional<PictureHeader> header = ReadInfoWithCodec<WebpCodec>(path);
    if (header && header->frames == 0)
        header->frames = static_cast<LONG>(WebpCodec().CountFrames(path).value_or(0));
    return header;
}

const OwnReader kOwnReaders[] = {
    {LoadWithCodec<WebpCodec>, ReadWebpInfo},
    {LoadWithCodec<QoiCodec>, ReadInfoWithCodec<QoiCodec>},
    {LoadWithCodec<PcxCodec>, ReadInfoWithCodec<PcxCodec>},
    {LoadWithCodec<TgaCodec>, ReadInfoWithCodec<TgaCodec>},
    {LoadWithCodec<RasCodec>, ReadInfoWithCodec<RasCodec>},
    {LoadWithJpeg2000, J2kCodec::ReadInfo},
    {LoadCursor, ReadCursorHeader},
};

} // namespace

HRESULT ImageFile::LoadImage(BSTR Path, SAFEARRAY** Image, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    const PixelLimitScope limit(maxPixels_);
    return ReportLoad(failure_, Path, Success, [&] {
        if (!Image)
            return false;
        ClearImageArray(Image);
        kept_ = {};
        if (!EngineHeadersWithinLimit(Path, maxPixels_))
            return false;
        // The engine decodes first; a bitmap it makes refreshes the Info properties and its
        // conversion decides the outcome.
        if (const OwnedBitmap bitmap = DecodeWithEngine(Path)) {
            return ConvertWithInfo(bitmap.get(), Image, info_, autoOrient_, KeptFor(keepMetadata_, kept_));
        }
        for (const OwnReader& reader : kOwnReaders) {
            if (const std::optional<bool> outcome = reader.load(Path, Image, keepAlpha_))
                return *outcome;
        }
        return false;
    });
}

HRESULT ImageFile::ReadInfo(BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    // A picture a load would refuse is refused here too.
    const PixelLimitScope limit(maxPixels_);
    return ReportLoad(failure_, Path, Success, [&] {
        header_ = NothingRead();
        std::optional<PictureHeader> header = ReadHeadersWithEngine(Path, info_);
        for (const OwnReader& reader : kOwnReaders) {
            if (header)
                break;
            header = reader.readInfo(Path);
        }
        if (header)
            header_ = std::move(*header);
        return header.has_value();
    });
}

HRESULT ImageFile::LoadFrame(BSTR Path, LONG Frame, SAFEARRAY** Image, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    // Frame 0 of any file is exactly what LoadImage gives, every source included.
    if (Frame == 0)
        return LoadImage(Path, Image, Success);
    const PixelLimitScope limit(maxPixels_);
    return ReportLoad(failure_, Path, Success, [&] {
        if (Frame < 0)
            Fail("frame " + std::to_string(Frame) + " does not exist (frames count from 0)");
        if (!Image)
            return false;
        ClearImageArray(Image);
        kept_ = {};
        if (!EngineHeadersWithinLimit(Path, maxPixels_, Frame))
            return false;
        const OwnedBitmap bitmap = DecodeWithEngine(Path);
        if (!bitmap)
            return LoadWebpFrame(Path, static_cast<UINT>(Frame), Image, keepAlpha_);
        const GUID* dimension = FrameDimensionOf(bitmap.get());
        const UINT frames = std::max(CountFrames(bitmap.get(), dimension), 1u);
        if (static_cast<UINT>(Frame) >= frames)
            Fail("frame " + std::to_string(Frame) + " does not exist (" + std::to_string(frames) +
                 (frames == 1 ? " frame)" : " frames)"));
        if (!EngineSucceeded(GdipImageSelectActiveFrame(bitmap.get(), dimension, static_cast<UINT>(Frame))))
            Fail("frame " + std::to_string(Frame) + " is damaged or of a kind no reader decodes");
        return ConvertWithInfo(bitmap.get(), Image, info_, autoOrient_, KeptFor(keepMetadata_, kept_));
    });
}

HRESULT ImageFile::GetFrameCount(BSTR Path, LONG* Count)
{
    const CallTurn turn(lock_);
    if (!Count)
        return E_POINTER;
    *Count = 0;
    VARIANT_BOOL counted = VARIANT_FALSE;
    return ReportLoad(failure_, Path, &counted, [&] {
        if (const OwnedBitmap bitmap = DecodeWithEngine(Path))
            *Count = static_cast<LONG>(CountFrames(bitmap.get(), FrameDimensionOf(bitmap.get())));
        if (*Count < 1) {
            WebpCodec webp;
            if (const std::optional<UINT> frames = webp.CountFrames(Path)) {
                *Count = static_cast<LONG>(*frames);
                return true;
            }
            // A file without frames counts 1 when any source loads it; this full load also
            // refreshes the Info properties for a file the engine decodes.
            SAFEARRAY* probe = nullptr;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            static_cast<IImageFile*>(this)->LoadImage(Path, &probe, &loaded);
            if (loaded == VARIANT_TRUE)
                *Count = 1;
            ClearImageArray(&probe);
        }
        return true; // a file that no source loads counts 0, with that load's reason
    });
}

HRESULT ImageFile::LoadScreenshot(SAFEARRAY** Image, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    const auto describe = [] { return std::string("the display cannot be captured"); };
    return ReportWithReason(failure_, Success, [&] {
        if (!Image)
            return false;
        ClearImageArray(Image);
        kept_ = {};
        BYTE* pixels = nullptr;
        GpBitmap* raw = nullptr;
        CaptureScreen(pixels, raw);
        const std::unique_ptr<BYTE, FreePixels> buffer(pixels);
        // Declared after the buffer, so disposed of before it: it reads the buffer in place.
        const OwnedBitmap screen(raw);
        return screen && BitmapToImageArray(screen.get(), Image);
    }, describe);
}

HRESULT ImageFile::LoadPicture(IPictureDisp* Picture, SAFEARRAY** Image, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    // The conversion replaces the caller's array; every earlier failure leaves it as it was.
    const auto describe = [] { return std::string("no picture could be taken from the picture object"); };
    return ReportWithReason(failure_, Success, [&] {
        kept_ = {};
        return Image && PictureToImageArray(Picture, Image);
    }, describe);
}

} // namespace orvik
