// Enhanced metafiles: the header and the records, played onto the device context. EMF+
// records travel in comment records, which are passed over: dual files carry the same
// picture in EMF records, and those are played.
#include "gdiplus/metafile/player.h"

#include <algorithm>
#include <cmath>

namespace gdiplus_engine::metafile {

namespace {

// Recognises an enhanced metafile, works out the picture's size from its header, and draws it by
// playing the records in file order onto a Device. PlayEmf cuts the file into records for
// EmfPlayer::Play, which tries the settings table, then the state records, then the object,
// drawing, poly and bitmap readers. Offsets in these readers count from the record's start: type
// at 0, size at 4, parameters from 8. The drawing state lives in the Device, so a record's effect
// depends on those before it. DescribeFrame must run before DecodePixels, which uses the origin
// and resolution it stores.
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// Reaches just past the last header field read here, the device height in millimetres at 84 to 87.
constexpr std::size_t kEmfHeaderBytes = 88;

Point PointAt(const Fields& r, std::size_t at) { return {double(r.S32(at)), double(r.S32(at + 4))}; }
Box BoxAt(const Fields& r, std::size_t at) { return {double(r.S32(at)), double(r.S32(at + 4)), double(r.S32(at + 8)), double(r.S32(at + 12))}; }

// `count` points from `at`, 32-bit or 16-bit coordinates.
std::vector<Point> PointsAt(const Fields& r, std::size_t at, std::uint64_t count, bool small)
{
    const std::size_t bytes = small ? 4 : 8;
    // The count comes from the file, so it is held to what the record could contain before memory
    // is taken for it: a 108-byte record allows at most 27 small points. The limit ignores `at`;
    // points that run past the end are caught by Fields as they are read.
    Require(count <= r.size() / bytes);
    std::vector<Point> points(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = small ? Point{double(r.S16(at + 4 * i)), double(r.S16(at + 4 * i + 2))} : PointAt(r, at + 8 * i);
    return points;
}

// The file's six floats are in the order cairo_matrix_init takes them (xx, yx, xy, yy, x0, y0), so
// none are swapped: x' = xx*x + xy*y + x0. The values go on as read, without a test for a flat or
// infinite matrix.
cairo_matrix_t TransformAt(const Fields& r, std::size_t at)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20));
    return m;
}

// RGNDATA: a 32-byte header, then its rectangles.
Region RegionAt(const Fields& r, std::size_t at)
{
    Region region;
    const std::uint32_t count = r.U32(at + 8);
    // Each rectangle takes 16 bytes, so a larger count cannot be true; the test bounds the loop
    // before it starts. A count of 0 is allowed and gives a region without rectangles, which is
    // not the same as passing no region at all.
    Require(count <= r.size() / 16);
    for (std::uint32_t i = 0; i < count; ++i)
        region.rects.push_back(BoxAt(r, at + 32 + 16 * std::size_t{i}));
    return region;
}

// Reads a LOGFONTW at `at`. The orientation at +12 is passed over, so text direction comes from
// the escapement alone. The sign of the height is kept because Font gives it a meaning.
Font FontAt(const Fields& r, std::size_t at)
{
    Font font;
    font.height = r.S32(at);
    font.width = r.S32(at + 4);
    font.escapement = r.S32(at + 8);
    font.weight = r.S32(at + 16);
    font.italic = r.U8(at + 20) != 0;
    font.underline = r.U8(at + 21) != 0;
    font.strikeOut = r.U8(at + 22) != 0;
    font.charset = r.U8(at + 23);
    std::u32string face;
    // The face name is a fixed field of 32 units that need not end in a zero. Testing i first
    // stops a full name at its last unit, before the bytes after the field are read.
    for (std::size_t i = 0; i < 32 && r.U16(at + 28 + 2 * i) != 0; ++i)
        face += char32_t(r.U16(at + 28 + 2 * i));
    font.face = Utf8(face);
    return font;
}

// A DIB of a record: header and table at one offset, rows at another; none when the
// header is empty.
void DibAt(const Fields& r, std::size_t fieldsAt, std::span<const BYTE>& info, std::span<const BYTE>& bits)
{
    const std::uint32_t infoAt = r.U32(fieldsAt), infoBytes = r.U32(fieldsAt + 4);
    const std::uint32_t bitsAt = r.U32(fieldsAt + 8), bitsBytes = r.U32(fieldsAt + 12);
    // Leaves both spans as the caller had them, which is empty for a fresh Blit. Callers test
    // info.empty() to tell a record without a bitmap, and the offsets are not looked at in that
    // case.
    if (infoBytes == 0)
        return;
    // The spans point into the file's bytes and copy nothing, so they are good only while those
    // bytes are held. Part throws when the offset and length do not fit in the record.
    info = r.Part(infoAt, infoBytes);
    bits = r.Part(bitsAt, bitsBytes);
}

// The source bitmap of a record; without one, the brush fills the destination.
void DibAt(const Fields& r, std::size_t fieldsAt, Blit& blit) { DibAt(r, fieldsAt, blit.info, blit.bits); }

// Records that set one number.
struct SettingRecord {
    std::uint32_t type;
    Device::Setting setting;
};
// Play reads the value of all of these at offset 8 and hands it to Device::Set. A record belongs
// here only if its whole content is that one number; others need a case in the switch.
constexpr SettingRecord kSettings[] = {
    {kEmrSetMapMode, Device::Setting::MapMode},
    {kEmrSetBkMode, Device::Setting::BackgroundMode},
    {kEmrSetPolyFillMode, Device::Setting::PolyFillMode},
    {kEmrSetRop2, Device::Setting::Rop2},
    {kEmrSetTextAlign, Device::Setting::TextAlign},
    {kEmrSetTextColor, Device::Setting::TextColour},
    {kEmrSetBkColor, Device::Setting::BackgroundColour},
    {kEmrSetArcDirection, Device::Setting::ArcDirection},
};

// Turns one record at a time into calls on the Device. It keeps nothing between records but the
// reference to the Device, which must outlive it.
class EmfPlayer {
public:
    explicit EmfPlayer(Device& dc) : dc_(dc) {}

    // Plays one record; false at the end-of-file record.
    bool Play(std::uint32_t type, const Fields& r)
    {
        // A reference to the device's live state, not a copy: the window and viewport cases below
        // write through it, and the next record sees the change.
        DcState& s = dc_.state();
        for (const auto& [record, setting] : kSettings)
            if (type == record) {
                dc_.Set(setting, r.U32(8));
                return true;
            }
        switch (type) {
        case kEmrEof:
            // The only false this method returns. It stops PlayEmf's loop, so bytes after the
            // end-of-file record are not played.
            return false;
        case kEmrHeader:
            break;
        case kEmrSetWindowExtEx:
            s.windowExt = PointAt(r, 8);
            break;
        case kEmrSetWindowOrgEx:
            s.windowOrg = PointAt(r, 8);
            break;
        case kEmrSetViewportExtEx:
            s.viewportExt = PointAt(r, 8);
            break;
        case kEmrSetViewportOrgEx:
            s.viewportOrg = PointAt(r, 8);
            break;
        case kEmrScaleViewportExtEx:
        case kEmrScaleWindowExtEx:
            // Picks which extents to change and passes them by reference, so one call serves both
            // records. The numbers follow as x numerator, x denominator, y numerator, y
            // denominator.
            dc_.ScaleExtents(type == kEmrScaleWindowExtEx ? s.windowExt : s.viewportExt, r.S32(8), r.S32(12), r.S32(16), r.S32(20));
            break;
        case kEmrSaveDc:
            dc_.Save();
            break;
        case kEmrRestoreDc:
            dc_.Restore(r.S32(8));
            break;
        case kEmrSetWorldTransform:
            dc_.ModifyWorld(TransformAt(r, 8), kMwtSet);
            break;
        case kEmrModifyWorldTransform:
            // The mode follows the matrix: six floats of 4 bytes from 8 end at 32. The record
            // above has no mode field and so passes kMwtSet itself.
            dc_.ModifyWorld(TransformAt(r, 8), r.U32(32));
            break;
        case kEmrSetMiterLimit:
            s.miterLimit = r.U32(8);
            break;
        case kEmrIntersectClipRect:
            dc_.IntersectClip(BoxAt(r, 8));
            break;
        case kEmrExcludeClipRect:
            dc_.ExcludeClip(BoxAt(r, 8));
            break;
        case kEmrOffsetClipRgn:
            dc_.OffsetClip(r.S32(8), r.S32(12));
            break;
        case kEmrExtSelectClipRgn: {
            const std::uint32_t bytes = r.U32(8);
            // No region data means a null region, while data with a count of 0 gives a region that
            // is present but empty; the two must reach SelectClipRegion as different arguments.
            // Both pass true because these rectangles are in device units, unlike the boxes of the
            // intersect and exclude records.
            if (bytes == 0) {
                dc_.SelectClipRegion(nullptr, r.U32(12), true);
            } else {
                const Region region = RegionAt(r, 16);
                dc_.SelectClipRegion(&region, r.U32(12), true);
            }
            break;
        }
        case kEmrSelectClipPath:
            dc_.SelectClipPath(r.U32(8));
            break;
        case kEmrBeginPath:
            dc_.BeginPath();
            break;
        case kEmrEndPath:
            dc_.EndPath();
            break;
        case kEmrAbortPath:
            dc_.AbortPath();
            break;
        case kEmrCloseFigure:
            dc_.CloseFigure();
            break;
        case kEmrFillPath:
            dc_.FillPath();
            break;
        case kEmrStrokePath:
            dc_.StrokePath();
            break;
        case kEmrStrokeAndFillPath:
            dc_.StrokeAndFillPath();
            break;
        default:
            // The two readers return whether they knew the type, but a false from Play means end
            // of file. The final `|| true` keeps an unknown record from ending the picture.
            return PlayObjectRecord(type, r) || PlayDrawingRecord(type, r) || true;
        }
        return true;
    }

private:
    bool PlayObjectRecord(std::uint32_t type, const Fields& r)
    {
        switch (type) {
        case kEmrCreatePen:
            // The width is stored as a point of which x is used; y fills 20 to 23, which is why
            // the colour is at 24.
            dc_.SetObject(r.U32(8), Pen{r.U32(12), double(std::abs(r.S32(16))), FromColorRef(r.U32(24))});
            return true;
        case kEmrExtCreatePen: {
            const std::uint32_t style = r.U32(28);
            // Cosmetic pens (no PS_GEOMETRIC) are one pixel wide whatever their width says.
            const bool geometric = style & 0x00010000u;
            dc_.SetObject(r.U32(8), Pen{style, geometric ? double(r.U32(32)) : 0.0, FromColorRef(r.U32(40))});
            return true;
        }
        case kEmrCreateBrushIndirect:
            dc_.SetObject(r.U32(8), Brush{r.U32(12), FromColorRef(r.U32(16)), r.U32(20), nullptr});
            return true;
        case kEmrCreateDibPatternBrushPt:
        case kEmrCreateMonoBrush: {
            Blit dib;
            DibAt(r, 16, dib);
            // A pattern brush cannot be made without its bitmap, so this fails, where a blit
            // record without one may still fill with the brush.
            Require(!dib.info.empty());
            // The pattern is built here, with the palette selected at this moment. Selecting
            // another palette later does not recolour the brush, so the order of the records
            // matters.
            dc_.SetObject(r.U32(8), Brush{kBsDibPattern, 0xff000000u, 0,
                                          DibPattern(dib.info, dib.bits, r.U32(12), dc_.state().palette.get())});
            return true;
        }
        case kEmrExtCreateFontIndirectW:
            dc_.SetObject(r.U32(8), FontAt(r, 12));
            return true;
        case kEmrCreatePalette:
            // The 16-bit entry count at 14 comes just before the entries at 16.
            dc_.SetObject(r.U32(8), ReadPalette(r, 16, r.U16(14)));
            return true;
        case kEmrSelectObject:
        case kEmrSelectPalette:
            // Palettes share the object table with pens, brushes and fonts, so the index alone is
            // enough and both records can use one call.
            dc_.SelectObject(r.U32(8));
            return true;
        case kEmrDeleteObject:
            dc_.DeleteObject(r.U32(8));
            return true;
        default:
            return false;
        }
    }

    // Poly records: bounds, count, points (and PolyPolyline/PolyPolygon's counts first).
    bool PlayPolyRecord(std::uint32_t type, const Fields& r)
    {
        const bool small = type >= kEmrPolyBezier16 && type <= kEmrPolyDraw16;
        // The 32-bit PolyDraw is numbered apart from the run from PolyBezier to PolyPolygon, so it
        // needs its own test.
        if (!small && (type < kEmrPolyBezier || type > kEmrPolyPolygon) && type != kEmrPolyDraw)
            return false;
        // The 16-bit forms follow the 32-bit ones in the same order.
        const std::uint32_t shape = small ? type - kEmrPolyBezier16 + kEmrPolyBezier : type;
        const std::size_t pointBytes = small ? 4 : 8;
        if (shape == kEmrPolyPolyline || shape == kEmrPolyPolygon) {
            const std::uint32_t count = r.U32(24);
            Require(count <= r.size() / 4);
            std::vector<std::vector<Point>> parts;
            // The points start after the bounds, two totals and one count per part. With two parts
            // they start at 32 + 8 = 40; if the first part has 5 small points, the second starts
            // at 40 + 20 = 60.
            std::size_t at = 32 + 4 * std::size_t{count};
            for (std::uint32_t i = 0; i < count; ++i) {
                parts.push_back(PointsAt(r, at, r.U32(32 + 4 * std::size_t{i}), small));
                at += parts.back().size() * pointBytes;
            }
            shape == kEmrPolyPolygon ? dc_.Polygons(parts) : dc_.Polylines(parts);
            return true;
        }
        const std::uint32_t count = r.U32(24);
        if (shape == kEmrPolyline || shape == kEmrPolylineTo) {
            PlayPolyline(r, count, small, shape == kEmrPolylineTo);
            return true;
        }
        std::vector<Point> points = PointsAt(r, 28, count, small);
        // PolyDraw16 has to be caught by its own type. It is the last of the 16-bit run, but its
        // 32-bit form is not in the matching run, so the subtraction above gives a number one past
        // kEmrPolyPolygon instead of kEmrPolyDraw.
        switch (type == kEmrPolyDraw16 ? kEmrPolyDraw : shape) {
        case kEmrPolyDraw:
            // One type byte per point follows the points: for 3 small points the types start at 28
            // + 12 = 40.
            dc_.PolyDraw(points, r.Part(28 + points.size() * pointBytes, count));
            break;
        case kEmrPolyBezier:
        case kEmrPolyBezierTo:
            dc_.PolyBezier(points, shape == kEmrPolyBezierTo);
            break;
        case kEmrPolygon: {
            std::vector<std::vector<Point>> polygon(1);
            polygon[0] = std::move(points);
            dc_.Polygons(polygon);
            break;
        }
        }
        return true;
    }

    // A polyline is drawn a piece at a time, each from where the last one ended, so that
    // millions of points are never held, or handed to Cairo, all at once.
    void PlayPolyline(const Fields& r, std::uint32_t count, bool small, bool fromPosition)
    {
        constexpr std::uint32_t kPointsAPiece = 1 << 16;
        // PointsAt checks only the piece it is given, so the whole count is checked here before
        // anything is drawn. This also keeps `first` far below the point where 32 bits would wrap.
        Require(count <= r.size() / (small ? 4 : 8));
        Point& position = dc_.state().position;
        // The device's position serves as the link between pieces, so a plain polyline, which must
        // not move it, has to put the old value back at the end. With no points the loop does not
        // run and the position stays as it was.
        const Point kept = position;
        for (std::uint32_t first = 0; first < count; first += kPointsAPiece) {
            const std::vector<Point> piece =
                PointsAt(r, 28 + std::size_t{first} * (small ? 4 : 8), std::min(count - first, kPointsAPiece), small);
            // Only the first piece of a plain polyline starts at its own first point. Later pieces
            // start from the stored position, or the line joining two pieces would be missing. For
            // example, 150000 points go out as 65536, 65536 and 18928.
            dc_.Polyline(piece, fromPosition || first > 0);
            // A piece is never empty, since first < count, so back() is valid.
            position = piece.back();
        }
        if (!fromPosition)
            position = kept;
    }

    bool PlayDrawingRecord(std::uint32_t type, const Fields& r)
    {
        switch (type) {
        case kEmrMoveToEx:
            dc_.MoveTo(PointAt(r, 8));
            return true;
        case kEmrLineTo:
            dc_.LineTo(PointAt(r, 8));
            return true;
        case kEmrRectangle:
            dc_.Rectangle(BoxAt(r, 8));
            return true;
        case kEmrRoundRect:
            dc_.RoundRect(BoxAt(r, 8), r.S32(24), r.S32(28));
            return true;
        case kEmrEllipse:
            dc_.Ellipse(BoxAt(r, 8));
            return true;
        case kEmrArc:
        case kEmrArcTo:
        case kEmrChord:
        case kEmrPie: {
            const Device::ArcKind kind = type == kEmrArc     ? Device::ArcKind::Arc
                                         : type == kEmrArcTo ? Device::ArcKind::ArcTo
                                         : type == kEmrChord ? Device::ArcKind::Chord
                                                             : Device::ArcKind::Pie;
            dc_.Arc(kind, BoxAt(r, 8), PointAt(r, 24), PointAt(r, 32));
            return true;
        }
        case kEmrAngleArc:
            dc_.AngleArc(PointAt(r, 8), r.U32(16), r.F32(20), r.F32(24));
            return true;
        case kEmrSetPixelV:
            dc_.SetPixel(PointAt(r, 8), dc_.PaletteColour(r.U32(16)));
            return true;
        case kEmrFillRgn:
            // The brush is named by its index and need not be selected. get_if gives null both for
            // a null object and for one of another kind, and the region is then left unpainted.
            if (const Brush* brush = std::get_if<Brush>(dc_.Object(r.U32(28))))
                dc_.FillRegion(RegionAt(r, 32), *brush);
            return true;
        case kEmrPaintRgn:
            // This record has no brush index, so its region starts 4 bytes earlier than in the
            // fill record and the selected brush is used.
            dc_.FillRegion(RegionAt(r, 28), dc_.state().brush);
            return true;
        case kEmrFrameRgn:
            if (const Brush* brush = std::get_if<Brush>(dc_.Object(r.U32(28))))
                dc_.FrameRegion(RegionAt(r, 40), *brush, r.S32(32), r.S32(36));
            return true;
        case kEmrInvertRgn:
            dc_.InvertRegion(RegionAt(r, 28));
            return true;
        case kEmrExtTextOutA:
        case kEmrExtTextOutW:
            // The text fields start at 36; the graphics mode and two scales at 24 to 35 are not
            // used.
            dc_.Text(ReadText(r, 36, type == kEmrExtTextOutW));
            return true;
        case kEmrPolyTextOutA:
        case kEmrPolyTextOutW: {
            const std::uint32_t count = r.U32(36);
            // Each text has a 40-byte block, and the blocks follow the count at 36. The third one,
            // for example, is at 40 + 80 = 120.
            Require(count <= r.size() / 40);
            for (std::uint32_t i = 0; i < count; ++i)
                dc_.Text(ReadText(r, 40 + 40 * std::size_t{i}, type == kEmrPolyTextOutW));
            return true;
        }
        case kEmrSmallTextOut:
            dc_.Text(ReadSmallText(r));
            return true;
        case kEmrGradientFill:
            PlayGradientFill(r);
            return true;
        default:
            // Poly records are tried before bitmap records. False from both means the type is
            // unknown, which Play turns into carrying on.
            return PlayPolyRecord(type, r) || PlayBitmapRecord(type, r);
        }
    }

    // UTF-16 units as characters: a surrogate pair is one, a lone surrogate the replacement.
    static std::u32string Utf16Text(std::span<const BYTE> units)
    {
        std::u32string text;
        // An odd byte at the end is dropped.
        const std::size_t count = units.size() / 2;
        for (std::size_t i = 0; i < count; ++i) {
            char32_t c = orvik::Little16(&units[2 * i]);
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
                const char32_t low = orvik::Little16(&units[2 * i + 2]);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Joins the ten low bits of each half: D83D and DE00 give 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600. The extra step of i keeps the low half from being
                    // read again as a lone surrogate.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            // A joined pair is at least 0x10000 by now and passes; what still lies in the
            // surrogate range had no partner.
            text += c >= 0xD800 && c < 0xE000 ? char32_t(0xFFFD) : c;
        }
        return text;
    }

    // An EMRTEXT at `at`; its offsets count from the record's start.
    TextRun ReadText(const Fields& r, std::size_t at, bool wide) const
    {
        TextRun run;
        run.reference = PointAt(r, at);
        const std::uint32_t count = r.U32(at + 8);
        const std::uint32_t textAt = r.U32(at + 12);
        run.options = r.U32(at + 16);
        run.rectangle = BoxAt(r, at + 20);
        const std::uint32_t advancesAt = r.U32(at + 36);
        // ANSI bytes are decoded by the character set of the font selected now, so the font's
        // select record must have been played first. The count is in units: two bytes each when
        // wide, one otherwise.
        run.text = wide ? Utf16Text(r.Part(textAt, 2 * std::size_t{count}))
                        : DecodeAnsi(r.Part(textAt, count), dc_.state().font.charset);
        // The end of the array is worked out in 64 bits so that a huge count cannot wrap and seem
        // to fit. An offset of 0, or an array that starts in the record but runs past its end,
        // leaves the advances empty and the font's own spacing applies. The loop also stops at the
        // length of the text, which is shorter than the count when surrogate pairs were joined.
        if (advancesAt != 0 && r.Part(advancesAt, 0).data() && advancesAt + 4 * std::uint64_t{count} <= r.size())
            for (std::uint32_t i = 0; i < count && run.advances.size() < run.text.size(); ++i)
                run.advances.push_back(r.S32(advancesAt + 4 * std::size_t{i}));
        return run;
    }

    // EMR_SMALLTEXTOUT: the rectangle only without ETO_NO_RECT; one byte a character with
    // ETO_SMALL_CHARS (the low bytes of UTF-16 units).
    TextRun ReadSmallText(const Fields& r) const
    {
        TextRun run;
        run.reference = PointAt(r, 8);
        const std::uint32_t count = r.U32(16);
        run.options = r.U32(20);
        // The text starts at 36 when there is no rectangle, and at 52 when one comes first. This
        // record has no advances, so the font's own are used.
        std::size_t at = 36;
        if (!(run.options & kEtoNoRect)) {
            run.rectangle = BoxAt(r, at);
            at += 16;
        }
        // These bytes become characters directly, without DecodeAnsi, so the font's character set
        // plays no part.
        if (run.options & kEtoSmallChars)
            for (BYTE b : r.Part(at, count))
                run.text += char32_t(b);
        else
            run.text = Utf16Text(r.Part(at, 2 * std::size_t{count}));
        return run;
    }

    // EMR_GRADIENTFILL: the vertices (position, 16-bit red, green, blue, alpha), then pairs
    // or triples of vertex indices.
    void PlayGradientFill(const Fields& r)
    {
        const std::uint32_t vertexCount = r.U32(24), shapes = r.U32(28), mode = r.U32(32);
        // The cast below relies on Gradient listing Across, Down and Triangles as 0, 1 and 2.
        // Another mode draws nothing, and the picture goes on.
        if (mode > 2)
            return;
        const auto kind = Device::Gradient(mode);
        const std::size_t corners = kind == Device::Gradient::Triangles ? 3 : 2;
        // Checked before the two vectors are sized from these counts: a vertex takes 16 bytes, a
        // shape 4 bytes for each corner index.
        Require(vertexCount <= r.size() / 16 && shapes <= r.size() / (4 * corners));
        std::vector<GradientVertex> vertices(vertexCount);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const std::size_t at = 36 + 16 * i;
            // The device shows the high byte of each 16-bit channel.
            auto channel = [&r](std::size_t from) { return (r.U16(from) >> 8) / 255.0; };
            // Channels lie 2 bytes apart after the 8-byte position; the alpha at +14 is not used.
            // A channel of 0x8000 becomes 128 / 255, about 0.5, and 0xFF00 becomes exactly 1.
            vertices[i] = {PointAt(r, at), channel(at + 8), channel(at + 10), channel(at + 12)};
        }
        // One flat list, two or three entries to a shape. It follows the vertices, so with 4 of
        // them it starts at 36 + 64 = 100.
        std::vector<std::uint32_t> indices(shapes * corners);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = r.U32(36 + 16 * std::size_t{vertexCount} + 4 * i);
        dc_.GradientFill(vertices, indices, kind);
    }

    bool PlayBitmapRecord(std::uint32_t type, const Fields& r)
    {
        auto number = [&r](std::size_t at) { return double(r.S32(at)); };
        // Each case fills in what its record carries and leaves the rest at Blit's defaults.
        // SetDIBitsToDevice, for instance, has no raster operation and relies on the default
        // kSrcCopy.
        Blit blit;
        switch (type) {
        case kEmrBitBlt:
        case kEmrStretchBlt:
        case kEmrAlphaBlend:
        case kEmrTransparentBlt: {
            // One layout: the field after the destination is the raster operation, the blend
            // function or the transparent colour.
            blit.destX = number(24), blit.destY = number(28), blit.destWidth = number(32), blit.destHeight = number(36);
            const std::uint32_t how = r.U32(40);
            if (type == kEmrAlphaBlend) {
                blit.mode = Blit::Mode::AlphaBlend;
                // The blend function is four bytes with the constant alpha third and the alpha
                // format last. 0x01800000 gives a constant alpha of 0x80 = 128 and turns on the
                // source's own alpha.
                blit.constantAlpha = BYTE(how >> 16);
                blit.sourceAlpha = (how >> 24) & kAcSrcAlpha;
            } else if (type == kEmrTransparentBlt) {
                blit.mode = Blit::Mode::Transparent;
                blit.transparentColour = FromColorRef(how);
            } else {
                blit.rasterOperation = how;
            }
            blit.srcX = number(44), blit.srcY = number(48);
            blit.colourUsage = r.U32(80);
            DibAt(r, 84, blit);
            // BitBlt has no source size and its fixed part ends at 100, so reading there could
            // fail on a good record. Its source is as large as the destination.
            const bool stretched = type != kEmrBitBlt;
            blit.srcWidth = stretched ? number(100) : blit.destWidth;
            blit.srcHeight = stretched ? number(104) : blit.destHeight;
            // A raster operation without a source goes on, because the brush can still fill the
            // destination; blending and transparent copying need source pixels.
            if (blit.mode != Blit::Mode::RasterOperation && blit.info.empty())
                return true;  // nothing to blend
            break;
        }
        case kEmrMaskBlt:
            blit.destX = number(24), blit.destY = number(28), blit.destWidth = number(32), blit.destHeight = number(36);
            blit.rasterOperation = r.U32(40);
            blit.srcX = number(44), blit.srcY = number(48);
            blit.colourUsage = r.U32(80);
            DibAt(r, 84, blit);
            // The record gives no source size, because MaskBlt does not stretch.
            blit.srcWidth = blit.destWidth, blit.srcHeight = blit.destHeight;
            blit.maskX = number(100), blit.maskY = number(104);
            // When the record has no mask, both mask spans stay empty.
            DibAt(r, 112, blit.maskInfo, blit.maskBits);
            break;
        case kEmrPlgBlt:
            for (std::size_t i = 0; i < 3; ++i)
                blit.corners[i] = PointAt(r, 24 + 8 * i);
            blit.parallelogram = true;
            blit.srcX = number(48), blit.srcY = number(52), blit.srcWidth = number(56), blit.srcHeight = number(60);
            blit.colourUsage = r.U32(92);
            DibAt(r, 96, blit);
            // Where the mask is clear the destination stays.
            blit.rasterOperation = 0xAA000000u | kSrcCopy;
            blit.maskX = number(112), blit.maskY = number(116);
            DibAt(r, 124, blit.maskInfo, blit.maskBits);
            // Without this return, an empty source would be taken as a request to fill with the
            // brush.
            if (blit.info.empty())
                return true;
            break;
        case kEmrSetDiBitsToDevice:
            blit.destX = number(24), blit.destY = number(28), blit.srcX = number(32), blit.srcY = number(36);
            blit.srcWidth = number(40), blit.srcHeight = number(44);
            DibAt(r, 48, blit);
            blit.colourUsage = r.U32(64);
            if (r.U32(68) != 0 || blit.info.empty())
                return true;  // bands that do not start at the bottom scan
            blit.rowsPresent = r.U32(72);
            // The record has no destination size, so destWidth and destHeight stay 0, and
            // `unscaled` tells the device to take the size from the bitmap. The source rows count
            // from the bottom, as in StretchDIBits below.
            blit.bottomBased = blit.unscaled = true;
            break;
        case kEmrStretchDiBits:
            blit.destX = number(24), blit.destY = number(28), blit.srcX = number(32), blit.srcY = number(36);
            blit.srcWidth = number(40), blit.srcHeight = number(44);
            DibAt(r, 48, blit);
            blit.colourUsage = r.U32(64);
            // Here the raster operation at 68 comes before the destination size at 72 and 76. An
            // empty source is not turned away, as the operation may need just the brush.
            blit.rasterOperation = r.U32(68);
            blit.destWidth = number(72), blit.destHeight = number(76);
            blit.bottomBased = true;
            break;
        default:
            return false;  // unknown records are skipped
        }
        dc_.Bitmap(blit);
        return true;
    }

    Device& dc_;
};

// Plays the file from its first record on every call; the position is local, so nothing is left
// over from an earlier run.
void PlayEmf(EmfPlayer& player, std::span<const BYTE> file)
{
    const Fields all(file);
    std::size_t at = 0;
    PlayUntilDamaged([&] {
        while (at + 8 <= file.size()) {
            const std::uint32_t type = all.U32(at);
            const std::uint32_t size = all.U32(at + 4);
            // The size includes the 8 bytes of type and size. A smaller one, above all 0, would
            // keep the loop from moving on properly, and one beyond the rest of the file would
            // read outside it. The subtraction cannot wrap because `at` never passes the file's
            // end. Playing stops here without an error, and what is drawn stays.
            if (size < 8 || size % 4 != 0 || size > file.size() - at)
                return;
            // The record gets its own Fields, so its offsets start at 0 and a read past its end
            // fails instead of running into the next record.
            if (!player.Play(type, Fields(all.Part(at, size))))
                return;
            at += size;
        }
    });
}

bool RecognisesEmf(std::span<const BYTE> head)
{
    // The length is tested first, which makes the reads at 0 and 40 valid. The type alone is a
    // small common number, so the signature is needed as well.
    return head.size() >= kEmfHeaderBytes && orvik::Little32(head.data()) == kEmrHeader &&
           orvik::Little32(head.data() + 40) == kEmfSignature;
}

class EmfDecoder final : public MetafileDecoder {
public:
    using MetafileDecoder::MetafileDecoder;

    bool DescribeFrame(Frame& frame) override
    {
        const Fields file(Bytes());
        // The header record's own size must cover the fields read below, whatever the length of
        // the file.
        Require(file.U32(4) >= kEmfHeaderBytes, Gdiplus::InvalidParameter, "EMF: the header record is too short");
        // The records' device is the reference device; the frame (0.01 mm) is the picture.
        const Box bounds = BoxAt(file, 8), frameBox = BoxAt(file, 24);
        const double devicePixelsX = file.S32(72), devicePixelsY = file.S32(76);
        const double millimetresX = file.S32(80), millimetresY = file.S32(84);
        // All four must be positive, since they are divided below. Otherwise the resolution falls
        // back to 96 pixels per inch, and the frame, which cannot be converted reliably, is not
        // used.
        const bool device = devicePixelsX > 0 && devicePixelsY > 0 && millimetresX > 0 && millimetresY > 0;
        const Point perMm = device ? Point{devicePixelsX / millimetresX, devicePixelsY / millimetresY} : Point{96 / 25.4, 96 / 25.4};
        Point origin, size;
        if (device && frameBox.right > frameBox.left && frameBox.bottom > frameBox.top) {
            // The frame is in hundredths of a millimetre, hence the division by 100. A device of
            // 1920 pixels over 480 mm has 4 pixels per mm, so a frame 10000 wide is 100 mm, or 400
            // pixels.
            origin = {std::round(frameBox.left * perMm.x / 100), std::round(frameBox.top * perMm.y / 100)};
            size = {std::round((frameBox.right - frameBox.left) * perMm.x / 100),
                    std::round((frameBox.bottom - frameBox.top) * perMm.y / 100)};
        } else {
            // No usable frame: the bounds, inclusive, in device pixels.
            Require(bounds.right >= bounds.left && bounds.bottom >= bounds.top, Gdiplus::InvalidParameter,
                    "EMF: the header gives neither a frame nor bounds");
            origin = {bounds.left, bounds.top};
            // Both edges belong to the picture: bounds from 0 to 99 are 100 pixels wide. Box holds
            // doubles, so the sum cannot overflow as 32-bit integers could.
            size = {bounds.right - bounds.left + 1, bounds.bottom - bounds.top + 1};
        }
        DescribePicture(frame, size, origin, perMm);
        origin_ = origin;
        perMm_ = perMm;
        return true;
    }

    bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride) override
    {
        // A new device with default state for each decode, so no objects, clip or mapping carry
        // over from an earlier one. Its resolution must be the one the frame's size was computed
        // with, or the fixed mapping modes would not match the picture.
        Device dc(DcState{}, perMm_);
        EmfPlayer player(dc);
        return DrawPicture(described, format, top, stride, origin_, dc, [&] { PlayEmf(player, Bytes()); });
    }

private:
    // The device pixel at the picture's top-left corner and the device's pixels per millimetre.
    // They have no usable value until DescribeFrame has set them.
    Point origin_, perMm_;
};

std::unique_ptr<Decoder> OpenEmfDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<EmfDecoder>(std::move(file));
}

} // namespace

} // namespace gdiplus_engine::metafile

namespace gdiplus_engine {
// A const at namespace scope is private to its source file by default; `extern` makes this one
// visible to others. The functions it points to stay in the unnamed namespace and are reached from
// elsewhere through it.
extern const Codec kEmfCodec = {&metafile::RecognisesEmf, &metafile::OpenEmfDecoder, nullptr};
}
