// Engine-internal: the device context a metafile plays into. It holds the GDI state the
// records change (mapping, world transform, selected objects, colours, modes, clipping,
// the path bracket) and draws with Cairo into the picture's pixels. Coordinates handed to
// it are logical; the mapping turns them into device pixels of the picture.
#pragma once

#include "base/byte_reader.h"
#include "gdiplus/model/image_model.h"
#include "gdiplus/metafile/records.h"

#include <cairo.h>

#include <functional>
#include <memory>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gdiplus_engine::metafile {

// Bounds-checked little-endian fields of a record (or a whole file) at offsets: a field
// past the end throws InvalidParameter, which ends the picture.
class Fields {
public:
    explicit Fields(std::span<const BYTE> data) : data_(data), reader_(data) {}
    std::size_t size() const { return data_.size(); }
    std::span<const BYTE> Part(std::size_t at, std::size_t length) const { return {Bytes(at, length), length}; }
    std::span<const BYTE> From(std::size_t at) const { return Part(at, data_.size() - std::min(at, data_.size())); }
    BYTE U8(std::size_t at) const { return *Bytes(at, 1); }
    std::uint16_t U16(std::size_t at) const { return orvik::Little16(Bytes(at, 2)); }
    std::int16_t S16(std::size_t at) const { return static_cast<std::int16_t>(U16(at)); }
    std::uint32_t U32(std::size_t at) const { return orvik::Little32(Bytes(at, 4)); }
    std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
    float F32(std::size_t at) const;

private:
    const BYTE* Bytes(std::size_t at, std::size_t length) const
    {
        const BYTE* bytes = reader_.at(at, length);
        Require(bytes != nullptr, Gdiplus::InvalidParameter, "metafile: the data ends inside a header or record");
        return bytes;
    }
    std::span<const BYTE> data_;
    orvik::ByteReader reader_;
};

struct Point {
    double x, y;
};

// A rectangle by its edges as the record gives them (left may lie right of right).
struct Box {
    double left, top, right, bottom;
};

// Whether the matrix can be undone: neither flat nor holding infinities.
bool Invertible(const cairo_matrix_t& m);

// The source colour of the next paint, opaque.
void SetColour(cairo_t* cr, ARGB colour);

// COLORREF (0x00BBGGRR) as opaque ARGB.
ARGB FromColorRef(std::uint32_t colorRef);

struct Pen {
    std::uint32_t style = kPsSolid;
    double width = 0;  // logical units; 0 is one pixel
    ARGB colour = 0xff000000u;
};

struct Brush {
    std::uint32_t style = kBsSolid;
    ARGB colour = 0xffffffffu;
    std::uint32_t hatch = kHsHorizontal;
    std::shared_ptr<cairo_surface_t> pattern;  // kBsDibPattern: its bitmap
};

struct Font {
    int height = 0;       // < 0: character height, > 0: cell height, 0: the default
    int width = 0;        // average character width; 0: the face's own for the height
    int escapement = 0;   // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charset = 0;
    std::string face;
};

// Rectangles whose union is the region.
struct Region {
    std::vector<Box> rects;
};

struct Palette {
    std::vector<ARGB> colours;
};

using GdiObject = std::variant<std::monostate, Pen, Brush, Font, Region, Palette>;

// Characters of an ANSI string in the font's character set (Windows-1252, or the Symbol
// font's Greek letters).
std::u32string DecodeAnsi(std::span<const BYTE> text, int charset);

// The characters as UTF-8 (font names for fontconfig).
std::string Utf8(std::u32string_view text);

// `count` palette entries (red, green, blue, flags) from `at`.
Palette ReadPalette(const Fields& fields, std::size_t at, std::size_t count);

// DIBs whose colour table holds 16-bit indices into the selected palette (DIB_PAL_COLORS):
// where the header and that table end, and the header with the palette's colours as its table.
std::size_t PaletteIndexDibHeaderBytes(std::span<const BYTE> info);
std::vector<BYTE> WithPaletteColours(std::span<const BYTE> info, const Palette* selected);

// The pattern of a DIB brush: its rows as an opaque Cairo image, palette indices looked up
// in `palette` (the selected one, or null for the default).
std::shared_ptr<cairo_surface_t> DibPattern(std::span<const BYTE> info, std::span<const BYTE> bits, std::uint32_t colourUsage,
                                            const Palette* palette);

// One step of the clip: polygons in device pixels, intersected with what came before, or
// taken away from it.
struct ClipStep {
    std::vector<std::vector<Point>> polygons;
    bool exclude = false;
    bool evenOdd = false;
};

// What SaveDC keeps.
struct DcState {
    int mapMode = kMmText;
    Point windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
    cairo_matrix_t world{1, 0, 0, 1, 0, 0};
    Pen pen;
    Brush brush;
    Font font;
    std::shared_ptr<const Palette> palette;
    ARGB textColour = 0xff000000u, backgroundColour = 0xffffffffu;
    int backgroundMode = kOpaque, polyFillMode = kAlternate, rop2 = kR2CopyPen, arcDirection = kCounterClockwise;
    std::uint32_t textAlign = 0;
    double miterLimit = 10;
    Point position{0, 0};
    std::vector<ClipStep> clip;
};

// A bitmap record: its DIB, the part of it drawn and where (logical units).
struct Blit {
    std::span<const BYTE> info;  // empty: no source, the brush fills the destination
    std::span<const BYTE> bits;
    double srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
    // Source rows counted from the bottom of a bottom-up DIB (SetDIBitsToDevice, StretchDIBits).
    bool bottomBased = false;
    double destX = 0, destY = 0, destWidth = 0, destHeight = 0;
    // SetDIBitsToDevice draws at the bitmap's own size in device pixels.
    bool unscaled = false;
    // At most this many rows are present in `bits` (SetDIBitsToDevice's scan count).
    UINT rowsPresent = 0xffffffffu;
    std::uint32_t rasterOperation = kSrcCopy;
    std::uint32_t colourUsage = kDibRgbColours;
    // How the source meets the picture: by the raster operation, blended (AlphaBlend), or
    // copied except where it has the transparent colour (TransparentBlt).
    enum class Mode { RasterOperation, AlphaBlend, Transparent } mode = Mode::RasterOperation;
    BYTE constantAlpha = 255;  // AlphaBlend: the weight of the whole source
    bool sourceAlpha = false;  // AlphaBlend: the source's fourth bytes are premultiplied alpha
    ARGB transparentColour = 0;
    // MaskBlt and PlgBlt: a one-bit mask over the source from (maskX, maskY); where it is 0
    // the background operation (the code's top byte) applies instead of the foreground one.
    std::span<const BYTE> maskInfo, maskBits;
    double maskX = 0, maskY = 0;
    // PlgBlt: where the source's top-left, top-right and bottom-left corners land.
    bool parallelogram = false;
    Point corners[3] = {};
};

// A corner of a gradient fill: where, and its colour.
struct GradientVertex {
    Point at;
    double red, green, blue;  // 0 to 1
};

// A text record: its characters, where and how.
struct TextRun {
    Point reference{0, 0};
    std::u32string text;
    std::vector<double> advances;  // logical units per character; empty: the font's own
    std::uint32_t options = 0;     // kEtoOpaque, kEtoClipped
    Box rectangle{0, 0, 0, 0};
};

using OwnedPath = std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)>;

// Ends the picture: what was drawn so far stands.
struct PictureEnds {};

class Device {
public:
    // `pixelsPerMm`: the device's resolution, for the fixed mapping modes.
    Device(const DcState& initial, Point pixelsPerMm);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Plays onto `pixels` (cairo ARGB32, opaque), whose top-left pixel is device pixel
    // `origin`; or, with null pixels, only measures where the drawing lands.
    void Begin(BYTE* pixels, UINT width, UINT height, std::ptrdiff_t stride, Point origin);
    // Where drawing landed while measuring, in device pixels; false when nothing was drawn.
    bool DrawnBounds(Box& bounds) const;

    DcState& state() { return state_; }
    // The settings that records give as one number, by the record that sets them.
    enum class Setting { MapMode, BackgroundMode, PolyFillMode, Rop2, TextAlign, TextColour, BackgroundColour, ArcDirection };
    void Set(Setting setting, std::uint32_t value);
    void SetMapMode(int mode);
    void Save();
    void Restore(std::int64_t which);
    void ScaleExtents(Point& extents, double xNum, double xDen, double yNum, double yDen);
    void ModifyWorld(const cairo_matrix_t& by, std::uint32_t mode);

    // The object table: WMF objects take the lowest free slot, EMF objects name theirs.
    void AddObject(GdiObject object);
    void SetObject(std::uint32_t index, GdiObject object);
    void SelectObject(std::uint32_t index);
    void DeleteObject(std::uint32_t index);
    const GdiObject* Object(std::uint32_t index) const;
    ARGB PaletteColour(std::uint32_t colorRef) const;

    // Clipping, in logical units (regions: device units when `deviceUnits`).
    void IntersectClip(const Box& box);
    void ExcludeClip(const Box& box);
    void SelectClipRegion(const Region* region, std::uint32_t mode, bool deviceUnits);
    void SelectClipPath(std::uint32_t mode);
    void OffsetClip(double dx, double dy);

    // Paths.
    void BeginPath();
    void EndPath();
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();

    // Drawing.
    void MoveTo(Point p);
    void LineTo(Point p);
    void Polyline(std::span<const Point> points, bool fromPosition);
    void Polygons(const std::vector<std::vector<Point>>& polygons);
    void Polylines(const std::vector<std::vector<Point>>& polylines);
    void PolyBezier(std::span<const Point> points, bool fromPosition);
    void PolyDraw(std::span<const Point> points, std::span<const BYTE> types);
    void Rectangle(const Box& box);
    void RoundRect(const Box& box, double cornerWidth, double cornerHeight);
    void Ellipse(const Box& box);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void Arc(ArcKind kind, const Box& box, Point start, Point end);
    void AngleArc(Point centre, double radius, double startDegrees, double sweepDegrees);
    void FillRegion(const Region& region, const Brush& brush);
    void FrameRegion(const Region& region, const Brush& brush, double width, double height);
    void InvertRegion(const Region& region);
    void SetPixel(Point p, ARGB colour);
    void Text(const TextRun& run);
    void Bitmap(const Blit& blit);
    // GradientFill: rectangles (pairs of vertex indices) shaded across or down, or triangles.
    enum class Gradient { Across, Down, Triangles };
    void GradientFill(std::span<const GradientVertex> vertices, std::span<const std::uint32_t> indices, Gradient kind);

private:
    enum class Paint { Stroke, Fill, FillAndStroke };
    using Builder = std::function<void(cairo_t*)>;

    cairo_matrix_t PageToDevice() const;
    cairo_matrix_t LogicalToDevice() const;
    // Logical units to the raster's coordinates, where pixel centres lie at halves; a box
    // shape's device rectangle is rounded to whole pixels and loses its right and bottom one.
    cairo_matrix_t Geometry(const Box* box) const;
    Point ToDevice(Point p) const;
    double DeviceScale() const;
    void ApplyClip() const;
    bool RectangularClip(Box& area) const;
    void AddClip(ClipStep step, std::uint32_t mode);
    // Builds the shape and paints it, or adds it to the open path.
    void Draw(const Builder& build, Paint paint, const Box* box = nullptr);
    // Returns the count of the path's data (two for each line, four for each curve).
    int SnapToPixels(const Box& reach);
    // Fills the current path (raster coordinates) with the source, keeping it; paths of
    // very many edges are filled by FillByRows.
    void FillPreserve(bool manyEdges);
    void FillByRows(const cairo_path_t& flat);
    // The raster area whose drawing can show: the canvas and `margin` around it (while
    // measuring, all a picture can hold).
    Box Reach(double margin) const;
    // The pen's width in device pixels, and how far its strokes reach from their path.
    double PenWidth() const;
    double PenMargin() const;
    void PaintPath(Paint paint);
    bool SetSource(ARGB colour);
    bool ThinPen() const;
    std::vector<double> PenDashes() const;
    bool SetPenSource();
    // Strokes the current path (raster coordinates) with the pen, its dashes and their gaps.
    void StrokeWithPen();
    void StrokeThin(std::span<const double> dashes, bool gapsShow);
    // The current path (raster coordinates) replaced by the dashes of the pen along it.
    void DashPath(std::span<const double> dashes);
    bool SetBrushSource(const Brush& brush);
    void Spend(double pixels);
    void Fill(const Builder& build, const Brush& brush);
    void ArcSegment(cairo_t* cr, const Box& box, Point start, Point end, bool fromPosition);
    // The bitmap drawn pixel by pixel (axis-aligned, rectangular clip) or through Cairo.
    void CopyBitmapPixels(const Blit& blit);
    void DrawBitmapScaled(const Blit& blit);
    void DrawGlyphs(const TextRun& run);

    DcState initial_;
    DcState state_;
    std::vector<DcState> saved_;
    std::vector<GdiObject> objects_;
    // WMF slots freed by DeleteObject, lowest first.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> freeSlots_;
    Point pixelsPerMm_;

    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    BYTE* pixels_ = nullptr;
    UINT width_ = 0, height_ = 0;
    std::ptrdiff_t stride_ = 0;
    Point origin_{0, 0};

    bool pathOpen_ = false;
    std::unique_ptr<cairo_path_t, void (*)(cairo_path_t*)> path_{nullptr, cairo_path_destroy};
    bool drewBitmap_ = false;
    Box bitmapBounds_{};
    double spent_ = 0;
};

} // namespace gdiplus_engine::metafile
