// The ImageFile object: options and metadata between calls, its buffers, its own start of
// the imaging engine, and every IImageFile and IImageFile2 member.
#pragma once

#include "codecs/codec_object.h"
#include "component/control.h"
#include "component/diagnostics.h"
#include "component/object_lock.h"
#include "gdiplus/file_save.h"
#include "gdiplus/gdiplus.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "gdiplus_bridge/conversion_buffers.h"
#include "gdiplus_bridge/encoders.h"
#include "gdiplus_bridge/image_info.h"
#include "gdiplus_bridge/owned_bitmap.h"
#include "imagearray/image_array.h"
#include "imagearray/picture_header.h"
#include "orvik/imagefile.h"

#include <atomic>
#include <optional>

namespace orvik {

// One start of the imaging engine, ended when the holder goes.
class GdiplusSession {
public:
    GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    ~GdiplusSession();

private:
    Gdiplus::GdiplusStartupInput input_;
    ULONG_PTR token_ = 0;
};

class ImageFile final : public IImageFile2, public IImageFileDiagnostics {
public:
    ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                     UINT* puArgErr) override;

    // Loads (load_operations.cpp)
    HRESULT STDMETHODCALLTYPE LoadImage(BSTR Path, SAFEARRAY** Image, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE LoadPicture(IPictureDisp* Picture, SAFEARRAY** Image, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE LoadScreenshot(SAFEARRAY** Image, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE LoadFrame(BSTR Path, LONG Frame, SAFEARRAY** Image, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE GetFrameCount(BSTR Path, LONG* Count) override;

    // Saves (save_operations.cpp)
    HRESULT STDMETHODCALLTYPE SaveAsBmp(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsGif(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsJpeg(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsPng(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsTiff(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsWmf(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsEmf(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsPcx(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsTga(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsRas(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsJ2k(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SavePicture(SAFEARRAY** Image, IPictureDisp** Picture, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveFrame(SAFEARRAY** Image, VARIANT_BOOL LastFrame, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE Save(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsWebp(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;
    HRESULT STDMETHODCALLTYPE SaveAsQoi(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) override;

    // Header reads (load_operations.cpp)
    HRESULT STDMETHODCALLTYPE ReadInfo(BSTR Path, VARIANT_BOOL* Success) override;

    // IImageFileDiagnostics (diagnostics.cpp)
    HRESULT STDMETHODCALLTYPE GetLastFailureReason(BSTR* Reason) override;

    // Properties (image_file.cpp)
    HRESULT STDMETHODCALLTYPE get_JpegQuality(LONG* Quality) override;
    HRESULT STDMETHODCALLTYPE put_JpegQuality(LONG Quality) override;
    HRESULT STDMETHODCALLTYPE get_TiffCompression(LONG* Compression) override;
    HRESULT STDMETHODCALLTYPE put_TiffCompression(LONG Compression) override;
    HRESULT STDMETHODCALLTYPE get_TiffMultipaged(VARIANT_BOOL* Multipaged) override;
    HRESULT STDMETHODCALLTYPE put_TiffMultipaged(VARIANT_BOOL Multipaged) override;
    HRESULT STDMETHODCALLTYPE get_BitmapType(LONG* Type) override;
    HRESULT STDMETHODCALLTYPE put_BitmapType(LONG Type) override;
    HRESULT STDMETHODCALLTYPE get_InfoTitle(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoTitle(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoDescription(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoDescription(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoDateTime(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoDateTime(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoAuthor(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoAuthor(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoCopyright(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoCopyright(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoEquipmentType(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoEquipmentType(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoEquipmentModel(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoEquipmentModel(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoVerticalResolution(double* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoVerticalResolution(double Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoHorizontalResolution(double* Value) override;
    HRESULT STDMETHODCALLTYPE put_InfoHorizontalResolution(double Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoWidth(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoHeight(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoFrameCount(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoFormat(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoBitsPerSample(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoHasAlpha(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoOrientation(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_InfoColorProfile(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE get_MaxPixels(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_MaxPixels(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_KeepAlpha(VARIANT_BOOL* Keep) override;
    HRESULT STDMETHODCALLTYPE put_KeepAlpha(VARIANT_BOOL Keep) override;
    HRESULT STDMETHODCALLTYPE get_KeepMetadata(VARIANT_BOOL* Keep) override;
    HRESULT STDMETHODCALLTYPE put_KeepMetadata(VARIANT_BOOL Keep) override;
    HRESULT STDMETHODCALLTYPE get_AutoOrient(VARIANT_BOOL* Apply) override;
    HRESULT STDMETHODCALLTYPE put_AutoOrient(VARIANT_BOOL Apply) override;
    HRESULT STDMETHODCALLTYPE get_PngCompression(LONG* Level) override;
    HRESULT STDMETHODCALLTYPE put_PngCompression(LONG Level) override;
    HRESULT STDMETHODCALLTYPE get_Lossless(VARIANT_BOOL* Lossless) override;
    HRESULT STDMETHODCALLTYPE put_Lossless(VARIANT_BOOL Lossless) override;

private:
    ~ImageFile();

    struct InterfaceEntry;
    static const InterfaceEntry kInterfaces[];
    // An interface of the object, reached through one of its bases.
    template <typename Interface, typename Via = Interface>
    static void* AsInterface(ImageFile& object);
    template <typename Interface, typename Via = Interface>
    static void* ControlInterface(ImageFile& object);

    // The first page of an open multi-page TIFF document: the engine keeps the document
    // open through its bitmap. It owns its pixels, so the caller's array may go meanwhile.
    struct PendingTiffPage {
        EngineFileSave file;     // outlives the bitmap, which holds it open
        ConversionBuffer pixels; // outlives the bitmap over it
        OwnedBitmap bitmap;
        bool pageFailed = false; // the document can no longer be finished whole
    };

    // Releases the first page of an open multi-page TIFF document, if any, which
    // abandons the document with the pages written so far.
    void ReleasePendingTiff();
    // The Info properties and, while KeepMetadata holds, the kept metadata onto the bitmap
    // of a save.
    void ApplyMetadata(Gdiplus::GpBitmap* bitmap) const;
    // Builds the bitmap of a save, applies the Info properties and writes it with the
    // encoder of mimeType; the conversion buffer is released afterwards on every path.
    bool SaveWithEngine(SAFEARRAY** image, BSTR path, LONG bitmapType, LPCOLESTR mimeType,
                        const Gdiplus::EncoderParameters* parameters, AlphaUse alpha = AlphaUse::Ignored);
    // Kept when KeepAlpha is set and some pixel of the array is not opaque; for TIFF, also
    // only when TiffCompression keeps colour.
    AlphaUse AlphaUseFor(SAFEARRAY** image) const;
    AlphaUse TiffAlphaUseFor(SAFEARRAY** image) const;
    // The own writers' settings from the object's options.
    EncodeSettings EncodeSettingsFor(SAFEARRAY** image) const;
    bool SaveTiff(SAFEARRAY** image, BSTR path);
    bool SaveTiffPage(SAFEARRAY** image, VARIANT_BOOL lastFrame);

    // The dispatch description of IImageFile2, loaded on first use.
    ITypeInfo* DispatchTypeInfo();

    // Apartment-threaded, yet a caller may share the object across threads: its calls take
    // turns of the lock, and the count is kept whole without it.
    ObjectLock lock_;
    std::atomic<ULONG> references_{1};
    ITypeInfo* typeInfo_ = nullptr;
    // The control interfaces, answering IUnknown through this object.
    ImageFileControl control_{static_cast<IImageFile&>(*this), lock_};
    // Declared first so that it is destroyed last: no engine object outlives the start.
    GdiplusSession gdiplus_;

    std::optional<PendingTiffPage> pendingTiff_;
    LONG jpegQuality_ = 75;
    LONG bitmapType_ = 1;
    LONG tiffCompression_ = 0;
    VARIANT_BOOL tiffMultipaged_ = VARIANT_FALSE;
    bool keepAlpha_ = false;
    bool keepMetadata_ = false;
    bool autoOrient_ = false;
    bool lossless_ = false;
    LONG pngCompression_ = kPngCompressionDefault;
    ImageInfo info_;
    // The latest load's metadata blocks, while KeepMetadata holds; empty otherwise.
    KeptMetadata kept_;
    // What the latest ReadInfo found; all zero and empty after one that failed.
    PictureHeader header_ = NothingRead();
    LONG maxPixels_ = static_cast<LONG>(kMaxImageArrayPixels);
    FailureRecord failure_;
    // The pixels behind the latest converted bitmap, and room for its gray palette.
    ConversionBuffer conversionBuffer_;
    PaletteBuffer paletteBuffer_;
};

} // namespace orvik
