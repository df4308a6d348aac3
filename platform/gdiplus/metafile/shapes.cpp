// The drawing records' shapes: lines, polygons, curves, boxes, arcs and regions, built in
// logical units and painted by Device::Draw.
#include "gdiplus/metafile/device.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gdiplus_engine::metafile {

namespace {

// Arcs whose radius reaches this many device pixels are built from curves of at most a
// 128th of a turn: Cairo's own count grows with the radius, to millions under a file's huge
// transforms, and the drawing cuts such curves down to what reaches the canvas anyway.
constexpr double kLargeArc = double(1 << 20);

// An arc of the circle at (cx, cy) from angle `from` to `to`, as cairo_arc (increasing) or
// cairo_arc_negative add it.
void AddArc(cairo_t* cr, double cx, double cy, double radius, double from, double to, bool increasing)
{
    // Callers that draw ellipses pass a unit circle under a scaled matrix, so the radius alone
    // says nothing about size; the matrix has to be read at this point.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The larger of the two axes' lengths on the device is taken. With xx = 3 and yx = 4, a radius
    // of 2 reaches at least 10 pixels.
    const double deviceRadius = radius * std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
    // Written as a negation so that a radius that is no number also takes Cairo's own path.
    if (!(deviceRadius >= kLargeArc)) {
        (increasing ? cairo_arc : cairo_arc_negative)(cr, cx, cy, radius, from, to);
        return;
    }
    // Past a whole turn the arc only goes round again.
    const double turn = 2 * std::numbers::pi, sweep = increasing ? to - from : from - to;
    // An end lying behind the start is reached by going on round, as Cairo does: a sweep of minus
    // a quarter turn becomes three quarters.
    const double length = sweep >= 0 ? std::min(sweep, turn) : std::fmod(sweep, turn) + turn;
    // The length is at most one turn, so there are at most 128 pieces; a half turn from 0 makes
    // 64. An arc of no length still gets one.
    const int pieces = std::max(1, int(std::ceil(length / (turn / 128))));
    // The sign of the step carries the direction. It passes into k as well, so the control points
    // point the right way on decreasing arcs without a second case.
    const double step = (increasing ? length : -length) / pieces, k = 4.0 / 3 * std::tan(step / 4);
    // The point at an angle, moved along the tangent by `along` radii. A curve's first control
    // point goes forward from its start by k, its second back from its end by k.
    auto at = [&](double angle, double along) {
        return Point{cx + radius * (std::cos(angle) - along * std::sin(angle)), cy + radius * (std::sin(angle) + along * std::cos(angle))};
    };
    // As with cairo_arc, an existing current point is joined to the arc's start by a line. Pies,
    // ArcTo and rounded corners depend on that line.
    const Point start = at(from, 0);
    (cairo_has_current_point(cr) ? cairo_line_to : cairo_move_to)(cr, start.x, start.y);
    for (int i = 0; i < pieces; ++i) {
        const double a = from + i * step, b = a + step;
        const Point c1 = at(a, k), c2 = at(b, -k), end = at(b, 0);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
    }
}

// The first point begins a new subpath, so several calls on one path stay separate figures. An
// empty list without `close` adds nothing.
void AddPolyline(cairo_t* cr, std::span<const Point> points, bool close)
{
    for (std::size_t i = 0; i < points.size(); ++i)
        (i ? cairo_line_to : cairo_move_to)(cr, points[i].x, points[i].y);
    if (close)
        cairo_close_path(cr);
}

// The angle of `p` on the ellipse of `box`, as Cairo measures it on the unit circle.
double AngleOn(const Box& box, Point p)
{
    // Offsets are divided by the radii, so the result is the angle before the circle is stretched.
    // On a box 200 wide and 100 high, its bottom right corner gives 45 degrees, not the 27 seen on
    // the page. The point need not lie on the ellipse.
    const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const double rx = std::abs(box.right - box.left) / 2, ry = std::abs(box.bottom - box.top) / 2;
    return std::atan2((p.y - cy) / (ry > 0 ? ry : 1), (p.x - cx) / (rx > 0 ? rx : 1));
}

void AddEllipseArc(cairo_t* cr, const Box& box, double from, double to, bool increasing)
{
    const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const double rx = std::abs(box.right - box.left) / 2, ry = std::abs(box.bottom - box.top) / 2;
    // A box without width or height shrinks to its centre. Scaling by zero would give Cairo a
    // matrix it can't invert and put the context into an error state.
    if (rx <= 0 || ry <= 0) {
        cairo_line_to(cr, cx, cy);
        return;
    }
    // Restoring brings back the matrix but keeps the path, so the ellipse's scale doesn't distort
    // the pen when the outline is stroked later.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    AddArc(cr, 0, 0, 1, from, to, increasing);
    cairo_restore(cr);
}

} // namespace

void Device::MoveTo(Point p)
{
    // The position is kept in logical units, so it must be stored before `p` is transformed below.
    // Outside an open path nothing else happens: the next line starts from this position.
    state_.position = p;
    if (pathOpen_) {
        const cairo_matrix_t m = Geometry(nullptr);
        cairo_matrix_transform_point(&m, &p.x, &p.y);
        cairo_move_to(cr_, p.x, p.y);
    }
}

void Device::LineTo(Point p)
{
    const Point from = state_.position;
    state_.position = p;
    Draw([from, p](cairo_t* cr) {
        // In an open path the line continues from the current point. Another move here would split
        // the figure, and closing it would then return to the wrong point.
        if (!cairo_has_current_point(cr))
            cairo_move_to(cr, from.x, from.y);
        cairo_line_to(cr, p.x, p.y);
    }, Paint::Stroke);
}

void Device::Polyline(std::span<const Point> points, bool fromPosition)
{
    if (points.empty())
        return;
    // The old position is copied before it is replaced, because the drawing below starts from it.
    const Point from = state_.position;
    if (fromPosition)
        state_.position = points.back();
    Draw([&](cairo_t* cr) {
        if (fromPosition) {
            if (!cairo_has_current_point(cr))
                cairo_move_to(cr, from.x, from.y);
            for (const Point& p : points)
                cairo_line_to(cr, p.x, p.y);
        } else {
            AddPolyline(cr, points, false);
        }
    }, Paint::Stroke);
}

void Device::Polygons(const std::vector<std::vector<Point>>& polygons)
{
    // All polygons go into one path and are painted once, so the fill rule sees them together and
    // one lying inside another can make a hole.
    Draw([&](cairo_t* cr) {
        for (const auto& polygon : polygons)
            AddPolyline(cr, polygon, true);
    }, Paint::FillAndStroke);
}

void Device::Polylines(const std::vector<std::vector<Point>>& polylines)
{
    Draw([&](cairo_t* cr) {
        for (const auto& line : polylines)
            AddPolyline(cr, line, false);
    }, Paint::Stroke);
}

void Device::PolyBezier(std::span<const Point> points, bool fromPosition)
{
    // PolyBezier starts at its first point; PolyBezierTo at the current position.
    const std::size_t first = fromPosition ? 0 : 1;
    // The shortest input is four points, or three when the curve starts at the current position;
    // anything less draws nothing and leaves the position alone.
    if (points.size() < first + 3)
        return;
    const Point start = fromPosition ? state_.position : points[0];
    // Points that don't complete a curve are ignored. Nine points with their own start leave
    // eight, which make two curves and two unused points.
    const std::size_t curves = (points.size() - first) / 3;
    // The position becomes the end of the last whole curve, which isn't the last point given when
    // some are left over.
    if (fromPosition)
        state_.position = points[first + 3 * curves - 1];
    Draw([&](cairo_t* cr) {
        if (!fromPosition || !cairo_has_current_point(cr))
            cairo_move_to(cr, start.x, start.y);
        for (std::size_t c = 0; c < curves; ++c) {
            const Point* q = &points[first + 3 * c];
            cairo_curve_to(cr, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y);
        }
    }, Paint::Stroke);
}

void Device::PolyDraw(std::span<const Point> points, std::span<const BYTE> types)
{
    const Point start = state_.position;
    Point last = start;
    Draw([&](cairo_t* cr) {
        if (!cairo_has_current_point(cr))
            cairo_move_to(cr, start.x, start.y);
        for (std::size_t i = 0; i < points.size() && i < types.size(); ++i) {
            const Point& p = points[i];
            // The close flag is taken off before the type is compared: 0x03 is a line that also
            // closes its figure.
            switch (types[i] & ~kPtCloseFigure) {
            case kPtMoveTo:
                cairo_move_to(cr, p.x, p.y);
                break;
            case kPtLineTo:
                cairo_line_to(cr, p.x, p.y);
                break;
            case kPtBezierTo:
                if (i + 2 >= points.size())
                    return;
                cairo_curve_to(cr, p.x, p.y, points[i + 1].x, points[i + 1].y, points[i + 2].x, points[i + 2].y);
                i += 2;
                break;
            // An unknown type ends the path here, and what was added before it is still painted.
            default:
                return;
            }
            last = points[i];
            if (types[i] & kPtCloseFigure)
                cairo_close_path(cr);
        }
    }, Paint::Stroke);
    state_.position = last;
}

void Device::Rectangle(const Box& box)
{
    Draw([&box](cairo_t* cr) {
        cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    }, Paint::FillAndStroke, &box);
}

void Device::RoundRect(const Box& box, double cornerWidth, double cornerHeight)
{
    Draw([&](cairo_t* cr) {
        // The sides are put in order first, because the corner centres below are measured inwards
        // from them and would fall outside a reversed box.
        const double left = std::min(box.left, box.right), right = std::max(box.left, box.right);
        const double top = std::min(box.top, box.bottom), bottom = std::max(box.top, box.bottom);
        // The radii stop at half the box. In a box of 100 by 40, corners of 60 by 60 get radii 30
        // and 20, so the straight vertical sides vanish.
        const double rx = std::min(std::abs(cornerWidth) / 2, (right - left) / 2);
        const double ry = std::min(std::abs(cornerHeight) / 2, (bottom - top) / 2);
        if (rx <= 0 || ry <= 0) {
            cairo_rectangle(cr, left, top, right - left, bottom - top);
            return;
        }
        const double pi = std::numbers::pi;
        auto corner = [cr, rx, ry, pi](double cx, double cy, double from) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, rx, ry);
            AddArc(cr, 0, 0, 1, from, from + pi / 2, true);
            cairo_restore(cr);
        };
        // Clears the current point, so no line runs from an earlier figure to the first corner.
        cairo_new_sub_path(cr);
        // The corners follow each other clockwise from the top right. AddArc draws the straight
        // side leading to each next one, and closing the path draws the top, so their order can't
        // be changed freely.
        corner(right - rx, top + ry, -pi / 2);
        corner(right - rx, bottom - ry, 0);
        corner(left + rx, bottom - ry, pi / 2);
        corner(left + rx, top + ry, pi);
        cairo_close_path(cr);
    }, Paint::FillAndStroke, &box);
}

void Device::Ellipse(const Box& box)
{
    Draw([&box](cairo_t* cr) {
        cairo_new_sub_path(cr);
        AddEllipseArc(cr, box, 0, 2 * std::numbers::pi, true);
        cairo_close_path(cr);
    }, Paint::FillAndStroke, &box);
}

void Device::ArcSegment(cairo_t* cr, const Box& box, Point start, Point end, bool fromPosition)
{
    // GDI's arcs run counter-clockwise as the device shows them (clockwise when the arc
    // direction says so); a mapping that mirrors the page turns that round in logical units.
    const cairo_matrix_t m = LogicalToDevice();
    // A negative determinant means that the mapping flips one axis.
    const bool mirrored = m.xx * m.yy - m.xy * m.yx < 0;
    const bool counterClockwise = state_.arcDirection != kClockwise;
    // With y downwards, growing angles look clockwise. A counter-clockwise arc therefore needs
    // falling angles on an unmirrored page and growing ones on a mirrored page.
    const bool increasing = counterClockwise == mirrored;
    double from = AngleOn(box, start), to = AngleOn(box, end);
    // A start and end on the same ray mean the whole ellipse. Without the added turn the arc would
    // have no length.
    if (from == to)
        to += increasing ? 2 * std::numbers::pi : -2 * std::numbers::pi;
    if (!fromPosition)
        cairo_new_sub_path(cr);
    AddEllipseArc(cr, box, from, to, increasing);
}

void Device::Arc(ArcKind kind, const Box& box, Point start, Point end)
{
    const Point position = state_.position;
    Draw([&](cairo_t* cr) {
        const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
        if (kind == ArcKind::ArcTo && !cairo_has_current_point(cr))
            cairo_move_to(cr, position.x, position.y);
        // Starting at the centre makes the arc's joining line the first radius; closing the path
        // adds the second.
        if (kind == ArcKind::Pie)
            cairo_move_to(cr, cx, cy);
        ArcSegment(cr, box, start, end, kind == ArcKind::ArcTo || kind == ArcKind::Pie);
        if (kind == ArcKind::Chord || kind == ArcKind::Pie)
            cairo_close_path(cr);
    }, kind == ArcKind::Chord || kind == ArcKind::Pie ? Paint::FillAndStroke : Paint::Stroke, &box);
    // The new position is where the end ray meets the ellipse, not `end` itself. For a box from
    // (0, 0) to (200, 100) and an end of (400, 50), it is (200, 50).
    if (kind == ArcKind::ArcTo) {
        const double angle = AngleOn(box, end);
        state_.position = {(box.left + box.right) / 2 + std::cos(angle) * std::abs(box.right - box.left) / 2,
                           (box.top + box.bottom) / 2 + std::sin(angle) * std::abs(box.bottom - box.top) / 2};
    }
}

void Device::AngleArc(Point centre, double radius, double startDegrees, double sweepDegrees)
{
    // Angles count counter-clockwise in logical units with y downwards, as GDI counts them.
    const double from = -startDegrees * std::numbers::pi / 180;
    const double to = -(startDegrees + sweepDegrees) * std::numbers::pi / 180;
    const Point position = state_.position;
    Draw([&](cairo_t* cr) {
        if (!cairo_has_current_point(cr))
            cairo_move_to(cr, position.x, position.y);
        // Both angles were negated, so a positive sweep runs towards smaller angles, and a
        // negative sweep is the increasing case. AddArc also draws the line from the current point
        // to the arc's start.
        AddArc(cr, centre.x, centre.y, std::abs(radius), from, to, sweepDegrees < 0);
    }, Paint::Stroke);
    state_.position = {centre.x + std::abs(radius) * std::cos(to), centre.y + std::abs(radius) * std::sin(to)};
}

void Device::FillRegion(const Region& region, const Brush& brush)
{
    Fill([&region](cairo_t* cr) {
        for (const Box& r : region.rects)
            cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }, brush);
}

void Device::FrameRegion(const Region& region, const Brush& brush, double width, double height)
{
    // The frame: each rectangle less its inside, which the brush leaves alone.
    Fill([&](cairo_t* cr) {
        // Both rectangles run the same way round, so the winding rule would fill the inside as
        // well; even-odd leaves it out.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        for (const Box& r : region.rects) {
            cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
            // A rectangle too thin to have an inside is filled whole: with a frame 3 wide, one of
            // width 6 is solid and one of width 10 keeps a gap of 4.
            if (r.right - r.left > 2 * width && r.bottom - r.top > 2 * height)
                cairo_rectangle(cr, r.left + width, r.top + height, r.right - r.left - 2 * width, r.bottom - r.top - 2 * height);
        }
    }, brush);
}

void Device::InvertRegion(const Region& region)
{
    // The operation is borrowed for one fill and then put back for later records. Since kR2Not
    // looks at the destination alone, the default brush's colour has no effect.
    const int rop = state_.rop2;
    state_.rop2 = kR2Not;
    FillRegion(region, Brush{});
    state_.rop2 = rop;
}

void Device::SetPixel(Point p, ARGB colour)
{
    Brush brush;
    brush.colour = colour;
    const Point d = ToDevice(p);
    // Rounding goes down rather than towards zero, so -0.3 belongs to pixel -1 and not to pixel 0.
    const Point back = {std::floor(d.x), std::floor(d.y)};
    const cairo_matrix_t m = LogicalToDevice();
    cairo_matrix_t inverse = m;
    // A mapping that flattens the page has no logical rectangle for a pixel, so nothing is drawn.
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
        return;
    // One device pixel, whatever the mapping.
    Point a = back, b = {back.x + 1, back.y + 1};
    // Fill takes logical units, so the pixel's corners are mapped back. At a scale of one half,
    // (7, 7) lands on 3.5, in pixel 3, whose corners return as 6 and 8.
    cairo_matrix_transform_point(&inverse, &a.x, &a.y);
    cairo_matrix_transform_point(&inverse, &b.x, &b.y);
    Fill([a, b](cairo_t* cr) { cairo_rectangle(cr, a.x, a.y, b.x - a.x, b.y - a.y); }, brush);
}

} // namespace gdiplus_engine::metafile
