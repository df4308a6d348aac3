/*
 * Tests GUID formatting and parsing, including exact buffer sizes and malformed text, and the
 * values of well-known interface IDs.
 */
#include "automation/automation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const GUID kSample = {0x7dfc82e5, 0x3186, 0x4a11, {0x94, 0x2d, 0x72, 0x55, 0x40, 0x73, 0x7b, 0x0e}};

TEST(Guid, StringFormRoundTrips)
{
    // 38 characters with braces and hyphens, plus the NUL; the returned count includes the NUL.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{7DFC82E5-3186-4A11-942D-725540737B0E}");
    GUID parsed{};
    ASSERT_EQ(CLSIDFromString(text, &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kSample));
    // Parsing accepts lower-case digits, although formatting writes upper case.
    ASSERT_EQ(CLSIDFromString(u"{7dfc82e5-3186-4a11-942d-725540737b0e}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kSample));
}

TEST(Guid, ShortBufferAndMalformedTextAreRefused)
{
    OLECHAR text[38];
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
    GUID parsed{};
    // In order: no braces, no closing brace, a digit that is not hexadecimal, a wrong separator, a
    // trailing character, and empty text.
    for (const char16_t* bad : {u"7DFC82E5-3186-4A11-942D-725540737B0E", u"{7DFC82E5-3186-4A11-942D-725540737B0E",
                                u"{7DFC82E5-3186-4A11-942D-725540737B0G}", u"{7DFC82E5+3186-4A11-942D-725540737B0E}",
                                u"{7DFC82E5-3186-4A11-942D-725540737B0E}x", u""})
        EXPECT_EQ(CLSIDFromString(bad, &parsed), E_INVALIDARG) << std::string(bad, bad + 3).size();
}

TEST(Guid, WellKnownInterfaces)
{
    OLECHAR text[39];
    StringFromGUID2(IID_IDispatch, text, 39);
    EXPECT_EQ(std::u16string(text), u"{00020400-0000-0000-C000-000000000046}");
    EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IDispatch));
}

} // namespace
