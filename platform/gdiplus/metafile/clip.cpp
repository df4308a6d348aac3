// The device context's clip (rectangles, regions and paths, kept in device pixels) and its
// path bracket.
#include "gdiplus/metafile/device.h"

#include <algorithm>

namespace gdiplus_engine::metafile {

namespace {

// The corner order matters: StepRectangle recognises a rectangle only when the first edge is
// horizontal and the next vertical, as here. A box 0,0 to 10,5 gives (0,0), (10,0), (10,5), (0,5).
std::vector<Point> BoxPolygon(const Box& b)
{
    return {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
}

// The rectangle a clip step keeps, when it is one rectangle kept (not taken away).
bool StepRectangle(const ClipStep& step, Box& rect)
{
    if (step.exclude || step.polygons.size() != 1 || step.polygons[0].size() != 4)
        return false;
    const auto& q = step.polygons[0];
    // Exact equality is enough because upright boxes pass through one matrix without rotation or
    // shear. A turned or slanted box fails here and is kept as a general polygon instead.
    if (q[0].y != q[1].y || q[1].x != q[2].x || q[2].y != q[3].y || q[3].x != q[0].x)
        return false;
    // A mirrored mapping can put the first corner at the right or bottom, so the edges are sorted
    // again.
    rect = {std::min(q[0].x, q[2].x), std::min(q[0].y, q[2].y), std::max(q[0].x, q[2].x), std::max(q[0].y, q[2].y)};
    return true;
}

} // namespace

// ---- Clipping ------------------------------------------------------------------------------

void Device::AddClip(ClipStep step, std::uint32_t mode)
{
    // Rectangles meeting rectangles fold into one; other clips are kept step by step, and a
    // file that piles up more of them than any picture needs is ending its picture.
    constexpr std::size_t kMostSteps = 256;
    // Stands for "no limit yet": with no clip set, RectangularClip leaves it untouched and the
    // intersection below is simply the added rectangle.
    Box area{-1e300, -1e300, 1e300, 1e300}, added{};
    if (mode == kRgnAnd && StepRectangle(step, added) && RectangularClip(area)) {
        area = {std::max(area.left, added.left), std::max(area.top, added.top), std::min(area.right, added.right),
                std::min(area.bottom, added.bottom)};
        // The empty result has to stay as a step of its own, since an empty step list means
        // unclipped drawing. For example, 0 to 10 meeting 20 to 30 gives left 20 and right 10.
        if (area.left >= area.right || area.top >= area.bottom)
            area = {0, 0, 0, 0};  // nothing left to draw in
        // The whole list is replaced by one step, so repeated rectangle intersections never count
        // towards the limit below.
        state_.clip = {{{BoxPolygon(area)}, false, false}};
        return;
    }
    if (state_.clip.size() >= kMostSteps)
        throw PictureEnds{};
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
    // The corners are mapped with the transform in force now, so later mapping changes do not move
    // the clip.
    std::vector<Point> polygon = BoxPolygon(box);
    for (Point& p : polygon)
        p = ToDevice(p);
    AddClip({{polygon}, false, false}, kRgnAnd);
}

void Device::ExcludeClip(const Box& box)
{
    std::vector<Point> polygon = BoxPolygon(box);
    for (Point& p : polygon)
        p = ToDevice(p);
    AddClip({{polygon}, false, false}, kRgnDiff);
}

void Device::SelectClipRegion(const Region* region, std::uint32_t mode, bool deviceUnits)
{
    // Without a region, a copy removes the clip and other modes leave it as it is. That differs
    // from a region with no rectangles, whose step has no polygons.
    if (!region) {
        if (mode == kRgnCopy)
            state_.clip.clear();
        return;
    }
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
    // Only a bracket finished by EndPath leaves a path here; otherwise the clip stays unchanged.
    if (!path_)
        return;
    // The path lies in raster coordinates; the clip keeps device pixels.
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_.get());
    // Flattening turns curves into line segments, so the steps need to hold nothing but points.
    std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)> flat(cairo_copy_path_flat(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    ClipStep step;
    step.evenOdd = state_.polyFillMode == kAlternate;
    // The length counts the header and its points, so a move advances by two and a close by one. A
    // close has no point after it, which is why its coordinates are not read.
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t& d = flat->data[i];
        // This undoes the raster offset that ApplyClip puts back. With an origin of 10, raster 5.5
        // becomes device 15, and ApplyClip turns 15 into 5.5 again.
        const Point p{d.header.type != CAIRO_PATH_CLOSE_PATH ? flat->data[i + 1].point.x - 0.5 + origin_.x : 0,
                      d.header.type != CAIRO_PATH_CLOSE_PATH ? flat->data[i + 1].point.y - 0.5 + origin_.y : 0};
        if (d.header.type == CAIRO_PATH_MOVE_TO)
            step.polygons.push_back({p});
        else if (d.header.type == CAIRO_PATH_LINE_TO && !step.polygons.empty())
            step.polygons.back().push_back(p);
    }
    // Selecting the path as a clip uses it up.
    path_.reset();
    AddClip(std::move(step), mode);
}

void Device::OffsetClip(double dx, double dy)
{
    const cairo_matrix_t m = LogicalToDevice();
    // A distance ignores the translation part of the matrix: at a scale of 2, an offset of 5 moves
    // the clip 10 pixels.
    cairo_matrix_transform_distance(&m, &dx, &dy);
    for (ClipStep& step : state_.clip)
        for (auto& polygon : step.polygons)
            for (Point& p : polygon)
                p = {p.x + dx, p.y + dy};
}

void Device::ApplyClip() const
{
    // Cairo can only narrow a clip, so it is rebuilt from nothing each time. The identity matrix
    // is left set on the context afterwards.
    cairo_reset_clip(cr_);
    cairo_identity_matrix(cr_);
    for (const ClipStep& step : state_.clip) {
        cairo_new_path(cr_);
        // With the even-odd rule, this huge rectangle turns the polygon inside out: a point within
        // the polygon is enclosed twice and cut away, a point outside it once and kept.
        if (step.exclude)
            cairo_rectangle(cr_, -1e7, -1e7, 2e7, 2e7);
        for (const auto& polygon : step.polygons) {
            for (std::size_t i = 0; i < polygon.size(); ++i)
                (i ? cairo_line_to : cairo_move_to)(cr_, polygon[i].x + 0.5 - origin_.x, polygon[i].y + 0.5 - origin_.y);
            cairo_close_path(cr_);
        }
        cairo_set_fill_rule(cr_, step.exclude || step.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        // Each call intersects with the clip so far and clears the current path, so the steps
        // combine in list order.
        cairo_clip(cr_);
    }
}

bool Device::RectangularClip(Box& area) const
{
    // Narrows the caller's area in place, so it must come in initialised. When a later step is no
    // rectangle, the area may already be partly narrowed and must not be used.
    for (const ClipStep& step : state_.clip) {
        Box rect{};
        if (!StepRectangle(step, rect))
            return false;
        area = {std::max(area.left, rect.left), std::max(area.top, rect.top), std::min(area.right, rect.right),
                std::min(area.bottom, rect.bottom)};
    }
    return true;
}

// ---- Paths ---------------------------------------------------------------------------------

void Device::BeginPath()
{
    pathOpen_ = true;
    path_.reset();
    cairo_new_path(cr_);
}

void Device::EndPath()
{
    if (!pathOpen_)
        return;
    pathOpen_ = false;
    // The path is moved off the context because other work there, ApplyClip included, starts a new
    // current path.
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
    // An open bracket still has its outline on the context, so there is nothing finished to paint.
    if (!path_ || pathOpen_)
        return;
    // The kept path goes once it is Cairo's again: a long one is not held twice while drawn.
    Draw([this](cairo_t* cr) {
        // The stored points are already raster coordinates, and another matrix would transform
        // them twice. The callback can serve one run only, as it gives the path up.
        cairo_identity_matrix(cr);
        cairo_append_path(cr, path_.get());
        path_.reset();
    }, paint);
    path_.reset();
}

} // namespace gdiplus_engine::metafile
