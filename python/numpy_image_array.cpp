/*
 * Moves pixels between SAFEARRAY images and numpy arrays. ArrayOverImageArray wraps a loaded array
 * without copying: an ImageArrayMemory takes ownership and becomes the base of the numpy array, so
 * the pixels outlive every view of them. In the other direction BorrowedImageArray puts a
 * SAFEARRAY descriptor over a numpy buffer and holds a reference to the numpy array meanwhile.
 * ToRgbaTopDown and ImageArrayFromPicture convert between the two pixel layouts, the first in
 * place, the second into new memory. Both check type and shape first, then run their loops without
 * the GIL.
 */
#include "python/numpy_image_array.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvik_python {
namespace {

constexpr py::ssize_t kChannels = 4;
constexpr const char* kImageArrayShape =
    "an Image array is a uint8 array of shape (height, width, 4): blue, green, red, alpha, bottom row first";

// Builds the "got ..." half of the error messages, for example "a float64 array of shape (480,
// 640, 3)".
std::string Described(const py::array& array)
{
    std::string shape;
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        shape += (d ? ", " : "") + std::to_string(array.shape(d));
    // One dimension is written as Python writes a one-element tuple: (5,).
    if (array.ndim() == 1)
        shape += ",";
    return "a " + py::str(array.dtype()).cast<std::string>() + " array of shape (" + shape + ")";
}

// The object as a numpy array, or TypeError saying what was wanted instead.
py::array AsArray(py::handle object, const char* wanted)
{
    // ensure clears Python's own error and returns a null array on failure, so the message is made
    // here. It also converts sequences such as nested lists, so callers still have to check type
    // and shape.
    py::array array = py::array::ensure(object);
    if (!array)
        throw py::type_error(std::string(wanted) + "; got " + py::str(py::type::of(object)).cast<std::string>());
    return array;
}

bool IsUint8(const py::array& array)
{
    // Compares dtype objects by identity, which works because numpy keeps a single object for its
    // built-in uint8.
    return array.dtype().is(py::dtype::of<std::uint8_t>());
}

bool HasImageArrayShape(const py::array& array)
{
    return IsUint8(array) && array.ndim() == 3 && array.shape(2) == kChannels;
}

// Widths and heights cross the interface as LONG.
void RequireExtents(py::ssize_t height, py::ssize_t width)
{
    // Each extent is checked on its own; the product of the two is not looked at here.
    constexpr py::ssize_t kMaxExtent = std::numeric_limits<LONG>::max();
    if (height > kMaxExtent || width > kMaxExtent)
        throw py::value_error("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels is larger than an Image array can be");
}

// Extent of one dimension (numbered from 1, channels first); -1 when it cannot be read.
LONG ExtentOf(SAFEARRAY* array, UINT dimension)
{
    LONG lower = 0;
    LONG upper = 0;
    if (FAILED(SafeArrayGetLBound(array, dimension, &lower)) || FAILED(SafeArrayGetUBound(array, dimension, &upper)))
        return -1;
    // Both bounds are inclusive, so 0 to 3 gives 4, and an empty dimension with bounds 0 and -1
    // gives 0. The subtraction is done in 64 bits because two LONGs far apart would overflow.
    return static_cast<LONG>(std::int64_t{upper} - lower + 1);
}

// Red and blue of one 4-byte pixel trade places.
inline std::uint32_t SwapRedBlue(std::uint32_t pixel)
{
    // Bytes 1 and 3 stay, bytes 0 and 2 change places: 0x44332211 keeps 0x44002200, gains 0x33 at
    // the bottom and 0x110000 above, and becomes 0x44112233.
    return (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
}

// Moves each row of one to the other's place, red and blue swapped on the way.
void SwapRowsSwizzled(BYTE* first, BYTE* second, std::size_t pixels)
{
    // Both pixels are read before either is written, so no row buffer is needed. The two rows must
    // be different ones. memcpy avoids any demand on the alignment of the bytes.
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, first + 4 * i, 4);
        std::memcpy(&b, second + 4 * i, 4);
        a = SwapRedBlue(a);
        b = SwapRedBlue(b);
        std::memcpy(first + 4 * i, &b, 4);
        std::memcpy(second + 4 * i, &a, 4);
    }
}

void SwizzleRow(BYTE* row, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t a = 0;
        std::memcpy(&a, row + 4 * i, 4);
        a = SwapRedBlue(a);
        std::memcpy(row + 4 * i, &a, 4);
    }
}

// Where the picture's bytes are and how to step through them.
struct PictureLayout {
    const BYTE* data;
    py::ssize_t height;
    py::ssize_t width;
    py::ssize_t rowStride;
    py::ssize_t pixelStride;
    py::ssize_t channelStride;
};

// Channels 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; fixed per picture, so the loop has no
// branch on it.
template <int Channels>
void FillImageArray(const PictureLayout& picture, BYTE* out)
{
    // For a picture of two dimensions this is 0, which does no harm: only one channel is read
    // then, at offset 0.
    const py::ssize_t c = picture.channelStride;
    for (py::ssize_t y = 0; y < picture.height; ++y) {
        // Image array rows run bottom-up.
        const BYTE* in = picture.data + (picture.height - 1 - y) * picture.rowStride;
        for (py::ssize_t x = 0; x < picture.width; ++x, in += picture.pixelStride, out += 4) {
            // Grey is repeated into blue, green and red; colour input comes as R, G, B and is
            // stored in reverse.
            if constexpr (Channels <= 2) {
                out[0] = out[1] = out[2] = in[0];
            } else {
                out[0] = in[2 * c];
                out[1] = in[c];
                out[2] = in[0];
            }
            // Pictures without an alpha channel become fully opaque.
            if constexpr (Channels == 2)
                out[3] = in[c];
            else if constexpr (Channels == 4)
                out[3] = in[3 * c];
            else
                out[3] = 255;
        }
    }
}

} // namespace

std::atomic<std::size_t> ImageArrayMemory::live_{0};

ImageArrayMemory::ImageArrayMemory(SAFEARRAY* array) noexcept : array_(array)
{
    ++live_;
}

ImageArrayMemory::~ImageArrayMemory()
{
    // Frees the pixels too, so this may run only when no numpy array points at them any more;
    // being the base of those arrays ensures that.
    SafeArrayDestroy(array_);
    --live_;
}

std::uintptr_t ImageArrayMemory::address() const
{
    return reinterpret_cast<std::uintptr_t>(array_->pvData);
}

std::size_t ImageArrayMemory::size() const
{
    // Multiplies element counts, which equals bytes because ArrayOverImageArray lets only arrays
    // of one-byte elements through. An empty dimension makes the result 0.
    std::size_t bytes = 1;
    for (USHORT d = 0; d < array_->cDims; ++d)
        bytes *= array_->rgsabound[d].cElements;
    return bytes;
}

std::size_t ImageArrayMemory::Live()
{
    return live_;
}

py::array ArrayOverImageArray(SAFEARRAY* array)
{
    // Ownership is taken before the checks, so an array refused below is destroyed when the
    // exception unwinds.
    auto memory = std::make_unique<ImageArrayMemory>(array);
    VARTYPE type = VT_EMPTY;
    const bool bytes = SUCCEEDED(SafeArrayGetVartype(array, &type)) && type == VT_UI1;
    // Dimension 1 is the channels, the fastest-running one, and dimension 3 the rows: the reverse
    // of numpy's order. An extent that cannot be read comes back as -1 and fails the test below.
    const LONG channels = ExtentOf(array, 1);
    const LONG width = ExtentOf(array, 2);
    const LONG height = ExtentOf(array, 3);
    if (!bytes || SafeArrayGetDim(array) != 3 || channels != kChannels || width < 0 || height < 0 || !array->pvData)
        throw std::runtime_error("the component handed out an array that is not an Image array");
    const std::vector<py::ssize_t> shape{height, width, channels};
    // Rows follow one another without padding: a width of 640 gives strides of 2560, 4 and 1
    // bytes.
    const std::vector<py::ssize_t> strides{py::ssize_t{width} * channels, channels, 1};
    // The Python object now owns the memory. Passing it as the base below makes numpy use the
    // pixels where they are; without a base pybind11 would copy them.
    py::object owner = py::cast(std::move(memory));
    return py::array(py::dtype::of<std::uint8_t>(), shape, strides, array->pvData, owner);
}

BorrowedImageArray::BorrowedImageArray(py::handle image) : pixels_(AsArray(image, kImageArrayShape))
{
    if (!HasImageArrayShape(pixels_))
        throw py::type_error(std::string(kImageArrayShape) + "; got " + Described(pixels_));
    // A sliced or transposed view has gaps or another order, which the descriptor's bounds cannot
    // express. The compact copy replaces the view in pixels_ and so lives as long as the
    // descriptor.
    if (!(pixels_.flags() & py::array::c_style))
        pixels_ = py::array_t<std::uint8_t, py::array::c_style>::ensure(pixels_);
    if (!pixels_)
        throw py::error_already_set();
    RequireExtents(pixels_.shape(0), pixels_.shape(1));
    if (FAILED(SafeArrayAllocDescriptorEx(VT_UI1, 3, &descriptor_)))
        throw std::bad_alloc();
    // Windows' descriptor lists the dimensions last first: rows, columns, channels.
    descriptor_->rgsabound[0] = {static_cast<ULONG>(pixels_.shape(0)), 0};
    descriptor_->rgsabound[1] = {static_cast<ULONG>(pixels_.shape(1)), 0};
    descriptor_->rgsabound[2] = {static_cast<ULONG>(kChannels), 0};
    // Marks the storage as not allocated by the array itself and its size as fixed.
    descriptor_->fFeatures |= FADF_AUTO | FADF_FIXEDSIZE;
    // data() also accepts read-only numpy arrays, which mutable_data() would refuse. The cast only
    // fits the field's type, so a borrower must not write through it.
    descriptor_->pvData = const_cast<void*>(pixels_.data());
    SafeArrayLock(descriptor_);
}

BorrowedImageArray::~BorrowedImageArray()
{
    // The lock has to go first, because a locked descriptor is not destroyed. Only the descriptor
    // is freed here; the pixels belong to pixels_, which is released after this body.
    SafeArrayUnlock(descriptor_);
    SafeArrayDestroyDescriptor(descriptor_);
}

void ToRgbaTopDown(py::array image)
{
    // A copy would not do here, since the caller expects its own array to change, so other memory
    // layouts are refused.
    if (!HasImageArrayShape(image) || !(image.flags() & py::array::c_style))
        throw py::type_error(std::string("a C-contiguous array is needed: ") + kImageArrayShape);
    // Throws for a read-only array, before any pixel has changed.
    BYTE* data = static_cast<BYTE*>(image.mutable_data());
    const auto height = static_cast<std::size_t>(image.shape(0));
    const auto width = static_cast<std::size_t>(image.shape(1));
    const std::size_t row = width * kChannels;
    py::gil_scoped_release released;
    // Works from the outer rows inwards. With height 5 it swaps rows 0 and 4, then 1 and 3; row 2
    // has no partner and only has its colours swapped below.
    for (std::size_t y = 0; y < height / 2; ++y)
        SwapRowsSwizzled(data + y * row, data + (height - 1 - y) * row, width);
    if (height % 2 == 1)
        SwizzleRow(data + height / 2 * row, width);
}

py::array ImageArrayFromPicture(py::handle picture)
{
    constexpr const char* kPicture =
        "a picture is a uint8 array of shape (height, width) for grey, or (height, width, n) with n = 1 grey, "
        "2 grey and alpha, 3 RGB, 4 RGBA, top row first";
    const py::array source = AsArray(picture, kPicture);
    // Other numbers of dimensions map to 0 channels, which the range check below refuses.
    const py::ssize_t channels = source.ndim() == 2 ? 1 : source.ndim() == 3 ? source.shape(2) : 0;
    if (!IsUint8(source) || channels < 1 || channels > 4)
        throw py::type_error(std::string(kPicture) + "; got " + Described(source));
    const PictureLayout layout{static_cast<const BYTE*>(source.data()),
                               source.shape(0),
                               source.shape(1),
                               source.strides(0),
                               source.strides(1),
                               source.ndim() == 3 ? source.strides(2) : 0};
    RequireExtents(layout.height, layout.width);
    py::array_t<std::uint8_t> image({layout.height, layout.width, kChannels});
    BYTE* out = image.mutable_data();
    // Declared after source and image, so it is destroyed before them and the GIL is held again
    // when their references are dropped. The loops use only raw pointers taken earlier.
    py::gil_scoped_release released;
    switch (channels) {
    case 1:
        FillImageArray<1>(layout, out);
        break;
    case 2:
        FillImageArray<2>(layout, out);
        break;
    case 3:
        FillImageArray<3>(layout, out);
        break;
    default:
        FillImageArray<4>(layout, out);
        break;
    }
    return image;
}

} // namespace orvik_python
