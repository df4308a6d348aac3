/*
 * Implements the storage behind an image handle: row sizes and the pixel byte limit, property
 * items, default palettes, frames, and pixels decoded on demand. A frame is first described (size,
 * format, palette) and then given storage, either at once by Allocate or later by
 * AllocateDescribed or AdoptDescribed. BitmapImage relies on that split: while pixelsPending is
 * set the frame has no pixels of its own, and RequirePixels has the decoder make them. Every size
 * check goes through StorageStride, which reads the process-wide limit. Failures leave as a thrown
 * StatusError.
 */
#include "gdiplus/codecs/codec.h"
#include "gdiplus/model/image_model.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Gdiplus {

GpImage::~GpImage() = default;

} // namespace Gdiplus

namespace gdiplus_engine {

void ThrowStatus(Status status, std::string reason) { throw StatusError{status, std::move(reason)}; }

namespace {
std::atomic<std::size_t> pixelByteLimit{kMaxPixelBytes};
}

// Relaxed order is enough, since the number stands alone and no other data is published through
// it.
std::size_t PixelByteLimit() { return pixelByteLimit.load(std::memory_order_relaxed); }

void SetPixelByteLimit(std::size_t bytes) { pixelByteLimit.store(std::min(bytes, kMaxPixelBytes), std::memory_order_relaxed); }

// A format left out here gets a stride of 0 from StorageStride and is refused by Describe and
// Borrow.
bool IsKnownPixelFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat8bppIndexed:
    case PixelFormat16bppGrayScale:
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555:
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
    case PixelFormat48bppRGB:
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB:
        return true;
    default:
        return false;
    }
}

std::size_t StorageStride(UINT width, UINT height, PixelFormat format)
{
    if (!IsKnownPixelFormat(format) || width == 0 || height == 0)
        return 0;
    // Widened to 64 bits before multiplying, as width times depth can pass 32 bits. Five pixels at
    // 24 bpp are 120 bits, so (120 + 31) / 32 * 4 gives 16 bytes.
    const std::uint64_t bits = std::uint64_t{width} * Gdiplus::GetPixelFormatSize(format);
    const std::uint64_t stride = (bits + 31) / 32 * 4;
    // Dividing the limit avoids an overflowing product. The limit never passes kMaxPixelBytes, so
    // an accepted stride also fits the INT it is later cast to.
    if (stride > PixelByteLimit() / height)
        return 0;
    return static_cast<std::size_t>(stride);
}

// ---- Property items --------------------------------------------------------------------

const Property* PropertyStore::Find(PROPID id) const
{
    // The result points into items_, so it must not be held across a later Set or Remove.
    for (const Property& item : items_)
        if (item.id == id)
            return &item;
    return nullptr;
}

void PropertyStore::Set(PROPID id, WORD type, const void* value, std::size_t length)
{
    const BYTE* bytes = static_cast<const BYTE*>(value);
    // Copied before any item changes, so `value` may point into this store. A null value gives an
    // empty item whatever the length.
    std::vector<BYTE> copy(bytes, bytes + (bytes ? length : 0));
    for (Property& item : items_) {
        if (item.id == id) {
            item.type = type;
            item.value = std::move(copy);
            return;
        }
    }
    items_.push_back({id, type, std::move(copy)});
}

void PropertyStore::SetText(PROPID id, std::string_view text)
{
    std::vector<BYTE> bytes(text.begin(), text.end());
    // The NUL counts towards the item's length: "abc" is stored as 4 bytes.
    bytes.push_back(0);
    Set(id, PropertyTagTypeASCII, bytes.data(), bytes.size());
}

void PropertyStore::SetShort(PROPID id, WORD value)
{
    // Low byte first whatever the host's byte order: 0x0102 is stored as 02 01.
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    Set(id, PropertyTagTypeShort, bytes, sizeof bytes);
}

void PropertyStore::SetLong(PROPID id, DWORD value)
{
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    Set(id, PropertyTagTypeLong, bytes, sizeof bytes);
}

bool PropertyStore::Remove(PROPID id)
{
    const auto it = std::find_if(items_.begin(), items_.end(), [id](const Property& item) { return item.id == id; });
    if (it == items_.end())
        return false;
    items_.erase(it);
    return true;
}

std::string_view PropertyStore::Text(PROPID id) const
{
    const Property* item = Find(id);
    if (!item || item->type != PropertyTagTypeASCII)
        return {};
    // The view refers to the item's own bytes and lasts only until that item is replaced or
    // removed.
    std::string_view text(reinterpret_cast<const char*>(item->value.data()), item->value.size());
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return text;
}

// ---- Frames ----------------------------------------------------------------------------

std::vector<ARGB> DefaultPalette(PixelFormat format)
{
    static constexpr ARGB kSystemColours[16] = {
        0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xff808080,
        0xffc0c0c0, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
    };
    switch (format) {
    case PixelFormat1bppIndexed:
        return {0xff000000, 0xffffffff};
    case PixelFormat4bppIndexed:
        return {std::begin(kSystemColours), std::end(kSystemColours)};
    case PixelFormat8bppIndexed: {
        // The system colours, then the 6 x 6 x 6 colour cube, then black.
        std::vector<ARGB> palette(std::begin(kSystemColours), std::end(kSystemColours));
        // The cube fills entries 16 to 231, blue running fastest: r=1, g=2, b=5 is entry 16 + 36 +
        // 12 + 5 = 69, colour 0xff3366ff. The resize adds the last 24.
        for (ARGB r = 0; r < 6; ++r)
            for (ARGB g = 0; g < 6; ++g)
                for (ARGB b = 0; b < 6; ++b)
                    palette.push_back(0xff000000u | (r * 0x33) << 16 | (g * 0x33) << 8 | (b * 0x33));
        palette.resize(256, 0xff000000u);
        return palette;
    }
    default:
        return {};
    }
}

void Frame::Allocate(UINT newWidth, UINT newHeight, PixelFormat newFormat)
{
    Describe(newWidth, newHeight, newFormat);
    AllocateDescribed();
}

void Frame::Describe(UINT newWidth, UINT newHeight, PixelFormat newFormat)
{
    DescribeWithin(newWidth, newHeight, newFormat, newFormat);
}

void Frame::DescribeDecodedInto32Bits(UINT newWidth, UINT newHeight, PixelFormat newFormat)
{
    // A 64 bpp row of 1000 pixels is checked here as 4000 bytes, not 8000; AllocateDescribed
    // checks the real size.
    DescribeWithin(newWidth, newHeight, newFormat,
                   Gdiplus::GetPixelFormatSize(newFormat) > 32 ? PixelFormat32bppARGB : newFormat);
}

void Frame::DescribeWithin(UINT newWidth, UINT newHeight, PixelFormat newFormat, PixelFormat largest)
{
    // Both checks precede the first assignment, so a refused size leaves the frame as it was. With
    // empty sizes and unknown formats ruled out here, a zero stride below can only mean too large.
    Require(newWidth > 0 && newHeight > 0 && IsKnownPixelFormat(newFormat));
    Require(StorageStride(newWidth, newHeight, largest) != 0, Gdiplus::OutOfMemory);
    owned.reset();
    scan0 = nullptr;
    stride = 0;
    width = newWidth;
    height = newHeight;
    format = newFormat;
    palette = DefaultPalette(newFormat);
    paletteFlags = newFormat == PixelFormat1bppIndexed ? 0 : (Gdiplus::IsIndexedPixelFormat(newFormat) ? Gdiplus::PaletteFlagsHalftone : 0);
}

void Frame::AllocateDescribed()
{
    const std::size_t rowBytes = StorageStride(width, height, format);
    Require(rowBytes != 0, Gdiplus::OutOfMemory);
    // The product cannot overflow, because StorageStride has already held it within the limit.
    owned.reset(static_cast<BYTE*>(std::calloc(rowBytes * height, 1)));
    Require(owned != nullptr, Gdiplus::OutOfMemory);
    scan0 = owned.get();
    stride = static_cast<INT>(rowBytes);
}

void Frame::AdoptDescribed(PixelStorage storage)
{
    Require(storage != nullptr);
    owned = std::move(storage);
    scan0 = owned.get();
    stride = static_cast<INT>(StorageStride(width, height, format));
}

void Frame::Borrow(UINT newWidth, UINT newHeight, PixelFormat newFormat, BYTE* topRow, INT newStride)
{
    Require(newWidth > 0 && newHeight > 0 && IsKnownPixelFormat(newFormat) && topRow);
    owned.reset();
    // The caller's memory must outlive the frame's use of it. A negative stride is kept as given,
    // for rows that lie bottom-up.
    scan0 = topRow;
    stride = newStride;
    width = newWidth;
    height = newHeight;
    format = newFormat;
    palette = DefaultPalette(newFormat);
    paletteFlags = 0;
}

Frame Frame::Clone() const
{
    Frame copy;
    copy.Allocate(width, height, format);
    // Only bytes that hold pixels are copied, not row padding: 10 pixels at 1 bpp take 2 bytes of
    // a 4-byte stride. Row() follows the source's stride, so a bottom-up frame becomes a top-down
    // copy. The source must already have its pixels.
    const std::size_t rowBytes = (std::size_t{width} * Gdiplus::GetPixelFormatSize(format) + 7) / 8;
    for (UINT y = 0; y < height; ++y)
        std::memcpy(copy.Row(y), Row(y), rowBytes);
    // Set after Allocate, which resets the palette to the format's default.
    copy.palette = palette;
    copy.paletteFlags = paletteFlags;
    copy.dpiX = dpiX;
    copy.dpiY = dpiY;
    copy.properties = properties;
    return copy;
}

BitmapImage::BitmapImage() : rawFormat(Gdiplus::ImageFormatMemoryBMP) {}

BitmapImage::~BitmapImage()
{
    // Runs before the members are destroyed, so the frame and decoder still exist while the save
    // completes.
    if (pendingSave)
        pendingSave->Complete();
}

void BitmapImage::RequirePixels()
{
    if (!pixelsPending)
        return;
    if (wholeFramePending) {
        // Decoded into a separate frame, so an exception leaves the described one intact and still
        // pending.
        Frame decoded;
        decoder->DecodeFrame(activeFrame, decoded);
        frame = std::move(decoded);
    } else {
        frame.AllocateDescribed();
        Require(decoder->DecodePixels(frame, frame.format, frame.scan0, frame.stride));
    }
    // Cleared only once decoding has succeeded; after a throw the pixels still count as pending.
    pixelsPending = false;
    wholeFramePending = false;
    if (pendingFlipY) {
        // Flips without moving a byte. With 3 rows and a stride of 16, scan0 advances by 32 and
        // the stride becomes -16. Row() needs the old stride, so scan0 changes first.
        frame.scan0 = frame.Row(frame.height - 1);
        frame.stride = -frame.stride;
        pendingFlipY = false;
    }
    // A single-frame file's bytes are not needed any more.
    if (!decoder->KeptAfterFirstFrame())
        decoder.reset();
}

bool BitmapImage::DecodePendingInto(PixelFormat format, BYTE* scan0, INT stride)
{
    // Nothing here clears pixelsPending: the frame still has no storage afterwards, and a later
    // RequirePixels decodes again.
    if (!pixelsPending || wholeFramePending)
        return false;
    if (!pendingFlipY)
        return decoder->DecodePixels(frame, format, scan0, stride);
    // Upside down: the picture's top row goes to the last of the caller's rows.
    return decoder->DecodePixels(frame, format, scan0 + static_cast<std::ptrdiff_t>(frame.height - 1) * stride, -stride);
}

Decoder::~Decoder() = default;

// A decoder that keeps this default makes DecodePendingInto return false, and its pending frames
// need wholeFramePending for RequirePixels to succeed.
bool Decoder::DecodePixels(const Frame&, PixelFormat, BYTE*, INT) { return false; }

void Decoder::DecodeDescribedFrame(Frame& frame)
{
    // Describing comes first because AllocateDescribed takes its size and format from the frame.
    Require(DescribeFrame(frame));
    frame.AllocateDescribed();
    Require(DecodePixels(frame, frame.format, frame.scan0, frame.stride));
}

const GUID& Decoder::FrameDimension() const { return Gdiplus::FrameDimensionPage; }

// Even a single frame keeps its decoder when its dimension is not the page one; otherwise
// RequirePixels drops the decoder after decoding.
bool Decoder::KeptAfterFirstFrame() const { return FrameCount() > 1 || !(FrameDimension() == Gdiplus::FrameDimensionPage); }

Encoder::~Encoder() = default;

} // namespace gdiplus_engine
