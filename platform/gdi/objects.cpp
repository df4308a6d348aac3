// Bitmaps: their storage, their handles, and copying pixels between them.
#include "gdi/gdi_model.h"
#include "gdi/handle_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace gdi_model {

namespace {

// Keeps bitmaps and device contexts as shared pointers behind handles, and copies pixel blocks
// between 1-bit and 32-bit surfaces. CreateBitmap runs from Bitmap::Allocate, which builds a
// surface over zeroed storage, to AddBitmap, which yields the handle that FindBitmap and
// GetObjectA later resolve. CopySurface takes surfaces, not handles: it clips the block, picks one
// row routine for the two depths and runs it for each row. The two tables are function statics
// built on first use, so DefaultBitmap can register its bitmap whenever it is first called.
HandleTable<Bitmap>& Bitmaps()
{
    static HandleTable<Bitmap> table;
    return table;
}

HandleTable<DeviceContext>& Dcs()
{
    static HandleTable<DeviceContext> table;
    return table;
}

// Windows pads the rows of a device-dependent bitmap to 16 bits.
std::int64_t PaddedStride(LONG width, WORD bitsPerPixel)
{
    // Rounds the bits up to whole 16-bit words, then counts two bytes for each. A 1-bit row of 17
    // pixels gives (17 + 15) / 16 * 2 = 4 bytes. The product is formed in 64 bits because a large
    // width times 32 would overflow a LONG.
    return (static_cast<std::int64_t>(width) * bitsPerPixel + 15) / 16 * 2;
}

bool Bit(const BYTE* row, LONG x)
{
    // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, shifted right by 5.
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void SetBit(BYTE* row, LONG x, bool value)
{
    BYTE mask = static_cast<BYTE>(0x80u >> (x & 7));
    row[x >> 3] = value ? static_cast<BYTE>(row[x >> 3] | mask) : static_cast<BYTE>(row[x >> 3] & ~mask);
}

constexpr BYTE kWhite[4] = {0xff, 0xff, 0xff, 0};
constexpr BYTE kBlack[4] = {0, 0, 0, 0};

// One row of n pixels from source x to target tx. Rows of one surface may overlap, so
// each routine reads the whole run before it writes.
using RowCopy = void (*)(const BYTE* source, LONG x, BYTE* target, LONG tx, LONG n, std::vector<BYTE>& scratch);

void Copy32To32(const BYTE* source, LONG x, BYTE* target, LONG tx, LONG n, std::vector<BYTE>&)
{
    std::memmove(target + 4 * static_cast<std::ptrdiff_t>(tx), source + 4 * static_cast<std::ptrdiff_t>(x),
                 4 * static_cast<std::size_t>(n));
}

void Copy1To32(const BYTE* source, LONG x, BYTE* target, LONG tx, LONG n, std::vector<BYTE>&)
{
    BYTE* out = target + 4 * static_cast<std::ptrdiff_t>(tx);
    for (LONG i = 0; i < n; ++i, out += 4)
        std::memcpy(out, Bit(source, x + i) ? kWhite : kBlack, 4);
}

void Copy1To1(const BYTE* source, LONG x, BYTE* target, LONG tx, LONG n, std::vector<BYTE>& scratch)
{
    for (LONG i = 0; i < n; ++i)
        scratch[static_cast<std::size_t>(i)] = Bit(source, x + i);
    for (LONG i = 0; i < n; ++i)
        SetBit(target, tx + i, scratch[static_cast<std::size_t>(i)] != 0);
}

// Only pure white becomes 1; every other colour becomes 0. The fourth byte is not looked at.
void Copy32To1(const BYTE* source, LONG x, BYTE* target, LONG tx, LONG n, std::vector<BYTE>& scratch)
{
    const BYTE* in = source + 4 * static_cast<std::ptrdiff_t>(x);
    for (LONG i = 0; i < n; ++i, in += 4)
        scratch[static_cast<std::size_t>(i)] = in[0] == 0xff && in[1] == 0xff && in[2] == 0xff;
    for (LONG i = 0; i < n; ++i)
        SetBit(target, tx + i, scratch[static_cast<std::size_t>(i)] != 0);
}

RowCopy PickRowCopy(WORD sourceBits, WORD targetBits)
{
    if (sourceBits == 32)
        return targetBits == 32 ? Copy32To32 : Copy32To1;
    return targetBits == 32 ? Copy1To32 : Copy1To1;
}

} // namespace

std::shared_ptr<Bitmap> Bitmap::Allocate(LONG width, LONG height, WORD bitsPerPixel)
{
    if (width <= 0 || height <= 0 || (bitsPerPixel != 1 && bitsPerPixel != 32))
        return nullptr;
    std::int64_t stride = PaddedStride(width, bitsPerPixel);
    // Dividing the limit by the height avoids multiplying first, and the check above has already
    // ruled out a zero height.
    if (stride > static_cast<std::int64_t>(kMaxBitmapBytes) / height)
        return nullptr;
    try {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->storage_.assign(static_cast<std::size_t>(stride * height), 0);
        // The surface points into storage_, so resizing that vector later would leave bits
        // dangling.
        bitmap->surface = {width, height, bitsPerPixel, static_cast<std::ptrdiff_t>(stride), bitmap->storage_.data()};
        return bitmap;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Wraps 32-bit pixels that the caller owns: storage_ is left alone, so the memory must outlive the
// use of the surface. A negative stride means that lower rows lie at lower addresses, hence the
// test on its magnitude.
std::shared_ptr<Bitmap> Bitmap::Over(LONG width, LONG height, std::ptrdiff_t stride, BYTE* topRow)
{
    if (width <= 0 || height <= 0 || !topRow || (stride >= 0 ? stride : -stride) < 4 * static_cast<std::ptrdiff_t>(width))
        return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->surface = {width, height, 32, stride, topRow};
    return bitmap;
}

std::shared_ptr<DeviceContext> FindDc(HDC hdc)
{
    return Dcs().Find(hdc);
}

std::shared_ptr<Bitmap> FindBitmap(HGDIOBJ handle)
{
    return Bitmaps().Find(handle);
}

HDC AddDc(std::shared_ptr<DeviceContext> dc)
{
    return AsHandle<HDC>(Dcs().Add(std::move(dc)));
}

HBITMAP AddBitmap(std::shared_ptr<Bitmap> bitmap)
{
    return AsHandle<HBITMAP>(Bitmaps().Add(std::move(bitmap)));
}

std::shared_ptr<DeviceContext> RemoveDc(HDC hdc)
{
    return Dcs().Remove(hdc);
}

std::shared_ptr<Bitmap> RemoveBitmap(HGDIOBJ handle)
{
    return Bitmaps().Remove(handle);
}

const StockBitmap& DefaultBitmap()
{
    // The static also holds a shared pointer, so the bitmap lives on even if its handle leaves the
    // table.
    static const StockBitmap stock = [] {
        auto bitmap = Bitmap::Allocate(1, 1, 1);
        bitmap->stock = true;
        return StockBitmap{AddBitmap(bitmap), bitmap};
    }();
    return stock;
}

Overlap Clip(LONG x, LONG y, LONG w, LONG h, LONG sourceW, LONG sourceH, LONG tx, LONG ty, LONG targetW, LONG targetH)
{
    // One axis at a time, in 64 bits so that no coordinate overflows.
    struct Axis {
        std::int64_t from, to, count;
    };
    auto clipAxis = [](std::int64_t from, std::int64_t to, std::int64_t count, std::int64_t fromSize, std::int64_t toSize) {
        // Cutting off a negative start moves the other side by the same amount, to keep pixels
        // paired: from = -3, to = 5, count = 10 becomes 0, 8, 7.
        if (from < 0) {
            to -= from;
            count += from;
            from = 0;
        }
        if (to < 0) {
            from -= to;
            count += to;
            to = 0;
        }
        // A block wholly outside either surface makes this negative, and the next line turns that
        // into 0.
        count = std::min({count, fromSize - from, toSize - to});
        return Axis{from, to, std::max<std::int64_t>(count, 0)};
    };
    Axis ax = clipAxis(x, tx, w, sourceW, targetW);
    Axis ay = clipAxis(y, ty, h, sourceH, targetH);
    // CopySurface tests only w, so a block that is empty on either axis must come back with w as
    // 0.
    if (ax.count == 0 || ay.count == 0)
        return {};
    return {static_cast<LONG>(ax.from), static_cast<LONG>(ay.from), static_cast<LONG>(ax.to),
            static_cast<LONG>(ay.to), static_cast<LONG>(ax.count), static_cast<LONG>(ay.count)};
}

void CopySurface(const Surface& source, LONG x, LONG y, LONG w, LONG h, const Surface& target, LONG tx, LONG ty)
{
    Overlap o = Clip(x, y, w, h, source.width, source.height, tx, ty, target.width, target.height);
    if (o.w == 0)
        return;
    RowCopy copyRow = PickRowCopy(source.bitsPerPixel, target.bitsPerPixel);
    // The routines index scratch up to o.w - 1 without checking. Only the 32-to-32 copy, a
    // memmove, does without it.
    std::vector<BYTE> scratch(source.bitsPerPixel == 32 && target.bitsPerPixel == 32 ? 0 : static_cast<std::size_t>(o.w));
    // Within one surface, a block moved down is copied from its bottom row up.
    bool upward = source.bits == target.bits && o.ty > o.y;
    for (LONG i = 0; i < o.h; ++i) {
        // Moving rows 0 to 2 down by one copies 2, 1, 0; the other order would overwrite row 1
        // before it was read.
        LONG r = upward ? o.h - 1 - i : i;
        copyRow(source.Row(o.y + r), o.x, target.Row(o.ty + r), o.tx, o.w, scratch);
    }
}

} // namespace gdi_model

using namespace gdi_model;

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits)
{
    if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32))
        return nullptr;
    // This has to precede Allocate, which refuses zero sizes. Such calls share one 1x1 stock
    // handle, and lpBits is ignored.
    if (nWidth == 0 || nHeight == 0)
        return DefaultBitmap().handle;
    auto bitmap = Bitmap::Allocate(nWidth, nHeight, static_cast<WORD>(nBitCount));
    if (!bitmap)
        return nullptr;
    if (lpBits) {
        const Surface& s = bitmap->surface;
        // The caller's rows must be padded to 16 bits as PaddedStride does, since the whole block
        // is copied at once.
        std::memcpy(s.bits, lpBits, static_cast<std::size_t>(s.stride) * static_cast<std::size_t>(s.height));
    }
    return AddBitmap(std::move(bitmap));
}

int GetObjectA(HANDLE h, int c, LPVOID pv)
{
    auto bitmap = FindBitmap(h);
    if (!bitmap)
        return 0;
    // A null buffer asks for the size needed, whatever c says.
    if (!pv)
        return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP)))
        return 0;
    const Surface& s = bitmap->surface;
    BITMAP record{};
    record.bmWidth = s.width;
    record.bmHeight = s.height;
    // Computed afresh because the stride of a surface made by Bitmap::Over can be negative or
    // wider than the pixels need.
    record.bmWidthBytes = static_cast<LONG>(PaddedStride(s.width, s.bitsPerPixel));
    record.bmPlanes = 1;
    record.bmBitsPixel = s.bitsPerPixel;
    std::memcpy(pv, &record, sizeof record);
    return sizeof(BITMAP);
}
