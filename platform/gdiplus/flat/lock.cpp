// Locking, pixel access and rotation.
#include "gdiplus/flat/flat_call.h"
#include "gdiplus/gdiplus.h"
#include "gdiplus/model/image_model.h"
#include "gdiplus/model/pixels.h"

#include "base/byte_reader.h"

#include <cstdlib>
#include <cstring>

namespace gdiplus_engine {

namespace {

// Bytes that `width` pixels of `format` take, rounded up to whole bytes.
std::size_t RowBytes(UINT width, PixelFormat format)
{
    // The width is widened before the multiplication so that a wide row cannot overflow a UINT. 10
    // pixels at 1 bit give 17 / 8 = 2 bytes; 3 pixels at 24 bits give 79 / 8 = 9.
    return (std::size_t{width} * Gdiplus::GetPixelFormatSize(format) + 7) / 8;
}

// Where pixel x of row y begins, for pixels that start on a byte.
BYTE* PixelAddress(const Frame& frame, UINT x, UINT y)
{
    // Multiplying before dividing keeps this right for formats below 8 bits: pixel 16 at 1 bit
    // lies 16 * 1 / 8 = 2 bytes in.
    return frame.Row(y) + std::size_t{x} * Gdiplus::GetPixelFormatSize(frame.format) / 8;
}

// Fills the rows at scan0 with the rectangle, converted to `format`. The source starts at column
// rect.X and the target at column 0. Converter and palette are prepared once and shared by the
// bands, each of which writes its own target rows. The signed offset lets a negative stride walk
// upwards.
void ConvertRect(const Frame& frame, const Gdiplus::Rect& rect, PixelFormat format, BYTE* scan0, INT stride)
{
    const RowConverter convert = PickRowConverter(frame.format, format);
    const ConversionPalette palette = MakeConversionPalette(frame);
    ForRowBands(static_cast<UINT>(rect.Height), std::size_t{4} * static_cast<UINT>(rect.Width), [&](UINT begin, UINT end) {
        for (UINT y = begin; y < end; ++y)
            convert(frame.Row(static_cast<UINT>(rect.Y) + y), static_cast<UINT>(rect.X),
                    scan0 + static_cast<std::ptrdiff_t>(y) * stride, 0, static_cast<UINT>(rect.Width), palette);
    });
}

// The reverse of ConvertRect: from the lock's format into the frame's, column 0 going to column
// rect.X. The palette is again the frame's, as that is the side that may be indexed with the
// bitmap's own colours.
void WriteBack(Frame& frame, const LockState& lock, const BYTE* scan0)
{
    const RowConverter convert = PickRowConverter(lock.format, frame.format);
    const ConversionPalette palette = MakeConversionPalette(frame);
    for (INT y = 0; y < lock.rect.Height; ++y)
        convert(scan0 + static_cast<std::ptrdiff_t>(y) * lock.stride, 0, frame.Row(static_cast<UINT>(lock.rect.Y + y)),
                static_cast<UINT>(lock.rect.X), static_cast<UINT>(lock.rect.Width), palette);
}

// The pixel at (x, y) of any frame format, as one pixel of `format`, through the row routine.
void ReadPixel(const Frame& frame, UINT x, UINT y, PixelFormat format, BYTE* out)
{
    // The conversion palette is built anew for each pixel, so reading many pixels is far cheaper
    // through a lock.
    PickRowConverter(frame.format, format)(frame.Row(y), x, out, 0, 1, MakeConversionPalette(frame));
}

// Source position of destination pixel (dx, dy) for each RotateFlipType, the rotation being
// clockwise and the flip after it. `w` and `h` are the source's extents.
struct SourceOf {
    // Ranges from 0 to 7: type % 4 is the number of clockwise quarter turns, and 4 or more adds
    // the flip.
    int type;
    UINT w, h;
    void operator()(UINT dx, UINT dy, UINT& sx, UINT& sy) const
    {
        const bool quarter = type % 2 == 1;
        const UINT dw = quarter ? h : w;
        // The mapping runs backwards from destination to source, so the flip, which was applied
        // last, is undone first.
        if (type >= 4)
            dx = dw - 1 - dx;  // the flip across the vertical axis
        // With a source 3 wide and 2 high, type 1 maps destination (0, 0) to source (0, 1): the
        // bottom left corner arrives at the top left, a clockwise turn. Type 5 first turns dx into
        // 2 - 1 - 0 = 1 and so reads source (0, 0).
        switch (type % 4) {
        case 0:
            sx = dx, sy = dy;
            break;
        case 1:
            sx = dy, sy = h - 1 - dx;
            break;
        case 2:
            sx = w - 1 - dx, sy = h - 1 - dy;
            break;
        default:
            sx = w - 1 - dy, sy = dx;
            break;
        }
    }
};

// Builds the turned picture in new storage and then moves it into the frame, so the old rows,
// which may belong to the caller, are not written. Palette, properties and resolution stay with
// the frame unchanged.
void Remap(Frame& frame, int type)
{
    const bool quarter = type % 2 == 1;
    Frame turned;
    turned.Allocate(quarter ? frame.height : frame.width, quarter ? frame.width : frame.height, frame.format);
    const UINT bits = Gdiplus::GetPixelFormatSize(frame.format);
    const SourceOf source{type, frame.width, frame.height};
    for (UINT dy = 0; dy < turned.height; ++dy) {
        BYTE* out = turned.Row(dy);
        for (UINT dx = 0; dx < turned.width; ++dx) {
            UINT sx = 0;
            UINT sy = 0;
            source(dx, dy, sx, sy);
            const BYTE* in = frame.Row(sy);
            if (bits >= 8) {
                std::memcpy(out + std::size_t{dx} * (bits / 8), in + std::size_t{sx} * (bits / 8), bits / 8);
            } else {
                // Packed pixels start at the high bits of a byte. At 4 bits, source pixel 3 is in
                // byte 3 / 2 = 1 with a shift of (2 - 1 - 1) * 4 = 0, the low half.
                const UINT perByte = 8 / bits;
                const unsigned mask = (1u << bits) - 1;
                const unsigned value = (in[sx / perByte] >> ((perByte - 1 - sx % perByte) * bits)) & mask;
                // The OR keeps the neighbours already placed in this byte, and therefore depends
                // on the new rows starting out as zero.
                out[dx / perByte] = static_cast<BYTE>(out[dx / perByte] | value << ((perByte - 1 - dx % perByte) * bits));
            }
        }
    }
    frame.width = turned.width;
    frame.height = turned.height;
    frame.stride = turned.stride;
    frame.scan0 = turned.scan0;
    // Moving the ownership keeps the new rows at the address just copied to scan0, and lets go of
    // storage the frame owned before.
    frame.owned = std::move(turned.owned);
}

} // namespace

} // namespace gdiplus_engine

namespace Gdiplus {
namespace DllExports {

using gdiplus_engine::AsBitmap;
using gdiplus_engine::FlatCall;
using gdiplus_engine::Frame;
using gdiplus_engine::LockState;
using gdiplus_engine::Require;

// Hands out pixels in one of three ways: the bitmap's own rows, rows the caller brings, or a
// buffer held by the lock. Own rows need no copying; the other two are filled by conversion for
// reading and copied back by GdipBitmapUnlockBits for writing.
GpStatus WINGDIPAPI GdipBitmapLockBits(GpBitmap* bitmap, GDIPCONST GpRect* rect, UINT flags, PixelFormat format,
                                       BitmapData* lockedBitmapData)
{
    return FlatCall([&] {
        Require(bitmap && lockedBitmapData);
        Require(flags & (ImageLockModeRead | ImageLockModeWrite));
        Require(gdiplus_engine::IsKnownPixelFormat(format));
        auto& image = *AsBitmap(bitmap);
        Require(!image.lock.active, WrongState);
        const Frame& frame = image.frame;
        const Rect area = rect ? *rect : Rect(0, 0, static_cast<INT>(frame.width), static_cast<INT>(frame.height));
        // The extents are compared by subtraction, after X and Y are known to lie inside, so no
        // sum can overflow. In a frame 100 wide, X = 90 with Width = 10 passes and Width = 11
        // fails.
        Require(area.X >= 0 && area.Y >= 0 && area.Width > 0 && area.Height > 0 &&
                UINT(area.X) <= frame.width && UINT(area.Width) <= frame.width - UINT(area.X) &&
                UINT(area.Y) <= frame.height && UINT(area.Height) <= frame.height - UINT(area.Y));

        // Filled locally and stored in the image at the end, so a failure on the way leaves the
        // bitmap unlocked.
        LockState lock;
        lock.flags = flags;
        lock.rect = area;
        lock.format = format;
        BYTE* scan0 = nullptr;
        const bool userRows = (flags & ImageLockModeUserInputBuf) != 0;
        if (userRows) {
            scan0 = static_cast<BYTE*>(lockedBitmapData->Scan0);
            lock.stride = lockedBitmapData->Stride;
            // The stride is widened to 64 bits before abs, which makes even the smallest INT valid
            // input.
            Require(scan0 != nullptr && std::size_t(std::abs(std::int64_t{lock.stride})) >=
                                            gdiplus_engine::RowBytes(UINT(area.Width), format));
        }
        // Pixels not decoded yet go straight into the caller's rows when all of them are
        // read there; otherwise the frame gets them first.
        const bool wholeFrame = area.Width == INT(frame.width) && area.Height == INT(frame.height);
        // The flags must be exactly these two: a lock that also writes needs decoded pixels in the
        // frame to write back to. DecodePendingInto stands last so that it runs only when the
        // other conditions hold.
        const bool decodedInto = userRows && flags == (ImageLockModeRead | ImageLockModeUserInputBuf) && wholeFrame &&
                                 image.DecodePendingInto(format, scan0, lock.stride);
        if (!decodedInto)
            image.RequirePixels();

        // Rows can be shared only if the rectangle starts on a byte. At 1 bit, X = 8 qualifies and
        // X = 3 does not; at 4 bits, X = 3 gives 12 % 8 = 4 and needs a buffer.
        const bool ownStorage = format == frame.format && !userRows &&
                                std::size_t(area.X) * GetPixelFormatSize(format) % 8 == 0;
        if (ownStorage) {
            // The bitmap's own rows, handed out as they are.
            scan0 = gdiplus_engine::PixelAddress(frame, UINT(area.X), UINT(area.Y));
            // This can be negative, after a vertical flip or with bottom-up caller storage.
            lock.stride = frame.stride;
        } else if (!userRows) {
            const std::size_t stride = gdiplus_engine::StorageStride(UINT(area.Width), UINT(area.Height), format);
            Require(stride != 0, OutOfMemory);
            // Rows about to be converted into need no clearing first.
            const std::size_t bytes = stride * UINT(area.Height);
            // A write-only buffer is zeroed because the unlock copies the whole rectangle back:
            // pixels the caller never set become zero, not leftover memory.
            lock.buffer.reset((flags & ImageLockModeRead) ? new BYTE[bytes] : new BYTE[bytes]());
            scan0 = lock.buffer.get();
            lock.stride = static_cast<INT>(stride);
        }
        // Write-only locks skip the conversion, so rows brought by the caller keep whatever they
        // held.
        if (!ownStorage && !decodedInto && (flags & ImageLockModeRead))
            gdiplus_engine::ConvertRect(frame, area, format, scan0, lock.stride);

        lockedBitmapData->Width = UINT(area.Width);
        lockedBitmapData->Height = UINT(area.Height);
        lockedBitmapData->Stride = lock.stride;
        lockedBitmapData->PixelFormat = format;
        lockedBitmapData->Scan0 = scan0;
        lockedBitmapData->Reserved = 0;
        lock.active = true;
        // The write-back needs to know where the caller's rows are; keep them with the lock.
        lock.userRows = ownStorage ? nullptr : scan0;
        // Moving the lock transfers its buffer without relocating it, so the Scan0 just given out
        // stays valid.
        image.lock = std::move(lock);
        return Ok;
    });
}

// Works from the state saved at locking; the caller's BitmapData is checked for null but not read,
// so changes to it have no effect.
GpStatus WINGDIPAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData)
{
    return FlatCall([&] {
        Require(bitmap && lockedBitmapData);
        auto& image = *AsBitmap(bitmap);
        Require(image.lock.active, WrongState);
        // The image is marked unlocked before the write-back, so it does not stay locked if that
        // throws. The local copy keeps the buffer alive until the rows have been read.
        LockState lock = std::move(image.lock);
        image.lock = LockState{};
        // userRows is null when the bitmap's own rows were handed out, as the caller's writes are
        // already in place then.
        if (lock.userRows && (lock.flags & ImageLockModeWrite))
            gdiplus_engine::WriteBack(image.frame, lock, lock.userRows);
        return Ok;
    });
}

GpStatus WINGDIPAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color)
{
    return FlatCall([&] {
        Require(bitmap && color);
        AsBitmap(bitmap)->RequirePixels();
        const Frame& frame = AsBitmap(bitmap)->frame;
        Require(x >= 0 && y >= 0 && UINT(x) < frame.width && UINT(y) < frame.height);
        BYTE pixel[4];
        // The bytes arrive as blue, green, red, alpha, so reading them little-endian gives the
        // ARGB number: 10 20 30 FF in hexadecimal becomes FF302010.
        gdiplus_engine::ReadPixel(frame, UINT(x), UINT(y), PixelFormat32bppARGB, pixel);
        *color = orvik::Little32(pixel);
        return Ok;
    });
}

// Does the least work each type allows: nothing for no change, a toggled flag or reversed rows for
// the vertical flip, and a full copy through Remap for the rest.
GpStatus WINGDIPAPI GdipImageRotateFlip(GpImage* image, RotateFlipType rfType)
{
    return FlatCall([&] {
        Require(image && rfType >= 0 && rfType <= 7);
        auto& bitmap = *AsBitmap(image);
        // Each of these changes replaces or reorders the rows that an active lock may point into.
        Require(!bitmap.lock.active, WrongState);
        Frame& frame = bitmap.frame;
        if (rfType == RotateNoneFlipNone)
            return Ok;
        // With pixels still pending, the flip is just remembered, which keeps the decode
        // postponed. Two such flips cancel out.
        if (rfType == RotateNoneFlipY && bitmap.pixelsPending) {
            bitmap.pendingFlipY = !bitmap.pendingFlipY;
            return Ok;
        }
        bitmap.RequirePixels();
        if (rfType == RotateNoneFlipY) {
            // Upside down in place: the same rows, walked from the other end. Caller storage
            // is never rewritten.
            frame.scan0 = frame.Row(frame.height - 1);
            // Negated after scan0 is set, since Row needs the old stride to find the last row.
            // With 3 rows of stride 16, scan0 moves 32 bytes on and the stride becomes -16, so row
            // 2 is the former first row.
            frame.stride = -frame.stride;
            return Ok;
        }
        gdiplus_engine::Remap(frame, static_cast<int>(rfType));
        return Ok;
    });
}

} // namespace DllExports
} // namespace Gdiplus
