// The load members: a file, a frame of a file, or the screen into an Image array.
#include "component/image_file.h"
#include "component/success.h"
#include "imagearray/image_array.h"

namespace orvik {

HRESULT ImageFile::LoadImage(BSTR /*Path*/, SAFEARRAY** Image, VARIANT_BOOL* Success)
{
    return ReportSuccess(Success, [&] {
        if (!Image)
            return false;
        ClearImageArray(Image);
        // The sources (engine, own readers, JPEG 2000, cursors) join here as they land.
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
