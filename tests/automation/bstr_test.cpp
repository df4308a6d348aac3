/*
 * Tests the BSTR functions against the memory layout they promise: a four-byte length in bytes,
 * the characters, then a terminating NUL. They also cover null pointers, odd byte lengths and
 * sizes too large to allocate.
 */
#include "automation/automation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t LengthPrefix(BSTR s)
{
    std::uint32_t prefix = 0;
    // The prefix lies just before the address that the BSTR points to.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    return prefix;
}

TEST(Bstr, HasByteLengthBeforeAndNulAfter)
{
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LengthPrefix(s), 6u);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
}

// The length must come from the prefix; a scan for NUL would stop after one character.
TEST(Bstr, KeepsEmbeddedNuls)
{
    const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
    BSTR s = SysAllocStringLen(text, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[4], u'c');
    EXPECT_EQ(s[5], 0);
    SysFreeString(s);
}

// Five bytes hold two whole characters, so SysStringLen rounds down. The terminator is still two
// zero bytes.
TEST(Bstr, ByteLengthStringsMayBeOdd)
{
    BSTR s = SysAllocStringByteLen("hello", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringByteLen(s), 5u);
    EXPECT_EQ(SysStringLen(s), 2u);
    EXPECT_EQ(std::memcmp(s, "hello", 5), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0);
    SysFreeString(s);
}

TEST(Bstr, NullSourceGivesZeroedStringOfTheLength)
{
    BSTR s = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    // Runs to 4 inclusive to cover the terminator as well.
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(s[i], 0);
    SysFreeString(s);
}

TEST(Bstr, NullIsTheEmptyStringToEveryReader)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

// 0x80000000 characters need 2^32 bytes, which would wrap to 0 in 32 bits.
TEST(Bstr, OverflowingLengthsAreRefused)
{
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu + 1u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocReplacesTheString)
{
    BSTR s = SysAllocString(u"old");
    ASSERT_TRUE(SysReAllocString(&s, u"newer"));
    EXPECT_EQ(SysStringLen(s), 5u);
    SysFreeString(s);
}

} // namespace
