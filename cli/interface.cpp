/*
 * Wraps the COM resources the tool handles in owners: Bstr for strings, ImageVariable for
 * SAFEARRAYs, ImageFileObject for the component's two interfaces. Text reaches the component as a
 * Bstr, and its failure reason comes back through Bstr::out and narrow. NewImageArray and
 * InspectImage share one layout for Image arrays: bytes in three dimensions, 4 channels, then
 * width, then height.
 */
#include "cli/interface.h"

#include "kernel/file_service.h"
#include "kernel/kernel.h"

#include <algorithm>
#include <utility>

namespace imagefile_cli {

std::u16string PathText(const std::string& name)
{
    return orvik::WideFileName(name);
}

Bstr::Bstr(const std::u16string& text)
    : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())))
{
    // Empty text still gives a non-null BSTR of length 0, so null means a failed allocation.
    if (!value_)
        Fail("out of memory");
}

Bstr::Bstr(const std::string& text)
{
    // The first call measures, the second fills. MultiByteToWideChar treats a length of 0 as an
    // error, so empty text bypasses it.
    const int length = text.empty() ? 0
                                     : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                           nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                            reinterpret_cast<LPWSTR>(wide.data()), length);
    value_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
    if (!value_)
        Fail("out of memory");
}

BSTR* Bstr::out()
{
    // A callee overwrites an out parameter without freeing it, so the old string must go first.
    // The null keeps a callee that writes nothing from leaving a freed pointer behind.
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
}

std::string Bstr::narrow() const
{
    // SysStringLen gives 0 for null, so a null and an empty string both become empty text.
    const int units = static_cast<int>(SysStringLen(value_));
    if (units == 0)
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, value_, units, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, value_, units, text.data(), size, nullptr, nullptr);
    return text;
}

std::optional<ImageShape> InspectImage(SAFEARRAY* image)
{
    VARTYPE type = VT_EMPTY;
    if (!image || SafeArrayGetDim(image) != 3 || FAILED(SafeArrayGetVartype(image, &type)) || type != VT_UI1)
        return std::nullopt;
    LONG extent[3] = {};
    for (UINT dimension = 1; dimension <= 3; ++dimension) {
        LONG lower = 0;
        LONG upper = -1;
        if (FAILED(SafeArrayGetLBound(image, dimension, &lower)) ||
            FAILED(SafeArrayGetUBound(image, dimension, &upper)))
            return std::nullopt;
        // Bounds are inclusive and need not start at 0: 0 to 3 and 1 to 4 both give 4.
        extent[dimension - 1] = upper - lower + 1;
    }
    if (extent[0] != 4 || extent[1] < 1 || extent[2] < 1)
        return std::nullopt;
    // The pixel pointer is borrowed and valid only while the array lives.
    return ImageShape{extent[1], extent[2], static_cast<BYTE*>(image->pvData)};
}

SAFEARRAY* NewImageArray(LONG width, LONG height)
{
    // The first dimension varies fastest, so a pixel's four bytes are adjacent: at width 10, pixel
    // (2, 1) starts at byte 4 * (2 + 10) = 48.
    SAFEARRAYBOUND bounds[3] = {{4, 0}, {static_cast<ULONG>(width), 0}, {static_cast<ULONG>(height), 0}};
    return SafeArrayCreate(VT_UI1, 3, bounds);
}

ImageVariable::ImageVariable(ImageVariable&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}

ImageVariable& ImageVariable::operator=(ImageVariable&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.array_, nullptr));
    return *this;
}

// Takes ownership of array, which must not be the one already held, as that is destroyed first.
void ImageVariable::reset(SAFEARRAY* array)
{
    if (array_)
        SafeArrayDestroy(array_);
    array_ = array;
}

ImageFileObject::ImageFileObject()
{
    void* object = nullptr;
    if (FAILED(OrvikNewImageFile(IID_IImageFile2, &object)) || !object)
        Fail("cannot create the ImageFile object");
    object_ = static_cast<IImageFile2*>(object);
    void* diagnostics = nullptr;
    // An object without this interface is still usable; LastFailureReason then falls back to its
    // general text.
    if (SUCCEEDED(object_->QueryInterface(IID_IImageFileDiagnostics, &diagnostics)))
        diagnostics_ = static_cast<IImageFileDiagnostics*>(diagnostics);
}

ImageFileObject::~ImageFileObject()
{
    // QueryInterface added a reference of its own, so both pointers are released.
    if (diagnostics_)
        diagnostics_->Release();
    object_->Release();
}

std::string ImageFileObject::LastFailureReason() const
{
    Bstr reason;
    // The tests run left to right: reason is filled before its length is read.
    if (!diagnostics_ || FAILED(diagnostics_->GetLastFailureReason(reason.out())) || SysStringLen(reason.get()) == 0)
        return "the operation failed";
    return reason.narrow();
}

} // namespace imagefile_cli
