// Creation, queries, palettes, property items and frames.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/flat/engine_state.h"
#include "gdiplus/flat/flat_call.h"
#include "gdiplus/gdiplus.h"
#include "gdiplus/model/image_model.h"

#include "kernel/file_service.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace gdiplus_engine {

// Leaves the first frame in one of three states: headers only, described with its pixels pending,
// or decoded. The two pending states must keep the decoder in the image, because the pixels still
// have to come from it. An unknown format throws through Require, so callers run this inside
// FlatCall.
std::unique_ptr<BitmapImage> DecodeFile(std::shared_ptr<const FileBytes> bytes, FirstFrame first)
{
    // Recognition has to come first: the bytes are moved into the decoder two lines down and
    // cannot be read through this pointer afterwards.
    const FormatEntry* format = RecogniseFormat(*bytes);
    Require(format != nullptr, Gdiplus::UnknownImageFormat);
    std::unique_ptr<Decoder> decoder = format->codec->openDecoder(std::move(bytes));
    auto image = std::make_unique<BitmapImage>();
    image->rawFormat = *format->formatId;
    // A header read: the first frame as its headers describe it, decoded whole when its
    // pixels are asked for.
    image->headersOnly = first == FirstFrame::HeadersOnly;
    // A decoder that cannot describe its headers returns false and the code falls through to the
    // ordinary route. headersOnly stays set in that case, so GdipImageSelectActiveFrame still
    // tries a header read for later frames.
    if (image->headersOnly && decoder->DescribeHeaders(0, image->frame)) {
        // Both flags are set here, while the route below sets pixelsPending alone: after a header
        // read the frame itself, and not just its pixels, is still to be decoded.
        image->wholeFramePending = true;
        image->pixelsPending = true;
        image->decoder = std::move(decoder);
        return image;
    }
    // The first frame is decoded when its pixels are first asked for: straight into the
    // caller's rows when a lock brings its own (the Image array's, mostly).
    if (decoder->DescribeFrame(image->frame)) {
        image->pixelsPending = true;
        image->decoder = std::move(decoder);
        return image;
    }
    // Neither description was possible, so frame 0 is decoded now. The decoder survives only if it
    // asks to be kept; otherwise it goes at the return, and the image then counts as a single
    // page.
    decoder->DecodeFrame(0, image->frame);
    if (decoder->KeptAfterFirstFrame())
        image->decoder = std::move(decoder);
    return image;
}

} // namespace gdiplus_engine

namespace Gdiplus {
namespace DllExports {

using gdiplus_engine::AsBitmap;
using gdiplus_engine::BitmapImage;
using gdiplus_engine::DecodeFile;
using gdiplus_engine::FlatCall;
using gdiplus_engine::Frame;
using gdiplus_engine::Property;
using gdiplus_engine::Require;

// Reads the file fully into memory before decoding, unlike GdipLoadImageFromFile, which maps it.
// The result pointer is cleared right after the argument check, so each later failure leaves the
// caller with null.
GpStatus WINGDIPAPI GdipCreateBitmapFromFile(GDIPCONST WCHAR* filename, GpBitmap** bitmap)
{
    return FlatCall([&] {
        Require(filename && bitmap);
        *bitmap = nullptr;
        Require(gdiplus_engine::EngineIsRunning(), GdiplusNotInitialized);
        const std::optional<std::string> name = orvik::NarrowFileName(filename);
        Require(name.has_value());
        orvik::InputFile file(*name);
        Require(file.isOpen(), FileNotFound);
        // Checks the leading bytes before reading the rest, so a large file of an unknown kind is
        // turned away cheaply. DecodeFile recognises the format again from the full bytes.
        Require(gdiplus_engine::RecogniseFormat(file.ReadStart(gdiplus_engine::kRecognitionBytes)) != nullptr,
                UnknownImageFormat);
        std::optional<orvik::FileBytes> bytes = file.ReadAll();
        Require(bytes.has_value(), FileNotFound);
        *bitmap = DecodeFile(std::make_shared<const gdiplus_engine::FileBytes>(std::move(*bytes))).release();
        return Ok;
    });
}

// Opens the image with as little work as possible: the file is mapped and a header read is
// requested, so width, height and format can be answered before any pixel is decoded. The mapping
// is handed on to the decoder, which may need it long after this call has returned.
GpStatus WINGDIPAPI GdipLoadImageFromFile(GDIPCONST WCHAR* filename, GpImage** image)
{
    return FlatCall([&] {
        Require(filename && image);
        *image = nullptr;
        Require(gdiplus_engine::EngineIsRunning(), GdiplusNotInitialized);
        const std::optional<std::string> name = orvik::NarrowFileName(filename);
        Require(name.has_value());
        std::shared_ptr<const gdiplus_engine::FileBytes> bytes = gdiplus_engine::FileBytes::Map(*name);
        Require(bytes != nullptr, FileNotFound);
        *image = DecodeFile(std::move(bytes), gdiplus_engine::FirstFrame::HeadersOnly).release();
        return Ok;
    });
}

// Makes a bitmap over the caller's rows when scan0 is given, and over newly allocated storage when
// it is null. Borrowed rows must outlive the bitmap, which reads and writes them directly. The
// stride argument is ignored when the storage is allocated here.
GpStatus WINGDIPAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                              GpBitmap** bitmap)
{
    return FlatCall([&] {
        Require(bitmap != nullptr);
        *bitmap = nullptr;
        Require(gdiplus_engine::EngineIsRunning(), GdiplusNotInitialized);
        Require(width > 0 && height > 0 && gdiplus_engine::IsKnownPixelFormat(format));
        auto image = std::make_unique<BitmapImage>();
        if (scan0) {
            // A stride of 0 asks for the engine's own row length, worked out for a single row.
            const std::size_t minimum = gdiplus_engine::StorageStride(static_cast<UINT>(width), 1, format);
            if (stride == 0)
                stride = static_cast<INT>(minimum);
            // Each row must hold its pixels; rows may run bottom-up (negative stride).
            const std::size_t rowBytes = (std::size_t(width) * GetPixelFormatSize(format) + 7) / 8;
            // The smallest INT is ruled out first because its absolute value does not fit an INT.
            // As an example, 10 pixels at 1 bit need (10 + 7) / 8 = 2 bytes, so strides of 2 and
            // -2 both pass and 1 fails.
            Require(stride != std::numeric_limits<INT>::min() && std::size_t(std::abs(stride)) >= rowBytes);
            image->frame.Borrow(static_cast<UINT>(width), static_cast<UINT>(height), format, scan0, stride);
        } else {
            image->frame.Allocate(static_cast<UINT>(width), static_cast<UINT>(height), format);
        }
        *bitmap = image.release();
        return Ok;
    });
}

// Ends the image's life together with the decoder it may hold. The pointer goes through AsBitmap
// so that delete sees the real type. A null image is reported as an error, not ignored as a plain
// delete would do.
GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image)
{
    if (!image)
        return InvalidParameter;
    delete AsBitmap(image);
    return Ok;
}

// ---- Queries -----------------------------------------------------------------------------

namespace {

// Shared body of the simple getters: checks both pointers, then stores what `get` returns. There
// is no FlatCall around it, so a getter must not throw. The image is passed as const, and the
// getters used here read stored fields without asking for pixels, so a query does not start a
// decode.
template <typename Value, typename Get>
GpStatus Query(GpImage* image, Value* out, Get get)
{
    if (!image || !out)
        return InvalidParameter;
    *out = get(*AsBitmap(image));
    return Ok;
}

} // namespace

// Answers from the frame description, so it works while pixels are pending. After a quarter turn
// it reports the former height.
GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width)
{
    return Query(image, width, [](const BitmapImage& b) { return b.frame.width; });
}

GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height)
{
    return Query(image, height, [](const BitmapImage& b) { return b.frame.height; });
}

GpStatus WINGDIPAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format)
{
    return Query(image, format, [](const BitmapImage& b) { return b.frame.format; });
}

GpStatus WINGDIPAPI GdipGetImageRawFormat(GpImage* image, GUID* format)
{
    // DecodeFile sets this from the recognised format; a bitmap made by GdipCreateBitmapFromScan0
    // keeps the model's default.
    return Query(image, format, [](const BitmapImage& b) { return b.rawFormat; });
}

GpStatus WINGDIPAPI GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution)
{
    return Query(image, resolution, [](const BitmapImage& b) { return b.frame.dpiX; });
}

GpStatus WINGDIPAPI GdipGetImageVerticalResolution(GpImage* image, REAL* resolution)
{
    return Query(image, resolution, [](const BitmapImage& b) { return b.frame.dpiY; });
}

// Changes the numbers stored with the frame and resamples nothing. Positive infinity would pass
// the comparisons with zero, which is why isfinite is tested as well. Selecting another frame
// replaces these values along with the rest of the frame.
GpStatus WINGDIPAPI GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi)
{
    // NaN fails these comparisons too.
    if (!bitmap || !(xdpi > 0) || !(ydpi > 0) || !std::isfinite(xdpi) || !std::isfinite(ydpi))
        return InvalidParameter;
    AsBitmap(bitmap)->frame.dpiX = xdpi;
    AsBitmap(bitmap)->frame.dpiY = ydpi;
    return Ok;
}

// ---- Frames ------------------------------------------------------------------------------

namespace {

// An image without a decoder has no source of further frames and is treated as a one-page
// document.
const GUID& FrameDimensionOf(const BitmapImage& image)
{
    return image.decoder ? image.decoder->FrameDimension() : FrameDimensionPage;
}

// The count of 1 without a decoder also protects GdipImageSelectActiveFrame: index 0 is then the
// sole index that passes its range check.
UINT FrameCountOf(const BitmapImage& image) { return image.decoder ? image.decoder->FrameCount() : 1; }

} // namespace

// An image has exactly one frame dimension here, so any count other than 1 is refused.
GpStatus WINGDIPAPI GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIDs, UINT count)
{
    if (!image || !dimensionIDs || count != 1)
        return InvalidParameter;
    dimensionIDs[0] = FrameDimensionOf(*AsBitmap(image));
    return Ok;
}

// The caller must name the dimension that GdipImageGetFrameDimensionsList reports; asking for
// pages of an image whose frames lie along another dimension is an error, not a count of 0.
GpStatus WINGDIPAPI GdipImageGetFrameCount(GpImage* image, GDIPCONST GUID* dimensionID, UINT* count)
{
    if (!image || !dimensionID || !count)
        return InvalidParameter;
    const BitmapImage& bitmap = *AsBitmap(image);
    if (!(*dimensionID == FrameDimensionOf(bitmap)))
        return InvalidParameter;
    *count = FrameCountOf(bitmap);
    return Ok;
}

// Replaces the current frame as a whole, so edits made to its pixels, palette, properties or
// resolution are dropped. Returning to that frame later takes it from the decoder again.
GpStatus WINGDIPAPI GdipImageSelectActiveFrame(GpImage* image, GDIPCONST GUID* dimensionID, UINT frameIndex)
{
    return FlatCall([&] {
        Require(image && dimensionID);
        BitmapImage& bitmap = *AsBitmap(image);
        Require(*dimensionID == FrameDimensionOf(bitmap) && frameIndex < FrameCountOf(bitmap));
        // A lock may have handed out pointers into the frame's own rows, and replacing the frame
        // would leave them dangling.
        Require(!bitmap.lock.active, WrongState);
        // Selecting the current frame again keeps its edits. This return also comes before the
        // decoder is touched, which matters for images that have none.
        if (frameIndex == bitmap.activeFrame)
            return Ok;
        // The new frame is built aside, so a decoder that throws leaves the image showing its old
        // frame.
        Frame next;
        const bool described = bitmap.headersOnly && bitmap.decoder->DescribeHeaders(frameIndex, next);
        if (!described)
            bitmap.decoder->DecodeFrame(frameIndex, next);
        bitmap.frame = std::move(next);
        // Both flags follow `described`: true leaves the decoding to the first request for pixels,
        // false means DecodeFrame has already delivered them.
        bitmap.pixelsPending = described;
        bitmap.wholeFramePending = described;
        // A postponed flip belonged to the old frame's pixels and must not be applied to the new
        // ones.
        bitmap.pendingFlipY = false;
        bitmap.activeFrame = frameIndex;
        return Ok;
    });
}

// ---- Palettes ----------------------------------------------------------------------------

namespace {

// Counts from the offset of Entries because ColorPalette already declares one entry, which sizeof
// would include. With an 8-byte header and 4-byte colours, 256 entries take 8 + 1024 = 1032 bytes
// and none take 8.
std::size_t PaletteBytes(std::size_t entries) { return offsetof(ColorPalette, Entries) + entries * sizeof(ARGB); }

} // namespace

GpStatus WINGDIPAPI GdipGetImagePaletteSize(GpImage* image, INT* size)
{
    return Query(image, size, [](const BitmapImage& b) {
        // A format without a palette still reports the header with no entries.
        return static_cast<INT>(PaletteBytes(b.frame.palette.size()));
    });
}

// Needs at least the size that GdipGetImagePaletteSize reports. A larger buffer is accepted and
// its tail is left untouched.
GpStatus WINGDIPAPI GdipGetImagePalette(GpImage* image, ColorPalette* palette, INT size)
{
    if (!image || !palette)
        return InvalidParameter;
    const Frame& frame = AsBitmap(image)->frame;
    // The sign is tested before the cast: -1 as a size_t would be huge and pass as big enough.
    if (size < 0 || std::size_t(size) < PaletteBytes(frame.palette.size()))
        return InvalidParameter;
    palette->Flags = frame.paletteFlags;
    palette->Count = static_cast<UINT>(frame.palette.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!frame.palette.empty())
        std::memcpy(palette->Entries, frame.palette.data(), frame.palette.size() * sizeof(ARGB));
    return Ok;
}

GpStatus WINGDIPAPI GdipSetImagePalette(GpImage* image, GDIPCONST ColorPalette* palette)
{
    return FlatCall([&] {
        Require(image && palette && palette->Count > 0 && palette->Count <= 256);
        Frame& frame = AsBitmap(image)->frame;
        // Only indexed bitmaps use a palette; others accept and ignore it.
        if (!IsIndexedPixelFormat(frame.format))
            return Ok;
        // The entries are copied, so the caller may free its palette after the call. Pixel indices
        // stay as they are and simply take on the new colours.
        frame.palette.assign(palette->Entries, palette->Entries + palette->Count);
        frame.paletteFlags = palette->Flags;
        return Ok;
    });
}

// ---- Property items ----------------------------------------------------------------------

namespace {

// Size of one item fetched alone: the structure with its value right behind it, unpadded. A 5-byte
// value adds 5 here, but (5 + 7) / 8 * 8 = 8 in the block of all items.
UINT ItemSize(const Property& item) { return static_cast<UINT>(sizeof(PropertyItem) + item.value.size()); }

// In the block of all items each value starts on an 8-byte boundary, so callers may read
// numbers in place.
std::size_t PaddedValueSize(const Property& item) { return (item.value.size() + 7) / 8 * 8; }

// Copies `item` into `out`, its value into `valueAt`.
void PlaceItem(const Property& item, PropertyItem& out, BYTE* valueAt)
{
    // The value pointer refers into the caller's own buffer, so copying that buffer elsewhere
    // leaves the pointer aimed at the old place.
    out.id = item.id;
    out.type = item.type;
    out.length = static_cast<ULONG>(item.value.size());
    // An empty value gets null, since valueAt may then lie just past the end of the buffer.
    out.value = item.value.empty() ? nullptr : valueAt;
    if (!item.value.empty())
        std::memcpy(valueAt, item.value.data(), item.value.size());
}

} // namespace

GpStatus WINGDIPAPI GdipGetPropertyCount(GpImage* image, UINT* numOfProperty)
{
    return Query(image, numOfProperty,
                 [](const BitmapImage& b) { return static_cast<UINT>(b.frame.properties.Items().size()); });
}

// The length must match exactly, so the caller asks GdipGetPropertyCount first and must not add or
// remove items in between. The ids come in the order in which the items are stored.
GpStatus WINGDIPAPI GdipGetPropertyIdList(GpImage* image, UINT numOfProperty, PROPID* list)
{
    if (!image || !list)
        return InvalidParameter;
    const auto& items = AsBitmap(image)->frame.properties.Items();
    if (numOfProperty != items.size())
        return InvalidParameter;
    for (std::size_t i = 0; i < items.size(); ++i)
        list[i] = items[i].id;
    return Ok;
}

GpStatus WINGDIPAPI GdipGetPropertyItemSize(GpImage* image, PROPID propId, UINT* size)
{
    if (!image || !size)
        return InvalidParameter;
    const Property* item = AsBitmap(image)->frame.properties.Find(propId);
    if (!item)
        return PropertyNotFound;
    *size = ItemSize(*item);
    return Ok;
}

// The buffer must have exactly the size given by GdipGetPropertyItemSize.
GpStatus WINGDIPAPI GdipGetPropertyItem(GpImage* image, PROPID propId, UINT propSize, PropertyItem* buffer)
{
    if (!image || !buffer)
        return InvalidParameter;
    const Property* item = AsBitmap(image)->frame.properties.Find(propId);
    if (!item)
        return PropertyNotFound;
    if (propSize != ItemSize(*item))
        return InvalidParameter;
    // The value is placed directly behind the structure, at buffer + 1, which is the layout
    // ItemSize counts.
    PlaceItem(*item, *buffer, reinterpret_cast<BYTE*>(buffer + 1));
    return Ok;
}

// Computes the layout that GdipGetAllPropertyItems fills: all structures, then the padded values.
// Two items with values of 5 and 8 bytes need two structures plus 8 + 8 bytes.
GpStatus WINGDIPAPI GdipGetPropertySize(GpImage* image, UINT* totalBufferSize, UINT* numProperties)
{
    if (!image || !totalBufferSize || !numProperties)
        return InvalidParameter;
    const auto& items = AsBitmap(image)->frame.properties.Items();
    std::size_t total = items.size() * sizeof(PropertyItem);
    for (const Property& item : items)
        total += PaddedValueSize(item);
    // The sum is kept in size_t so that a total too large for the UINT result can be noticed;
    // neither output has been written at this point.
    if (total > 0xFFFFFFFFu)
        return ValueOverflow;
    *totalBufferSize = static_cast<UINT>(total);
    *numProperties = static_cast<UINT>(items.size());
    return Ok;
}

// Recomputes both sizes and insists on exact equality, because the writes below rely on them. The
// null check of the image is left to GdipGetPropertySize.
GpStatus WINGDIPAPI GdipGetAllPropertyItems(GpImage* image, UINT totalBufferSize, UINT numProperties,
                                            PropertyItem* allItems)
{
    UINT total = 0;
    UINT count = 0;
    if (!allItems)
        return InvalidParameter;
    const GpStatus sized = GdipGetPropertySize(image, &total, &count);
    if (sized != Ok)
        return sized;
    if (totalBufferSize != total || numProperties != count)
        return InvalidParameter;
    // The items first, then their values.
    BYTE* values = reinterpret_cast<BYTE*>(allItems + count);
    const auto& items = AsBitmap(image)->frame.properties.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        PlaceItem(items[i], allItems[i], values);
        // Must advance by the same padded size that was summed in GdipGetPropertySize, or the
        // values would run past the buffer or overlap.
        values += PaddedValueSize(items[i]);
    }
    return Ok;
}

GpStatus WINGDIPAPI GdipRemovePropertyItem(GpImage* image, PROPID propId)
{
    if (!image)
        return InvalidParameter;
    return AsBitmap(image)->frame.properties.Remove(propId) ? Ok : PropertyNotFound;
}

// A null value is accepted only with length 0, which stores an empty item. FlatCall is needed
// because storing the value can run out of memory.
GpStatus WINGDIPAPI GdipSetPropertyItem(GpImage* image, GDIPCONST PropertyItem* item)
{
    return FlatCall([&] {
        Require(image && item && (item->value || item->length == 0));
        AsBitmap(image)->frame.properties.Set(item->id, item->type, item->value, item->length);
        return Ok;
    });
}

} // namespace DllExports
} // namespace Gdiplus
