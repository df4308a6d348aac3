/*
 * Creates, checks and fills Image arrays and scans their alpha. InspectImageArray is the gate: the
 * functions that touch pixels take their pointer and extents from it and do nothing when it gives
 * null. Creation with two positive sides goes through CheckPictureLimit, which compares against a
 * per-thread limit that PixelLimitScope sets and puts back. The pixel loops then treat the data as
 * one contiguous run of bytes.
 */
#include "imagearray/image_array.h"

#include "imagearray/failure.h"

#include "base/prefault.h"
#include "kernel/thread_parts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace orvik {
namespace {

constexpr UINT kDimensions = 3;

// Being per thread, a limit set by a scope does not reach worker threads started inside it; they
// see the default.
thread_local std::int64_t pixelLimit = kMaxImageArrayPixels;

// Extent of dimension (numbered from 1): upper bound - lower bound + 1.
bool ReadExtent(SAFEARRAY* array, UINT dimension, LONG& extent)
{
    LONG lower = 0;
    LONG upper = 0;
    if (FAILED(SafeArrayGetLBound(array, dimension, &lower)) || FAILED(SafeArrayGetUBound(array, dimension, &upper)))
        return false;
    // Widened first because the difference of two LONGs can overflow. Bounds 0 to 3 give 4; an
    // upper bound one below the lower gives 0.
    extent = static_cast<LONG>(static_cast<std::int64_t>(upper) - lower + 1);
    return true;
}

} // namespace

bool CheckPictureLimit(std::int64_t width, std::int64_t height)
{
    if (!ImageArrayFits(width, height)) {
        if (width > 0 && height > 0)
            NoteFailure(PictureLimitReason(width, height));
        return false;
    }
    // Multiplied only after ImageArrayFits has accepted the size.
    if (width * height > pixelLimit) {
        NoteFailure(MaxPixelsReason(width, height, pixelLimit));
        return false;
    }
    return true;
}

// Nested scopes each keep the limit they replaced, so they must end in reverse order, on the
// thread that began them.
PixelLimitScope::PixelLimitScope(std::int64_t maxPixels) : previous_(std::exchange(pixelLimit, maxPixels)) {}

PixelLimitScope::~PixelLimitScope() { pixelLimit = previous_; }

SAFEARRAY* CreateImageArray(LONG width, LONG height)
{
    if (width < 0 || height < 0)
        return nullptr;
    // A picture with a zero side skips the limits and gets an array without pixels. On refusal the
    // reason has already been noted.
    if (width > 0 && height > 0 && !CheckPictureLimit(width, height))
        return nullptr;
    // Dimension 1 comes first and varies fastest, so channel c of pixel (x, y) lies at c + 4 * (x
    // + width * y): for width 10, channel 2 of (5, 1) is byte 62.
    SAFEARRAYBOUND bounds[kDimensions] = {{4, 0}, {static_cast<ULONG>(width), 0}, {static_cast<ULONG>(height), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, kDimensions, bounds);
    if (!array)
        NoteFailure("not enough memory for " + GroupedCount(static_cast<std::uint64_t>(width)) + " x " +
                    GroupedCount(static_cast<std::uint64_t>(height)) + " pixels");
    return array;
}

void ClearImageArray(SAFEARRAY** image)
{
    if (image && *image) {
        SafeArrayDestroy(*image);
        *image = nullptr;
    }
}

void PrefaultImageArray(SAFEARRAY* array)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    if (BYTE* data = InspectImageArray(&array, &channels, &width, &height))
        PrefaultPages(data, static_cast<std::size_t>(channels) * static_cast<std::size_t>(width) *
                                static_cast<std::size_t>(height));
}

BYTE* InspectImageArray(SAFEARRAY** image, LONG* channels, LONG* width, LONG* height)
{
    if (!image)
        return nullptr;
    *width = 0;
    *height = 0;
    SAFEARRAY* array = *image;
    VARTYPE type = VT_EMPTY;
    if (!array || SafeArrayGetDim(array) != kDimensions || FAILED(SafeArrayGetVartype(array, &type)) ||
        type != VT_UI1 || SafeArrayGetElemsize(array) != 1)
        return nullptr;
    // Collected aside, so that a bound failing halfway leaves the caller's width and height at 0.
    LONG extents[kDimensions] = {};
    for (UINT d = 0; d < kDimensions; ++d)
        if (!ReadExtent(array, d + 1, extents[d]))
            return nullptr;
    *channels = extents[0];
    *width = extents[1];
    *height = extents[2];
    // No lock is taken on the array, so the pointer holds only as long as the caller keeps the
    // array alive.
    return static_cast<BYTE*>(array->pvData);
}

namespace {

// Large arrays are set by a few threads side by side: one core alone is far from what the
// memory system takes.
constexpr std::size_t kBytesPerThread = std::size_t{8} << 20;
constexpr std::size_t kMostThreads = 4;

// A word a pixel, which the compiler turns into wide stores.
void SetAlphaWords(BYTE* data, std::size_t pixels, BYTE value)
{
    static_assert(std::endian::native == std::endian::little, "alpha is the high byte of a pixel word");
    // Loaded as a little-endian word, a pixel is 0xAARRGGBB; value 0x80 turns 0x11223344 into
    // 0x80223344.
    const std::uint32_t alpha = std::uint32_t{value} << 24;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + 4 * i, 4);
        pixel = (pixel & 0x00FFFFFF) | alpha;
        std::memcpy(data + 4 * i, &pixel, 4);
    }
}

} // namespace

void SetImageArrayAlpha(SAFEARRAY** image, BYTE value)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    BYTE* data = InspectImageArray(image, &channels, &width, &height);
    if (!data || channels <= 0 || width <= 0 || height <= 0)
        return;
    const std::int64_t total = std::int64_t{channels} * width * height;
    if (channels == 4) {
        const auto pixels = static_cast<std::size_t>(total / 4);
        // Less than 16 MiB stays one part, 20 MiB makes two, and 32 MiB or more makes four.
        const std::size_t parts = std::clamp<std::size_t>(static_cast<std::size_t>(total) / kBytesPerThread, 1, kMostThreads);
        RunPartsOnThreads(parts, [&](std::size_t part) {
            // Each part ends where the next begins, so none overlap and no pixel is left out: 10
            // pixels in 3 parts split at 0, 3, 6 and 10.
            const std::size_t first = pixels * part / parts;
            SetAlphaWords(data + 4 * first, pixels * (part + 1) / parts - first, value);
        });
        return;
    }
    // Other layouts go byte by byte from the first pixel's last channel: offsets 2, 5, 8 for three
    // channels.
    for (std::int64_t offset = channels - 1; offset < total; offset += channels)
        data[offset] = value;
}

bool ImageArrayHasTransparency(SAFEARRAY** image)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    const BYTE* data = InspectImageArray(image, &channels, &width, &height);
    if (!data || channels != 4)
        return false;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Words ANDed in blocks: the scan runs at memory speed and stops soon after the first.
    constexpr std::size_t kBlock = 1024;
    for (std::size_t first = 0; first < pixels; first += kBlock) {
        const std::size_t end = std::min(pixels, first + kBlock);
        // Starts with all bits set, and a bit cleared by one pixel stays cleared. Alphas FF, FE,
        // FF leave FE, so the top byte remains FF only if the whole block is opaque.
        std::uint32_t all = 0xFFFFFFFFu;
        for (std::size_t i = first; i < end; ++i) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + 4 * i, 4);
            all &= pixel;
        }
        if ((all >> 24) != 0xFF)
            return true;
    }
    return false;
}

} // namespace orvik
