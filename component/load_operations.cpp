// The load members: a file, a frame of a file, or the screen into an Image array.
#include "codecs/pcx_codec.h"
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"
#include "component/image_file.h"
#include "component/success.h"
#include "imagearray/image_array.h"

#include <optional>

namespace orvik {
namespace {

// One own reader: nullopt when the file is not of its kind (the next source is tried);
// otherwise whether its picture reached the caller's array, with alpha 255.
template <typename Codec>
std::optional<bool> LoadWithCodec(const OLECHAR* path, SAFEARRAY** image)
{
    Codec codec;
    if (!codec.Load(path))
        return std::nullopt;
    if (!codec.CopyImage(image))
        return false;
    SetImageArrayAlpha(image, 255);
    return true;
}

} // namespace

HRESULT ImageFile::LoadImage(BSTR Path, SAFEARRAY** Image, VARIANT_BOOL* Success)
{
    return ReportSuccess(Success, [&] {
        if (!Image)
            return false;
        ClearImageArray(Image);
        // The imaging engine decodes first: a bitmap it creates updates the Info
        // properties and its conversion decides the outcome. (Joins here with the engine.)

        // The own readers, recognising their files by content alone.
        for (auto reader : {LoadWithCodec<PcxCodec>, LoadWithCodec<TgaCodec>, LoadWithCodec<RasCodec>}) {
            if (const std::optional<bool> outcome = reader(Path, Image))
                return *outcome;
        }
        // The JPEG 2000 reader comes next (alpha 255 when it fills the array), then the
        // cursor loader, whose bitmap the engine's conversion turns into the array.
        return false;
    });
}

HRESULT ImageFile::LoadFrame(BSTR /*Path*/, LONG /*Frame*/, SAFEARRAY** /*Image*/, VARIANT_BOOL* Success)
{
    return ReportSuccess(Success, [] { return false; });
}

HRESULT ImageFile::GetFrameCount(BSTR /*Path*/, LONG* Count)
{
    if (Count)
        *Count = 0;
    return S_OK;
}

HRESULT ImageFile::LoadScreenshot(SAFEARRAY** /*Image*/, VARIANT_BOOL* Success)
{
    return ReportSuccess(Success, [] { return false; });
}

HRESULT ImageFile::LoadPicture(IPictureDisp* /*Picture*/, SAFEARRAY** /*Image*/, VARIANT_BOOL* Success)
{
    return ReportSuccess(Success, [] { return false; });
}

} // namespace orvik
