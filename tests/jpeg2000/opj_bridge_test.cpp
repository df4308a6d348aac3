// Between OpenJPEG's component planes and the Image array: accepted shapes, scaling to
// 8 bits, the row flip and the part of the picture that is kept.
#include "j2k_test_support.h"

#include "jpeg2000/opj_bridge.h"

#include <cstring>

namespace {

using namespace j2k_test;
using orvik::OpjImagePtr;

// Components of one size and precision; sample(c, x, y) gives every value, y from the top.
OpjImagePtr MakeImage(OPJ_UINT32 components, OPJ_UINT32 width, OPJ_UINT32 height, OPJ_UINT32 precision,
                      const std::function<int(OPJ_UINT32, OPJ_UINT32, OPJ_UINT32)>& sample,
                      OPJ_COLOR_SPACE space = OPJ_CLRSPC_SRGB)
{
    std::vector<opj_image_cmptparm_t> parameters(components);
    for (opj_image_cmptparm_t& p : parameters) {
        // Zeroing leaves the sign flag and the origin at 0, so each component starts out unsigned
        // and at the top-left corner of the grid.
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = precision;
    }
    OpjImagePtr image(opj_image_create(components, parameters.data(), space));
    // opj_image_create sets up the components but not the extent of the image on the reference
    // grid. With steps of 1 that extent equals the component size.
    image->x1 = width;
    image->y1 = height;
    for (OPJ_UINT32 c = 0; c < components; ++c)
        for (OPJ_UINT32 y = 0; y < height; ++y)
            for (OPJ_UINT32 x = 0; x < width; ++x)
                image->comps[c].data[y * width + x] = sample(c, x, y);
    return image;
}

// Blue, green and red of the pixel at (x, y from the top).
std::array<int, 3> Bgr(const Picture& picture, LONG x, LONG y)
{
    return {picture.At(x, y, 0), picture.At(x, y, 1), picture.At(x, y, 2)};
}

TEST(OpjToImageArray, SamplesAreScaledByTheirPrecision)
{
    // Above 8 bits the expected value is the top eight bits: 0xABC of 12 bits gives 0xABC >> 4 =
    // 0xAB. Below 8 bits the range is stretched: 7 of 4 bits gives 7 * 255 / 15 = 119. A sample
    // beyond its precision counts as the nearest limit, so 99 of 4 bits is taken as 15 and gives
    // 255.
    const struct {
        OPJ_UINT32 precision;
        int sample;
        int expected;
    } cases[] = {
        {16, 0x1234, 0x12}, {12, 0xABC, 0xAB}, {9, 511, 255},  {9, 2, 1},     {8, 200, 200},  {4, 15, 255},
        {4, 7, 119},        {2, 1, 85},        {1, 1, 255},    {1, 0, 0},     {31, INT32_MAX, 255},
        {16, 70000, 255},   {8, -5, 0},        {4, 99, 255}, // out of range: held to the precision
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.precision << "-bit sample " << c.sample);
        const auto image = MakeImage(1, 1, 1, c.precision, [&](auto, auto, auto) { return c.sample; });
        Picture picture(1, 1);
        ASSERT_TRUE(orvik::OpjImageToImageArray(*image, picture.data(), 1, 1));
        EXPECT_EQ(Bgr(picture, 0, 0), (std::array<int, 3>{c.expected, c.expected, c.expected}));
        EXPECT_EQ(picture.At(0, 0, 3), 0);
    }
}

TEST(OpjToImageArray, ColourComponentsAndOpacity)
{
    // Component c of pixel (x, y) holds 10 * c + x + 4 * y + 1.
    const auto pattern = [](OPJ_UINT32 c, OPJ_UINT32 x, OPJ_UINT32 y) { return static_cast<int>(10 * c + x + 4 * y + 1); };
    // At one pixel neighbouring components differ by 10, and within a component each pixel has its
    // own value, so a wrong component or a wrong position shows. The largest value, 42, fits in 8
    // bits and is not scaled.
    const struct {
        const char* name;
        OPJ_UINT32 components;
        // With no mark, the last of 2 or 4 components counts as opacity. With a mark, the colours
        // are the remaining components in order.
        int opacity;          // the component marked by 'cdef', -1 for none
        OPJ_UINT32 colour[3]; // the components stored as red, green, blue
    } cases[] = {
        {"grey", 1, -1, {0, 0, 0}},
        {"grey and last as opacity", 2, -1, {0, 0, 0}},
        {"grey after marked opacity", 2, 0, {1, 1, 1}},
        {"rgb", 3, -1, {0, 1, 2}},
        {"rgb and last as opacity", 4, -1, {0, 1, 2}},
        {"rgb after marked opacity", 4, 0, {1, 2, 3}},
        {"rgb around marked opacity", 4, 2, {0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(c.components, 4, 3, 8, pattern);
        if (c.opacity >= 0)
            image->comps[c.opacity].alpha = 1;
        Picture picture(4, 3);
        ASSERT_TRUE(orvik::OpjImageToImageArray(*image, picture.data(), 4, 3));
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < 4; ++x) {
                // Expected value of colour k, 0 for red to 2 for blue; Bgr starts with blue, so
                // the order is reversed below. In the last case pixel (0, 0) must hold blue 31,
                // green 11 and red 1, while the opacity value 21 is left out.
                const auto value = [&](int k) { return pattern(c.colour[k], x, y); };
                ASSERT_EQ(Bgr(picture, x, y), (std::array<int, 3>{value(2), value(1), value(0)})) << x << "," << y;
            }
    }
}

TEST(OpjToImageArray, RefusedShapes)
{
    const auto plain = [](auto, auto, auto) { return 1; };
    const struct {
        const char* name;
        OPJ_UINT32 components;
        std::function<void(opj_image_t&)> change;
    } cases[] = {
        {"five components", 5, [](opj_image_t&) {}},
        {"signed", 3, [](opj_image_t& i) { i.comps[1].sgnd = 1; }},
        {"other precision", 3, [](opj_image_t& i) { i.comps[2].prec = 12; }},
        {"other width", 3, [](opj_image_t& i) { i.comps[1].w = 2; }},
        {"subsampled too sparsely for the grid", 3, [](opj_image_t& i) {
             // A step of 2 over a grid 4 wide calls for 4 / 2 = 2 columns, so a component with
             // only 1 cannot cover it.
             i.comps[1].dx = 2;
             i.comps[1].w = 1;
         }},
        {"not at the origin", 1, [](opj_image_t& i) { i.x0 = i.comps[0].x0 = 1; }},
        {"cmyk", 4, [](opj_image_t& i) { i.color_space = OPJ_CLRSPC_CMYK; }},
        {"two colour components", 3, [](opj_image_t& i) { i.comps[2].alpha = 1; }},
        {"two opacities", 4, [](opj_image_t& i) { i.comps[2].alpha = i.comps[3].alpha = 1; }},
        {"precision beyond 31 bits", 1, [](opj_image_t& i) { i.comps[0].prec = 32; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(c.components, 4, 4, 8, plain);
        c.change(*image);
        Picture picture(4, 4);
        EXPECT_FALSE(orvik::OpjImageToImageArray(*image, picture.data(), 4, 4));
        // The samples are all 1, so a first pixel that is still 0 shows that the refused image was
        // not stored there.
        EXPECT_EQ(Bgr(picture, 0, 0), (std::array<int, 3>{0, 0, 0}));
    }
}

// The top-left min(W, w0) x min(H, h0) part lands in the first columns and bottom rows.
TEST(OpjToImageArray, ArrayOfAnotherSizeKeepsTheTopLeftPart)
{
    // Values start at 1 so that a kept pixel never equals the 0 expected outside the kept part.
    const auto pattern = [](auto, OPJ_UINT32 x, OPJ_UINT32 y) { return static_cast<int>(1 + x + 10 * y); };
    const auto image = MakeImage(1, 5, 4, 8, pattern);
    for (const auto& [width, height] : {std::pair<LONG, LONG>{7, 6}, {3, 2}, {2, 9}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        Picture picture(width, height);
        ASSERT_TRUE(orvik::OpjImageToImageArray(*image, picture.data(), width, height));
        const LONG keptHeight = std::min<LONG>(height, 4);
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x) {
                // Source row shown at picture row y. For 7x6 keptHeight is 4, so row = y - 2 and
                // the two top rows are empty; for 3x2 row = y and source rows 2 and 3 are dropped.
                const LONG row = y - (height - keptHeight);
                // The range test comes first, so a negative row is never cast to unsigned.
                const int want = x < 5 && row >= 0 ? pattern(0, static_cast<OPJ_UINT32>(x), static_cast<OPJ_UINT32>(row)) : 0;
                ASSERT_EQ(picture.At(x, y, 1), want) << x << "," << y;
            }
    }
}

TEST(ImageArrayToOpj, RedGreenBlueFromTheTopRow)
{
    Picture picture(3, 2);
    PaintPhotograph(picture);
    // Here the width comes before the data and the height after it, unlike in the other direction.
    // The sides differ so that a swap shows.
    const auto image = orvik::ImageArrayToOpjImage(3, picture.data(), 2);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->numcomps, 3u);
    EXPECT_EQ(image->color_space, OPJ_CLRSPC_SRGB);
    EXPECT_EQ(image->x1, 3u);
    EXPECT_EQ(image->y1, 2u);
    for (OPJ_UINT32 c = 0; c < 3; ++c) {
        EXPECT_EQ(image->comps[c].prec, 8u);
        EXPECT_EQ(image->comps[c].sgnd, 0u);
        // Component 0 is red, which is channel 2 of the picture, hence 2 - c. The planes have no
        // row padding: pixel (1, 1) is at data[1 * 3 + 1] = data[4].
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 3; ++x)
                EXPECT_EQ(image->comps[c].data[y * 3 + x], picture.At(x, y, 2 - static_cast<int>(c)));
    }
}

} // namespace
