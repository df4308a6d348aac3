// Painting a shape: the pen and brush as Cairo sources under the binary raster operation,
// GDI's whole-pixel coordinates, and the budget that bounds the work a file can ask for.
#include "gdiplus/metafile/device.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gdiplus_engine::metafile {

namespace {

// Pixels painted over the whole picture, at most: more is an attack on time, not a picture.
constexpr double kPaintBudget = double(std::uint64_t{1} << 31);

// While measuring there is no canvas: drawing is followed this far, past any picture's size.
constexpr double kMeasuredReach = double(std::uint64_t{1} << 31);

// One-pixel lines are filled this many segments at a time, so that a path of millions of
// points never holds them all in the rasterizer at once.
constexpr int kQuadsAFill = 1 << 14;

// Fills of more edges than this are counted row by row (FillByRows): Cairo's rasterizer
// slows with the square of the edges that cross one row, to minutes for a polygon of
// millions of points.
constexpr int kMostEdgesForCairo = 1 << 16;

// FillByRows keeps at most this many winding counters at once, a band of rows at a time,
// and hands Cairo this many runs a fill (they never overlap, so any split fills the same).
constexpr std::size_t kCountersAPass = std::size_t{1} << 22;
constexpr int kRunsAFill = 1 << 14;

// Halvings of a curve, at most: enough to bring the largest finite numbers down to a pixel.
constexpr int kDeepestSplit = 1100;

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

Box Device::Reach(double margin) const
{
    if (!pixels_)
        return {-kMeasuredReach, -kMeasuredReach, kMeasuredReach, kMeasuredReach};
    return {-margin, -margin, width_ + margin, height_ + margin};
}

double Device::PenWidth() const
{
    // A pen wider than the canvas's reach many times over covers it wherever it comes near;
    // wider still only asks the stroker for more work.
    const Box canvas = Reach(0);
    return std::min(state_.pen.width * DeviceScale(), 4 * (canvas.right - canvas.left + canvas.bottom - canvas.top));
}

double Device::PenMargin() const
{
    // How far a stroke's ink reaches from its path: half the pen, more at mitred corners.
    return ThinPen() ? 2 : PenWidth() / 2 * std::max(state_.miterLimit, 1.5) + 2;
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
    const double width = PenWidth();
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
    if (!dashes.empty())
        DashPath(dashes);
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

// The part of the line from `a` along `step` (t from 0 to `length`) that lies in `reach`,
// as a range of t.
bool OnCanvas(Point a, Point step, double length, const Box& reach, double& t0, double& t1)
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
    return limit(a.x, step.x, reach.left, reach.right) && limit(a.y, step.y, reach.top, reach.bottom);
}

// The dashes and gaps of a pen along a figure, running on over its segments. The parts of
// a segment off the canvas pass by at once, not dash by dash.
class DashWalk {
public:
    explicit DashWalk(std::span<const double> dashes) : dashes_(dashes)
    {
        for (double d : dashes)
            period_ += d;
    }

    // A segment `length` long whose part from `t0` to `t1` can show: `piece(on, from, to)`
    // for each dash (on) and gap along that part.
    template <class Piece>
    void Walk(double length, double t0, double t1, const Piece& piece)
    {
        Pass(std::fmod(t0, period_));
        for (double t = t0; t < t1;) {
            const double run = std::min(dashes_[dash_] - into_, t1 - t);
            piece(dash_ % 2 == 0, t, t + run);
            Pass(run);
            if (run >= t1 - t)
                break;
            t += run;
        }
        Pass(std::fmod(length - t1, period_));
    }

private:
    void Pass(double length)
    {
        for (into_ += length; into_ >= dashes_[dash_] - 1e-9; dash_ = (dash_ + 1) % dashes_.size())
            into_ = std::max(0.0, into_ - dashes_[dash_]);
    }

    std::span<const double> dashes_;
    double period_ = 0;
    std::size_t dash_ = 0;
    double into_ = 0;  // length into the current dash or gap
};

// Each segment of a flattened path, closing segments included, and whether it begins a figure.
template <class Segment>
void ForEachSegment(const cairo_path_t& flat, const Segment& segment)
{
    Point first{0, 0}, current{0, 0};
    bool starts = true;
    for (int i = 0; i < flat.num_data; i += flat.data[i].header.length) {
        const cairo_path_data_t& d = flat.data[i];
        if (d.header.type == CAIRO_PATH_CLOSE_PATH) {
            segment(current, first, std::exchange(starts, false));
            current = first;
            continue;
        }
        const Point p{flat.data[i + 1].point.x, flat.data[i + 1].point.y};
        if (d.header.type == CAIRO_PATH_MOVE_TO)
            first = p, starts = true;
        else
            segment(current, p, std::exchange(starts, false));
        current = p;
    }
}

Point Midpoint(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Adds the cubic curve from the current point p[0] through p[1] and p[2] to p[3], halved
// until its parts either come near `reach` and are small enough to flatten, or stay
// outside it: those become their chord, which strokes nothing inside the reach and leaves
// what a fill covers there as it was, however far the curve runs.
void AddCurveWithin(cairo_t* cr, const Point (&p)[4], const Box& reach, int depth = 0)
{
    const auto [left, right] = std::minmax({p[0].x, p[1].x, p[2].x, p[3].x});
    const auto [top, bottom] = std::minmax({p[0].y, p[1].y, p[2].y, p[3].y});
    if (!std::isfinite(right - left) || !std::isfinite(bottom - top))
        return;
    if (right < reach.left || left > reach.right || bottom < reach.top || top > reach.bottom || depth == kDeepestSplit) {
        cairo_line_to(cr, p[3].x, p[3].y);
        return;
    }
    if (std::max(right - left, bottom - top) <= 4 * std::max(reach.right - reach.left, reach.bottom - reach.top)) {
        cairo_curve_to(cr, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        return;
    }
    const Point ab = Midpoint(p[0], p[1]), bc = Midpoint(p[1], p[2]), cd = Midpoint(p[2], p[3]);
    const Point abc = Midpoint(ab, bc), bcd = Midpoint(bc, cd), middle = Midpoint(abc, bcd);
    AddCurveWithin(cr, {p[0], ab, abc, middle}, reach, depth + 1);
    AddCurveWithin(cr, {middle, bcd, cd, p[3]}, reach, depth + 1);
}

} // namespace

void Device::DashPath(std::span<const double> dashes)
{
    // Each dash over the part of the path that can show becomes a figure of its own, to be
    // stroked whole: Cairo's own dashing steps through every dash of a line, however far
    // off the canvas. While measuring, the whole stroke stands for its dashes.
    if (!pixels_)
        return;
    const OwnedPath flat(cairo_copy_path_flat(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    const Box reach = Reach(PenMargin());
    DashWalk walk(dashes);
    bool dashOpen = false;  // the last dash ran to the end of its segment and goes on
    ForEachSegment(*flat, [&](Point a, Point b, bool figureStarts) {
        // As Cairo does, each figure starts the pattern afresh.
        if (figureStarts)
            walk = DashWalk(dashes), dashOpen = false;
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (length < 1e-9)
            return;
        const Point step{(b.x - a.x) / length, (b.y - a.y) / length};
        auto at = [&](double t) { return Point{a.x + t * step.x, a.y + t * step.y}; };
        double t0 = 0, t1 = length;
        if (!OnCanvas(a, step, length, reach, t0, t1))
            t0 = t1 = length;
        if (t0 > 0)
            dashOpen = false;
        walk.Walk(length, t0, t1, [&](bool on, double from, double to) {
            if (on && !(dashOpen && from == 0)) {
                const Point p = at(from);
                cairo_move_to(cr_, p.x, p.y);
            }
            if (on) {
                const Point q = at(to);
                cairo_line_to(cr_, q.x, q.y);
            }
            dashOpen = on && to == length;
        });
    });
}

void Device::StrokeThin(std::span<const double> dashes, bool gapsShow)
{
    // GDI's one-pixel lines cover one pixel per step along their longer axis, from the first
    // point up to, not including, the last, whichever way they run: each segment becomes a
    // band one pixel across that axis, starting half a step before its first point. Dashes
    // count pixels along that axis and run on over the segments of a figure.
    const OwnedPath flat(cairo_copy_path_flat(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    const bool dashed = !dashes.empty() && pixels_;
    const Box reach = Reach(2);
    DashWalk walk(dashes);
    std::vector<std::pair<Point, Point>> gaps;
    int quads = 0;
    // The bands so far, then the gaps between dashes in the background colour.
    auto fill = [&] {
        cairo_fill(cr_);
        if (!gaps.empty() && SetSource(state_.backgroundColour)) {
            for (const auto& [from, to] : gaps) {
                const double dx = to.x - from.x, dy = to.y - from.y;
                AddQuad(cr_, from, to, std::abs(dx) >= std::abs(dy) ? Point{0, 0.5} : Point{0.5, 0});
            }
            cairo_fill(cr_);
            SetSource(state_.pen.colour);
        }
        gaps.clear();
        quads = 0;
    };
    auto band = [&](Point from, Point to, Point half) {
        AddQuad(cr_, from, to, half);
        if (++quads == kQuadsAFill)
            fill();
    };
    ForEachSegment(*flat, [&](Point a, Point b, bool) {
        const double dx = b.x - a.x, dy = b.y - a.y, length = std::max(std::abs(dx), std::abs(dy));
        if (length < 1e-9)
            return;
        const Point step{dx / length, dy / length};
        const Point half = std::abs(dx) >= std::abs(dy) ? Point{0, 0.5} : Point{0.5, 0};
        const Point start{a.x - step.x / 2, a.y - step.y / 2};
        auto at = [&](double t) { return Point{start.x + t * step.x, start.y + t * step.y}; };
        double t0 = 0, t1 = length;
        const bool shows = OnCanvas(start, step, length, reach, t0, t1);
        if (shows)
            Spend(t1 - t0);
        if (!dashed) {
            if (shows)
                band(at(t0), at(t1), half);
            return;
        }
        if (!shows)
            t0 = t1 = length;
        walk.Walk(length, t0, t1, [&](bool on, double from, double to) {
            if (on)
                band(at(from), at(to), half);
            else if (gapsShow && (gaps.push_back({at(from), at(to)}), ++quads == kQuadsAFill))
                fill();
        });
    });
    fill();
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
    const bool manyEdges = SnapToPixels(Reach(paint == Paint::Fill ? 2 : PenMargin())) > 2 * kMostEdgesForCairo;
    double x0, y0, x1, y1;
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    const double w = std::clamp(x1, 0.0, double(width_ ? width_ : 1e9)) - std::clamp(x0, 0.0, double(width_ ? width_ : 1e9));
    const double h = std::clamp(y1, 0.0, double(height_ ? height_ : 1e9)) - std::clamp(y0, 0.0, double(height_ ? height_ : 1e9));
    Spend(std::max(w, 1.0) * std::max(h, 1.0));
    cairo_set_fill_rule(cr_, state_.polyFillMode == kWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    if (paint != Paint::Stroke && SetBrushSource(state_.brush))
        FillPreserve(manyEdges);
    if (paint != Paint::Fill)
        StrokeWithPen();
    cairo_new_path(cr_);
    cairo_restore(cr_);
}

void Device::FillPreserve(bool manyEdges)
{
    if (!manyEdges || !pixels_) {
        cairo_fill_preserve(cr_);
        return;
    }
    const OwnedPath flat(cairo_copy_path_flat(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    FillByRows(*flat);
    cairo_new_path(cr_);
    cairo_append_path(cr_, flat.get());  // flattened, it strokes as the curves would
}

void Device::FillByRows(const cairo_path_t& flat)
{
    // A pixel is covered when its centre is: each edge adds its direction at the first pixel
    // right of where it crosses a row's centre line (its top row in, its bottom row out, as
    // GDI fills), and the running sum along the row is the winding number there.
    const bool evenOdd = state_.polyFillMode != kWinding;
    const std::size_t columns = std::size_t{width_} + 1;
    const UINT rowsAPass = UINT(std::clamp<std::size_t>(kCountersAPass / columns, 1, height_));
    std::vector<int> changes;
    int runs = 0;
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    for (UINT top = 0; top < height_; top += rowsAPass) {
        const UINT rows = std::min(rowsAPass, height_ - top);
        changes.assign(rows * columns, 0);
        ForEachSegment(flat, [&](Point a, Point b, bool) {
            const int direction = b.y > a.y ? 1 : -1;
            if (direction < 0)
                std::swap(a, b);
            const double first = std::max(std::ceil(a.y - 0.5), double(top));
            const double last = std::min(std::ceil(b.y - 0.5), double(top + rows));
            if (!(first < last))
                return;
            Spend(last - first);
            const double slope = (b.x - a.x) / (b.y - a.y);
            for (double y = first; y < last; ++y) {
                const double column = std::clamp(std::ceil(a.x + (y + 0.5 - a.y) * slope - 0.5), 0.0, double(width_));
                changes[std::size_t(y - top) * columns + std::size_t(column)] += direction;
            }
        });
        for (UINT row = 0; row < rows; ++row) {
            const int* change = &changes[row * columns];
            int winding = 0;
            UINT runStart = 0;
            bool inside = false;
            for (UINT x = 0; x <= width_; ++x) {
                winding += change[x];
                const bool covered = x < width_ && (evenOdd ? (winding & 1) != 0 : winding != 0);
                if (covered == inside)
                    continue;
                if (inside) {
                    cairo_rectangle(cr_, runStart, top + row, x - runStart, 1);
                    if (++runs == kRunsAFill)
                        cairo_fill(cr_), runs = 0;
                }
                runStart = x, inside = covered;
            }
        }
    }
    cairo_fill(cr_);
}

int Device::SnapToPixels(const Box& reach)
{
    // Line ends and corners fall on whole device pixels, as GDI's integer coordinates do;
    // curves keep their exact control points, cut down to what can reach the canvas.
    const OwnedPath path(cairo_copy_path(cr_), cairo_path_destroy);
    cairo_new_path(cr_);
    Point current{0, 0};
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        auto point = [d](int k) { return Point{d[k].point.x, d[k].point.y}; };
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
        case CAIRO_PATH_LINE_TO:
            current = {std::round(d[1].point.x - 0.5) + 0.5, std::round(d[1].point.y - 0.5) + 0.5};
            (d->header.type == CAIRO_PATH_MOVE_TO ? cairo_move_to : cairo_line_to)(cr_, current.x, current.y);
            break;
        case CAIRO_PATH_CURVE_TO:
            AddCurveWithin(cr_, {current, point(1), point(2), point(3)}, reach);
            current = point(3);
            break;
        case CAIRO_PATH_CLOSE_PATH:
            cairo_close_path(cr_);
            break;
        }
    }
    return path->num_data;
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
