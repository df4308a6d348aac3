// The save members: an Image array into a file of each format, or a picture object.
#include "codecs/pcx_codec.h"
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"
#include "component/image_file.h"
#include "component/success.h"
#include "imagearray/image_array.h"

namespace orvik {
namespace {

// Destinations that are not built yet: Success false, nothing written.
HRESULT NotBuilt(VARIANT_BOOL* success)
{
    return ReportSuccess(success, [] { return false; });
}

// The own writers take any Image array of 4 channels and at least 2 x 2 pixels.
template <typename Codec>
HRESULT SaveWithCodec(SAFEARRAY** image, BSTR path, VARIANT_BOOL* success)
{
    return ReportSuccess(success, [&] {
        LONG channels = 0;
        LONG width = 0;
        LONG height = 0;
        const BYTE* pixels = InspectImageArray(image, &channels, &width, &height);
        if (!pixels || channels != 4 || width < 2 || height < 2)
            return false;
        Codec codec;
        return codec.Save(path, width, height, pixels);
    });
}

} // namespace

HRESULT ImageFile::SaveAsBmp(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsGif(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsJpeg(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsPng(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsTiff(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsWmf(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsEmf(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SaveAsPcx(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    return SaveWithCodec<PcxCodec>(Image, Path, Success);
}
HRESULT ImageFile::SaveAsTga(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    return SaveWithCodec<TgaCodec>(Image, Path, Success);
}
HRESULT ImageFile::SaveAsRas(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    return SaveWithCodec<RasCodec>(Image, Path, Success);
}
HRESULT ImageFile::SaveAsJ2k(SAFEARRAY**, BSTR, VARIANT_BOOL* Success) { return NotBuilt(Success); }
HRESULT ImageFile::SavePicture(SAFEARRAY**, IPictureDisp** Picture, VARIANT_BOOL* Success)
{
    if (Picture)
        *Picture = nullptr;
    return NotBuilt(Success);
}
HRESULT ImageFile::SaveFrame(SAFEARRAY**, VARIANT_BOOL, VARIANT_BOOL* Success) { return NotBuilt(Success); }

} // namespace orvik
