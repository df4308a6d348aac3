// Engine-internal: what stands behind a GpImage handle.
//
// Every handle the engine gives out is a BitmapImage. It holds the active Frame (pixels,
// palette, resolution, property items), the file format it came from, the decoder while the
// file has further frames to select, the state of a lock, and a multi-frame save still open
// on it.
#pragma once

#include "gdiplus/gdiplus.h"

#include "base/sizes.h"
#include "gdiplus/model/failure_reason.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gdiplus_engine {

using Gdiplus::ARGB;
using Gdiplus::PixelFormat;
using Gdiplus::REAL;
using Gdiplus::Status;

// A failure inside the engine, carrying the status the flat call reports and, where the
// thrower knows it, the cause in a user's words naming the format ("GIF: the file ends
// inside the picture data"). Inner code throws it (ThrowStatus); every flat call catches
// everything and notes the reason (NoteReason).
struct StatusError {
    Status status;
    std::string reason;
};
[[noreturn]] void ThrowStatus(Status status, std::string reason = {});
inline void Require(bool condition, Status status = Gdiplus::InvalidParameter)
{
    if (!condition)
        ThrowStatus(status);
}
inline void Require(bool condition, Status status, const char* reason)
{
    if (!condition)
        ThrowStatus(status, reason);
}

// Largest pixel storage the engine allocates: what a 32-bit host can address anyway.
inline constexpr std::size_t kMaxPixelBytes = 0x7fffffff;

// Every decoder asks this of the header's size before it allocates or decodes: the picture
// must fit the Image array it is bound for, 4 bytes a pixel within kMaxPixelBytes. Throws
// OutOfMemory otherwise.
inline void RequireFitsImageArray(UINT width, UINT height)
{
    if (!orvik::ImageArrayFits(width, height))
        ThrowStatus(Gdiplus::OutOfMemory, width > 0 && height > 0 ? orvik::PictureLimitReason(width, height)
                                                                 : std::string("the picture has no pixels"));
}

// The limit in force for one frame's pixels: kMaxPixelBytes unless the process lowered it
// at start (the fuzz targets do, to keep their memory small). Never raised above it.
std::size_t PixelByteLimit();
void SetPixelByteLimit(std::size_t bytes);

// Bytes of one row of `width` pixels, rounded up to a multiple of 4; 0 for an unknown format
// or when width x height rows would pass PixelByteLimit().
std::size_t StorageStride(UINT width, UINT height, PixelFormat format);

// Whether the engine makes, locks and converts this format.
bool IsKnownPixelFormat(PixelFormat format);

// ---- Property items --------------------------------------------------------------------
struct Property {
    PROPID id;
    WORD type;
    std::vector<BYTE> value;
};

// Items in the order they were set; one item per id.
class PropertyStore {
public:
    const Property* Find(PROPID id) const;
    // Replaces an item with the same id, otherwise appends.
    void Set(PROPID id, WORD type, const void* value, std::size_t length);
    // An ASCII item: the text's bytes (UTF-8) and a terminating NUL.
    void SetText(PROPID id, std::string_view text);
    void SetShort(PROPID id, WORD value);
    void SetLong(PROPID id, DWORD value);
    bool Remove(PROPID id);
    // The text of an ASCII item without its terminating NUL; empty when absent.
    std::string_view Text(PROPID id) const;
    const std::vector<Property>& Items() const { return items_; }
    bool Empty() const { return items_.empty(); }

private:
    std::vector<Property> items_;
};

// ---- Frames ------------------------------------------------------------------------------
// Pixel storage comes zeroed from calloc: pages the picture never reaches (a damaged file's
// rest) cost no memory and no time.
struct FreeStorage {
    void operator()(BYTE* storage) const { std::free(storage); }
};
using PixelStorage = std::unique_ptr<BYTE[], FreeStorage>;

// One image: the unit a decoder fills and an encoder writes.
struct Frame {
    UINT width = 0;
    UINT height = 0;
    PixelFormat format = PixelFormatUndefined;
    // From one row to the next one down; negative when rows lie bottom-up in memory.
    INT stride = 0;
    // The top row.
    BYTE* scan0 = nullptr;
    // The storage when the frame owns it; null when the pixels are the caller's.
    PixelStorage owned;
    // Entries of an indexed format (ARGB, straight alpha).
    std::vector<ARGB> palette;
    UINT paletteFlags = 0;
    REAL dpiX = 96.0f;
    REAL dpiY = 96.0f;
    PropertyStore properties;

    // Owned, zeroed storage for width x height pixels of `format`, top-down with the
    // computed stride; the palette is reset to the format's default. Throws OutOfMemory when
    // too large, InvalidParameter for an empty size or unknown format.
    void Allocate(UINT width, UINT height, PixelFormat format);
    // The same size, format and default palette without storage, for a frame whose pixels
    // are decoded later; the same checks as Allocate.
    void Describe(UINT width, UINT height, PixelFormat format);
    // As Describe, for a frame whose decoder also makes its pixels as 32-bit rows (the
    // Image array's): the storage of a deeper format is checked only when it is allocated.
    void DescribeDecodedInto32Bits(UINT width, UINT height, PixelFormat format);
    // Storage for the described size and format, keeping the palette.
    void AllocateDescribed();
    // Takes over `storage` (rows of the described frame's StorageStride) as its pixels.
    void AdoptDescribed(PixelStorage storage);
    // Pixels of the caller's, read and written in place.
    void Borrow(UINT width, UINT height, PixelFormat format, BYTE* topRow, INT stride);
    // A deep copy that owns its pixels.
    Frame Clone() const;

    BYTE* Row(UINT y) const { return scan0 + static_cast<std::ptrdiff_t>(y) * stride; }
    // Palette entry `index`, opaque black when the palette is shorter.
    ARGB PaletteEntry(std::size_t index) const { return index < palette.size() ? palette[index] : 0xff000000u; }

private:
    // Describe, with the storage checked as rows of `largest`.
    void DescribeWithin(UINT width, UINT height, PixelFormat format, PixelFormat largest);
};

// The palette a bitmap of `format` has before one is set: black and white for 1 bpp, the
// 16 standard colours for 4 bpp, the halftone palette for 8 bpp; empty for others.
std::vector<ARGB> DefaultPalette(PixelFormat format);

class Decoder;
struct PendingSave;

// An active lock: where the caller's view lives and how to return it.
struct LockState {
    bool active = false;
    UINT flags = 0;
    Gdiplus::Rect rect;
    PixelFormat format = PixelFormatUndefined;
    // The converted copy; null when the lock hands out the frame's own storage.
    std::unique_ptr<BYTE[]> buffer;
    // The rows the caller was given when they are not the frame's own (the buffer above or
    // the caller's own with ImageLockModeUserInputBuf); written back on unlock.
    BYTE* userRows = nullptr;
    INT stride = 0;
};

class BitmapImage final : public Gdiplus::GpBitmap {
public:
    BitmapImage();
    ~BitmapImage() override;

    Frame frame;
    GUID rawFormat;
    // The file's decoder, kept while there are further frames to select, or while the
    // frame's pixels are still to be decoded.
    std::unique_ptr<Decoder> decoder;
    UINT activeFrame = 0;
    // The frame is described but its pixels are not decoded yet (the decoder has them); a
    // vertical flip asked for meanwhile is applied when they are.
    bool pixelsPending = false;
    bool pendingFlipY = false;
    // Opened for its headers (GdipLoadImageFromFile): frames are described when selected.
    bool headersOnly = false;
    // The pending pixels come from the decoder's DecodeFrame (the frame was described by its
    // header path), not from DecodePixels.
    bool wholeFramePending = false;
    // Decodes pending pixels into the frame's own storage; nothing when there are none.
    void RequirePixels();
    // Decodes pending pixels of the whole frame straight into the caller's rows in `format`,
    // top row first; false when that is not possible (nothing pending, or a format the
    // decoder does not make), and nothing is written then.
    bool DecodePendingInto(PixelFormat format, BYTE* scan0, INT stride);
    LockState lock;
    // A multi-frame save still open on this image (it is the file's first frame).
    std::unique_ptr<PendingSave> pendingSave;
};

// Every GpImage the engine hands out is a BitmapImage.
inline BitmapImage* AsBitmap(Gdiplus::GpImage* image) { return static_cast<BitmapImage*>(image); }

} // namespace gdiplus_engine
