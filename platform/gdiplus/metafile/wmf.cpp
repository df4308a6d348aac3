// Windows metafiles: the header (plain or placeable) and the records, played onto the
// device context.
#include "gdiplus/metafile/player.h"

#include <algorithm>
#include <cmath>

namespace gdiplus_engine::metafile {

namespace {

// A file with a placeable header opens with this value, read little-endian. RecognisesWmf accepts
// the file on it alone, and DescribeFrame uses it to tell where the plain header lies.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
// The placeable header stands before the plain one, so the records begin at byte 22 + 18 = 40 with
// it and at byte 18 without.
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kWmfHeaderBytes = 18;
constexpr double kScreenDpi = 96;

// The parameters of one record, as 16-bit words.
class Words {
public:
    // Keeps a reference, so the Fields must outlive this object. Play builds one on its stack for
    // each record.
    explicit Words(const Fields& fields) : f_(fields) {}
    // Indexes count words and Fields counts bytes, hence 2 * i. The signed value is widened to
    // double so that sums of coordinates cannot overflow 16 bits.
    double operator[](std::size_t i) const { return f_.S16(2 * i); }
    // For counts, object indexes and flags, where a sign would be wrong: 0xffff is 65535 here and
    // -1 through operator[].
    std::uint16_t U(std::size_t i) const { return f_.U16(2 * i); }
    // Takes up words i and i + 1, so the parameter after it is at i + 2.
    std::uint32_t U32(std::size_t i) const { return f_.U32(2 * i); }
    // A point stored y first, as most records store theirs.
    Point YX(std::size_t i) const { return {(*this)[i + 1], (*this)[i]}; }
    // A rectangle stored bottom, right, top, left.
    Box Reversed(std::size_t i) const { return {(*this)[i + 3], (*this)[i + 2], (*this)[i + 1], (*this)[i]}; }
    // `count` points stored x, y from word i.
    std::vector<Point> Points(std::size_t i, std::size_t count) const
    {
        // A point takes 4 bytes, so a larger count cannot fit the record. Checking before the
        // vector is made keeps a damaged count from allocating: a 10-byte record holds at most 2
        // points, whatever its count word says.
        Require(count <= f_.size() / 4);
        std::vector<Point> points(count);
        for (std::size_t k = 0; k < count; ++k)
            points[k] = {(*this)[i + 2 * k], (*this)[i + 2 * k + 1]};
        return points;
    }
    const Fields& fields() const { return f_; }

private:
    const Fields& f_;
};

// Reads a 16-bit LOGFONT by byte offsets. The escapement is at 4 and the weight at 8; bytes 6 and
// 7 are passed over, and the face name starts at 18.
Font ReadFont(const Fields& f)
{
    Font font;
    font.height = f.S16(0);
    font.width = f.S16(2);
    font.escapement = f.S16(4);
    font.weight = f.S16(8);
    font.italic = f.U8(10) != 0;
    font.underline = f.U8(11) != 0;
    font.strikeOut = f.U8(12) != 0;
    font.charset = f.U8(13);
    std::size_t length = 0;
    // The name ends at a zero byte, after 32 bytes or at the end of the record, whichever comes
    // first. The size test stands first so that U8 is not asked for a byte beyond the record.
    while (18 + length < f.size() && length < 32 && f.U8(18 + length) != 0)
        ++length;
    // The name is decoded with charset 0, while the text records decode their strings with the
    // font's own charset.
    font.face = Utf8(DecodeAnsi(f.Part(18, length), 0));
    return font;
}

// A region object: scans of rectangles sharing their top and bottom.
Region ReadRegion(const Fields& f)
{
    Region region;
    const std::size_t scans = f.U16(10);
    // The scans follow a fixed part of 22 bytes, whose word at byte 10 gives their number.
    std::size_t at = 22;
    for (std::size_t s = 0; s < scans; ++s) {
        const std::size_t count = f.U16(at);
        const double top = f.S16(at + 2), bottom = f.S16(at + 4);
        // `count` is a number of x coordinates, two to a rectangle. With 4 of them, k is 0 and
        // then 2, and the pairs are read at at + 6, at + 8 and at at + 10, at + 12. An odd last
        // one is left out.
        for (std::size_t k = 0; k + 1 < count; k += 2)
            region.rects.push_back({double(f.S16(at + 6 + 2 * k)), top, double(f.S16(at + 8 + 2 * k)), bottom});
        // A scan is three words (count, top, bottom), the coordinates and one closing word: for 4
        // coordinates 6 + 8 + 2 = 16 bytes.
        at += 6 + 2 * count + 2;
    }
    return region;
}

// The DIB that ends a record: its header and table (of colours, or of palette indices by
// `blit.colourUsage`), then its rows.
void SplitDib(const Fields& record, std::size_t offset, Blit& blit)
{
    // These are views, not copies: blit.info and blit.bits point into the record and last as long
    // as the file's bytes do.
    const std::span<const BYTE> dib = record.From(offset);
    // The caller must set blit.colourUsage before the call, because the length of the table, and
    // so the place where the rows begin, depends on it.
    const std::size_t headerBytes =
        blit.colourUsage == kDibPalColours ? PaletteIndexDibHeaderBytes(dib) : ReadDibHeader(dib).headerBytes;
    // first() and subspan() have undefined behaviour past the end of the span, so a table cut
    // short has to be refused before them.
    Require(headerBytes <= dib.size());
    blit.info = dib.first(headerBytes);
    blit.bits = dib.subspan(headerBytes);
}

// Records that set one number: 16 bits, or a 32-bit colour.
struct SettingRecord {
    std::uint16_t function;
    Device::Setting setting;
    bool colour;
};
constexpr SettingRecord kSettings[] = {
    {kMetaSetMapMode, Device::Setting::MapMode, false},
    {kMetaSetBkMode, Device::Setting::BackgroundMode, false},
    {kMetaSetPolyFillMode, Device::Setting::PolyFillMode, false},
    {kMetaSetRop2, Device::Setting::Rop2, false},
    {kMetaSetTextAlign, Device::Setting::TextAlign, false},
    {kMetaSetTextColor, Device::Setting::TextColour, true},
    {kMetaSetBkColor, Device::Setting::BackgroundColour, true},
};

// META_CREATEPATTERNBRUSH: a device bitmap (Bitmap16: type, width, height, bytes a row,
// planes, bits a pixel, a pointer), 18 reserved bytes, then its rows from the top. One bit
// a pixel takes the text colour for 0 and the background colour for 1; 24 and 32 bits are
// blue, green, red. Other depths have no colours of their own: a grey brush keeps the slot.
Brush ReadBitmap16Brush(const Fields& f, ARGB textColour, ARGB backgroundColour)
{
    // The word at 0, the type, is not read. The sizes are signed words, so a negative one is
    // caught by the test below.
    const int width = f.S16(2), height = f.S16(4), rowBytes = f.S16(6);
    const unsigned planes = f.U8(8), bits = f.U8(9);
    const bool known = planes == 1 && (bits == 1 || bits == 24 || bits == 32);
    // A source row must hold all its pixels: 10 pixels of 24 bits need 240 bits, so 30 bytes a row
    // pass and 28 give the grey brush. Returning a brush instead of failing lets AddObject fill a
    // slot, and the indexes of later objects stay right.
    if (!known || width <= 0 || height <= 0 || rowBytes <= 0 || std::int64_t{width} * bits > std::int64_t{rowBytes} * 8)
        return Brush{kBsSolid, 0xff808080u, 0, nullptr};
    // As a top-down DIB: its header, a table for one-bit rows, rows padded to four bytes.
    const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    // The 40 bytes of a BITMAPINFOHEADER. Those left at zero matter too: they say uncompressed and
    // a colour table of the default length.
    std::vector<BYTE> info(40, 0);
    // Writes the low byte first, as DIB headers are laid out.
    auto put32 = [&info](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            info[at + k] = BYTE(v >> (8 * k));
    };
    // Header size, width and height. The negative height marks the rows as running from the top,
    // the order in which they are copied below; a positive one would turn the pattern upside down.
    put32(0, 40), put32(4, std::uint32_t(width)), put32(8, std::uint32_t(-height));
    info[12] = 1, info[14] = BYTE(bits);
    // The table's order is the pixel values' order, so the text colour goes in first. The lowest
    // byte of an ARGB is blue, which makes each entry blue, green, red and a zero byte.
    if (bits == 1)
        for (ARGB colour : {textColour, backgroundColour})
            info.insert(info.end(), {BYTE(colour), BYTE(colour >> 8), BYTE(colour >> 16), 0});
    std::vector<BYTE> rows(stride * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        // The rows begin after the 14 bytes of the Bitmap16 and the 18 reserved ones, at byte 32.
        const std::span<const BYTE> row = f.Part(32 + std::size_t(y) * std::size_t(rowBytes), std::size_t(rowBytes));
        // Source and DIB rows can differ in length either way: 10 one-bit pixels may take 2 bytes
        // in the record and take 4 in the DIB. Copying the shorter length stays inside both, and
        // the padding remains zero.
        std::copy_n(row.begin(), std::min(stride, row.size()), rows.begin() + std::ptrdiff_t(std::size_t(y) * stride));
    }
    // The two colours are fixed into the pattern here, so a later change of text or background
    // colour does not alter this brush.
    return Brush{kBsPattern, 0xff000000u, 0, DibPattern(info, rows, kDibRgbColours, nullptr)};
}

// Turns records into calls on a Device, which holds the mapping, the objects and the drawing
// state. Play tries the settings table, then its own switch for mapping and clipping, then the
// object, drawing and bitmap records in that order. A player serves one pass over the file: one
// measures a plain file, another draws the picture.
class WmfPlayer {
public:
    explicit WmfPlayer(Device& dc) : dc_(dc) {}

    // The window's extent the file sets, if it sets one.
    bool windowExtSet = false;
    // Copies kept outside the DcState, so a RestoreDc record does not undo them and DescribeFrame
    // can read the last extent set once the records have been played.
    Point windowOrg{0, 0}, windowExt{0, 0};

    // Plays one record; false at the end-of-file record.
    bool Play(std::uint16_t function, const Fields& f, std::size_t recordWords)
    {
        const Words w(f);
        DcState& s = dc_.state();
        // Records in the table are finished here and do not reach the switch, so another
        // one-number setting needs just a row in kSettings.
        for (const auto& [record, setting, colour] : kSettings)
            if (function == record) {
                dc_.Set(setting, colour ? w.U32(0) : w.U(0));
                return true;
            }
        switch (function) {
        // The one record for which Play returns false, which makes PlayWmf stop.
        case kMetaEof:
            return false;
        case kMetaSetWindowOrg:
            s.windowOrg = windowOrg = w.YX(0);
            break;
        case kMetaSetWindowExt:
            s.windowExt = windowExt = w.YX(0);
            windowExtSet = true;
            break;
        case kMetaSetViewportOrg:
            s.viewportOrg = w.YX(0);
            break;
        case kMetaSetViewportExt:
            s.viewportExt = w.YX(0);
            break;
        case kMetaOffsetWindowOrg:
            s.windowOrg = {s.windowOrg.x + w[1], s.windowOrg.y + w[0]};
            break;
        case kMetaOffsetViewportOrg:
            s.viewportOrg = {s.viewportOrg.x + w[1], s.viewportOrg.y + w[0]};
            break;
        // The words are stored as y denominator, y numerator, x denominator, x numerator, so they
        // are handed over from last to first. Just the extent in the state is scaled, not the
        // player's copy.
        case kMetaScaleWindowExt:
        case kMetaScaleViewportExt:
            dc_.ScaleExtents(function == kMetaScaleWindowExt ? s.windowExt : s.viewportExt, w[3], w[2], w[1], w[0]);
            break;
        case kMetaSaveDc:
            dc_.Save();
            break;
        // The word is signed: -1 goes back to the state saved last.
        case kMetaRestoreDc:
            dc_.Restore(std::int64_t(w[0]));
            break;
        case kMetaIntersectClipRect:
            dc_.IntersectClip(w.Reversed(0));
            break;
        case kMetaExcludeClipRect:
            dc_.ExcludeClip(w.Reversed(0));
            break;
        case kMetaOffsetClipRgn:
            dc_.OffsetClip(w[1], w[0]);
            break;
        // An index with no object, or with one of another kind, gives a null region, as get_if
        // passes a null pointer through. With kRgnCopy a null region removes the clip. The false
        // says that the rectangles are in logical units.
        case kMetaSelectClipRegion:
            dc_.SelectClipRegion(std::get_if<Region>(dc_.Object(w.U(0))), kRgnCopy, false);
            break;
        default:
            // The first function that knows the record plays it. The closing `|| true` turns an
            // unknown record into "carry on", since false would end the picture.
            return PlayObjectRecord(function, w) || PlayDrawingRecord(function, w, recordWords) || true;
        }
        return true;
    }

private:
    // Object records; false when the record is none of them.
    bool PlayObjectRecord(std::uint16_t function, const Words& w)
    {
        const Fields& f = w.fields();
        switch (function) {
        // The width is a point of which x, word 1, is used; its y is passed over, so the colour
        // lies at byte 6.
        case kMetaCreatePenIndirect:
            dc_.AddObject(Pen{w.U(0), std::abs(w[1]), FromColorRef(f.U32(6))});
            return true;
        // The colour starts at byte 2, an odd word, and the hatch follows it at byte 6.
        case kMetaCreateBrushIndirect:
            dc_.AddObject(Brush{w.U(0), FromColorRef(f.U32(2)), f.U16(6), nullptr});
            return true;
        case kMetaDibCreatePatternBrush: {
            Blit dib;
            // A BS_PATTERN brush's DIB holds colours whatever its usage word says.
            dib.colourUsage = w.U(0) == kBsPattern ? std::uint32_t{kDibRgbColours} : w.U(1);
            // The style and usage words take the first 4 bytes. SplitDib reads the usage, so it
            // must be set by now.
            SplitDib(f, 4, dib);
            // Palette indexes are resolved with the palette selected at this moment.
            dc_.AddObject(Brush{kBsDibPattern, 0xff000000u, 0, DibPattern(dib.info, dib.bits, dib.colourUsage, dc_.state().palette.get())});
            return true;
        }
        case kMetaCreateFontIndirect:
            dc_.AddObject(ReadFont(f));
            return true;
        case kMetaCreatePalette:
            dc_.AddObject(ReadPalette(f, 4, f.U16(2)));
            return true;
        case kMetaCreateRegion:
            dc_.AddObject(ReadRegion(f));
            return true;
        case kMetaCreatePatternBrush:
            dc_.AddObject(ReadBitmap16Brush(f, dc_.state().textColour, dc_.state().backgroundColour));
            return true;
        // One table holds objects of all kinds, and SelectObject looks at what the slot contains,
        // so both records can share the call.
        case kMetaSelectObject:
        case kMetaSelectPalette:
            dc_.SelectObject(w.U(0));
            return true;
        case kMetaDeleteObject:
            dc_.DeleteObject(w.U(0));
            return true;
        default:
            return false;
        }
    }

    // Null when the slot is absent or holds something else. The callers then draw nothing, yet
    // still report the record as theirs.
    const Region* RegionAt(const Words& w, std::size_t i) const { return std::get_if<Region>(dc_.Object(w.U(i))); }

    // Drawing records; false when the record is none of them.
    bool PlayDrawingRecord(std::uint16_t function, const Words& w, std::size_t recordWords)
    {
        const Fields& f = w.fields();
        switch (function) {
        case kMetaMoveTo:
            dc_.MoveTo(w.YX(0));
            return true;
        case kMetaLineTo:
            dc_.LineTo(w.YX(0));
            return true;
        case kMetaPolyline:
            dc_.Polyline(w.Points(1, w.U(0)), false);
            return true;
        case kMetaPolygon:
            dc_.Polygons({w.Points(1, w.U(0))});
            return true;
        // The polygon count, one size for each polygon, then all the points in one run. With sizes
        // 3 and 4, the first points start at word 3 and the second polygon's at word 3 + 2 * 3 =
        // 9.
        case kMetaPolyPolygon: {
            const std::size_t count = w.U(0);
            std::vector<std::vector<Point>> polygons;
            std::size_t at = 1 + count;
            for (std::size_t i = 0; i < count; ++i) {
                polygons.push_back(w.Points(at, w.U(1 + i)));
                at += 2 * polygons.back().size();
            }
            dc_.Polygons(polygons);
            return true;
        }
        case kMetaRectangle:
            dc_.Rectangle(w.Reversed(0));
            return true;
        // The corner's height and width come first, in words 0 and 1, which moves the rectangle to
        // word 2.
        case kMetaRoundRect:
            dc_.RoundRect(w.Reversed(2), w[1], w[0]);
            return true;
        case kMetaEllipse:
            dc_.Ellipse(w.Reversed(0));
            return true;
        // The three records share a layout: end point, start point, then the box. The call takes
        // them in the opposite order.
        case kMetaArc:
        case kMetaChord:
        case kMetaPie:
            dc_.Arc(function == kMetaArc ? Device::ArcKind::Arc : function == kMetaChord ? Device::ArcKind::Chord : Device::ArcKind::Pie,
                    w.Reversed(4), w.YX(2), w.YX(0));
            return true;
        // This colour does not pass through Device::Set, so a palette reference has to be resolved
        // here.
        case kMetaSetPixel:
            dc_.SetPixel(w.YX(2), dc_.PaletteColour(w.U32(0)));
            return true;
        case kMetaFillRegion:
            if (const Region* region = RegionAt(w, 0))
                if (const Brush* brush = std::get_if<Brush>(dc_.Object(w.U(1))))
                    dc_.FillRegion(*region, *brush);
            return true;
        case kMetaPaintRegion:
            if (const Region* region = RegionAt(w, 0))
                dc_.FillRegion(*region, dc_.state().brush);
            return true;
        case kMetaFrameRegion:
            if (const Region* region = RegionAt(w, 0))
                if (const Brush* brush = std::get_if<Brush>(dc_.Object(w.U(1))))
                    dc_.FrameRegion(*region, *brush, w[3], w[2]);
            return true;
        case kMetaInvertRegion:
            if (const Region* region = RegionAt(w, 0))
                dc_.InvertRegion(*region);
            return true;
        case kMetaTextOut: {
            const std::size_t count = w.U(0);
            TextRun run;
            run.text = DecodeAnsi(f.Part(2, count), dc_.state().font.charset);
            // The string is padded to a whole word. For 5 characters, bytes 2 to 6 are text and
            // byte 7 is padding, and (2 + 5 + 1) / 2 = 4 is the word where the point begins.
            const std::size_t after = (2 + count + 1) / 2;
            run.reference = w.YX(after);
            dc_.Text(run);
            return true;
        }
        case kMetaExtTextOut:
            dc_.Text(ReadExtTextOut(w));
            return true;
        // No DIB is attached, so the blit carries just the operation and the destination.
        case kMetaPatBlt: {
            Blit blit;
            blit.rasterOperation = w.U32(0);
            blit.destHeight = w[2], blit.destWidth = w[3], blit.destY = w[4], blit.destX = w[5];
            dc_.Bitmap(blit);
            return true;
        }
        default:
            return PlayBitmapRecord(function, w, recordWords);
        }
    }

    TextRun ReadExtTextOut(const Words& w) const
    {
        const Fields& f = w.fields();
        TextRun run;
        run.reference = w.YX(0);
        const std::size_t count = w.U(2);
        run.options = w.U(3);
        // From here on offsets are bytes: the four words read so far are 8 bytes.
        std::size_t at = 8;
        // The rectangle is in the record just when one of these options is set. Reading it
        // regardless would take the text for coordinates.
        if (run.options & (kEtoOpaque | kEtoClipped)) {
            // Stored left, top, right, bottom, unlike the rectangles that Reversed reads.
            run.rectangle = {w[4], w[5], w[6], w[7]};
            at += 8;
        }
        run.text = DecodeAnsi(f.Part(at, count), dc_.state().font.charset);
        // The text is padded to an even length before the advances.
        at += count + (count & 1);
        // The advances are optional, and a record too short for all of them gives none. With 3
        // characters and no rectangle the text starts at 8, the advances at 12, and the record
        // must have 18 bytes.
        if (f.size() >= at + 2 * count)
            for (std::size_t i = 0; i < count; ++i)
                run.advances.push_back(f.S16(at + 2 * i));
        return run;
    }

    bool PlayBitmapRecord(std::uint16_t function, const Words& w, std::size_t recordWords)
    {
        const Fields& f = w.fields();
        // A bitmap record of its function's own size holds no bitmap: the brush fills.
        const bool withBitmap = recordWords != std::size_t(function >> 8) + 3u;
        Blit blit;
        switch (function) {
        // Nine words of parameters, then the DIB at byte 18. The record has one size, not two, so
        // the destination size is left alone and `unscaled` is set.
        case kMetaSetDibToDev:
            blit.colourUsage = w.U(0);
            if (w.U(2) != 0)
                return true;  // bands that do not start at the bottom scan
            blit.rowsPresent = w.U(1);
            blit.srcY = w[3], blit.srcX = w[4], blit.srcHeight = w[5], blit.srcWidth = w[6];
            blit.destY = w[7], blit.destX = w[8];
            blit.bottomBased = blit.unscaled = true;
            SplitDib(f, 18, blit);
            break;
        // Eleven words of parameters, the operation taking two of them, put the DIB at byte 22.
        case kMetaStretchDib:
            blit.rasterOperation = w.U32(0);
            blit.colourUsage = w.U(2);
            blit.srcHeight = w[3], blit.srcWidth = w[4], blit.srcY = w[5], blit.srcX = w[6];
            blit.destHeight = w[7], blit.destWidth = w[8], blit.destY = w[9], blit.destX = w[10];
            blit.bottomBased = true;
            SplitDib(f, 22, blit);
            break;
        // The function 0x0940 has 9 in its high byte, so a record of 9 + 3 = 12 words is the form
        // without a bitmap.
        case kMetaDibBitBlt: {
            blit.rasterOperation = w.U32(0);
            const std::size_t d = withBitmap ? 0 : 1;  // the bitmap-less form has a reserved word
            // The source point stands before the reserved word, so `d` shifts only the words after
            // it.
            blit.srcY = w[2], blit.srcX = w[3];
            blit.srcHeight = blit.destHeight = w[4 + d], blit.srcWidth = blit.destWidth = w[5 + d];
            blit.destY = w[6 + d], blit.destX = w[7 + d];
            if (withBitmap)
                SplitDib(f, 16, blit);
            break;
        }
        // As above with a separate source size: the four source words come before the reserved one
        // and are not shifted. A bitmap follows 10 words, at byte 20.
        case kMetaDibStretchBlt: {
            blit.rasterOperation = w.U32(0);
            const std::size_t d = withBitmap ? 0 : 1;
            blit.srcHeight = w[2], blit.srcWidth = w[3], blit.srcY = w[4], blit.srcX = w[5];
            blit.destHeight = w[6 + d], blit.destWidth = w[7 + d], blit.destY = w[8 + d], blit.destX = w[9 + d];
            if (withBitmap)
                SplitDib(f, 20, blit);
            break;
        }
        default:
            return false;  // unknown records are skipped
        }
        dc_.Bitmap(blit);
        return true;
    }

    Device& dc_;
};

// Plays the records from `at` to the end-of-file record; a damaged record ends the picture.
void PlayWmf(WmfPlayer& player, std::span<const BYTE> file, std::size_t at)
{
    const Fields all(file);
    PlayUntilDamaged([&] {
        // A record starts with its size in words, 4 bytes, and its function, 2 bytes; fewer bytes
        // than that end the loop.
        while (at + 6 <= file.size()) {
            const std::uint64_t words = all.U32(at);
            // Three words are the record's own header: a smaller size would make the parameter
            // length negative, and 0 would never move on. The count is held in 64 bits so that
            // doubling cannot wrap; in 32 bits 0x80000001 * 2 would come out as 2. The subtraction
            // cannot go below zero because of the loop's condition.
            if (words < 3 || words * 2 > file.size() - at)
                return;
            const Fields parameters(all.Part(at + 6, std::size_t(words * 2 - 6)));
            if (!player.Play(all.U16(at + 4), parameters, std::size_t(words)))
                return;
            at += std::size_t(words * 2);
        }
    });
}

// Judges by the first bytes alone. Each size test comes before the reads it covers, so a short
// head is simply not recognised.
bool RecognisesWmf(std::span<const BYTE> head)
{
    if (head.size() >= 4 && orvik::Little32(head.data()) == kPlaceableKey)
        return true;
    // A plain header: type 1 (in memory) or 2 (on disk), 9 words long, version 1 or 3.
    return head.size() >= kWmfHeaderBytes && (orvik::Little16(head.data()) == 1 || orvik::Little16(head.data()) == 2) &&
           orvik::Little16(head.data() + 2) == 9 &&
           (orvik::Little16(head.data() + 4) == 0x0100 || orvik::Little16(head.data() + 4) == 0x0300);
}

// DescribeFrame finds the picture's size, the place of the records and the starting state, and
// keeps the last two with the origin in members. DecodePixels plays the records from those
// members, so it depends on a DescribeFrame that succeeded. A plain file is therefore played
// twice, first to be measured and then to be drawn.
class WmfDecoder final : public MetafileDecoder {
public:
    using MetafileDecoder::MetafileDecoder;

    bool DescribeFrame(Frame& frame) override
    {
        // Cleared first, so that a repeated call does not build on what an earlier one left.
        initial_ = DcState{};
        origin_ = {0, 0};
        const std::span<const BYTE> bytes = Bytes();
        const Fields file(bytes);
        const bool placeable = file.U32(0) == kPlaceableKey;
        const std::size_t headerAt = placeable ? kPlaceableBytes : 0;
        Require(file.U16(headerAt + 2) == 9, Gdiplus::InvalidParameter, "WMF: the header is not 9 words long");
        // Byte 18 or byte 40. This relies on the check above that the header is 9 words, or 18
        // bytes.
        recordsAt_ = headerAt + kWmfHeaderBytes;

        if (placeable) {
            // The bounding box in logical units and their count per inch, shown at 96 dpi.
            const double left = file.S16(6), top = file.S16(8), right = file.S16(10), bottom = file.S16(12);
            const double perInch = file.U16(14);
            Require(perInch > 0 && right > left && bottom > top, Gdiplus::InvalidParameter,
                    "WMF: the placeable header gives an empty bounding box or 0 units per inch");
            // A box 2880 units wide at 1440 units per inch is 2 inches, so 2880 * 96 / 1440 = 192
            // pixels.
            const Point size{std::round((right - left) * kScreenDpi / perInch), std::round((bottom - top) * kScreenDpi / perInch)};
            // This mode stretches each axis by itself, so the bounding box fills the picture
            // exactly unless the records change the mapping.
            initial_.mapMode = kMmAnisotropic;
            initial_.windowOrg = {left, top};
            initial_.windowExt = {right - left, bottom - top};
            // A tiny box can round to 0 pixels. A zero viewport would give a scale of 0, and
            // Device::Draw skips shapes under a mapping that cannot be inverted.
            initial_.viewportExt = {std::max(size.x, 1.0), std::max(size.y, 1.0)};
            DescribePicture(frame, size, origin_, kPerMm);
            return true;
        }
        // A plain file: the window its records set, else the bounds of what they draw.
        Device measure(DcState{}, kPerMm);
        // Null pixels make the device record instead of paint, which is what DrawnBounds needs.
        measure.Begin(nullptr, 0, 0, 0, {0, 0});
        WmfPlayer first(measure);
        PlayWmf(first, bytes, recordsAt_);
        Point size;
        // A window of zero width or height gives no size, so such a file is measured by its
        // drawing.
        if (first.windowExtSet && first.windowExt.x != 0 && first.windowExt.y != 0) {
            // Extents may be negative to flip an axis; the size takes their magnitude.
            size = {std::round(std::abs(first.windowExt.x)), std::round(std::abs(first.windowExt.y))};
            // Used in the isotropic and anisotropic modes, where the window then maps onto the
            // whole picture if the file sets no viewport of its own.
            initial_.viewportExt = size;
        } else {
            Box drawn{};
            Require(measure.DrawnBounds(drawn), Gdiplus::InvalidParameter,
                    "WMF: the records set no window and draw nothing, so the picture has no size");
            // The edges are rounded before they are subtracted, so origin and size agree on whole
            // pixels: from 2.6 to 10.4 gives origin 3 and width 10 - 3 = 7.
            origin_ = {std::round(drawn.left), std::round(drawn.top)};
            size = {std::round(drawn.right) - origin_.x, std::round(drawn.bottom) - origin_.y};
        }
        DescribePicture(frame, size, origin_, kPerMm);
        return true;
    }

    // Starts from a new Device and player, so nothing is carried over from the measuring pass but
    // the members DescribeFrame filled.
    bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride) override
    {
        Device dc(initial_, kPerMm);
        WmfPlayer player(dc);
        return DrawPicture(described, format, top, stride, origin_, dc, [&] { PlayWmf(player, Bytes(), recordsAt_); });
    }

private:
    // Records are played at the screen's resolution.
    static constexpr Point kPerMm{kScreenDpi / 25.4, kScreenDpi / 25.4};
    std::size_t recordsAt_ = 0;
    DcState initial_;
    Point origin_{0, 0};
};

std::unique_ptr<Decoder> OpenWmfDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<WmfDecoder>(std::move(file));
}

} // namespace

} // namespace gdiplus_engine::metafile

namespace gdiplus_engine {
// A const object at namespace scope has internal linkage by default; `extern` lets other
// translation units refer to it.
extern const Codec kWmfCodec = {&metafile::RecognisesWmf, &metafile::OpenWmfDecoder, nullptr};
}
