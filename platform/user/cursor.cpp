// The USER cursor calls: loading from files, the cursor's bitmaps, drawing, destruction.
#include "gdi/gdi_model.h"
#include "gdi/handle_table.h"
#include "kernel/file_service.h"
#include "user/cursor_file.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace user_cursor {

namespace {

struct Cursor {
    CursorFile file;
    // firstFrame must index an existing frame: DecodeAnimatedCursor checks it against the frame
    // count, and a single picture leaves it at 0.
    const CursorImage& Shown() const { return file.frames[file.firstFrame]; }
};

// The one table behind the HCURSOR values, built on the first call, so no other static object can
// use it too early.
gdi_model::HandleTable<Cursor>& Cursors()
{
    static gdi_model::HandleTable<Cursor> table;
    return table;
}

// Cursor files are small; anything larger is refused.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Each size test comes before the bytes it guards, so a start shorter than 12 bytes, even an empty
// one, is simply refused. The second form is a zero word, then a little-endian type of 1 (icon) or
// 2 (cursor).
bool LooksLikeCursorFile(const BYTE* start, std::size_t size)
{
    if (size >= 12 && std::equal(start, start + 4, "RIFF") && std::equal(start + 8, start + 12, "ACON"))
        return true;
    return size >= 6 && start[0] == 0 && start[1] == 0 && (start[2] == 1 || start[2] == 2) && start[3] == 0;
}

// The file's bytes when its start says it is a cursor or icon file; files of other kinds
// are not read further.
std::optional<orvik::FileBytes> ReadCursorFile(const char* name)
{
    orvik::InputFile file(name);
    if (!file.isOpen())
        return std::nullopt;
    const std::vector<BYTE> start = file.ReadStart(12);
    if (!LooksLikeCursorFile(start.data(), start.size()))
        return std::nullopt;
    auto bytes = file.ReadAll();
    if (!bytes || bytes->size() > kMaxFileBytes)
        return std::nullopt;
    return bytes;
}

// Pixels as 1-bit rows padded to 16 bits, 1 for a nonzero value: what CreateBitmap takes.
void PackBits(const std::vector<BYTE>& values, LONG width, LONG height, std::vector<BYTE>& out)
{
    // Rows round up to whole 16-bit words: a width of 17 gives (17 + 15) / 16 * 2 = 4 bytes. The
    // leftmost pixel is the top bit, so x = 9 sets 0x40 in the row's second byte.
    std::size_t rowBytes = (static_cast<std::size_t>(width) + 15) / 16 * 2;
    std::size_t base = out.size();
    out.resize(base + rowBytes * height, 0);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            if (values[static_cast<std::size_t>(y) * width + x])
                out[base + y * rowBytes + x / 8] |= static_cast<BYTE>(0x80u >> (x % 8));
}

// One row of n cursor pixels, from pixel `first`, drawn onto 32-bit pixels.
using DrawRow = void (*)(const CursorImage& image, std::size_t first, BYTE* target, LONG n);

// The AND and XOR values give four results: 0,0 black, 0,1 white, 1,0 leaves the target as it is,
// 1,1 inverts it. The target's fourth byte is not touched.
void DrawMonochromeRow(const CursorImage& image, std::size_t first, BYTE* d, LONG n)
{
    for (LONG i = 0; i < n; ++i, d += 4) {
        BYTE keep = image.andMask[first + i] ? 0xff : 0;
        BYTE invert = image.xorMask[first + i] ? 0xff : 0;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<BYTE>((d[c] & keep) ^ invert);
    }
}

// A pixel whose AND value is 1 still has its colour XORed in, so it leaves the target alone only
// where that colour is black.
void DrawMaskedRow(const CursorImage& image, std::size_t first, BYTE* d, LONG n)
{
    const BYTE* s = &image.colour[4 * first];
    for (LONG i = 0; i < n; ++i, d += 4, s += 4) {
        BYTE keep = image.andMask[first + i] ? 0xff : 0;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<BYTE>((d[c] & keep) ^ s[c]);
    }
}

// Colours are not premultiplied. Adding 127 rounds the division: source 200 at alpha 128 over 100
// gives (25600 + 12700 + 127) / 255 = 150. Alpha 0 gives back the target exactly, and the AND mask
// plays no part.
void DrawBlendedRow(const CursorImage& image, std::size_t first, BYTE* d, LONG n)
{
    const BYTE* s = &image.colour[4 * first];
    for (LONG i = 0; i < n; ++i, d += 4, s += 4) {
        unsigned a = s[3];
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<BYTE>((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
}

DrawRow PickDrawRow(CursorKind kind)
{
    switch (kind) {
    case CursorKind::Monochrome:
        return DrawMonochromeRow;
    case CursorKind::MaskedColour:
        return DrawMaskedRow;
    default:
        return DrawBlendedRow;
    }
}

} // namespace

HCURSOR AddCursor(CursorFile file)
{
    // Cursors live at the standard size, so DrawIcon's standard size is their own.
    for (CursorImage& frame : file.frames)
        frame = ScaleCursor(frame, kStandardSize, kStandardSize);
    return gdi_model::AsHandle<HCURSOR>(Cursors().Add(std::make_shared<Cursor>(Cursor{std::move(file)})));
}

} // namespace user_cursor

using namespace user_cursor;

namespace {

// Why this thread's latest LoadCursorFromFileA failed; each call begins it anew.
thread_local std::string cursorFailure;

} // namespace

// Returns a copy, which a later load on the thread does not change.
std::string orvik::CursorFailureReason()
{
    return cursorFailure;
}

HCURSOR LoadCursorFromFileA(LPCSTR lpFileName)
{
    // Cleared before the null test, so a null name cannot leave an earlier load's reason standing.
    cursorFailure.clear();
    if (!lpFileName)
        return nullptr;
    try {
        auto bytes = ReadCursorFile(lpFileName);
        // A file that cannot be opened, or whose start is of another kind, fails with the reason
        // still empty; only the decoder fills it in.
        if (!bytes)
            return nullptr;
        auto file = DecodeCursorFile(*bytes, &cursorFailure);
        return file ? AddCursor(std::move(*file)) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo)
{
    auto cursor = Cursors().Find(hIcon);
    if (!cursor || !piconinfo)
        return FALSE;
    const CursorImage& image = cursor->Shown();
    std::vector<BYTE> maskBits;
    PackBits(image.andMask, image.width, image.height, maskBits);
    HBITMAP mask = nullptr;
    HBITMAP colour = nullptr;
    if (image.kind == CursorKind::Monochrome) {
        // The XOR rows go below the AND rows in the same buffer: at 32 x 32, 128 bytes of each
        // make one bitmap 64 rows high.
        PackBits(image.xorMask, image.width, image.height, maskBits);
        mask = CreateBitmap(image.width, 2 * image.height, 1, 1, maskBits.data());
    } else {
        mask = CreateBitmap(image.width, image.height, 1, 1, maskBits.data());
        colour = CreateBitmap(image.width, image.height, 1, 32, image.colour.data());
        if (!colour) {
            DeleteObject(mask);
            return FALSE;
        }
    }
    // The caller's structure is filled only after this last check, so a failed call leaves it
    // unchanged.
    if (!mask) {
        DeleteObject(colour);
        return FALSE;
    }
    *piconinfo = ICONINFO{image.icon ? TRUE : FALSE, image.hotX, image.hotY, mask, colour};
    return TRUE;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon)
{
    auto dc = gdi_model::FindDc(hDC);
    auto cursor = Cursors().Find(hIcon);
    if (!dc || !cursor)
        return FALSE;
    gdi_model::Surface* target = dc->RasterTarget();
    // The row functions step four bytes per pixel, so a surface of another depth is refused.
    if (!target || target->bitsPerPixel != 32)
        return FALSE;
    const CursorImage& image = cursor->Shown();
    // o.x and o.y are where the visible part starts in the cursor, o.tx and o.ty where it starts
    // on the target. With width 32, o.y = 2 and o.x = 5, the first row starts at pixel 69. A
    // cursor wholly outside draws nothing and still returns TRUE.
    gdi_model::Overlap o =
        gdi_model::Clip(0, 0, image.width, image.height, image.width, image.height, X, Y, target->width, target->height);
    DrawRow draw = PickDrawRow(image.kind);
    for (LONG r = 0; r < o.h; ++r)
        draw(image, static_cast<std::size_t>(o.y + r) * image.width + o.x,
             target->Row(o.ty + r) + 4 * static_cast<std::ptrdiff_t>(o.tx), o.w);
    return TRUE;
}

BOOL DestroyCursor(HCURSOR hCursor)
{
    return Cursors().Remove(hCursor) ? TRUE : FALSE;
}
