// The device context's state: the canvas, mapping, world transform and the object table.
#include "gdiplus/metafile/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdiplus_engine::metafile {

namespace {

// The stock objects of EMF files.
GdiObject Stock(std::uint32_t which)
{
    // Indexed directly by the stock number, so the brushes up to kBlackBrush must stay in this
    // order, from white to black.
    const ARGB greys[] = {0xffffffffu, 0xffc0c0c0u, 0xff808080u, 0xff404040u, 0xff000000u};
    if (which <= kBlackBrush)
        return Brush{kBsSolid, greys[which], 0, nullptr};
    switch (which) {
    case kNullBrush:
        return Brush{kBsNull, 0, 0, nullptr};
    case kWhitePen:
        return Pen{kPsSolid, 0, 0xffffffffu};
    case kBlackPen:
        return Pen{kPsSolid, 0, 0xff000000u};
    case kNullPen:
        return Pen{kPsNull, 0, 0};
    case kDcBrush:
        return Brush{};
    case kDcPen:
        return Pen{};
    default:
        return Font{};
    }
}

} // namespace

void SetColour(cairo_t* cr, ARGB colour)
{
    // The alpha byte is ignored and the source is always opaque: 0xffff8000 becomes red 1.0, green
    // about 0.5 and blue 0.
    cairo_set_source_rgb(cr, (colour >> 16 & 0xff) / 255.0, (colour >> 8 & 0xff) / 255.0, (colour & 0xff) / 255.0);
}

float Fields::F32(std::size_t at) const
{
    const std::uint32_t bits = U32(at);
    float value = 0;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&value, &bits, 4);
    return value;
}

Palette ReadPalette(const Fields& fields, std::size_t at, std::size_t count)
{
    // An entry takes four bytes, so a larger count cannot fit and is refused before the loop
    // allocates for it.
    Require(count <= fields.size() / 4);
    Palette palette;
    // Entries are red, green, blue and a fourth byte that is skipped; alpha is set to full. Bytes
    // 10 20 30 00 in hex give 0xff102030.
    for (std::size_t i = 0; i < count; ++i, at += 4)
        palette.colours.push_back(0xff000000u | ARGB(fields.U8(at)) << 16 | ARGB(fields.U8(at + 1)) << 8 | fields.U8(at + 2));
    return palette;
}

ARGB FromColorRef(std::uint32_t colorRef)
{
    // Red sits in the lowest byte here but in the third byte of an ARGB, so red and blue change
    // places: 0x00332211 becomes 0xff112233.
    return 0xff000000u | (colorRef & 0xff) << 16 | (colorRef & 0xff00) | (colorRef >> 16 & 0xff);
}

Device::Device(const DcState& initial, Point pixelsPerMm) : initial_(initial), state_(initial), pixelsPerMm_(pixelsPerMm) {}

Device::~Device()
{
    if (cr_)
        cairo_destroy(cr_);
    if (surface_)
        cairo_surface_destroy(surface_);
}

// Starts a run and may be called again on the same device. With pixels, Cairo draws straight into
// the caller's buffer, which must outlive the surface. Without them, an unbounded recording
// surface gathers the drawing so that DrawnBounds can measure it.
void Device::Begin(BYTE* pixels, UINT width, UINT height, std::ptrdiff_t stride, Point origin)
{
    if (cr_)
        cairo_destroy(cr_);
    if (surface_)
        cairo_surface_destroy(surface_);
    pixels_ = pixels;
    width_ = width, height_ = height, stride_ = stride;
    origin_ = origin;
    surface_ = pixels ? cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, int(width), int(height), int(stride))
                      : cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cr_ = cairo_create(surface_);
    // Cairo reports failure through a status rather than a null pointer, and a context made on a
    // failed surface carries that surface's error, so one check covers both calls.
    Require(cairo_status(cr_) == CAIRO_STATUS_SUCCESS, Gdiplus::OutOfMemory);
    // GDI draws lines and fills without antialiasing; only text is smoothed.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    // Everything a previous run left behind is dropped. Leftover objects, for instance, would
    // shift the slots that AddObject hands out.
    state_ = initial_;
    saved_.clear();
    objects_.clear();
    freeSlots_ = {};
    pathOpen_ = false;
    path_.reset();
    drewBitmap_ = false;
    spent_ = 0;
}

// Valid only after Begin without pixels, since ink extents exist only for a recording surface.
// Bitmap bounds are tracked apart from the ink and merged here.
bool Device::DrawnBounds(Box& bounds) const
{
    double x = 0, y = 0, w = 0, h = 0;
    cairo_surface_flush(surface_);
    cairo_recording_surface_ink_extents(surface_, &x, &y, &w, &h);
    // Ink extents are in raster coordinates: device plus the half-pixel offset.
    bool any = w > 0 && h > 0;
    Box ink{x - 0.5, y - 0.5, x + w - 0.5, y + h - 0.5};
    if (drewBitmap_) {
        // Without ink, the box is an empty one near the origin, and merging it would stretch the
        // bounds to there; the bitmap's bounds are then taken alone.
        ink = any ? Box{std::min(ink.left, bitmapBounds_.left), std::min(ink.top, bitmapBounds_.top),
                        std::max(ink.right, bitmapBounds_.right), std::max(ink.bottom, bitmapBounds_.bottom)}
                  : bitmapBounds_;
        any = true;
    }
    bounds = ink;
    return any;
}

// ---- Mapping -------------------------------------------------------------------------------

void Device::Set(Setting setting, std::uint32_t value)
{
    switch (setting) {
    case Setting::MapMode:
        SetMapMode(int(value));
        break;
    case Setting::BackgroundMode:
        state_.backgroundMode = int(value);
        break;
    case Setting::PolyFillMode:
        state_.polyFillMode = int(value);
        break;
    case Setting::Rop2:
        state_.rop2 = int(value);
        break;
    case Setting::TextAlign:
        state_.textAlign = value;
        break;
    case Setting::TextColour:
        // The colour is looked up now, so selecting another palette later does not change it.
        state_.textColour = PaletteColour(value);
        break;
    case Setting::BackgroundColour:
        state_.backgroundColour = PaletteColour(value);
        break;
    case Setting::ArcDirection:
        state_.arcDirection = int(value);
        break;
    }
}

void Device::SetMapMode(int mode)
{
    // PageToDevice indexes a table with the mode, so a value out of range is ignored and the old
    // mode stays.
    if (mode >= kMmText && mode <= kMmAnisotropic)
        state_.mapMode = mode;
}

void Device::Save()
{
    // Deeper than any drawing needs; past it, a file only asks for memory.
    constexpr std::size_t kMostSaved = 4096;
    if (saved_.size() < kMostSaved)
        saved_.push_back(state_);
}

void Device::Restore(std::int64_t which)
{
    // Negative: that many steps back; positive: the nth state saved.
    const std::int64_t depth = static_cast<std::int64_t>(saved_.size());
    // With three states saved, -1 gives index 2, the newest, and 1 gives index 0, the oldest. Zero
    // gives -1 and is ignored.
    const std::int64_t target = which < 0 ? depth + which : which - 1;
    if (target < 0 || target >= depth)
        return;
    state_ = saved_[static_cast<std::size_t>(target)];
    // The restored state and those saved after it are dropped. The clip is part of the state, so
    // it comes back too.
    saved_.resize(static_cast<std::size_t>(target));
}

void Device::ScaleExtents(Point& extents, double xNum, double xDen, double yNum, double yDen)
{
    // A zero divisor on either axis leaves both extents alone. Otherwise an extent of 100 scaled
    // by 3 over 2 becomes 150.
    if (xDen != 0 && yDen != 0)
        extents = {extents.x * xNum / xDen, extents.y * yNum / yDen};
}

void Device::ModifyWorld(const cairo_matrix_t& by, std::uint32_t mode)
{
    cairo_matrix_t result = state_.world;
    switch (mode) {
    case kMwtIdentity:
        cairo_matrix_init_identity(&result);
        break;
    case kMwtLeftMultiply:
        // Cairo applies the first operand first, so here the new transform acts before the
        // existing one, and in the right multiply after it.
        cairo_matrix_multiply(&result, &by, &state_.world);
        break;
    case kMwtRightMultiply:
        cairo_matrix_multiply(&result, &state_.world, &by);
        break;
    case kMwtSet:
        result = by;
        break;
    default:
        return;
    }
    // A transform that folds the plane flat, or holds no numbers, draws nothing sensible.
    if (Invertible(result))
        state_.world = result;
}

cairo_matrix_t Device::PageToDevice() const
{
    const DcState& s = state_;
    double sx = 1, sy = 1;
    // Indexed by map mode. The first two entries only fill places, since the branch below starts
    // at kMmLoMetric.
    const double perUnit[] = {0, 1, 0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};  // mm per unit
    if (s.mapMode >= kMmLoMetric && s.mapMode <= kMmTwips) {
        // At 4 pixels per millimetre, a unit of 0.1 mm is 0.4 pixels. The y scale is negative
        // because y grows upwards in these modes.
        sx = perUnit[s.mapMode] * pixelsPerMm_.x;
        sy = -perUnit[s.mapMode] * pixelsPerMm_.y;
    } else if (s.mapMode == kMmIsotropic || s.mapMode == kMmAnisotropic) {
        // A zero window extent would divide by zero, so the scale stays at 1.
        if (s.windowExt.x != 0 && s.windowExt.y != 0) {
            sx = s.viewportExt.x / s.windowExt.x;
            sy = s.viewportExt.y / s.windowExt.y;
        }
        if (s.mapMode == kMmIsotropic) {
            // Both axes take the smaller scale and keep their own direction: 2 and -0.5 become 0.5
            // and -0.5.
            const double scale = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(scale, sx);
            sy = std::copysign(scale, sy);
        }
    }
    cairo_matrix_t m;
    // The translation puts the window origin on the viewport origin. With a window origin of 100,
    // a scale of 2 and a viewport origin of 10 it is -190, so 100 maps to 10.
    cairo_matrix_init(&m, sx, 0, 0, sy, s.viewportOrg.x - s.windowOrg.x * sx, s.viewportOrg.y - s.windowOrg.y * sy);
    return m;
}

cairo_matrix_t Device::LogicalToDevice() const
{
    const cairo_matrix_t page = PageToDevice();
    cairo_matrix_t m;
    // The world transform comes first, then the page mapping; the order matters as soon as either
    // one moves or scales.
    cairo_matrix_multiply(&m, &state_.world, &page);
    return m;
}

Point Device::ToDevice(Point p) const
{
    const cairo_matrix_t m = LogicalToDevice();
    cairo_matrix_transform_point(&m, &p.x, &p.y);
    return p;
}

double Device::DeviceScale() const
{
    const cairo_matrix_t m = LogicalToDevice();
    // The root of the area factor gives one scale for both axes: 2 across and 8 down give 4.
    return std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
}

bool Invertible(const cairo_matrix_t& m)
{
    const double det = m.xx * m.yy - m.xy * m.yx;
    // A NaN determinant would pass the test against zero, so finiteness is checked as well.
    return std::isfinite(det) && det != 0 && std::isfinite(m.x0) && std::isfinite(m.y0);
}

cairo_matrix_t Device::Geometry(const Box* box) const
{
    cairo_matrix_t m = LogicalToDevice();
    if (box) {
        // GDI's device coordinates are whole pixels, and a box ends one pixel before its
        // right and bottom edge: map the box's device rectangle onto exactly that.
        double x0 = box->left, y0 = box->top, x1 = box->right, y1 = box->bottom;
        cairo_matrix_transform_point(&m, &x0, &y0);
        cairo_matrix_transform_point(&m, &x1, &y1);
        auto axis = [](double a, double b, double& scale, double& offset) {
            const double low = std::min(a, b), high = std::max(a, b);
            // A box from 10 to 20 gets from 10 and to 19, so the scale is 0.9 and the offset 1: 10
            // stays at 10 and 20 lands on 19.
            const double from = std::round(low), to = std::max(from, std::round(high) - 1);
            // A box one pixel across keeps a sliver, so that the matrix stays invertible.
            scale = high > low ? std::max(to - from, 1e-6) / (high - low) : 1;
            offset = from - low * scale;
        };
        cairo_matrix_t fit;
        cairo_matrix_init_identity(&fit);
        axis(x0, x1, fit.xx, fit.x0);
        axis(y0, y1, fit.yy, fit.y0);
        cairo_matrix_multiply(&m, &m, &fit);
    }
    cairo_matrix_t raster;
    // Half a pixel moves whole device coordinates onto pixel centres, and the origin shifts them
    // to the canvas. ApplyClip, SelectClipPath and DrawnBounds rely on the same half pixel, so
    // they must change together.
    cairo_matrix_init_translate(&raster, 0.5 - origin_.x, 0.5 - origin_.y);
    cairo_matrix_multiply(&m, &m, &raster);
    return m;
}

// ---- Objects -------------------------------------------------------------------------------

void Device::AddObject(GdiObject object)
{
    // Objects are named by slot number, so a freed slot is filled before the table grows. Once the
    // table is full, a new object is dropped.
    if (!freeSlots_.empty()) {
        objects_[freeSlots_.top()] = std::move(object);
        freeSlots_.pop();
    } else if (objects_.size() < 0xffff) {
        objects_.push_back(std::move(object));
    }
}

void Device::SetObject(std::uint32_t index, GdiObject object)
{
    // EMF files name at most the count of handles their header declares; a far index is damage.
    Require(index < 0x10000);
    if (index >= objects_.size())
        objects_.resize(index + 1);
    objects_[index] = std::move(object);
}

const GdiObject* Device::Object(std::uint32_t index) const
{
    // The pointer leads into the table and holds only until the table grows or the slot is
    // changed.
    return index < objects_.size() ? &objects_[index] : nullptr;
}

void Device::SelectObject(std::uint32_t index)
{
    // The flag bit marks a stock object, which is not in the table. It is built as a local that
    // must live to the end of the function, because the pointer below may refer to it.
    const GdiObject stock = index & kStockObject ? Stock(index & ~kStockObject) : GdiObject{};
    const GdiObject* object = index & kStockObject ? &stock : Object(index);
    if (!object)
        return;
    // The tools are copied into the state, so deleting or replacing the object later leaves the
    // selection intact. A region becomes the clip at once, and an emptied slot matches no case and
    // changes nothing.
    if (const Pen* pen = std::get_if<Pen>(object))
        state_.pen = *pen;
    else if (const Brush* brush = std::get_if<Brush>(object))
        state_.brush = *brush;
    else if (const Font* font = std::get_if<Font>(object))
        state_.font = *font;
    else if (const Region* region = std::get_if<Region>(object))
        SelectClipRegion(region, kRgnCopy, false);
    else if (const Palette* palette = std::get_if<Palette>(object))
        state_.palette = std::make_shared<const Palette>(*palette);
}

void Device::DeleteObject(std::uint32_t index)
{
    // The check for an emptied slot keeps a second delete from listing the slot twice, which would
    // let two later objects claim the same place.
    if (index < objects_.size() && !std::holds_alternative<std::monostate>(objects_[index])) {
        objects_[index] = std::monostate{};
        freeSlots_.push(index);
    }
}

ARGB Device::PaletteColour(std::uint32_t colorRef) const
{
    // 0x01xxxxxx names an entry of the selected palette.
    if ((colorRef >> 24) == 1 && state_.palette) {
        // The low 16 bits are the index: 0x01000002 names the third entry. An index past the end
        // gives black, and with no palette selected the value is read as a plain colour.
        const std::size_t index = colorRef & 0xffff;
        return index < state_.palette->colours.size() ? state_.palette->colours[index] : 0xff000000u;
    }
    return FromColorRef(colorRef);
}

} // namespace gdiplus_engine::metafile
