/*
 * Checks the helpers that create, inspect, clear and set the alpha of image arrays, which are
 * SAFEARRAYs of bytes with the dimensions channels, width and height. Well-formed arrays come from
 * CreateImageArray, while MakeArray builds the odd shapes it would not give. InspectImageArray is
 * judged by its return value and by which of its outputs it writes. The tests own their arrays and
 * give them back through ClearImageArray.
 */
#include "imagearray/image_array.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orvik::ClearImageArray;
using orvik::CreateImageArray;
using orvik::InspectImageArray;
using orvik::SetImageArrayAlpha;

// Bounds are given as {extent, lower bound}, channels first. The bounds are copied to a vector
// because SafeArrayCreate takes a pointer to non-const. The caller owns the array.
SAFEARRAY* MakeArray(VARTYPE vt, std::initializer_list<SAFEARRAYBOUND> bounds)
{
    std::vector<SAFEARRAYBOUND> b(bounds);
    return SafeArrayCreate(vt, static_cast<UINT>(b.size()), b.data());
}

TEST(ImageArray, CreateHasTheShapeOfAnImageArray)
{
    SAFEARRAY* image = CreateImageArray(5, 3);
    ASSERT_NE(image, nullptr);
    LONG channels = 0, width = 0, height = 0;
    BYTE* data = InspectImageArray(&image, &channels, &width, &height);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    for (int i = 0; i < 4 * 5 * 3; ++i)
        ASSERT_EQ(data[i], 0);
    for (UINT d = 1; d <= 3; ++d) {
        LONG lower = -1;
        SafeArrayGetLBound(image, d, &lower);
        EXPECT_EQ(lower, 0);
    }
    ClearImageArray(&image);
    EXPECT_EQ(image, nullptr);
    // The variable is null by now, and the next call has no variable at all; both must do nothing.
    ClearImageArray(&image);
    ClearImageArray(nullptr);
}

TEST(ImageArray, SizesBeyondTheLimitGiveNull)
{
    EXPECT_EQ(CreateImageArray(-1, 4), nullptr);
    EXPECT_EQ(CreateImageArray(65536, 8192), nullptr);   // exactly 2^31 bytes
    // Four times this product lies just below 2^64, beyond a signed 64-bit integer, so a careless
    // size calculation could wrap to something small.
    EXPECT_EQ(CreateImageArray(0x7FFFFFFF, 0x7FFFFFFF), nullptr);
    // One row fewer than the refused size: 65536 x 8191 x 4 is 2^31 - 262144 bytes.
    EXPECT_TRUE(orvik::ImageArrayFits(65536, 8191));
    EXPECT_FALSE(orvik::ImageArrayFits(65536, 8192));
    EXPECT_FALSE(orvik::ImageArrayFits(0, 10));
}

TEST(ImageArray, InspectAcceptsAnyLowerBoundsAndCountsExtents)
{
    // The last dimension runs from 3 to 4, so its extent is 4 - 3 + 1 = 2. Taking the upper bound
    // plus one would give 5.
    SAFEARRAY* image = MakeArray(VT_UI1, {{3, 1}, {7, 1}, {2, 3}});
    LONG channels = 0, width = 0, height = 0;
    ASSERT_NE(InspectImageArray(&image, &channels, &width, &height), nullptr);
    EXPECT_EQ(channels, 3);  // three channels pass here; the saves refuse them
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 2);
    ClearImageArray(&image);
}

TEST(ImageArray, InspectRefusesOtherShapes)
{
    struct Case {
        const char* what;
        SAFEARRAY* array;
    };
    const Case cases[] = {
        {"VT_I2", MakeArray(VT_I2, {{4, 0}, {2, 0}, {2, 0}})},
        {"VT_VARIANT", MakeArray(VT_VARIANT, {{4, 0}, {2, 0}, {2, 0}})},
        {"2 dimensions", MakeArray(VT_UI1, {{4, 0}, {2, 0}})},
        {"4 dimensions", MakeArray(VT_UI1, {{4, 0}, {2, 0}, {2, 0}, {1, 0}})},
        {"null array", nullptr},
    };
    // Works on a copy of the case, as ClearImageArray needs a variable it can set to null.
    for (Case c : cases) {
        // The starting values are ones no refusal would produce, which shows that width and height
        // are set to 0 and channels is left as it was.
        LONG channels = -7, width = 9, height = 9;
        EXPECT_EQ(InspectImageArray(&c.array, &channels, &width, &height), nullptr) << c.what;
        EXPECT_EQ(width, 0) << c.what;
        EXPECT_EQ(height, 0) << c.what;
        EXPECT_EQ(channels, -7) << c.what;
        ClearImageArray(&c.array);
    }
    LONG channels = -7, width = 9, height = 9;
    EXPECT_EQ(InspectImageArray(nullptr, &channels, &width, &height), nullptr);
    EXPECT_EQ(width, 9);  // a null reference writes nothing
}

TEST(ImageArray, AlphaWritesTouchOnlyTheLastChannel)
{
    SAFEARRAY* image = CreateImageArray(3, 2);
    auto* data = static_cast<BYTE*>(image->pvData);
    for (int i = 0; i < 24; ++i)
        data[i] = static_cast<BYTE>(i);
    SetImageArrayAlpha(&image, 255);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(data[i], i % 4 == 3 ? 255 : i) << i;
    ClearImageArray(&image);

    // With three channels the last one sits at bytes 2 and 5. Byte 3 starts the second pixel and
    // would be hit if the step were fixed at four channels.
    SAFEARRAY* three = MakeArray(VT_UI1, {{3, 0}, {2, 0}, {1, 0}});
    SetImageArrayAlpha(&three, 9);
    const auto* bytes = static_cast<BYTE*>(three->pvData);
    EXPECT_EQ(bytes[2], 9);
    EXPECT_EQ(bytes[5], 9);
    EXPECT_EQ(bytes[3], 0);
    ClearImageArray(&three);
    SetImageArrayAlpha(nullptr, 1);
}

} // namespace
