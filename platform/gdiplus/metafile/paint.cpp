// Painting a shape: the pen and brush as Cairo sources under the binary raster operation,
// GDI's whole-pixel coordinates, and the budget that bounds the work a file can ask for.
#include "gdiplus/metafile/device.h"

#include <algorithm>
#include <cmath>

namespace gdiplus_engine::metafile {

namespace {

// Pixels painted over the whole picture, at most: more is an attack on time, not a picture.
constexpr double kPaintBudget = double(std::uint64_t{1} << 31);

} // namespace

// ---- Painting ------------------------------------------------------------------------------

void Device::Spend(double pixels)
{
    spent_ += pixels;
    // Past the budget, or once Cairo has failed (it then draws nothing more), the picture ends.
    if (spent_ > kPaintBudget || cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
        throw PictureEnds{};
}

// The colour and operator of the binary raster operation; false when it draws nothing.
bool Device::SetSource(ARGB colour)
{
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
        colour = ~colour | 0xff000000u;
        break;
    case kR2Not:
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

bool Device::ThinPen() const { return state_.pen.width * DeviceScale() < 1.5; }

// The pen's dashes and gaps in device pixels, alternating from a dash; empty when solid.
std::vector<double> Device::PenDashes() const
{
    static const double dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
    const std::span<const double> patterns[] = {{}, dash, dot, dashDot, dashDotDot};
    const std::uint32_t style = state_.pen.style & kPsStyleMask;
    const double unit = ThinPen() ? 1.0 : state_.pen.width * DeviceScale() / 3;
    std::vector<double> dashes;
    if (style >= kPsDash && style <= kPsDashDotDot)
        for (double d : patterns[style])
            dashes.push_back(d * unit);
    else if (style == kPsAlternate)
        dashes = {1, 1};
    return dashes;
}

bool Device::SetPenSource()
{
    const Pen& pen = state_.pen;
    if ((pen.style & kPsStyleMask) == kPsNull || !SetSource(pen.colour))
        return false;
    const double width = pen.width * DeviceScale();
    const std::uint32_t cap = pen.style & kPsEndCapMask, join = pen.style & kPsJoinMask;
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, cap == kPsEndCapFlat     ? CAIRO_LINE_CAP_BUTT
                            : cap == kPsEndCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, join == kPsJoinMiter   ? CAIRO_LINE_JOIN_MITER
                             : join == kPsJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr_, std::max(1.0, state_.miterLimit));
    return true;
}

void Device::StrokeWithPen()
{
    if (!SetPenSource())
        return;
    const std::vector<double> dashes = PenDashes();
    // An opaque background shows in the gaps of a dashed pen.
    const bool gapsShow = !dashes.empty() && state_.backgroundMode == kOpaque;
    if (ThinPen()) {
        StrokeThin(dashes, gapsShow);
        return;
    }
    if (gapsShow && SetSource(state_.backgroundColour)) {
        cairo_stroke_preserve(cr_);
        SetSource(state_.pen.colour);
    }
    cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
    cairo_stroke_preserve(cr_);
}

namespace {

// Quadrilaterals of one-pixel lines, all turning the same way so that overlaps stay filled.
void AddQuad(cairo_t* cr, Point from, Point to, Point half)
{
    const double dx = to.x - from.x, dy = to.y - from.y;
    if (dx * half.y - dy * half.x < 0)
        half = {-half.x, -half.y};
    cairo_move_to(cr, from.x - half.x, from.y - half.y);
    cairo_line_to(cr, to.x - half.x, to.y - half.y);
    cairo_line_to(cr, to.x + half.x, to.y + half.y);
    cairo_line_to(cr, from.x + half.x, from.y + half.y);
    cairo_close_path(cr);
}

// The part of the line from `a` along `step` (t from 0 to `length`) that can touch the
// canvas of `width` x `height` raster pixels, as a range of t.
bool OnCanvas(Point a, Point step, double length, double width, double height, double& t0, double& t1)
{
    t0 = 0, t1 = length;
    auto limit = [&t0, &t1](double start, double delta, double low, double high) {
        if (delta == 0)
            return start >= low && start <= high;
        double enter = (low - start) / delta, leave = (high - start) / delta;
        if (enter > leave)
            std::swap(enter, leave);
        t0 = std::max(t0, enter), t1 = std::min(t1, leave);
        return t0 <= t1;
    };
    return limit(a.x, step.x, -2, width + 2) && limit(a.y, step.y, -2, height + 2);
}

} // namespace

void Device::StrokeThin(std::span<const double> dashes, bool gapsShow)
{
    // GDI's one-pixel lines cover one pixel per step along their longer axis, from the first
    // point up to, not including, the last, whichever way they run: each segment becomes a
    // band one pixel across that axis, starting half a step before its first point. Dashes
    // count pixels along that axis and run on over the segments of a figure.
    std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)> flat(cairo_copy_path_flat(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    const bool dashed = !dashes.empty() && pixels_;
    double period = 0;
    for (double d : dashes)
        period += d;
    std::vector<std::pair<Point, Point>> gaps;
    std::size_t dash = 0;
    double into = 0;  // pixels into the current dash or gap
    auto pass = [&](double pixels) {
        for (into += pixels; into >= dashes[dash] - 1e-9; dash = (dash + 1) % dashes.size())
            into = std::max(0.0, into - dashes[dash]);
    };
    auto segment = [&](Point a, Point b) {
        const double dx = b.x - a.x, dy = b.y - a.y, length = std::max(std::abs(dx), std::abs(dy));
        if (length < 1e-9)
            return;
        const Point step{dx / length, dy / length};
        const Point half = std::abs(dx) >= std::abs(dy) ? Point{0, 0.5} : Point{0.5, 0};
        const Point start{a.x - step.x / 2, a.y - step.y / 2};
        auto at = [&](double t) { return Point{start.x + t * step.x, start.y + t * step.y}; };
        if (!dashed) {
            AddQuad(cr_, start, at(length), half);
            return;
        }
        // The dashes over the parts off the canvas pass by without being drawn.
        double t = 0, end = length;
        if (!OnCanvas(start, step, length, width_, height_, t, end))
            t = end = length;
        pass(std::fmod(t, period));
        while (t < end) {
            const double run = std::min(dashes[dash] - into, end - t);
            if (dash % 2 == 0)
                AddQuad(cr_, at(t), at(t + run), half);
            else if (gapsShow)
                gaps.push_back({at(t), at(t + run)});
            t += run;
            pass(run);
        }
        pass(std::fmod(length - end, period));
    };
    Point first{0, 0}, current{0, 0};
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t& d = flat->data[i];
        if (d.header.type == CAIRO_PATH_CLOSE_PATH) {
            segment(current, first);
            current = first;
            continue;
        }
        const Point p{flat->data[i + 1].point.x, flat->data[i + 1].point.y};
        if (d.header.type == CAIRO_PATH_MOVE_TO)
            first = p;
        else
            segment(current, p);
        current = p;
    }
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
    if (!gaps.empty() && SetSource(state_.backgroundColour)) {
        for (const auto& [from, to] : gaps) {
            const double dx = to.x - from.x, dy = to.y - from.y;
            AddQuad(cr_, from, to, std::abs(dx) >= std::abs(dy) ? Point{0, 0.5} : Point{0.5, 0});
        }
        cairo_fill(cr_);
    }
}

bool Device::SetBrushSource(const Brush& brush)
{
    if (!SetSource(brush.colour))
        return false;
    switch (brush.style) {
    case kBsSolid:
        return true;
    case kBsHatched: {
        // Eight by eight pixels: the hatch lines in the brush's colour over the background.
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* t = cairo_create(tile);
        if (state_.backgroundMode == kOpaque) {
            SetColour(t, state_.backgroundColour);
            cairo_paint(t);
        }
        SetColour(t, brush.colour);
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
        if (!brush.pattern)
            return false;
        cairo_set_source_surface(cr_, brush.pattern.get(), 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
        return true;
    default:
        return false;
    }
}

void Device::Draw(const Builder& build, Paint paint, const Box* box)
{
    const cairo_matrix_t geometry = Geometry(box);
    if (!Invertible(geometry))
        return;  // a mapping that folds the page flat draws nothing
    if (pathOpen_) {
        cairo_set_matrix(cr_, &geometry);
        build(cr_);
        cairo_identity_matrix(cr_);
        return;
    }
    cairo_save(cr_);
    ApplyClip();
    cairo_new_path(cr_);
    cairo_set_matrix(cr_, &geometry);
    build(cr_);
    cairo_identity_matrix(cr_);
    SnapToPixels();
    double x0, y0, x1, y1;
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    const double w = std::clamp(x1, 0.0, double(width_ ? width_ : 1e9)) - std::clamp(x0, 0.0, double(width_ ? width_ : 1e9));
    const double h = std::clamp(y1, 0.0, double(height_ ? height_ : 1e9)) - std::clamp(y0, 0.0, double(height_ ? height_ : 1e9));
    Spend(std::max(w, 1.0) * std::max(h, 1.0));
    cairo_set_fill_rule(cr_, state_.polyFillMode == kWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    if (paint != Paint::Stroke && SetBrushSource(state_.brush))
        cairo_fill_preserve(cr_);
    if (paint != Paint::Fill)
        StrokeWithPen();
    cairo_new_path(cr_);
    cairo_restore(cr_);
}

void Device::SnapToPixels()
{
    // Line ends and corners fall on whole device pixels, as GDI's integer coordinates do;
    // curves keep their exact control points.
    std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)> path(cairo_copy_path(cr_), cairo_path_destroy);
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_type_t type = path->data[i].header.type;
        if (type == CAIRO_PATH_MOVE_TO || type == CAIRO_PATH_LINE_TO) {
            cairo_path_data_t& p = path->data[i + 1];
            p.point.x = std::round(p.point.x - 0.5) + 0.5;
            p.point.y = std::round(p.point.y - 0.5) + 0.5;
        }
    }
    cairo_new_path(cr_);
    cairo_append_path(cr_, path.get());
}

void Device::Fill(const Builder& build, const Brush& brush)
{
    const DcState kept = state_;
    state_.brush = brush;
    state_.pen.style = kPsNull;
    Draw(build, Paint::Fill);
    state_ = kept;
}

} // namespace gdiplus_engine::metafile
