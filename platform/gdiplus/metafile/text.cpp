// Text records: characters drawn with the selected font through fontconfig and FreeType,
// placed by the text alignment, the advances a record gives and the font's escapement.
#include "gdiplus/metafile/device.h"

#include <cmath>
#include <numbers>

namespace gdiplus_engine::metafile {

namespace {

// Where no face of the file's name is installed, fontconfig falls back to its default
// sans face; this one comes with the system's base fonts.
constexpr const char* kFallbackFace = "DejaVu Sans";
constexpr int kSymbolCharset = 2;
// A font of height 0 is the device's default, about 16 pixels from top to bottom.
constexpr double kDefaultCellPixels = 16;

// Windows-1252's characters at 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The Symbol font's letters A-Z and a-z are Greek.
constexpr char32_t kSymbolUpper[] = U"\u0391\u0392\u03A7\u0394\u0395\u03A6\u0393\u0397\u0399\u03D1\u039A\u039B\u039C"
                                    U"\u039D\u039F\u03A0\u0398\u03A1\u03A3\u03A4\u03A5\u03C2\u03A9\u039E\u03A8\u0396";
constexpr char32_t kSymbolLower[] = U"\u03B1\u03B2\u03C7\u03B4\u03B5\u03C6\u03B3\u03B7\u03B9\u03D5\u03BA\u03BB\u03BC"
                                    U"\u03BD\u03BF\u03C0\u03B8\u03C1\u03C3\u03C4\u03C5\u03D6\u03C9\u03BE\u03C8\u03B6";

// A font's average character width as fonts record it: lowercase letters and the space
// weighted by how often English uses them.
double AverageCharWidth(cairo_t* cr)
{
    static constexpr int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56,
                                         56, 17, 4,  49, 56,  71, 31, 10, 18, 3,  18, 2, 166};
    double sum = 0;
    for (int i = 0; i < 27; ++i) {
        const char letter[2] = {i < 26 ? char('a' + i) : ' ', 0};
        cairo_text_extents_t extents;
        cairo_text_extents(cr, letter, &extents);
        sum += kWeights[i] * extents.x_advance;
    }
    return sum / 1000;
}

} // namespace

std::string Utf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        // Surrogates and values past Unicode's end are no characters: the replacement shows.
        if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u32string DecodeAnsi(std::span<const BYTE> text, int charset)
{
    std::u32string out;
    for (BYTE b : text) {
        if (charset == kSymbolCharset && b >= 'A' && b <= 'Z')
            out += kSymbolUpper[b - 'A'];
        else if (charset == kSymbolCharset && b >= 'a' && b <= 'z')
            out += kSymbolLower[b - 'a'];
        else if (b >= 0x80 && b < 0xA0)
            out += char32_t(kWindows1252High[b - 0x80]);
        else
            out += char32_t(b);
    }
    return out;
}

void Device::Text(const TextRun& run)
{
    const bool updatePosition = state_.textAlign & kTaUpdateCp;
    const Point reference = updatePosition ? state_.position : run.reference;
    if (run.options & kEtoOpaque) {
        const Box& r = run.rectangle;
        FillRegion(Region{{r}}, Brush{kBsSolid, state_.backgroundColour, 0, nullptr});
    }
    if (run.text.empty())
        return;
    const cairo_matrix_t m = LogicalToDevice();
    if (!Invertible(m))
        return;
    const double xScale = std::hypot(m.xx, m.yx), yScale = std::hypot(m.xy, m.yy);
    const Font& font = state_.font;

    cairo_save(cr_);
    if (!pathOpen_)
        ApplyClip();
    if (run.options & kEtoClipped && !pathOpen_) {
        const cairo_matrix_t geometry = Geometry(nullptr);
        cairo_set_matrix(cr_, &geometry);
        const Box& r = run.rectangle;
        cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_identity_matrix(cr_);
        cairo_clip(cr_);
    }
    const bool symbol = font.charset == kSymbolCharset;
    cairo_select_font_face(cr_, font.face.empty() || symbol ? kFallbackFace : font.face.c_str(),
                           font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);

    // A negative height is the characters' own, a positive one the cell's (ascent + descent).
    double size = font.height == 0 ? kDefaultCellPixels : std::abs(font.height) * yScale;
    size = std::clamp(size, 0.5, 20000.0);
    cairo_set_font_size(cr_, size);
    cairo_font_extents_t extents;
    cairo_font_extents(cr_, &extents);
    if (font.height >= 0 && extents.ascent + extents.descent > 0) {
        size *= size / (extents.ascent + extents.descent);
        cairo_set_font_size(cr_, size);
        cairo_font_extents(cr_, &extents);
    }

    // A width condenses or widens the characters against the font's own average width.
    if (font.width != 0) {
        const double average = AverageCharWidth(cr_);
        if (average > 0) {
            cairo_matrix_t matrix;
            cairo_matrix_init_scale(&matrix, size * std::clamp(std::abs(font.width) * xScale / average, 0.01, 100.0), size);
            cairo_set_font_matrix(cr_, &matrix);
        }
    }

    // Text space: the reference point at the origin, x along the escapement, y downwards.
    const Point device = ToDevice(reference);
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, device.x + 0.5 - origin_.x, device.y + 0.5 - origin_.y);
    cairo_rotate(cr_, -font.escapement * std::numbers::pi / 1800);

    std::vector<cairo_glyph_t> glyphs;
    double advance = 0;
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr_);
    for (std::size_t i = 0; i < run.text.size(); ++i) {
        const std::string utf8 = Utf8(std::u32string_view(&run.text[i], 1));
        cairo_glyph_t* found = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(scaled, advance, 0, utf8.data(), int(utf8.size()), &found, &count, nullptr,
                                             nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
            cairo_text_extents_t glyphExtents{};
            cairo_scaled_font_glyph_extents(scaled, found, count, &glyphExtents);
            glyphs.insert(glyphs.end(), found, found + count);
            advance += i < run.advances.size() ? run.advances[i] * xScale : glyphExtents.x_advance;
            cairo_glyph_free(found);
        }
    }
    double dx = 0, dy = 0;
    const std::uint32_t horizontal = state_.textAlign & kTaHorizontalMask;
    const std::uint32_t vertical = state_.textAlign & kTaVerticalMask;
    if (horizontal == kTaRight)
        dx = -advance;
    else if (horizontal == kTaCenter)
        dx = -advance / 2;
    if (vertical == 0)
        dy = extents.ascent;
    else if (vertical == kTaBottom)
        dy = -extents.descent;
    for (cairo_glyph_t& g : glyphs)
        g.x += dx, g.y += dy;
    Spend(std::max(1.0, advance) * (extents.ascent + extents.descent));

    if (pathOpen_) {
        cairo_glyph_path(cr_, glyphs.data(), int(glyphs.size()));
    } else {
        if (state_.backgroundMode == kOpaque) {
            cairo_rectangle(cr_, dx, dy - extents.ascent, advance, extents.ascent + extents.descent);
            SetColour(cr_, state_.backgroundColour);
            cairo_fill(cr_);
        }
        // Text keeps its colour whatever the binary raster operation says, as GDI's does.
        SetColour(cr_, state_.textColour);
        cairo_show_glyphs(cr_, glyphs.data(), int(glyphs.size()));
        const double thickness = std::max(1.0, size / 14);
        if (font.underline)
            cairo_rectangle(cr_, dx, dy + size * 0.1, advance, thickness);
        if (font.strikeOut)
            cairo_rectangle(cr_, dx, dy - extents.ascent * 0.3, advance, thickness);
        cairo_fill(cr_);
    }
    cairo_restore(cr_);
    if (updatePosition && xScale > 0)
        state_.position = {reference.x + (horizontal == kTaRight ? -advance : advance) / xScale, reference.y};
}

} // namespace gdiplus_engine::metafile
