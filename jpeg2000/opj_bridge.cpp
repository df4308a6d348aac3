/*
 * Converts between OpenJPEG's separate integer sample planes and the bottom-up, four-bytes-a-pixel
 * Image array. On the way in, ComponentsAlike and FindPlanes check the picture's shape and sort
 * its components into colour and opacity before a pixel is written; a scale to 8 bits is then
 * chosen by precision, and the store templates pull rows through GridRows and write them upside
 * down. The way out is a plain copy into a new 8-bit image with the same flip. Planes only point
 * into the opj_image_t, which must outlive the conversion.
 */
#include "jpeg2000/opj_bridge.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace orvik {
namespace {

// Samples are held in OPJ_INT32, so 31 bits is the most whose largest value, 2^31 - 1, still fits.
constexpr OPJ_UINT32 kMaxPrecision = 31;

// Samples of 8 bits and more keep their top 8 bits.
struct TopBits {
    std::int32_t maximum;
    int shift;
    // The clamp comes before the shift so that a sample outside the range cannot wrap in the cast
    // to BYTE. With 12 bits, maximum is 4095 and shift 4: 4095 gives 255, and 5000 is clamped to
    // 4095 and gives 255 too.
    BYTE operator()(std::int32_t sample) const { return static_cast<BYTE>(std::clamp(sample, 0, maximum) >> shift); }
};

// Samples below 8 bits are stretched to 0-255.
struct Stretch {
    std::int32_t maximum;
    // 128 entries serve precisions up to 7 bits; the clamp to maximum keeps every index inside the
    // filled part.
    std::array<BYTE, 128> table;
    BYTE operator()(std::int32_t sample) const { return table[static_cast<std::size_t>(std::clamp(sample, 0, maximum))]; }
};

// Needs a precision of 1 to 7. Adding half of maximum rounds to the nearest value: with 5 bits
// maximum is 31, and sample 3 gives (765 + 15) / 31 = 25, where plain division would give 24.
Stretch MakeStretch(OPJ_UINT32 precision)
{
    Stretch stretch{static_cast<std::int32_t>((1u << precision) - 1), {}};
    for (std::int32_t value = 0; value <= stretch.maximum; ++value)
        stretch.table[static_cast<std::size_t>(value)] =
            static_cast<BYTE>((value * 255 + stretch.maximum / 2) / stretch.maximum);
    return stretch;
}

enum class Layout { Grey, Rgb, Sycc };

// One component's samples on the picture's grid: sample (x, y) of the grid is sample
// (x / dx, y / dy) of the component.
struct Plane {
    const OPJ_INT32* data;
    std::size_t stride; // samples per row of the component
    OPJ_UINT32 dx;
    OPJ_UINT32 dy;
};

struct Planes {
    Layout layout;
    // Only the first entry is filled for Grey; the others stay zeroed, with null data and zero
    // periods.
    Plane colour[3];
    // One value serves colour and opacity alike, since ComponentsAlike refuses components of
    // differing precision.
    OPJ_UINT32 precision;
    std::optional<Plane> opacity;
};

// Rows of one component at the grid's width: the component's own rows where it samples
// every column, else rows whose samples are repeated dx times (rows repeat by y / dy).
class GridRows {
public:
    GridRows(const Plane& plane, LONG width)
        : plane_(plane), wide_(plane.dx > 1 ? static_cast<std::size_t>(width) : 0)
    {
    }

    // When dx is above 1 the returned row lives in wide_ and is overwritten by the next call, so
    // use it before asking for another. With dy 2, grid rows 4 and 5 both read component row 2.
    const OPJ_INT32* operator()(LONG y)
    {
        const OPJ_INT32* row = plane_.data + static_cast<std::size_t>(y) / plane_.dy * plane_.stride;
        if (plane_.dx == 1)
            return row;
        // The inner bound cuts the last repeat short when the width is no multiple of dx: width 5
        // with dx 2 takes samples 0, 0, 1, 1, 2.
        for (std::size_t x = 0; x < wide_.size(); ++row)
            for (OPJ_UINT32 k = 0; k < plane_.dx && x < wide_.size(); ++k)
                wide_[x++] = *row;
        return wide_.data();
    }

private:
    Plane plane_;
    std::vector<OPJ_INT32> wide_;
};

// sYCC to RGB, BT.601 full range, in 16-bit fixed point at the samples' own precision.
struct SyccToRgb {
    // Half the range, the chroma value that means no colour: 128 for 8-bit samples, with maximum
    // 255.
    std::int64_t offset;
    std::int64_t maximum;
    void operator()(std::int32_t y, std::int32_t cb, std::int32_t cr, std::int32_t rgb[3]) const
    {
        // The products need 64 bits, as samples may have up to 31. At 8 bits, y 100, cb 128 and cr
        // 228 give b 0 and r 100, hence red 100 + 140 = 240, green 100 - 71 = 29 and blue 100.
        const std::int64_t b = cb - offset;
        const std::int64_t r = cr - offset;
        const auto fit = [this](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, maximum)); };
        rgb[0] = fit(y + ((91881 * r + 32768) >> 16));
        rgb[1] = fit(y + ((-22554 * b - 46802 * r + 32768) >> 16));
        rgb[2] = fit(y + ((116130 * b + 32768) >> 16));
    }
};

// Row t of the planes goes to Image array row outHeight - 1 - t: the array is bottom-up.
template <Layout layout, class Scale>
void StoreRows(const Planes& planes, const Scale& scale, BYTE* pixels, LONG width, LONG outWidth, LONG outHeight)
{
    const SyccToRgb sycc{std::int64_t{1} << (planes.precision - 1), (std::int64_t{1} << planes.precision) - 1};
    GridRows rows0(planes.colour[0], outWidth);
    // For Grey these two are never called; their zero dy would make the row division fail.
    GridRows rows1(planes.colour[1], layout == Layout::Grey ? 0 : outWidth);
    GridRows rows2(planes.colour[2], layout == Layout::Grey ? 0 : outWidth);
    for (LONG t = 0; t < outHeight; ++t) {
        // The flip uses outHeight but the row step uses the full array width. With an array 10
        // rows high and a grid of 6, picture row 0 lands in array row 5, and rows 6 to 9 are left
        // as they were.
        BYTE* out = pixels + (static_cast<std::size_t>(outHeight - 1 - t) * static_cast<std::size_t>(width)) * 4;
        const OPJ_INT32* c0 = rows0(t);
        if constexpr (layout == Layout::Grey) {
            for (LONG x = 0; x < outWidth; ++x, out += 4)
                out[0] = out[1] = out[2] = scale(c0[x]);
        } else {
            const OPJ_INT32* c1 = rows1(t);
            const OPJ_INT32* c2 = rows2(t);
            for (LONG x = 0; x < outWidth; ++x, out += 4) {
                if constexpr (layout == Layout::Sycc) {
                    std::int32_t rgb[3];
                    sycc(c0[x], c1[x], c2[x], rgb);
                    // The conversion runs at the samples' own precision, so scaling to 8 bits
                    // comes after it. Bytes are stored blue, green, red.
                    out[0] = scale(rgb[2]);
                    out[1] = scale(rgb[1]);
                    out[2] = scale(rgb[0]);
                } else {
                    out[0] = scale(c2[x]);
                    out[1] = scale(c1[x]);
                    out[2] = scale(c0[x]);
                }
            }
        }
    }
}

// The opacity plane into the alpha bytes, rows flipped as StoreRows flips them.
template <class Scale>
void StoreOpacity(const Plane& opacity, const Scale& scale, BYTE* pixels, LONG width, LONG outWidth, LONG outHeight)
{
    GridRows rows(opacity, outWidth);
    for (LONG t = 0; t < outHeight; ++t) {
        BYTE* out = pixels + (static_cast<std::size_t>(outHeight - 1 - t) * static_cast<std::size_t>(width)) * 4 + 3;
        const OPJ_INT32* a = rows(t);
        for (LONG x = 0; x < outWidth; ++x, out += 4)
            *out = scale(a[x]);
    }
}

// Turns the run-time layout into a template argument, so the pixel loops carry no test for it.
// Opacity goes through the same scale as the colours.
template <class Scale>
void StoreAll(const Planes& planes, const Scale& scale, BYTE* pixels, LONG width, LONG outWidth, LONG outHeight,
              bool* opacityStored)
{
    if (opacityStored) {
        *opacityStored = planes.opacity.has_value();
        if (planes.opacity)
            StoreOpacity(*planes.opacity, scale, pixels, width, outWidth, outHeight);
    }
    switch (planes.layout) {
    case Layout::Grey:
        return StoreRows<Layout::Grey>(planes, scale, pixels, width, outWidth, outHeight);
    case Layout::Rgb:
        return StoreRows<Layout::Rgb>(planes, scale, pixels, width, outWidth, outHeight);
    case Layout::Sycc:
        return StoreRows<Layout::Sycc>(planes, scale, pixels, width, outWidth, outHeight);
    }
}

// The colour planes of an accepted picture, or false.
bool FindPlanes(const opj_image_t& image, Planes& planes)
{
    // CMYK is refused here because its four components would otherwise pass as three colours and
    // an opacity.
    if (!ComponentsAlike(image) || image.color_space == OPJ_CLRSPC_CMYK)
        return false;
    // Four places, because without a marked opacity all four components land here before the last
    // is taken out.
    Plane colour[4];
    std::size_t colourCount = 0;
    std::optional<Plane> opacity;
    bool opacityMarked = false;
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (c.data == nullptr)
            return false;
        if (c.alpha != 0) {
            opacityMarked = true;
            opacity = Plane{c.data, c.w, c.dx, c.dy};
        } else {
            colour[colourCount++] = Plane{c.data, c.w, c.dx, c.dy};
        }
    }
    // Without a 'cdef' box the last of 2 or 4 components is the opacity.
    if (!opacityMarked && (image.numcomps == 2 || image.numcomps == 4))
        opacity = colour[--colourCount];
    // The second test refuses more than one marked opacity: of three components with two marked,
    // one colour is left and 3 - 1 = 2. Three components with one marked leave two colours and
    // fail the first test.
    if ((colourCount != 1 && colourCount != 3) || image.numcomps - colourCount > 1)
        return false;
    std::copy(colour, colour + colourCount, planes.colour);
    planes.opacity = opacity;
    planes.layout = colourCount == 1 ? Layout::Grey : image.color_space == OPJ_CLRSPC_SYCC ? Layout::Sycc : Layout::Rgb;
    planes.precision = image.comps[0].prec;
    return true;
}

} // namespace

bool ComponentsAlike(const opj_image_t& image)
{
    if (image.numcomps < 1 || image.numcomps > 4 || image.comps == nullptr || image.x0 != 0 || image.y0 != 0 ||
        image.x1 == 0 || image.y1 == 0)
        return false;
    const opj_image_comp_t& first = image.comps[0];
    if (first.prec < 1 || first.prec > kMaxPrecision)
        return false;
    // Each component covers the whole grid with its samples, however sparsely.
    const auto covers = [](std::uint64_t samples, OPJ_UINT32 period, OPJ_UINT32 extent) {
        // A zero period is refused because GridRows divides by dy. The product is taken in 64 bits
        // so it cannot wrap. An extent of 5 with period 2 needs 3 samples, since 2 * 2 falls short
        // and column 4 reads sample 2.
        return period >= 1 && samples * period >= extent;
    };
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (c.prec != first.prec || c.sgnd != 0 || c.x0 != 0 || c.y0 != 0 || !covers(c.w, c.dx, image.x1) ||
            !covers(c.h, c.dy, image.y1))
            return false;
    }
    return true;
}

bool OpjImageToImageArray(const opj_image_t& image, BYTE* pixels, LONG width, LONG height, bool* opacityStored)
{
    Planes planes{};
    // A refusal comes before any write, leaving both the pixels and *opacityStored untouched.
    if (pixels == nullptr || width < 1 || height < 1 || !FindPlanes(image, planes))
        return false;
    // Compared in 64 bits since x1 is unsigned and may exceed a LONG; the smaller value is at most
    // width, so it fits.
    const LONG outWidth = static_cast<LONG>(std::min<std::uint64_t>(static_cast<std::uint64_t>(width), image.x1));
    const LONG outHeight = static_cast<LONG>(std::min<std::uint64_t>(static_cast<std::uint64_t>(height), image.y1));
    if (planes.precision < 8)
        StoreAll(planes, MakeStretch(planes.precision), pixels, width, outWidth, outHeight, opacityStored);
    else
        StoreAll(planes, TopBits{static_cast<std::int32_t>((std::uint64_t{1} << planes.precision) - 1),
                                  static_cast<int>(planes.precision - 8)},
                  pixels, width, outWidth, outHeight, opacityStored);
    return true;
}

OpjImagePtr ImageArrayToOpjImage(LONG width, const BYTE* pixels, LONG height, bool withOpacity)
{
    if (pixels == nullptr || width < 1 || height < 1)
        return nullptr;
    const OPJ_UINT32 count = withOpacity ? 4 : 3;
    opj_image_cmptparm_t parameters[4];
    std::memset(parameters, 0, sizeof parameters);
    for (opj_image_cmptparm_t& p : parameters) {
        p.dx = 1;
        p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = 8;
        p.sgnd = 0;
    }
    OpjImagePtr image(opj_image_create(count, parameters, OPJ_CLRSPC_SRGB));
    if (!image)
        return nullptr;
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    if (withOpacity)
        image->comps[3].alpha = 1; // the writer marks it so in a 'cdef' box

    const std::size_t w = static_cast<std::size_t>(width);
    OPJ_INT32* red = image->comps[0].data;
    OPJ_INT32* green = image->comps[1].data;
    OPJ_INT32* blue = image->comps[2].data;
    OPJ_INT32* opacity = withOpacity ? image->comps[3].data : nullptr;
    for (LONG j = 0; j < height; ++j) {
        // Picture row 0 is read from the last array row, undoing the flip that StoreRows makes.
        const BYTE* in = pixels + static_cast<std::size_t>(height - 1 - j) * w * 4;
        const std::size_t row = static_cast<std::size_t>(j) * w;
        for (std::size_t x = 0; x < w; ++x, in += 4) {
            red[row + x] = in[2];
            green[row + x] = in[1];
            blue[row + x] = in[0];
        }
        // The colour loop has moved the pointer past the row, so it is set back to the row's start
        // before the alpha bytes are read.
        if (opacity) {
            in = pixels + static_cast<std::size_t>(height - 1 - j) * w * 4;
            for (std::size_t x = 0; x < w; ++x, in += 4)
                opacity[row + x] = in[3];
        }
    }
    return image;
}

} // namespace orvik
