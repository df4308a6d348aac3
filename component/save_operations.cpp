// The save members: an Image array into a file of each format, or a picture object.
#include "codecs/pcx_codec.h"
#include "codecs/qoi_codec.h"
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"
#include "codecs/webp_codec.h"
#include "component/diagnostics.h"
#include "component/image_file.h"
#include "component/success.h"
#include "component/writer_table.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "gdiplus_bridge/encoders.h"
#include "gdiplus_bridge/engine_status.h"
#include "gdiplus_bridge/metadata.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"
#include "jpeg2000/j2k_codec.h"
#include "winexchange/metafile_export.h"
#include "winexchange/picture_exchange.h"

#include <string>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// The own writers take any Image array of 4 channels with pixels, 1 x 1 and up.
template <typename Codec>
bool SaveWithCodec(SAFEARRAY** image, BSTR path, const EncodeSettings& settings = {})
{
    // The codec is created and given the path only after the array has passed, so a refused array
    // returns false before a writer runs.
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    const BYTE* pixels = InspectImageArray(image, &channels, &width, &height);
    if (!pixels || channels != 4 || width < 1 || height < 1)
        return false;
    Codec codec;
    return codec.Save(path, width, height, pixels, settings);
}

CLSID EncoderFor(LPCOLESTR mimeType)
{
    CLSID encoder{};
    // A MIME type with no encoder raises here, so no caller goes on with the zeroed CLSID.
    Require(FindEncoder(mimeType, encoder));
    return encoder;
}

// Releases the conversion buffer when the save that used it ends, however it ends.
class ConversionScope {
public:
    explicit ConversionScope(ConversionBuffer& buffer) : buffer_(buffer) {}
    ConversionScope(const ConversionScope&) = delete;
    ConversionScope& operator=(const ConversionScope&) = delete;
    ~ConversionScope() { buffer_.Release(); }

private:
    // Held by reference: the buffer is the caller's and has to outlive the scope, which gives back
    // only its storage.
    ConversionBuffer& buffer_;
};

} // namespace

// The setting is tested first, so the array is examined for transparency only while keepAlpha_ is
// on. An array without transparency gives Ignored even then.
AlphaUse ImageFile::AlphaUseFor(SAFEARRAY** image) const
{
    return keepAlpha_ && ImageArrayHasTransparency(image) ? AlphaUse::Kept : AlphaUse::Ignored;
}

EncodeSettings ImageFile::EncodeSettingsFor(SAFEARRAY** image) const
{
    // Filled by position, so the order here has to follow the members of EncodeSettings: alpha,
    // quality, lossless.
    return {AlphaUseFor(image) == AlphaUse::Kept, jpegQuality_, lossless_};
}

// Alpha is considered only where the chosen compression calls for 32-bit pixels. With another
// bitmap type the array's transparency is ignored, whatever keepAlpha_ says.
AlphaUse ImageFile::TiffAlphaUseFor(SAFEARRAY** image) const
{
    return TiffBitmapType(tiffCompression_) == kBitmapTypeRgb32 ? AlphaUseFor(image) : AlphaUse::Ignored;
}

// Has to run after the bitmap is built and before it is saved, because GDI+ writes the properties
// the bitmap holds at that moment.
void ImageFile::ApplyMetadata(GpBitmap* bitmap) const
{
    WriteImageInfo(bitmap, info_);
    if (keepMetadata_)
        WriteKeptMetadata(bitmap, kept_);
}

// The common path of the one-picture GDI+ saves: the array becomes a bitmap over the shared
// conversion buffer, receives the metadata and goes out through an EngineFileSave. The parameters
// may be null, and otherwise have to stay alive until this returns, as the engine reads them
// during the save.
bool ImageFile::SaveWithEngine(SAFEARRAY** image, BSTR path, LONG bitmapType, LPCOLESTR mimeType,
                               const EncoderParameters* parameters, AlphaUse alpha)
{
    const ConversionScope scope(conversionBuffer_);
    // Declared after the scope, so disposed of before its storage is released.
    const OwnedBitmap bitmap =
        CreateBitmapFromImageArray(image, bitmapType, conversionBuffer_, paletteBuffer_, PixelStorage::InPlace, alpha);
    // Looked up before the file object exists, so a missing encoder ends the save before the
    // destination is involved.
    const CLSID encoder = EncoderFor(mimeType);
    ApplyMetadata(bitmap.get());
    EngineFileSave file(path);
    // The engine writes to file.name(), which need not be the path itself. Commit runs only after
    // the engine reports success, so a failed write returns false uncommitted.
    return EngineSucceeded(GdipSaveImageToFile(bitmap.get(), file.name(), &encoder, parameters)) && file.Commit();
}

// Writes a one-page file through SaveWithEngine, or starts a document that stays open in
// pendingTiff_ for SaveTiffPage to extend. In the second case the file is not committed here; that
// waits for the last page.
bool ImageFile::SaveTiff(SAFEARRAY** image, BSTR path)
{
    // A document still open is abandoned unfinished (the pages written so far stay).
    ReleasePendingTiff();
    const AlphaUse alpha = TiffAlphaUseFor(image);
    const bool withAlpha = alpha == AlphaUse::Kept;
    if (tiffMultipaged_ == VARIANT_FALSE)
        return SaveWithEngine(image, path, TiffBitmapType(tiffCompression_), OLESTR("image/tiff"),
                              EncoderParameterBlock::ForTiff(tiffCompression_, tiffMultipaged_, withAlpha).get(), alpha);

    // Any other value keeps the page for SaveFrame, with pixels of its own: the caller may
    // free its array as soon as this returns.
    PendingTiffPage page{EngineFileSave(path), {}, {}, false};
    // Exceptions are caught here rather than passed on, so that the steps after the block run for
    // a failed first page too.
    bool saved = false;
    try {
        page.bitmap = CreateBitmapFromImageArray(image, TiffBitmapType(tiffCompression_), page.pixels,
                                                 paletteBuffer_, PixelStorage::Private, alpha);
        ApplyMetadata(page.bitmap.get());
        const CLSID encoder = EncoderFor(OLESTR("image/tiff"));
        const auto parameters = EncoderParameterBlock::ForTiff(tiffCompression_, tiffMultipaged_, withAlpha);
        saved = EngineSucceeded(GdipSaveImageToFile(page.bitmap.get(), page.file.name(), &encoder, parameters.get()));
    } catch (...) {
        saved = false;
    }
    page.file.KeepWhenReleased(saved); // a document given up keeps its pages
    // The bitmap has to outlive this call because GdipSaveAddImage adds later pages through the
    // bitmap that started the file. Its pixels and its file object move along with it. Without a
    // bitmap there is nothing to extend, and pendingTiff_ stays empty.
    if (page.bitmap)
        pendingTiff_.emplace(std::move(page));
    return saved;
}

// Adds one page to the document SaveTiff left open, and on the last page flushes, closes and
// commits it. A page that fails before writing begins leaves the document open for another try,
// unless it was the last one; a failure after that point marks the whole document as failed.
bool ImageFile::SaveTiffPage(SAFEARRAY** image, VARIANT_BOOL lastFrame)
{
    // Raised outside the try block, so everything below can rely on pendingTiff_ holding a
    // document.
    if (!pendingTiff_)
        Fail("no multi-page TIFF file is open (SaveAsTiff with TiffMultipaged starts one)");
    // Only VARIANT_TRUE (-1) finishes the document; a caller passing 1 adds the page and leaves
    // the file open.
    const bool finishing = lastFrame == VARIANT_TRUE;
    bool saved = false;
    bool writing = false; // a page that cannot be built leaves the document as it was
    try {
        const AlphaUse alpha = TiffAlphaUseFor(image);
        const OwnedBitmap page = CreateBitmapFromImageArray(image, TiffBitmapType(tiffCompression_), conversionBuffer_,
                                                            paletteBuffer_, PixelStorage::InPlace, alpha);
        ApplyMetadata(page.get());
        auto parameters = EncoderParameterBlock::ForTiffPage(tiffCompression_, alpha == AlphaUse::Kept);
        // Set directly before the first call that changes the document, so the handler below can
        // tell a page that was never built from one that broke off part-way.
        writing = true;
        Require(EngineSucceeded(GdipSaveAddImage(pendingTiff_->bitmap.get(), page.get(), parameters.get())));
        if (finishing) {
            // The page's own parameter block is reused for the closing call, with its save flag
            // switched to flush; GdipSaveAdd then ends the document without adding a picture.
            parameters.SetSaveFlag(EncoderValueFlush);
            Require(EngineSucceeded(GdipSaveAdd(pendingTiff_->bitmap.get(), parameters.get())));
            pendingTiff_->bitmap.reset(); // the engine lets go of the finished file
            // An earlier failure blocks the commit even when the last page went well. If page 2
            // broke off in GdipSaveAddImage and page 3 arrives with LastFrame set, page 3 may be
            // added and flushed, yet this raises and the call returns false.
            Require(!pendingTiff_->pageFailed && pendingTiff_->file.Commit());
        }
        saved = true;
    } catch (...) {
        saved = false;
    }
    if (!saved && writing) { // a page part-way: the destination stays as it was
        pendingTiff_->pageFailed = true;
        pendingTiff_->file.KeepWhenReleased(false);
    }
    // The conversion buffer stays until the next conversion or save clean-up.
    if (finishing)
        ReleasePendingTiff();
    return saved;
}

HRESULT ImageFile::SaveAsBmp(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    // Held for the whole call, since the save members share the conversion and palette buffers and
    // the pending TIFF. Save and the member it picks both take a turn on the same lock_, so the
    // lock has to admit its own thread again.
    const CallTurn turn(lock_);
    // BMP alone among the engine formats takes its pixel layout from the bitmapType_ setting; GIF,
    // JPEG and PNG start from 32-bit pixels.
    return ReportSave(failure_, Image, Path, "BMP", Success,
                      [&] { return SaveWithEngine(Image, Path, bitmapType_, OLESTR("image/bmp"), nullptr); });
}

HRESULT ImageFile::SaveAsGif(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "GIF", Success, [&] {
        return SaveWithEngine(Image, Path, kBitmapTypeRgb32, OLESTR("image/gif"), nullptr, AlphaUseFor(Image));
    });
}

HRESULT ImageFile::SaveAsJpeg(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "JPEG", Success, [&] {
        // A named local, because get() hands out a pointer into the block that the engine still
        // reads inside SaveWithEngine.
        const auto quality = EncoderParameterBlock::ForJpeg(jpegQuality_);
        return SaveWithEngine(Image, Path, kBitmapTypeRgb32, OLESTR("image/jpeg"), quality.get());
    });
}

HRESULT ImageFile::SaveAsPng(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "PNG", Success, [&] {
        const auto level = EncoderParameterBlock::ForPng(pngCompression_);
        return SaveWithEngine(Image, Path, kBitmapTypeRgb32, OLESTR("image/png"), level.get(), AlphaUseFor(Image));
    });
}

HRESULT ImageFile::SaveAsTiff(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "TIFF", Success, [&] { return SaveTiff(Image, Path); });
}

HRESULT ImageFile::SaveFrame(SAFEARRAY** Image, VARIANT_BOOL LastFrame, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    // A fault in the array is the more useful reason, so the general text about the writer appears
    // only when the array itself has no problem.
    const auto describe = [&] {
        const std::string problem = DescribeArrayProblem(Image);
        return problem.empty() ? std::string("the TIFF writer refused this page") : problem;
    };
    return ReportWithReason(failure_, Success, [&] { return SaveTiffPage(Image, LastFrame); }, describe);
}

HRESULT ImageFile::SaveAsPcx(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    // No settings are passed, so PCX, like Sun Raster, is written with default EncodeSettings,
    // whatever the object's alpha, quality and lossless properties say.
    return ReportSave(failure_, Image, Path, "PCX", Success, [&] { return SaveWithCodec<PcxCodec>(Image, Path); });
}

HRESULT ImageFile::SaveAsTga(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "TGA", Success, [&] {
        return SaveWithCodec<TgaCodec>(Image, Path, EncodeSettingsFor(Image));
    });
}

HRESULT ImageFile::SaveAsRas(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "Sun Raster", Success, [&] { return SaveWithCodec<RasCodec>(Image, Path); });
}

HRESULT ImageFile::SaveAsWebp(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "WebP", Success,
                      [&] { return SaveWithCodec<WebpCodec>(Image, Path, EncodeSettingsFor(Image)); });
}

HRESULT ImageFile::SaveAsQoi(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "QOI", Success,
                      [&] { return SaveWithCodec<QoiCodec>(Image, Path, EncodeSettingsFor(Image)); });
}

HRESULT ImageFile::SaveAsJ2k(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "JPEG 2000", Success, [&] {
        // This codec takes the array itself instead of its pixels, so the checks in SaveWithCodec
        // do not apply here. It shares jpegQuality_ with SaveAsJpeg.
        J2kCodec codec;
        return codec.Save(Path, Image, jpegQuality_, AlphaUseFor(Image) == AlphaUse::Kept);
    });
}

HRESULT ImageFile::SaveAsWmf(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "WMF", Success,
                      [&] { return SaveMetafile(Image, Path, MetafileKind::Windows); });
}

HRESULT ImageFile::SaveAsEmf(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    return ReportSave(failure_, Image, Path, "EMF", Success,
                      [&] { return SaveMetafile(Image, Path, MetafileKind::Enhanced); });
}
// Picks the save member by the path's extension and leaves the result, the reason and Success to
// it. A null path counts as length 0, finds no writer and ends in the failure report below.
HRESULT ImageFile::Save(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    const UINT length = Path ? SysStringLen(Path) : 0;
    if (const WriterRow* writer = WriterForPath(Path, length))
        return (this->*writer->save)(Image, Path, Success);
    // The operation does nothing but fail; the call is made for its reason, which lists the
    // extensions that would have worked.
    return ReportWithReason(failure_, Success, [] { return false; }, [] {
        std::string known;
        for (const WriterRow& row : tables::kWriters)
            for (const char* extension : row.extensions)
                known += std::string(known.empty() ? "." : " .") + extension;
        return "no writer for this file name's extension (known: " + known + ")";
    });
}

HRESULT ImageFile::SavePicture(SAFEARRAY** Image, IPictureDisp** Picture, VARIANT_BOOL* Success)
{
    const CallTurn turn(lock_);
    // Cleared before anything can fail, so the caller never reads a stale pointer after an
    // unsuccessful call.
    if (Picture)
        *Picture = nullptr;
    const auto describe = [&] {
        const std::string problem = DescribeArrayProblem(Image);
        return problem.empty() ? std::string("no picture object could be made") : problem;
    };
    return ReportWithReason(failure_, Success, [&] {
        if (!Picture)
            return false;
        // The bitmap and then the buffer go when the lambda returns, so BitmapToPicture has to be
        // finished with the pixels by then.
        const ConversionScope scope(conversionBuffer_);
        // Type 0 drops the array's alpha before the background could show through.
        const OwnedBitmap bitmap = CreateBitmapFromImageArray(Image, kBitmapTypeRgb32, conversionBuffer_, paletteBuffer_);
        return BitmapToPicture(bitmap.get(), Picture);
    }, describe);
}

} // namespace orvik
