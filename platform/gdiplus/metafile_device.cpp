// The device context's state: mapping, objects, clipping, paths, and the one place where a
// shape is painted with the pen and brush.
#include "gdiplus/metafile_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdiplus_engine::metafile {

namespace {

// Pixels painted over the whole picture, at most: more is an attack on time, not a picture.
constexpr double kPaintBudget = double(std::uint64_t{1} << 31);

// The stock objects of EMF files.
GdiObject Stock(std::uint32_t which)
{
    // In the order of the stock numbers, white 0 to black 4, so `which` is the index. The test
    // against kBlackBrush keeps it inside the table.
    const ARGB greys[] = {0xffffffffu, 0xffc0c0c0u, 0xff808080u, 0xff404040u, 0xff000000u};
    if (which <= kBlackBrush)
        return Brush{kBsSolid, greys[which], 0, nullptr};
    switch (which) {
    case kNullBrush:
        return Brush{kBsNull, 0, 0, nullptr};
    // Width 0 ends up as a one-pixel line at any scale, through the thin case in SetPenSource.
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
    // Numbers not named above, those of the stock fonts among them, give the default font.
    default:
        return Font{};
    }
}

// The corners go round from the top left. RectangularClip depends on this order when it compares
// neighbouring corners.
std::vector<Point> BoxPolygon(const Box& b)
{
    return {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
}

} // namespace

// The alpha byte is ignored: the source is opaque.
void SetColour(cairo_t* cr, ARGB colour)
{
    cairo_set_source_rgb(cr, (colour >> 16 & 0xff) / 255.0, (colour >> 8 & 0xff) / 255.0, (colour & 0xff) / 255.0);
}

float Fields::F32(std::size_t at) const
{
    // The four bytes are read as an integer and copied bit for bit; memcpy does this without
    // breaking the aliasing rules.
    const std::uint32_t bits = U32(at);
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// A COLORREF has red in its lowest byte and an ARGB has blue there, so the two change places:
// 0x00332211 becomes 0xff112233. The top byte is dropped and the result is opaque.
ARGB FromColorRef(std::uint32_t colorRef)
{
    return 0xff000000u | (colorRef & 0xff) << 16 | (colorRef & 0xff00) | (colorRef >> 16 & 0xff);
}

// Keeps a second copy of the state, from which each Begin starts again. No surface is made here,
// so Begin must come before any drawing.
Device::Device(const DcState& initial, Point pixelsPerMm) : initial_(initial), state_(initial), pixelsPerMm_(pixelsPerMm) {}

Device::~Device()
{
    if (cr_)
        cairo_destroy(cr_);
    if (surface_)
        cairo_surface_destroy(surface_);
}

// Starts a picture and may be called again: the old context and surface are released, and state,
// saved states, objects, path and budget are reset. The pixel memory stays the caller's and must
// last as long as the device draws into it.
void Device::Begin(BYTE* pixels, UINT width, UINT height, std::ptrdiff_t stride, Point origin)
{
    if (cr_)
        cairo_destroy(cr_);
    if (surface_)
        cairo_surface_destroy(surface_);
    pixels_ = pixels;
    width_ = width, height_ = height, stride_ = stride;
    origin_ = origin;
    // With null extents a recording surface is unbounded, so DrawnBounds can measure drawing that
    // lies anywhere, negative coordinates included.
    surface_ = pixels ? cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, int(width), int(height), int(stride))
                      : cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cr_ = cairo_create(surface_);
    // cairo_create does not return null; a failure, also one from making the surface, shows in the
    // context's status.
    Require(cairo_status(cr_) == CAIRO_STATUS_SUCCESS, Gdiplus::OutOfMemory);
    // GDI draws lines and fills without antialiasing; only text is smoothed.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    state_ = initial_;
    saved_.clear();
    objects_.clear();
    pathOpen_ = false;
    path_.reset();
    drewBitmap_ = false;
    spent_ = 0;
}

// Meant for a device begun without pixels, since ink extents exist for recording surfaces only.
// Returns false when there is neither ink nor a bitmap, and the box then means nothing.
bool Device::DrawnBounds(Box& bounds) const
{
    double x = 0, y = 0, w = 0, h = 0;
    cairo_surface_flush(surface_);
    cairo_recording_surface_ink_extents(surface_, &x, &y, &w, &h);
    // Ink extents are in raster coordinates: device plus the half-pixel offset.
    bool any = w > 0 && h > 0;
    Box ink{x - 0.5, y - 0.5, x + w - 0.5, y + h - 0.5};
    // Bitmaps have their own bounds. Without ink they are taken alone, because the empty ink box
    // near (0, 0) would otherwise stretch the union towards that point.
    if (drewBitmap_) {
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
    // The colour is resolved now, with the palette selected at this time; selecting another
    // palette later does not change it.
    case Setting::TextColour:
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
    // An unknown mode is ignored and the current one stays.
    if (mode >= kMmText && mode <= kMmAnisotropic)
        state_.mapMode = mode;
}

// Copies the whole state, so the clip and the selected pen, brush and font come back with the
// mapping.
void Device::Save() { saved_.push_back(state_); }

void Device::Restore(std::int64_t which)
{
    // Negative: that many steps back; positive: the nth state saved.
    const std::int64_t depth = static_cast<std::int64_t>(saved_.size());
    // With three states saved, -1 gives index 2, the latest, and 1 gives index 0, the oldest. A 0
    // gives -1, which is refused like any other number out of range.
    const std::int64_t target = which < 0 ? depth + which : which - 1;
    if (target < 0 || target >= depth)
        return;
    state_ = saved_[static_cast<std::size_t>(target)];
    // The restored state goes too, along with those saved after it, so it cannot be restored
    // twice.
    saved_.resize(static_cast<std::size_t>(target));
}

void Device::ScaleExtents(Point& extents, double xNum, double xDen, double yNum, double yDen)
{
    // A zero denominator leaves both axes as they were, not just its own.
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
        // cairo_matrix_multiply applies its first matrix first, so here `by` acts on the points
        // before the present transform, and in the right-hand case after it.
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
    // A scale of 1 serves kMmText, and also the two extent modes while the window has a zero side.
    double sx = 1, sy = 1;
    // Indexed by the map mode. In twips 1440 units are 1440 * 25.4 / 1440 = 25.4 mm, which is 96
    // pixels at 96 dpi.
    const double perUnit[] = {0, 1, 0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};  // mm per unit
    if (s.mapMode >= kMmLoMetric && s.mapMode <= kMmTwips) {
        sx = perUnit[s.mapMode] * pixelsPerMm_.x;
        // In these modes y grows upwards, while device rows go down.
        sy = -perUnit[s.mapMode] * pixelsPerMm_.y;
    } else if (s.mapMode == kMmIsotropic || s.mapMode == kMmAnisotropic) {
        if (s.windowExt.x != 0 && s.windowExt.y != 0) {
            sx = s.viewportExt.x / s.windowExt.x;
            sy = s.viewportExt.y / s.windowExt.y;
        }
        if (s.mapMode == kMmIsotropic) {
            // Both axes take the smaller magnitude, so the window fits inside the viewport
            // undistorted, and each keeps its sign: 2 and -3 become 2 and -2.
            const double scale = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(scale, sx);
            sy = std::copysign(scale, sy);
        }
    }
    cairo_matrix_t m;
    // The offsets make the window origin land on the viewport origin: with origin 100, scale 0.5
    // and viewport origin 10, x0 is 10 - 50 = -40, and 100 * 0.5 - 40 = 10.
    cairo_matrix_init(&m, sx, 0, 0, sy, s.viewportOrg.x - s.windowOrg.x * sx, s.viewportOrg.y - s.windowOrg.y * sy);
    return m;
}

cairo_matrix_t Device::LogicalToDevice() const
{
    const cairo_matrix_t page = PageToDevice();
    cairo_matrix_t m;
    // The world transform comes first, then the page mapping.
    cairo_matrix_multiply(&m, &state_.world, &page);
    return m;
}

Point Device::ToDevice(Point p) const
{
    const cairo_matrix_t m = LogicalToDevice();
    cairo_matrix_transform_point(&m, &p.x, &p.y);
    return p;
}

// The square root of the area scale, one figure for a mapping that may differ by axis: scales of 2
// and 8 give 4. SetPenSource uses it for the pen's width.
double Device::DeviceScale() const
{
    const cairo_matrix_t m = LogicalToDevice();
    return std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
}

bool Invertible(const cairo_matrix_t& m)
{
    // An infinite or NaN coefficient makes the determinant non-finite, but the offsets take no
    // part in it and need their own test.
    const double det = m.xx * m.yy - m.xy * m.yx;
    return std::isfinite(det) && det != 0 && std::isfinite(m.x0) && std::isfinite(m.y0);
}

// The matrix from logical units to raster coordinates, in which the centre of a pixel lies at a
// half. Shapes without a box skip the fitting.
cairo_matrix_t Device::Geometry(const Box* box) const
{
    cairo_matrix_t m = LogicalToDevice();
    if (box) {
        // GDI's device coordinates are whole pixels, and a box ends one pixel before its
        // right and bottom edge: map the box's device rectangle onto exactly that.
        double x0 = box->left, y0 = box->top, x1 = box->right, y1 = box->bottom;
        cairo_matrix_transform_point(&m, &x0, &y0);
        cairo_matrix_transform_point(&m, &x1, &y1);
        // Finds the scale and offset for one axis. For edges 10 and 20, from is 10 and to is 19,
        // the scale is 9 / 10 and the offset 10 - 9 = 1, so 10 stays at 10 and 20 goes to 19.
        auto axis = [](double a, double b, double& scale, double& offset) {
            const double low = std::min(a, b), high = std::max(a, b);
            // The outer max keeps `to` from falling below `from` when both edges round to the same
            // pixel.
            const double from = std::round(low), to = std::max(from, std::round(high) - 1);
            // A box one pixel across keeps a sliver, so that the matrix stays invertible.
            scale = high > low ? std::max(to - from, 1e-6) / (high - low) : 1;
            offset = from - low * scale;
        };
        cairo_matrix_t fit;
        cairo_matrix_init_identity(&fit);
        axis(x0, x1, fit.xx, fit.x0);
        axis(y0, y1, fit.yy, fit.y0);
        // The fit works on device coordinates, so it must follow the logical mapping. Cairo allows
        // the result to be one of the operands.
        cairo_matrix_multiply(&m, &m, &fit);
    }
    cairo_matrix_t raster;
    // Moves the picture's origin to the bitmap's corner and whole device coordinates onto pixel
    // centres. DrawnBounds, SelectClipPath and ApplyClip use the same half pixel.
    cairo_matrix_init_translate(&raster, 0.5 - origin_.x, 0.5 - origin_.y);
    cairo_matrix_multiply(&m, &m, &raster);
    return m;
}

// ---- Objects -------------------------------------------------------------------------------

void Device::AddObject(GdiObject object)
{
    // The object takes the lowest free slot, and that index is how later records name it: after
    // slots 0 to 2 are filled and 1 is deleted, the next object becomes 1. With no free slot the
    // table grows up to 0xffff entries, and beyond that the object is dropped.
    const auto free = std::find_if(objects_.begin(), objects_.end(),
                                   [](const GdiObject& o) { return std::holds_alternative<std::monostate>(o); });
    if (free != objects_.end())
        *free = std::move(object);
    else if (objects_.size() < 0xffff)
        objects_.push_back(std::move(object));
}

void Device::SetObject(std::uint32_t index, GdiObject object)
{
    // EMF files name at most the count of handles their header declares; a far index is damage.
    Require(index < 0x10000);
    if (index >= objects_.size())
        objects_.resize(index + 1);
    // Replaces whatever the slot held, since here the caller chooses the index.
    objects_[index] = std::move(object);
}

const GdiObject* Device::Object(std::uint32_t index) const
{
    // The pointer goes into the vector, so an AddObject or SetObject that grows the table makes it
    // invalid. Null means out of range; an emptied slot still gives a pointer.
    return index < objects_.size() ? &objects_[index] : nullptr;
}

void Device::SelectObject(std::uint32_t index)
{
    // A named local, because `object` may point to it until the function ends.
    const GdiObject stock = index & kStockObject ? Stock(index & ~kStockObject) : GdiObject{};
    const GdiObject* object = index & kStockObject ? &stock : Object(index);
    if (!object)
        return;
    // The object is copied into the state, so deleting or replacing it afterwards leaves the
    // selection as it is. An empty slot matches none of the branches and changes nothing. A region
    // becomes the clip, in logical units.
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
    // The slot is emptied, not erased, so the other objects keep their indexes and AddObject can
    // fill it again.
    if (index < objects_.size())
        objects_[index] = std::monostate{};
}

ARGB Device::PaletteColour(std::uint32_t colorRef) const
{
    // 0x01xxxxxx names an entry of the selected palette.
    if ((colorRef >> 24) == 1 && state_.palette) {
        // 0x01000003 is entry 3. An index beyond the palette gives black.
        const std::size_t index = colorRef & 0xffff;
        return index < state_.palette->colours.size() ? state_.palette->colours[index] : 0xff000000u;
    }
    // Also reached by a palette reference while no palette is selected; its top byte is then
    // ignored.
    return FromColorRef(colorRef);
}

// ---- Clipping ------------------------------------------------------------------------------

void Device::AddClip(ClipStep step, std::uint32_t mode)
{
    // The clip is a list of steps that ApplyClip intersects one after another. A copy therefore
    // empties the list and falls through to add the new step, and a difference adds a step marked
    // as excluded.
    switch (mode) {
    case kRgnCopy:
        state_.clip.clear();
        [[fallthrough]];
    case kRgnAnd:
        state_.clip.push_back(std::move(step));
        break;
    case kRgnDiff:
        step.exclude = true;
        state_.clip.push_back(std::move(step));
        break;
    case kRgnXor:
        // Rare in files: taken as the region alone.
        state_.clip = {std::move(step)};
        break;
    default:
        // A union reaches beyond each part; drawing unclipped shows everything it could.
        state_.clip.clear();
        break;
    }
}

void Device::IntersectClip(const Box& box)
{
    std::vector<Point> polygon = BoxPolygon(box);
    // The corners are mapped at once, so the clip stays in place when the mapping changes later.
    for (Point& p : polygon)
        p = ToDevice(p);
    AddClip({{polygon}, false, false}, kRgnAnd);
}

void Device::ExcludeClip(const Box& box)
{
    std::vector<Point> polygon = BoxPolygon(box);
    // Held in device pixels like the other steps; kRgnDiff is what makes AddClip mark it as
    // excluded.
    for (Point& p : polygon)
        p = ToDevice(p);
    AddClip({{polygon}, false, false}, kRgnDiff);
}

void Device::SelectClipRegion(const Region* region, std::uint32_t mode, bool deviceUnits)
{
    // No region with kRgnCopy means no clipping; in the other modes it changes nothing.
    if (!region) {
        if (mode == kRgnCopy)
            state_.clip.clear();
        return;
    }
    // All rectangles go into one step, because separate steps would be intersected instead of
    // joined. A region without rectangles gives an empty step, and as a plain step that clips
    // everything away.
    ClipStep step;
    for (const Box& rect : region->rects) {
        std::vector<Point> polygon = BoxPolygon(rect);
        if (!deviceUnits)
            for (Point& p : polygon)
                p = ToDevice(p);
        step.polygons.push_back(std::move(polygon));
    }
    AddClip(std::move(step), mode);
}

void Device::SelectClipPath(std::uint32_t mode)
{
    if (!path_)
        return;
    // The path lies in raster coordinates; the clip keeps device pixels.
    cairo_new_path(cr_);
    // The context's path serves as scratch space: the stored path is loaded and copied back with
    // curves turned into line segments, as a ClipStep holds polygons only.
    cairo_append_path(cr_, path_.get());
    std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)> flat(cairo_copy_path_flat(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    ClipStep step;
    // The fill mode is recorded with the step, so changing it later does not reshape this clip.
    step.evenOdd = state_.polyFillMode == kAlternate;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t& d = flat->data[i];
        // Undoes the raster offset of Geometry. A close-path element is a header without a point,
        // so data[i + 1] would belong to the next element and must not be read.
        const Point p{d.header.type != CAIRO_PATH_CLOSE_PATH ? flat->data[i + 1].point.x - 0.5 + origin_.x : 0,
                      d.header.type != CAIRO_PATH_CLOSE_PATH ? flat->data[i + 1].point.y - 0.5 + origin_.y : 0};
        // Each move starts a polygon. Close elements are ignored, because ApplyClip closes the
        // polygons itself.
        if (d.header.type == CAIRO_PATH_MOVE_TO)
            step.polygons.push_back({p});
        else if (d.header.type == CAIRO_PATH_LINE_TO && !step.polygons.empty())
            step.polygons.back().push_back(p);
    }
    // Selecting a path as the clip uses it up, as painting it does.
    path_.reset();
    AddClip(std::move(step), mode);
}

void Device::OffsetClip(double dx, double dy)
{
    const cairo_matrix_t m = LogicalToDevice();
    // A distance takes the scale and rotation but not the offsets, and the steps are already in
    // device pixels.
    cairo_matrix_transform_distance(&m, &dx, &dy);
    for (ClipStep& step : state_.clip)
        for (auto& polygon : step.polygons)
            for (Point& p : polygon)
                p = {p.x + dx, p.y + dy};
}

void Device::ApplyClip() const
{
    // The clip is rebuilt from the state for each shape. The identity matrix is needed because the
    // steps' points are not in logical units.
    cairo_reset_clip(cr_);
    cairo_identity_matrix(cr_);
    for (const ClipStep& step : state_.clip) {
        cairo_new_path(cr_);
        // A rectangle far larger than a picture is laid around the polygons. Under the even-odd
        // rule a point inside one polygon is enclosed twice and falls outside the clip, while the
        // rest of the plane stays in.
        if (step.exclude)
            cairo_rectangle(cr_, -1e7, -1e7, 2e7, 2e7);
        for (const auto& polygon : step.polygons) {
            for (std::size_t i = 0; i < polygon.size(); ++i)
                (i ? cairo_line_to : cairo_move_to)(cr_, polygon[i].x + 0.5 - origin_.x, polygon[i].y + 0.5 - origin_.y);
            cairo_close_path(cr_);
        }
        cairo_set_fill_rule(cr_, step.exclude || step.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        // cairo_clip narrows the present clip, which makes the steps intersect, and it clears the
        // path for the next one.
        cairo_clip(cr_);
    }
}

// Narrows `area`, which the caller sets beforehand, by each step. On false it may have been
// narrowed by some of the steps already, so it should not be used then.
bool Device::RectangularClip(Box& area) const
{
    for (const ClipStep& step : state_.clip) {
        if (step.exclude || step.polygons.size() != 1 || step.polygons[0].size() != 4)
            return false;
        const auto& q = step.polygons[0];
        // Neighbouring corners must share a y, then an x, in BoxPolygon's order. A box under a
        // rotated or sheared mapping fails this, and so does one turned by 90 degrees.
        if (q[0].y != q[1].y || q[1].x != q[2].x || q[2].y != q[3].y || q[3].x != q[0].x)
            return false;
        area = {std::max(area.left, std::min(q[0].x, q[2].x)), std::max(area.top, std::min(q[0].y, q[2].y)),
                std::min(area.right, std::max(q[0].x, q[2].x)), std::min(area.bottom, std::max(q[0].y, q[2].y))};
    }
    return true;
}

// ---- Paths ---------------------------------------------------------------------------------

void Device::BeginPath()
{
    // While the path is open, Draw adds shapes to the context's current path and paints nothing.
    pathOpen_ = true;
    path_.reset();
    cairo_new_path(cr_);
}

void Device::EndPath()
{
    // Without an open path a finished one must survive, so the call is ignored.
    if (!pathOpen_)
        return;
    pathOpen_ = false;
    // Draw leaves the matrix at identity after each shape, so the points are copied out in raster
    // coordinates.
    path_.reset(cairo_copy_path(cr_));
    cairo_new_path(cr_);
}

void Device::AbortPath()
{
    pathOpen_ = false;
    path_.reset();
    cairo_new_path(cr_);
}

void Device::CloseFigure()
{
    if (pathOpen_)
        cairo_close_path(cr_);
}

void Device::FillPath() { PaintPath(Paint::Fill); }
void Device::StrokePath() { PaintPath(Paint::Stroke); }
void Device::StrokeAndFillPath() { PaintPath(Paint::FillAndStroke); }

void Device::PaintPath(Paint paint)
{
    // Needs a path that EndPath has finished.
    if (!path_ || pathOpen_)
        return;
    const cairo_path_t* path = path_.get();
    Draw([path](cairo_t* cr) {
        // Draw has just set the logical mapping; the stored points have been through it once and
        // must not be mapped again.
        cairo_identity_matrix(cr);
        cairo_append_path(cr, path);
    }, paint);
    // Released after Draw returns, since the lambda holds a bare pointer to it.
    path_.reset();
}

// ---- Painting ------------------------------------------------------------------------------

void Device::Spend(double pixels)
{
    // Draw calls this before it paints. A picture of 1000 by 1000 pixels can be covered about 2147
    // times before the limit of 2^31 is passed.
    spent_ += pixels;
    // Past the budget, or once Cairo has failed (it then draws nothing more), the picture ends.
    if (spent_ > kPaintBudget || cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
        throw PictureEnds{};
}

// The colour and operator of the binary raster operation; false when it draws nothing.
bool Device::SetSource(ARGB colour)
{
    // The default suits kR2CopyPen: an opaque colour laid over the picture replaces it. Modes
    // without a case are drawn the same way.
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (state_.rop2) {
    case kR2Nop:
        return false;
    case kR2Black:
        colour = 0xff000000u;
        break;
    case kR2White:
        colour = 0xffffffffu;
        break;
    case kR2NotCopyPen:
        // The complement clears the alpha too, so it is set again: red 0xffff0000 becomes cyan
        // 0xff00ffff.
        colour = ~colour | 0xff000000u;
        break;
    case kR2Not:
        // The difference from white is 1 minus the destination, which inverts it; the pen's colour
        // plays no part.
        colour = 0xffffffffu;
        op = CAIRO_OPERATOR_DIFFERENCE;
        break;
    // Bitwise operations as blends: exact for black and white, close for other colours.
    case kR2XorPen:
        op = CAIRO_OPERATOR_DIFFERENCE;
        break;
    case kR2MaskPen:
        op = CAIRO_OPERATOR_MULTIPLY;
        break;
    case kR2MergePen:
        op = CAIRO_OPERATOR_LIGHTEN;
        break;
    default:
        break;
    }
    SetColour(cr_, colour);
    cairo_set_operator(cr_, op);
    return true;
}

bool Device::SetPenSource()
{
    const Pen& pen = state_.pen;
    // False tells Draw to leave out the stroke, for a null pen or an operation that draws nothing.
    if ((pen.style & kPsStyleMask) == kPsNull || !SetSource(pen.colour))
        return false;

    // The line is stroked under the identity matrix, so its width has to be in pixels. A pen of
    // width 3 at scale 0.25 comes to 0.75, counts as thin and is drawn one pixel wide.
    const double width = pen.width * DeviceScale();
    const bool thin = width < 1.5;
    cairo_set_line_width(cr_, thin ? 1.0 : width);
    const std::uint32_t cap = pen.style & kPsEndCapMask, join = pen.style & kPsJoinMask;
    // One-pixel lines end where GDI's do: without caps, the last pixel left out.
    cairo_set_line_cap(cr_, thin || cap == kPsEndCapFlat ? CAIRO_LINE_CAP_BUTT
                            : cap == kPsEndCapSquare     ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, thin || join == kPsJoinMiter ? CAIRO_LINE_JOIN_MITER
                             : join == kPsJoinBevel       ? CAIRO_LINE_JOIN_BEVEL
                                                          : CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr_, std::max(1.0, state_.miterLimit));
    // Lengths in pixels for thin lines; for wider ones they grow by width / 3, so a 6-pixel dashed
    // line has dashes of 36 and gaps of 12.
    static const double dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
    const std::span<const double> patterns[] = {{}, dash, dot, dashDot, dashDotDot};
    const std::uint32_t style = pen.style & kPsStyleMask;
    std::vector<double> dashes;
    // The style is the index into `patterns`, so that list must keep the order of the style
    // numbers, with solid's empty entry first.
    if (style >= kPsDash && style <= kPsDashDotDot)
        for (double d : patterns[style])
            dashes.push_back(d * (thin ? 1.0 : width / 3));
    else if (style == kPsAlternate)
        dashes = {1, 1};
    // An empty list switches dashing off, so a solid pen does not inherit an earlier pattern.
    cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
    return true;
}

bool Device::SetBrushSource(const Brush& brush)
{
    // Sets the operator as well as the colour. The hatch and pattern cases replace the source
    // afterwards but keep that operator.
    if (!SetSource(brush.colour))
        return false;
    switch (brush.style) {
    case kBsSolid:
        return true;
    case kBsHatched: {
        // Eight by eight pixels: the hatch lines in the brush's colour over the background.
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* t = cairo_create(tile);
        // A new image surface is fully transparent, so without an opaque background the picture
        // shows between the hatch lines.
        if (state_.backgroundMode == kOpaque) {
            SetColour(t, state_.backgroundColour);
            cairo_paint(t);
        }
        SetColour(t, brush.colour);
        // The squares of all the lines gather in one path, which a single fill paints after the
        // loop.
        for (int i = 0; i < 8; ++i) {
            const bool horizontal = brush.hatch == kHsHorizontal || brush.hatch == kHsCross;
            const bool vertical = brush.hatch == kHsVertical || brush.hatch == kHsCross;
            const bool forward = brush.hatch == kHsFDiagonal || brush.hatch == kHsDiagCross;
            const bool backward = brush.hatch == kHsBDiagonal || brush.hatch == kHsDiagCross;
            if (horizontal)
                cairo_rectangle(t, i, 3, 1, 1);
            if (vertical)
                cairo_rectangle(t, 3, i, 1, 1);
            if (forward)
                cairo_rectangle(t, i, i, 1, 1);
            if (backward)
                cairo_rectangle(t, 7 - i, i, 1, 1);
        }
        cairo_fill(t);
        cairo_destroy(t);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
        // The pattern holds its own reference to the tile, and the context takes one to the
        // pattern, so both can be released here.
        cairo_surface_destroy(tile);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr_, pattern);
        cairo_pattern_destroy(pattern);
        return true;
    }
    case kBsPattern:
    case kBsDibPattern:
    case kBsDibPatternPt:
        // A brush whose pattern is missing fills nothing.
        if (!brush.pattern)
            return false;
        // Tiles are counted from raster (0, 0), the bitmap's corner, as the matrix is identity by
        // now; neighbouring shapes therefore continue one pattern.
        cairo_set_source_surface(cr_, brush.pattern.get(), 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
        return true;
    // Null brushes end here too, which leaves the shape unfilled.
    default:
        return false;
    }
}

// Shapes and finished paths are painted here. The builder adds its outline in logical units under
// the Geometry matrix; the points are then snapped, charged to the budget, filled with the brush
// and stroked with the pen, in that order, so that the outline lies over the fill.
void Device::Draw(const Builder& build, Paint paint, const Box* box)
{
    const cairo_matrix_t geometry = Geometry(box);
    if (!Invertible(geometry))
        return;  // a mapping that folds the page flat draws nothing
    // The shape is added with the mapping in force now, and the clip, brush and pen wait until the
    // path is painted.
    if (pathOpen_) {
        cairo_set_matrix(cr_, &geometry);
        build(cr_);
        cairo_identity_matrix(cr_);
        return;
    }
    // Undoes the clip, source, operator, line settings and matrix at the end, so one shape's
    // settings do not reach the next.
    cairo_save(cr_);
    ApplyClip();
    cairo_new_path(cr_);
    cairo_set_matrix(cr_, &geometry);
    build(cr_);
    // Cairo has already transformed the points. Under identity they read back as raster
    // coordinates, and the pen stays round under an uneven mapping.
    cairo_identity_matrix(cr_);
    SnapToPixels();
    double x0, y0, x1, y1;
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    // Only the part inside the bitmap counts. A measuring device has width and height 0 and uses
    // 1e9 as its edge.
    const double w = std::clamp(x1, 0.0, double(width_ ? width_ : 1e9)) - std::clamp(x0, 0.0, double(width_ ? width_ : 1e9));
    const double h = std::clamp(y1, 0.0, double(height_ ? height_ : 1e9)) - std::clamp(y0, 0.0, double(height_ ? height_ : 1e9));
    // Each side counts as at least one pixel, so lines and shapes off the picture also use up the
    // budget and a long run of them comes to an end.
    Spend(std::max(w, 1.0) * std::max(h, 1.0));
    cairo_set_fill_rule(cr_, state_.polyFillMode == kWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    // The preserving fill keeps the path for the stroke that may follow.
    if (paint != Paint::Stroke && SetBrushSource(state_.brush))
        cairo_fill_preserve(cr_);
    if (paint != Paint::Fill && SetPenSource())
        cairo_stroke_preserve(cr_);
    // The path is not part of what cairo_restore brings back, so it is cleared by hand.
    cairo_new_path(cr_);
    cairo_restore(cr_);
}

void Device::SnapToPixels()
{
    // Line ends and corners fall on whole device pixels, as GDI's integer coordinates do;
    // curves keep their exact control points.
    std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)> path(cairo_copy_path(cr_), cairo_path_destroy);
    // An element is a header followed by its points, and header.length counts both, so it leads to
    // the next header.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_type_t type = path->data[i].header.type;
        if (type == CAIRO_PATH_MOVE_TO || type == CAIRO_PATH_LINE_TO) {
            cairo_path_data_t& p = path->data[i + 1];
            // Pixel centres lie at halves: 10.8 becomes round(10.3) + 0.5 = 10.5.
            p.point.x = std::round(p.point.x - 0.5) + 0.5;
            p.point.y = std::round(p.point.y - 0.5) + 0.5;
        }
    }
    cairo_new_path(cr_);
    cairo_append_path(cr_, path.get());
}

void Device::Fill(const Builder& build, const Brush& brush)
{
    // Draw takes its brush from the state, so the given one is put there for a single call, and
    // the copy then restores the file's own selection.
    const DcState kept = state_;
    state_.brush = brush;
    state_.pen.style = kPsNull;
    Draw(build, Paint::Fill);
    state_ = kept;
}

} // namespace gdiplus_engine::metafile
