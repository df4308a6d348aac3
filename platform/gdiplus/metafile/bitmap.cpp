// Bitmap records: DIBs copied onto the picture with their raster operation, and brush
// fills of records without a bitmap. A bitmap that lands along the axes inside a
// rectangular clip is copied pixel by pixel, sampling the source at each pixel's centre;
// rotated or irregularly clipped ones go through Cairo with the same nearest sampling.
#include "gdiplus/metafile/device.h"
#include "gdiplus/codecs/packed_dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdiplus_engine::metafile {

namespace {

// The ternary raster operation `code` on one channel: each bit of the result is the code's
// bit at the index that the pattern, source and destination bits form.
BYTE ApplyRop3(BYTE code, BYTE pattern, BYTE source, BYTE destination)
{
    BYTE out = 0;
    for (int index = 0; index < 8; ++index)
        if (code >> index & 1)
            out |= BYTE((index & 4 ? pattern : ~pattern) & (index & 2 ? source : ~source) &
                        (index & 1 ? destination : ~destination));
    return out;
}

// The codes of SRCCOPY and of the operation that leaves the destination as it is.
constexpr BYTE kSourceCode = 0xCC, kDestinationCode = 0xAA;

// Whether the operation reads the source at all.
bool UsesSource(std::uint32_t rop)
{
    const BYTE code = BYTE(rop >> 16);
    return ((code >> 2) & 0x33) != (code & 0x33);
}

// The DIB's rows from the top, with the rows a short scan count leaves out marked missing.
struct Rows {
    DibLayout layout;
    UINT present;
    UINT missing;  // rows at the top of a bottom-up DIB that `bits` lacks
};

Rows MeasureRows(const Blit& blit)
{
    const DibLayout layout = ReadDibHeader(blit.info);
    if (layout.height > blit.rowsPresent)
        Require(blit.bits.size() >= layout.stride * blit.rowsPresent);
    else
        Require(blit.bits.size() >= layout.BitsBytes());
    const UINT present = std::min(layout.height, blit.rowsPresent);
    return {layout, present, layout.topDown ? 0 : layout.height - present};
}

// Row `y` of the DIB (0 the top) into `out`; false when the file does not hold it.
bool ReadRow(const Rows& rows, const Blit& blit, std::int64_t y, BYTE* out)
{
    if (y < rows.missing || y >= std::int64_t{rows.layout.topDown ? rows.present : rows.layout.height})
        return false;
    DibLayout present = rows.layout;
    present.height = rows.present;
    ReadDibRow(present, blit.bits.data(), static_cast<UINT>(y - rows.missing), out);
    return true;
}

// The mask of MaskBlt and PlgBlt, read a row at a time; without one, set everywhere.
class Mask {
public:
    Mask(const Blit& blit, double sourceTop) : sourceLeft_(blit.srcX), sourceTop_(sourceTop), x_(blit.maskX), y_(blit.maskY)
    {
        if (blit.maskInfo.empty())
            return;
        mask_.info = blit.maskInfo, mask_.bits = blit.maskBits;
        rows_ = MeasureRows(mask_);
        row_.resize(4 * std::size_t{rows_.layout.width});
    }
    bool present() const { return !row_.empty(); }
    // Whether the mask is set over source pixel (sx, sy); outside the mask it is not.
    bool Set(std::int64_t sx, std::int64_t sy)
    {
        if (!present())
            return true;
        const std::int64_t mx = sx - std::int64_t(sourceLeft_) + std::int64_t(x_);
        const std::int64_t my = sy - std::int64_t(sourceTop_) + std::int64_t(y_);
        if (my != decoded_) {
            rowPresent_ = ReadRow(rows_, mask_, my, row_.data());
            decoded_ = my;
        }
        return rowPresent_ && mx >= 0 && mx < std::int64_t{rows_.layout.width} && row_[4 * std::size_t(mx)] != 0;
    }

private:
    double sourceLeft_, sourceTop_, x_, y_;
    Blit mask_;
    Rows rows_{};
    std::vector<BYTE> row_;
    std::int64_t decoded_ = -1;
    bool rowPresent_ = false;
};

bool IsTransparent(const BYTE* bgr, ARGB colour)
{
    return bgr[0] == BYTE(colour) && bgr[1] == BYTE(colour >> 8) && bgr[2] == BYTE(colour >> 16);
}

// AlphaBlend's sum: the source weighted by the constant alpha over what its alpha leaves.
void Blend(BYTE* pixel, const BYTE* source, const Blit& blit)
{
    const unsigned k = blit.constantAlpha;
    const unsigned alpha = blit.sourceAlpha ? source[3] * k / 255 : k;
    for (int c = 0; c < 3; ++c)
        pixel[c] = BYTE(std::min(255u, (source[c] * k + pixel[c] * (255 - alpha) + 127) / 255));
}

// A source row as Cairo's premultiplied pixels under the blit's mode.
void PremultiplyRow(BYTE* row, UINT width, const Blit& blit)
{
    for (UINT x = 0; x < width; ++x) {
        BYTE* p = row + 4 * std::size_t{x};
        if (blit.mode == Blit::Mode::Transparent && IsTransparent(p, blit.transparentColour)) {
            std::memset(p, 0, 4);
        } else if (blit.mode == Blit::Mode::AlphaBlend && blit.sourceAlpha) {
            for (int c = 0; c < 3; ++c)
                p[c] = std::min(p[c], p[3]);
        } else {
            p[3] = 255;
        }
    }
}

// The entries of an indexed DIB's colour table, and where its header ends.
struct ColourTable {
    std::size_t headerBytes = 0;
    std::size_t entries = 0;
    bool core = false;  // BITMAPCOREHEADER: three bytes a colour
};

ColourTable MeasureColourTable(std::span<const BYTE> info)
{
    const Fields f(info);
    ColourTable table;
    table.headerBytes = f.U32(0);
    table.core = table.headerBytes == 12;
    const unsigned bitCount = f.U16(table.core ? 10 : 14);
    if (bitCount == 0 || bitCount > 8)
        return table;  // colours in the pixels: no table to look up
    const std::size_t all = std::size_t{1} << bitCount;
    const std::uint32_t used = table.core ? 0 : f.U32(32);
    table.entries = used == 0 ? all : std::min<std::size_t>(used, all);
    return table;
}

// The palette a device starts with: the twenty static colours.
const Palette& DefaultPalette()
{
    static const Palette palette{{0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080,
                                  0xffc0c0c0, 0xffc0dcc0, 0xffa6caf0, 0xfffffbf0, 0xffa0a0a4, 0xff808080, 0xffff0000,
                                  0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff}};
    return palette;
}

} // namespace

std::size_t PaletteIndexDibHeaderBytes(std::span<const BYTE> info)
{
    const ColourTable table = MeasureColourTable(info);
    return table.headerBytes + 2 * table.entries;
}

std::vector<BYTE> WithPaletteColours(std::span<const BYTE> info, const Palette* selected)
{
    const ColourTable table = MeasureColourTable(info);
    const Fields f(info);
    const Palette& palette = selected ? *selected : DefaultPalette();
    const std::span<const BYTE> header = f.Part(0, table.headerBytes);
    std::vector<BYTE> out(header.begin(), header.end());
    for (std::size_t i = 0; i < table.entries; ++i) {
        const std::size_t index = f.U16(table.headerBytes + 2 * i);
        const ARGB colour = index < palette.colours.size() ? palette.colours[index] : 0xff000000u;
        out.insert(out.end(), {BYTE(colour), BYTE(colour >> 8), BYTE(colour >> 16)});
        if (!table.core)
            out.push_back(0);
    }
    return out;
}

std::shared_ptr<cairo_surface_t> DibPattern(std::span<const BYTE> info, std::span<const BYTE> bits, std::uint32_t colourUsage,
                                            const Palette* palette)
{
    const std::vector<BYTE> resolved = colourUsage == kDibPalColours ? WithPaletteColours(info, palette) : std::vector<BYTE>{};
    const DibLayout layout = ReadDibHeader(resolved.empty() ? info : std::span<const BYTE>(resolved));
    Require(bits.size() >= layout.BitsBytes() && layout.width <= 4096 && layout.height <= 4096);
    std::shared_ptr<cairo_surface_t> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(layout.width), int(layout.height)), cairo_surface_destroy);
    Require(cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS, Gdiplus::OutOfMemory);
    BYTE* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (UINT y = 0; y < layout.height; ++y) {
        BYTE* row = data + std::ptrdiff_t(y) * stride;
        ReadDibRow(layout, bits.data(), y, row);
        for (UINT x = 0; x < layout.width; ++x)
            row[4 * x + 3] = 255;
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void Device::Bitmap(const Blit& original)
{
    Blit blit = original;
    std::vector<BYTE> resolvedInfo;
    if (blit.colourUsage == kDibPalColours && !blit.info.empty()) {
        resolvedInfo = WithPaletteColours(blit.info, state_.palette.get());
        blit.info = resolvedInfo;
    } else if (blit.colourUsage != kDibRgbColours && !blit.info.empty()) {
        return;  // no colour usage GDI knows
    }
    if (blit.info.empty() || !UsesSource(blit.rasterOperation)) {
        // The brush (or black, white, the inverse of what lies below) over the destination.
        const DcState kept = state_;
        Brush brush = state_.brush;
        const BYTE code = BYTE(blit.rasterOperation >> 16);
        if (code == BYTE(kBlackness >> 16) || code == BYTE(kWhiteness >> 16))
            brush = Brush{kBsSolid, code ? 0xffffffffu : 0xff000000u, 0, nullptr};
        else if (code == BYTE(kDstInvert >> 16))
            state_.rop2 = kR2Not;
        else if (code == BYTE(kPatInvert >> 16))
            state_.rop2 = kR2XorPen;
        else if (code != BYTE(kPatCopy >> 16))
            return;
        const Box box{blit.destX, blit.destY, blit.destX + blit.destWidth, blit.destY + blit.destHeight};
        FillRegion(Region{{box}}, brush);
        state_ = kept;
        return;
    }
    const cairo_matrix_t m = LogicalToDevice();
    if (m.xy == 0 && m.yx == 0 && !blit.parallelogram) {
        Box area{-1e300, -1e300, 1e300, 1e300};
        if (RectangularClip(area)) {
            CopyBitmapPixels(blit);
            return;
        }
    }
    DrawBitmapScaled(blit);
}

void Device::CopyBitmapPixels(const Blit& original)
{
    Blit blit = original;
    const Rows rows = MeasureRows(blit);
    const DibLayout& layout = rows.layout;
    if (blit.bottomBased && !layout.topDown)
        blit.srcY = layout.height - (blit.srcY + blit.srcHeight);

    const Point start = ToDevice({blit.destX, blit.destY});
    const Point end = blit.unscaled ? Point{start.x + blit.srcWidth, start.y + blit.srcHeight}
                                    : ToDevice({blit.destX + blit.destWidth, blit.destY + blit.destHeight});
    Box area{std::min(start.x, end.x), std::min(start.y, end.y), std::max(start.x, end.x), std::max(start.y, end.y)};
    RectangularClip(area);
    if (!pixels_) {
        if (area.left < area.right && area.top < area.bottom) {
            bitmapBounds_ = drewBitmap_ ? Box{std::min(bitmapBounds_.left, area.left), std::min(bitmapBounds_.top, area.top),
                                              std::max(bitmapBounds_.right, area.right), std::max(bitmapBounds_.bottom, area.bottom)}
                                        : area;
            drewBitmap_ = true;
        }
        return;
    }
    auto first = [](double edge, double origin) { return std::ceil(edge - origin - 0.5); };
    const double x0 = std::max(0.0, first(area.left, origin_.x));
    const double x1 = std::min(double(width_), first(area.right, origin_.x));
    const double y0 = std::max(0.0, first(area.top, origin_.y));
    const double y1 = std::min(double(height_), first(area.bottom, origin_.y));
    if (x0 >= x1 || y0 >= y1 || start.x == end.x || start.y == end.y)
        return;
    const UINT left = UINT(x0), right = UINT(x1), top = UINT(y0), bottom = UINT(y1);
    Spend(double(right - left) * (bottom - top));

    // Source position per destination pixel, with the flips negative extents ask for.
    const double xScale = blit.srcWidth / (end.x - start.x);
    const double yScale = blit.srcHeight / (end.y - start.y);
    std::vector<int> sourceX(right - left);
    for (UINT x = left; x < right; ++x)
        sourceX[x - left] = int(std::floor(blit.srcX + (x + 0.5 + origin_.x - start.x) * xScale));
    std::vector<BYTE> row(4 * std::size_t{layout.width});
    const BYTE foreground = BYTE(blit.rasterOperation >> 16), background = BYTE(blit.rasterOperation >> 24);
    Mask mask(blit, blit.srcY);
    const ARGB pattern = state_.brush.colour;
    cairo_surface_flush(surface_);
    std::int64_t decoded = -1;
    bool rowPresent = false;
    for (UINT y = top; y < bottom; ++y) {
        const std::int64_t sy = std::int64_t(std::floor(blit.srcY + (y + 0.5 + origin_.y - start.y) * yScale));
        if (sy != decoded) {
            rowPresent = ReadRow(rows, blit, sy, row.data());
            decoded = sy;
        }
        if (!rowPresent)
            continue;
        BYTE* out = pixels_ + std::ptrdiff_t(y) * stride_;
        for (UINT x = left; x < right; ++x) {
            const int sx = sourceX[x - left];
            if (sx < 0 || UINT(sx) >= layout.width)
                continue;
            BYTE* pixel = out + 4 * std::size_t{x};
            const BYTE* source = &row[4 * std::size_t(sx)];
            if (blit.mode == Blit::Mode::AlphaBlend) {
                Blend(pixel, source, blit);
            } else if (blit.mode == Blit::Mode::Transparent) {
                if (!IsTransparent(source, blit.transparentColour))
                    std::memcpy(pixel, source, 3);
            } else if (const BYTE code = mask.Set(sx, sy) ? foreground : background; code == kSourceCode) {
                std::memcpy(pixel, source, 3);
            } else {
                for (int c = 0; c < 3; ++c)
                    pixel[c] = ApplyRop3(code, BYTE(pattern >> (8 * c)), source[c], pixel[c]);
            }
            pixel[3] = 255;
        }
    }
    cairo_surface_mark_dirty(surface_);
}

void Device::DrawBitmapScaled(const Blit& blit)
{
    const Rows rows = MeasureRows(blit);
    const DibLayout& layout = rows.layout;
    Require(layout.width <= 32767 && layout.height <= 32767, Gdiplus::OutOfMemory);
    double srcY = blit.srcY;
    if (blit.bottomBased && !layout.topDown)
        srcY = layout.height - (blit.srcY + blit.srcHeight);
    if (blit.srcWidth == 0 || blit.srcHeight == 0)
        return;

    const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> owned(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(layout.width), int(layout.height)), cairo_surface_destroy);
    cairo_surface_t* image = owned.get();
    Require(cairo_surface_status(image) == CAIRO_STATUS_SUCCESS, Gdiplus::OutOfMemory);
    BYTE* data = cairo_image_surface_get_data(image);
    const int imageStride = cairo_image_surface_get_stride(image);
    // Where the mask is clear and the background operation keeps the destination, nothing draws.
    Mask mask(blit, srcY);
    const bool masked = mask.present() && BYTE(blit.rasterOperation >> 24) == kDestinationCode;
    for (UINT y = 0; y < layout.height; ++y) {
        BYTE* row = data + std::ptrdiff_t(y) * imageStride;
        if (!ReadRow(rows, blit, y, row))
            continue;
        PremultiplyRow(row, layout.width, blit);
        for (UINT x = 0; masked && x < layout.width; ++x)
            if (!mask.Set(x, y))
                std::memset(row + 4 * std::size_t{x}, 0, 4);
    }
    cairo_surface_mark_dirty(image);

    // Bitmaps sample at pixel centres in device pixels, without the geometry's half-pixel shift.
    cairo_matrix_t m = LogicalToDevice();
    if (!Invertible(m))
        return;
    cairo_save(cr_);
    ApplyClip();
    cairo_matrix_t toTarget;
    cairo_matrix_init_translate(&toTarget, -origin_.x, -origin_.y);
    cairo_matrix_multiply(&m, &m, &toTarget);
    cairo_set_matrix(cr_, &m);
    if (blit.parallelogram) {
        const Point* c = blit.corners;
        cairo_matrix_t onto;
        cairo_matrix_init(&onto, (c[1].x - c[0].x) / blit.srcWidth, (c[1].y - c[0].y) / blit.srcWidth,
                          (c[2].x - c[0].x) / blit.srcHeight, (c[2].y - c[0].y) / blit.srcHeight, c[0].x, c[0].y);
        if (!Invertible(onto)) {
            cairo_restore(cr_);
            return;
        }
        cairo_transform(cr_, &onto);
    } else if (blit.unscaled) {
        const Point start = ToDevice({blit.destX, blit.destY});
        cairo_identity_matrix(cr_);
        cairo_translate(cr_, start.x - origin_.x, start.y - origin_.y);
    } else {
        cairo_translate(cr_, blit.destX, blit.destY);
        cairo_scale(cr_, blit.destWidth / blit.srcWidth, blit.destHeight / blit.srcHeight);
    }
    cairo_translate(cr_, -blit.srcX, -srcY);
    cairo_set_source_surface(cr_, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, blit.srcX, srcY, blit.srcWidth, blit.srcHeight);
    cairo_identity_matrix(cr_);
    double x0, y0, x1, y1;
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    Spend(std::min(x1 - x0, 65536.0) * std::min(y1 - y0, 65536.0));
    cairo_clip(cr_);
    cairo_paint_with_alpha(cr_, blit.mode == Blit::Mode::AlphaBlend ? blit.constantAlpha / 255.0 : 1.0);
    cairo_restore(cr_);
}

} // namespace gdiplus_engine::metafile

namespace gdiplus_engine::metafile {

void Device::GradientFill(std::span<const GradientVertex> vertices, std::span<const std::uint32_t> indices, Gradient kind)
{
    // Shapes in logical units whose colours meet the vertices' own at those pixels' centres.
    const cairo_matrix_t geometry = Geometry(nullptr);
    if (!Invertible(geometry) || pathOpen_)
        return;  // gradients are no part of a path
    const std::size_t corners = kind == Gradient::Triangles ? 3 : 2;
    for (std::size_t i = 0; i + corners <= indices.size(); i += corners) {
        const GradientVertex* v[3] = {};
        for (std::size_t k = 0; k < corners; ++k) {
            if (indices[i + k] >= vertices.size())
                return;
            v[k] = &vertices[indices[i + k]];
        }
        cairo_pattern_t* pattern = nullptr;
        cairo_save(cr_);
        ApplyClip();
        cairo_new_path(cr_);
        cairo_set_matrix(cr_, &geometry);
        if (kind == Gradient::Triangles) {
            pattern = cairo_pattern_create_mesh();
            cairo_mesh_pattern_begin_patch(pattern);
            for (int k = 0; k < 3; ++k) {
                (k ? cairo_mesh_pattern_line_to : cairo_mesh_pattern_move_to)(pattern, v[k]->at.x, v[k]->at.y);
                (k ? cairo_line_to : cairo_move_to)(cr_, v[k]->at.x, v[k]->at.y);
            }
            for (int k = 0; k < 4; ++k)
                cairo_mesh_pattern_set_corner_color_rgb(pattern, unsigned(k), v[k % 3]->red, v[k % 3]->green, v[k % 3]->blue);
            cairo_mesh_pattern_end_patch(pattern);
            cairo_close_path(cr_);
        } else {
            const Point a = v[0]->at, b = v[1]->at;
            pattern = kind == Gradient::Across ? cairo_pattern_create_linear(a.x, 0, b.x, 0) : cairo_pattern_create_linear(0, a.y, 0, b.y);
            cairo_pattern_add_color_stop_rgb(pattern, 0, v[0]->red, v[0]->green, v[0]->blue);
            cairo_pattern_add_color_stop_rgb(pattern, 1, v[1]->red, v[1]->green, v[1]->blue);
            cairo_rectangle(cr_, a.x, a.y, b.x - a.x, b.y - a.y);
        }
        cairo_set_source(cr_, pattern);
        cairo_pattern_destroy(pattern);
        cairo_identity_matrix(cr_);
        double x0, y0, x1, y1;
        cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
        Spend(std::min(x1 - x0, 65536.0) * std::min(y1 - y0, 65536.0));
        cairo_fill(cr_);
        cairo_restore(cr_);
    }
}

} // namespace gdiplus_engine::metafile
