// The save members: an Image array into a file of each format, or a picture object.
#include "component/image_file.h"
#include "component/success.h"

namespace orvik {
namespace {

// Destinations that are not built yet: Success false, nothing written.
HRESULT NotBuilt(VARIANT_BOOL* success)
{
    return ReportSuccess(success, [] { return false; });
}

} // namespace

HRESULT ImageFile::SaveAsBmp(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsGif(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsJpeg(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsPng(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsTiff(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsWmf(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsEmf(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsPcx(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsTga(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsRas(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsJ2k(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SavePicture(SAFEARRAY**, IPictureDisp** Picture, VARIANT_BOOL* Success)
{
    if (Picture)
        *Picture = nullptr;
    return NotBuilt(Success);
}
HRESULT ImageFile::SaveFrame(SAFEARRAY**, VARIANT_BOOL, VARIANT_BOOL* Success) { return NotBuilt(Success); }

} // namespace orvik
