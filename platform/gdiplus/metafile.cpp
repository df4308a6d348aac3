// Windows metafiles (plain and placeable) and enhanced metafiles whose pictures are bitmaps:
// their bitmap records (SetDIBitsToDevice, StretchDIBits, BitBlt and StretchBlt with a
// bitmap) are played onto a white canvas of the picture's frame. The engine rasterises no
// vectors: a picture drawn with any other record (lines, shapes, text, fills, regions) is
// refused. Records that only set state (objects, colours, modes, mapping, comments) pass.
#include "gdiplus/codec.h"
#include "gdiplus/packed_dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace gdiplus_engine {

namespace {

constexpr std::uint32_t kSourceCopy = 0x00CC0020;
constexpr std::uint32_t kRgbColours = 0;

constexpr int kMapText = 1;
constexpr int kMapIsotropic = 7;
constexpr int kMapAnisotropic = 8;

// Pixels drawn over the whole picture, at most: overdrawing beyond this is an attack.
constexpr std::uint64_t kDrawBudget = std::uint64_t{1} << 30;

[[noreturn]] void NotRendered() { ThrowStatus(Gdiplus::NotImplemented); }

// A bounds-checked view of a record's bytes.
struct View {
    std::span<const BYTE> data;
    const BYTE* At(std::size_t offset, std::size_t length) const
    {
        Require(offset <= data.size() && length <= data.size() - offset);
        return data.data() + offset;
    }
    std::int16_t S16(std::size_t offset) const { return static_cast<std::int16_t>(Little16(At(offset, 2))); }
    std::uint16_t U16(std::size_t offset) const { return Little16(At(offset, 2)); }
    std::int32_t S32(std::size_t offset) const { return static_cast<std::int32_t>(Little32(At(offset, 4))); }
    std::uint32_t U32(std::size_t offset) const { return Little32(At(offset, 4)); }
    float F32(std::size_t offset) const
    {
        const std::uint32_t bits = U32(offset);
        float value = 0;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    std::span<const BYTE> Part(std::size_t offset, std::size_t length) const { return {At(offset, length), length}; }
};

struct Point {
    double x, y;
};

// Device space rectangle, edges as they fall (left may lie right of right).
struct Area {
    double left, top, right, bottom;
};

// The world transform (enhanced metafiles): x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
struct Transform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    Transform Then(const Transform& b) const
    {
        return {m11 * b.m11 + m12 * b.m21, m11 * b.m12 + m12 * b.m22, m21 * b.m11 + m22 * b.m21,
                m21 * b.m12 + m22 * b.m22, dx * b.m11 + dy * b.m21 + b.dx, dx * b.m12 + dy * b.m22 + b.dy};
    }
};

// What the device context holds that decides where a bitmap lands.
struct State {
    int mapMode = kMapText;
    Point windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
    Transform world;
    bool clipped = false;
    Area clip{};
};

// Scales the window's or the viewport's extents by two fractions.
void ScaleExtents(Point& extents, double xNumerator, double xDenominator, double yNumerator, double yDenominator)
{
    Require(xDenominator != 0 && yDenominator != 0);
    extents = {extents.x * xNumerator / xDenominator, extents.y * yNumerator / yDenominator};
}

// A bitmap record: its DIB, the part of it drawn (top-based pixels once resolved) and where.
struct Blit {
    std::span<const BYTE> info;
    std::span<const BYTE> bits;
    double srcX, srcY, srcWidth, srcHeight;
    // Source rows counted from the bottom of a bottom-up DIB (SetDIBitsToDevice, StretchDIBits).
    bool bottomBased;
    double destX, destY, destWidth, destHeight;
    // SetDIBitsToDevice draws at the bitmap's own size in device pixels.
    bool unscaled;
    // At most this many rows are present in `bits` (SetDIBitsToDevice's scan count).
    UINT rowsPresent = 0xffffffffu;
    std::uint32_t rasterOperation = kSourceCopy;
    std::uint32_t colourUsage = kRgbColours;
};

// Plays the records: a first pass checks every record and measures where bitmaps land,
// the second paints them onto the canvas.
class Player {
public:
    explicit Player(const State& initial) : initial_(initial), state_(initial) {}

    void Restart(Frame* canvas, Point origin)
    {
        canvas_ = canvas;
        origin_ = origin;
        state_ = initial_;
        saved_.clear();
    }

    State& state() { return state_; }

    void SetMapMode(std::int64_t mode)
    {
        if (mode != kMapText && mode != kMapIsotropic && mode != kMapAnisotropic)
            NotRendered();
        state_.mapMode = static_cast<int>(mode);
    }

    void Save() { saved_.push_back(state_); }
    void Restore(std::int64_t which)
    {
        // Negative: that many steps back; positive: the nth state saved.
        const std::int64_t depth = static_cast<std::int64_t>(saved_.size());
        const std::int64_t target = which < 0 ? depth + which : which - 1;
        if (target < 0 || target >= depth)
            return;
        state_ = saved_[static_cast<std::size_t>(target)];
        saved_.resize(static_cast<std::size_t>(target));
    }

    Point ToDevice(Point p) const
    {
        const Transform& w = state_.world;
        const Point world{w.m11 * p.x + w.m21 * p.y + w.dx, w.m12 * p.x + w.m22 * p.y + w.dy};
        if (state_.mapMode == kMapText)
            return {world.x - state_.windowOrg.x + state_.viewportOrg.x, world.y - state_.windowOrg.y + state_.viewportOrg.y};
        Require(state_.windowExt.x != 0 && state_.windowExt.y != 0);
        double sx = state_.viewportExt.x / state_.windowExt.x;
        double sy = state_.viewportExt.y / state_.windowExt.y;
        if (state_.mapMode == kMapIsotropic) {
            const double scale = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(scale, sx);
            sy = std::copysign(scale, sy);
        }
        return {(world.x - state_.windowOrg.x) * sx + state_.viewportOrg.x,
                (world.y - state_.windowOrg.y) * sy + state_.viewportOrg.y};
    }

    void IntersectClip(double left, double top, double right, double bottom)
    {
        const Point a = ToDevice({left, top});
        const Point b = ToDevice({right, bottom});
        Area area{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        if (state_.clipped)
            area = {std::max(area.left, state_.clip.left), std::max(area.top, state_.clip.top),
                    std::min(area.right, state_.clip.right), std::min(area.bottom, state_.clip.bottom)};
        state_.clip = area;
        state_.clipped = true;
    }

    void Draw(Blit blit)
    {
        // Plain copies of colours given as RGB, scaled and moved along the axes only: other
        // raster operations combine with what lies below, palette indices need the device's
        // palette, rotation and shear would need resampling.
        if (blit.rasterOperation != kSourceCopy || blit.colourUsage != kRgbColours || state_.world.m12 != 0 ||
            state_.world.m21 != 0)
            NotRendered();
        const DibLayout layout = ReadDibHeader(blit.info);
        if (layout.height > blit.rowsPresent)
            Require(blit.bits.size() >= layout.stride * blit.rowsPresent);
        else
            Require(blit.bits.size() >= layout.BitsBytes());
        const UINT rows = std::min(layout.height, blit.rowsPresent);
        if (blit.bottomBased && !layout.topDown)
            blit.srcY = layout.height - (blit.srcY + blit.srcHeight);

        const Point start = ToDevice({blit.destX, blit.destY});
        const Point end = blit.unscaled ? Point{start.x + blit.srcWidth, start.y + blit.srcHeight}
                                        : ToDevice({blit.destX + blit.destWidth, blit.destY + blit.destHeight});
        Area area{std::min(start.x, end.x), std::min(start.y, end.y), std::max(start.x, end.x), std::max(start.y, end.y)};
        if (state_.clipped)
            area = {std::max(area.left, state_.clip.left), std::max(area.top, state_.clip.top),
                    std::min(area.right, state_.clip.right), std::min(area.bottom, state_.clip.bottom)};
        drewBitmap_ = true;
        if (!canvas_) {
            if (area.left < area.right && area.top < area.bottom) {
                bounds_ = measured_ ? Area{std::min(bounds_.left, area.left), std::min(bounds_.top, area.top),
                                           std::max(bounds_.right, area.right), std::max(bounds_.bottom, area.bottom)}
                                    : area;
                measured_ = true;
            }
            return;
        }
        Paint(layout, blit, rows, start, end, area);
    }

    bool drewBitmap() const { return drewBitmap_; }
    bool measured() const { return measured_; }
    const Area& bounds() const { return bounds_; }

private:
    // Nearest-neighbour sampling of the source part at each canvas pixel's centre.
    void Paint(const DibLayout& layout, const Blit& blit, UINT rows, Point start, Point end, const Area& area)
    {
        Frame& canvas = *canvas_;
        auto first = [](double edge, double origin) { return std::ceil(edge - origin - 0.5); };
        const double x0 = std::max(0.0, first(area.left, origin_.x));
        const double x1 = std::min(double(canvas.width), first(area.right, origin_.x));
        const double y0 = std::max(0.0, first(area.top, origin_.y));
        const double y1 = std::min(double(canvas.height), first(area.bottom, origin_.y));
        if (x0 >= x1 || y0 >= y1 || start.x == end.x || start.y == end.y)
            return;
        const UINT left = UINT(x0), right = UINT(x1), top = UINT(y0), bottom = UINT(y1);
        spent_ += std::uint64_t{right - left} * (bottom - top);
        Require(spent_ <= kDrawBudget, Gdiplus::OutOfMemory);

        // Source position per destination pixel, with the flips negative extents ask for.
        const double xScale = blit.srcWidth / (end.x - start.x);
        const double yScale = blit.srcHeight / (end.y - start.y);
        std::vector<int> sourceX(right - left);
        for (UINT x = left; x < right; ++x)
            sourceX[x - left] = int(std::floor(blit.srcX + (x + 0.5 + origin_.x - start.x) * xScale));
        std::vector<BYTE> row(4 * std::size_t{layout.width});
        std::int64_t decoded = -1;
        // Rows of a DIB cut short by its scan count are its bottom ones.
        const UINT missing = layout.topDown ? 0 : layout.height - rows;
        for (UINT y = top; y < bottom; ++y) {
            const std::int64_t sy = std::int64_t(std::floor(blit.srcY + (y + 0.5 + origin_.y - start.y) * yScale));
            if (sy < missing || sy >= std::int64_t{layout.topDown ? rows : layout.height})
                continue;
            if (sy != decoded) {
                DibLayout present = layout;
                present.height = rows;
                ReadDibRow(present, blit.bits.data(), static_cast<UINT>(sy - missing), row.data());
                decoded = sy;
            }
            BYTE* out = canvas.Row(y);
            for (UINT x = left; x < right; ++x) {
                const int sx = sourceX[x - left];
                if (sx < 0 || UINT(sx) >= layout.width)
                    continue;
                BYTE* pixel = out + 4 * std::size_t{x};
                std::memcpy(pixel, &row[4 * std::size_t(sx)], 3);
                pixel[3] = 255;
            }
        }
    }

    State initial_;
    State state_;
    std::vector<State> saved_;
    Frame* canvas_ = nullptr;
    Point origin_{0, 0};
    bool drewBitmap_ = false;
    bool measured_ = false;
    Area bounds_{};
    std::uint64_t spent_ = 0;
};

// The canvas, white and opaque, at least one pixel each way.
void WhiteCanvas(Frame& frame, double width, double height)
{
    Require(width <= 0x7fffffff && height <= 0x7fffffff, Gdiplus::OutOfMemory);
    frame.Allocate(UINT(std::max(width, 1.0)), UINT(std::max(height, 1.0)), PixelFormat32bppRGB);
    for (UINT y = 0; y < frame.height; ++y)
        std::memset(frame.Row(y), 0xff, 4 * std::size_t{frame.width});
}

// ---- Windows metafiles -------------------------------------------------------------------

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kWmfHeaderBytes = 18;

bool RecognisesWmf(std::span<const BYTE> head)
{
    if (head.size() >= 4 && Little32(head.data()) == kPlaceableKey)
        return true;
    // A plain header: type 1 (in memory) or 2 (on disk), 9 words long, version 1 or 3.
    return head.size() >= kWmfHeaderBytes && (Little16(head.data()) == 1 || Little16(head.data()) == 2) &&
           Little16(head.data() + 2) == 9 && (Little16(head.data() + 4) == 0x0100 || Little16(head.data() + 4) == 0x0300);
}

// Records a WMF may hold that set state only.
bool WmfStateRecord(std::uint16_t function)
{
    switch (function) {
    case 0x0102: case 0x0104: case 0x0105: case 0x0106: case 0x0107: case 0x0108: // modes
    case 0x0201: case 0x0209: case 0x020A: case 0x012E: case 0x0231:             // colours, text
    case 0x012D: case 0x01F0: case 0x02FA: case 0x02FB: case 0x02FC: case 0x0142: // objects
    case 0x00F7: case 0x0234: case 0x0035: case 0x0037: case 0x0139: case 0x0436: // palettes
    case 0x0626:                                                                  // escapes
        return true;
    default:
        return false;
    }
}

// The DIB that ends a record: its header and table, then its rows.
void SplitDib(const View& record, std::size_t offset, Blit& blit)
{
    const std::span<const BYTE> dib = record.Part(offset, record.data.size() - std::min(offset, record.data.size()));
    const DibLayout layout = ReadDibHeader(dib);
    Require(layout.headerBytes <= dib.size());
    blit.info = dib.first(layout.headerBytes);
    blit.bits = dib.subspan(layout.headerBytes);
}

// Plays one WMF record; false at the end-of-file record.
bool PlayWmfRecord(Player& player, std::uint16_t function, const View& p)
{
    State& s = player.state();
    auto word = [&p](std::size_t i) { return double(p.S16(2 * i)); };
    switch (function) {
    case 0x0000:
        return false;
    case 0x0103:
        player.SetMapMode(p.U16(0));
        return true;
    case 0x020B:
        s.windowOrg = {word(1), word(0)};
        return true;
    case 0x020C:
        s.windowExt = {word(1), word(0)};
        return true;
    case 0x020D:
        s.viewportOrg = {word(1), word(0)};
        return true;
    case 0x020E:
        s.viewportExt = {word(1), word(0)};
        return true;
    case 0x020F:
        s.windowOrg = {s.windowOrg.x + word(1), s.windowOrg.y + word(0)};
        return true;
    case 0x0211:
        s.viewportOrg = {s.viewportOrg.x + word(1), s.viewportOrg.y + word(0)};
        return true;
    case 0x0410:
    case 0x0412:
        ScaleExtents(function == 0x0410 ? s.windowExt : s.viewportExt, word(3), word(2), word(1), word(0));
        return true;
    case 0x001E:
        player.Save();
        return true;
    case 0x0127:
        player.Restore(p.S16(0));
        return true;
    case 0x0416:
        player.IntersectClip(word(3), word(2), word(1), word(0));
        return true;
    default:
        break;
    }
    if (WmfStateRecord(function))
        return true;

    Blit blit{};
    switch (function) {
    case 0x0D33:  // SetDIBitsToDevice
        blit.colourUsage = p.U16(0);
        if (p.U16(4) != 0)
            NotRendered();  // bands that do not start at the bottom scan
        blit.rowsPresent = p.U16(2);
        blit.srcY = word(3), blit.srcX = word(4), blit.srcHeight = word(5), blit.srcWidth = word(6);
        blit.destY = word(7), blit.destX = word(8);
        blit.bottomBased = blit.unscaled = true;
        SplitDib(p, 18, blit);
        break;
    case 0x0F43:  // StretchDIBits
        blit.rasterOperation = p.U32(0);
        blit.colourUsage = p.U16(4);
        blit.srcHeight = word(3), blit.srcWidth = word(4), blit.srcY = word(5), blit.srcX = word(6);
        blit.destHeight = word(7), blit.destWidth = word(8), blit.destY = word(9), blit.destX = word(10);
        blit.bottomBased = true;
        SplitDib(p, 22, blit);
        break;
    case 0x0940:  // BitBlt with a bitmap; without one (no room for a DIB) it fills with the brush
        if (p.data.size() < 16 + 12)
            NotRendered();
        blit.rasterOperation = p.U32(0);
        blit.srcY = word(2), blit.srcX = word(3), blit.srcHeight = blit.destHeight = word(4);
        blit.srcWidth = blit.destWidth = word(5), blit.destY = word(6), blit.destX = word(7);
        SplitDib(p, 16, blit);
        break;
    case 0x0B41:  // StretchBlt with a bitmap
        if (p.data.size() < 20 + 12)
            NotRendered();
        blit.rasterOperation = p.U32(0);
        blit.srcHeight = word(2), blit.srcWidth = word(3), blit.srcY = word(4), blit.srcX = word(5);
        blit.destHeight = word(6), blit.destWidth = word(7), blit.destY = word(8), blit.destX = word(9);
        SplitDib(p, 20, blit);
        break;
    default:
        NotRendered();
    }
    player.Draw(blit);
    return true;
}

void PlayWmf(Player& player, const View& records)
{
    std::size_t at = 0;
    while (at < records.data.size()) {
        const std::uint64_t words = records.U32(at);
        Require(words >= 3 && words * 2 <= records.data.size() - at);
        const std::uint16_t function = records.U16(at + 4);
        const View parameters{records.Part(at + 6, static_cast<std::size_t>(words * 2 - 6))};
        if (!PlayWmfRecord(player, function, parameters))
            return;
        at += static_cast<std::size_t>(words * 2);
    }
}

class WmfDecoder final : public Decoder {
public:
    explicit WmfDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file)) {}

    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index == 0);
        const View file{Bytes()};
        const bool placeable = file.U32(0) == kPlaceableKey;
        const std::size_t headerAt = placeable ? kPlaceableBytes : 0;
        Require(file.U16(headerAt + 2) == 9);
        const View records{file.data.subspan(std::min(file.data.size(), headerAt + kWmfHeaderBytes))};

        State initial;
        double width = 0, height = 0;
        if (placeable) {
            // The bounding box in logical units and their count per inch, shown at 96 dpi.
            const double left = file.S16(6), top = file.S16(8), right = file.S16(10), bottom = file.S16(12);
            const double perInch = file.U16(14);
            Require(perInch > 0 && right > left && bottom > top);
            width = std::round((right - left) * 96 / perInch);
            height = std::round((bottom - top) * 96 / perInch);
            initial.mapMode = kMapAnisotropic;
            initial.windowOrg = {left, top};
            initial.windowExt = {right - left, bottom - top};
            initial.viewportExt = {std::max(width, 1.0), std::max(height, 1.0)};
        }
        Player player(initial);
        PlayWmf(player, records);
        if (!player.drewBitmap())
            NotRendered();
        Point origin{0, 0};
        if (!placeable) {
            // A plain file's frame is where its bitmaps land.
            Require(player.measured());
            const Area& b = player.bounds();
            origin = {std::round(b.left), std::round(b.top)};
            width = std::round(b.right) - origin.x;
            height = std::round(b.bottom) - origin.y;
        }
        WhiteCanvas(frame, width, height);
        player.Restart(&frame, origin);
        PlayWmf(player, records);
    }
};

std::unique_ptr<Decoder> OpenWmfDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<WmfDecoder>(std::move(file));
}

// ---- Enhanced metafiles --------------------------------------------------------------------

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::size_t kEmfHeaderBytes = 88;

bool RecognisesEmf(std::span<const BYTE> head)
{
    return head.size() >= kEmfHeaderBytes && Little32(head.data()) == 1 && Little32(head.data() + 40) == kEmfSignature;
}

bool EmfStateRecord(std::uint32_t type)
{
    switch (type) {
    case 13: case 16: case 18: case 19: case 20: case 21: case 22: case 24: case 25: // modes, colours
    case 28: case 58: case 70: case 98: case 120:                                     // meta region, comments
    case 37: case 38: case 39: case 40: case 82: case 93: case 94: case 95:           // objects
    case 48: case 49: case 50: case 51: case 52: case 99: case 100: case 101:         // palettes, colour spaces
        return true;
    default:
        return false;
    }
}

Transform ReadTransform(const View& r, std::size_t at)
{
    return {r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20)};
}

// The DIB of a bitmap record: header and table at one offset, rows at another.
void EmfDib(const View& record, std::size_t fieldsAt, Blit& blit)
{
    const std::uint32_t infoAt = record.U32(fieldsAt), infoBytes = record.U32(fieldsAt + 4);
    const std::uint32_t bitsAt = record.U32(fieldsAt + 8), bitsBytes = record.U32(fieldsAt + 12);
    if (infoBytes == 0)
        NotRendered();  // no bitmap: a fill with the brush
    blit.info = record.Part(infoAt, infoBytes);
    blit.bits = record.Part(bitsAt, bitsBytes);
}

bool PlayEmfRecord(Player& player, std::uint32_t type, const View& r)
{
    State& s = player.state();
    auto number = [&r](std::size_t at) { return double(r.S32(at)); };
    switch (type) {
    case 1:
        return true;
    case 14:
        return false;
    case 9:
        s.windowExt = {number(8), number(12)};
        return true;
    case 10:
        s.windowOrg = {number(8), number(12)};
        return true;
    case 11:
        s.viewportExt = {number(8), number(12)};
        return true;
    case 12:
        s.viewportOrg = {number(8), number(12)};
        return true;
    case 17:
        player.SetMapMode(r.U32(8));
        return true;
    case 31:
    case 32:
        ScaleExtents(type == 32 ? s.windowExt : s.viewportExt, number(8), number(12), number(16), number(20));
        return true;
    case 33:
        player.Save();
        return true;
    case 34:
        player.Restore(r.S32(8));
        return true;
    case 35:
        s.world = ReadTransform(r, 8);
        return true;
    case 36: {
        const Transform t = ReadTransform(r, 8);
        switch (r.U32(32)) {
        case 1:
            s.world = Transform{};
            break;
        case 2:
            s.world = t.Then(s.world);
            break;
        case 3:
            s.world = s.world.Then(t);
            break;
        case 4:
            s.world = t;
            break;
        default:
            ThrowStatus(Gdiplus::InvalidParameter);
        }
        return true;
    }
    case 30:
        player.IntersectClip(number(8), number(12), number(16), number(20));
        return true;
    case 75:  // ExtSelectClipRgn: only the reset (copy of no region) is a state change
        if (r.U32(8) != 0 || r.U32(12) != 5)
            NotRendered();
        s.clipped = false;
        return true;
    case 115:  // SetLayout: only left-to-right
        if (r.U32(8) != 0)
            NotRendered();
        return true;
    default:
        break;
    }
    if (EmfStateRecord(type))
        return true;

    Blit blit{};
    switch (type) {
    case 76:  // BitBlt
    case 77:  // StretchBlt
        blit.destX = number(24), blit.destY = number(28), blit.destWidth = number(32), blit.destHeight = number(36);
        blit.rasterOperation = r.U32(40);
        blit.srcX = number(44), blit.srcY = number(48);
        blit.colourUsage = r.U32(80);
        EmfDib(r, 84, blit);
        blit.srcWidth = type == 77 ? number(100) : blit.destWidth;
        blit.srcHeight = type == 77 ? number(104) : blit.destHeight;
        break;
    case 80:  // SetDIBitsToDevice
        blit.destX = number(24), blit.destY = number(28), blit.srcX = number(32), blit.srcY = number(36);
        blit.srcWidth = number(40), blit.srcHeight = number(44);
        EmfDib(r, 48, blit);
        blit.colourUsage = r.U32(64);
        if (r.U32(68) != 0)
            NotRendered();
        blit.rowsPresent = r.U32(72);
        blit.bottomBased = blit.unscaled = true;
        break;
    case 81:  // StretchDIBits
        blit.destX = number(24), blit.destY = number(28), blit.srcX = number(32), blit.srcY = number(36);
        blit.srcWidth = number(40), blit.srcHeight = number(44);
        EmfDib(r, 48, blit);
        blit.colourUsage = r.U32(64);
        blit.rasterOperation = r.U32(68);
        blit.destWidth = number(72), blit.destHeight = number(76);
        blit.bottomBased = true;
        break;
    default:
        NotRendered();
    }
    player.Draw(blit);
    return true;
}

void PlayEmf(Player& player, const View& file)
{
    std::size_t at = 0;
    while (at < file.data.size()) {
        const std::uint32_t type = file.U32(at);
        const std::uint32_t size = file.U32(at + 4);
        Require(size >= 8 && size % 4 == 0 && size <= file.data.size() - at);
        if (!PlayEmfRecord(player, type, View{file.Part(at, size)}))
            return;
        at += size;
    }
}

class EmfDecoder final : public Decoder {
public:
    explicit EmfDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file)) {}

    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index == 0);
        const View file{Bytes()};
        Require(file.U32(4) >= kEmfHeaderBytes);
        // The bounds, inclusive, in the reference device's pixels, are the picture's frame.
        const double left = file.S32(8), top = file.S32(12), right = file.S32(16), bottom = file.S32(20);
        Require(right >= left && bottom >= top);
        Player player{State{}};
        PlayEmf(player, file);
        if (!player.drewBitmap())
            NotRendered();
        WhiteCanvas(frame, right - left + 1, bottom - top + 1);
        const double deviceX = file.S32(72), deviceY = file.S32(76);
        const double millimetresX = file.S32(80), millimetresY = file.S32(84);
        if (deviceX > 0 && deviceY > 0 && millimetresX > 0 && millimetresY > 0) {
            frame.dpiX = static_cast<REAL>(deviceX * 25.4 / millimetresX);
            frame.dpiY = static_cast<REAL>(deviceY * 25.4 / millimetresY);
        }
        player.Restart(&frame, {left, top});
        PlayEmf(player, file);
    }
};

std::unique_ptr<Decoder> OpenEmfDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<EmfDecoder>(std::move(file));
}

} // namespace

const Codec kWmfCodec = {&RecognisesWmf, &OpenWmfDecoder, nullptr};
const Codec kEmfCodec = {&RecognisesEmf, &OpenEmfDecoder, nullptr};

} // namespace gdiplus_engine
