// The one checked read path and the size helpers: nothing past the end of the data is ever
// handed out, and no size wraps.
#include "base/byte_reader.h"
#include "base/sizes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

using orvik::ByteReader;

// Each value is its index plus one, so a read from a wrong offset shows in the value itself.
constexpr std::array<std::uint8_t, 8> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ByteReader, ReadsFieldsInBothByteOrders)
{
    ByteReader in(kBytes);
    EXPECT_EQ(in.peek(), 0x01);
    EXPECT_EQ(in.u8(), 0x01);
    // The byte read before leaves the position at 1: 0x02 0x03 gives 0x0302 with the low byte
    // first, then 0x04 0x05 gives 0x0405 with the high byte first.
    EXPECT_EQ(in.little16(), 0x0302);
    EXPECT_EQ(in.big16(), 0x0405);
    EXPECT_EQ(in.position(), 5u);
    ASSERT_TRUE(in.seek(0));
    EXPECT_EQ(in.little32(), 0x04030201u);
    EXPECT_EQ(in.big32(), 0x05060708u);
    ASSERT_TRUE(in.seek(0));
    EXPECT_EQ(in.big64(), 0x0102030405060708u);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(in.peek(), std::nullopt);
}

TEST(ByteReader, ARequestPastTheEndFailsAndConsumesNothing)
{
    ByteReader in(kBytes);
    ASSERT_TRUE(in.skip(5));
    EXPECT_EQ(in.take(4), nullptr);
    EXPECT_EQ(in.little32(), std::nullopt);
    EXPECT_EQ(in.big64(), std::nullopt);
    // The data is 8 bytes long, so 9 lies outside; the position must still be 5 after all four
    // refusals.
    EXPECT_FALSE(in.seek(9));
    EXPECT_EQ(in.position(), 5u);
    // Exactly the three bytes left, so this must succeed where four failed.
    const std::uint8_t* last = in.take(3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last[2], 0x08);
    EXPECT_EQ(in.u8(), std::nullopt);
}

TEST(ByteReader, SkipPastTheEndStopsAtTheEnd)
{
    ByteReader in(kBytes);
    EXPECT_FALSE(in.skip(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_TRUE(in.rest().empty());
}

TEST(ByteReader, OffsetsOutsideTheDataGiveNull)
{
    const ByteReader in(kBytes);
    // 6 + 2 ends exactly at the end, which is allowed; one byte more is not.
    EXPECT_EQ(in.at(6, 2), kBytes.data() + 6);
    EXPECT_EQ(in.at(6, 3), nullptr);
    EXPECT_EQ(in.at(9, 0), nullptr);
    // Added in 64 bits, this offset and length wrap round to 1, which would look like a valid end.
    EXPECT_EQ(in.at(std::numeric_limits<std::uint64_t>::max(), 2), nullptr);
    EXPECT_EQ(in.at(2, std::numeric_limits<std::uint64_t>::max()), nullptr);
}

TEST(Sizes, ProductsAndSumsPastTheirLimitAreRefused)
{
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(orvik::CheckedProduct(0, kMax), 0u);
    // The maximum is odd, so halving and doubling gives the maximum less one, the largest even
    // product that fits.
    EXPECT_EQ(orvik::CheckedProduct(kMax / 2, 2), kMax / 2 * 2);
    EXPECT_EQ(orvik::CheckedProduct(kMax / 2 + 1, 2), std::nullopt);
    EXPECT_EQ(orvik::CheckedProduct(1000, 1000, 1'000'000), 1'000'000u);
    EXPECT_EQ(orvik::CheckedProduct(1000, 1001, 1'000'000), std::nullopt);
    EXPECT_EQ(orvik::CheckedSum(kMax - 1, 1), kMax);
    EXPECT_EQ(orvik::CheckedSum(kMax, 1), std::nullopt);
    // The limit holds for the sum even when nothing is added: 10 is already above 9.
    EXPECT_EQ(orvik::CheckedSum(10, 0, 9), std::nullopt);
    EXPECT_EQ(orvik::CheckedSum(4, 5, 9), 9u);
}

} // namespace
