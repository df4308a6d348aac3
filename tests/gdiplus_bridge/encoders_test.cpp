/*
 * Checks the lookup of an image encoder by MIME type and the parameter blocks that JPEG and TIFF
 * encoders take. The lookup test needs a running engine, because its expected class identifiers
 * come from the list the engine reports. The block tests start no engine: they build a block
 * through a factory function and compare its entries, in order, with a short expected list.
 */
#include "engine_session.h"
#include "gdiplus_bridge/encoders.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using bridge_test::EngineTest;

// The engine's own list, read directly: MIME type and class identifier in its order.
std::vector<std::pair<std::u16string, CLSID>> ListedEncoders()
{
    // The engine first reports the number of codecs and the bytes needed, which exceed count times
    // the structure size because the strings follow the structures. The block is made of
    // max_align_t units for alignment, and the extra unit makes up for the division rounding down.
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    std::vector<std::max_align_t> block(size / sizeof(std::max_align_t) + 1);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(block.data());
    EXPECT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
    std::vector<std::pair<std::u16string, CLSID>> listed;
    // The MIME type is copied into a string here, since the pointer leads into the block, which is
    // freed on return.
    for (UINT i = 0; i < count; ++i)
        listed.emplace_back(codecs[i].MimeType, codecs[i].Clsid);
    return listed;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

using FindEncoderTest = EngineTest;

TEST_F(FindEncoderTest, MatchesTheMimeTypeExactly)
{
    const auto listed = ListedEncoders();
    ASSERT_FALSE(listed.empty());
    for (const char16_t* mime : {u"image/bmp", u"image/gif", u"image/jpeg", u"image/png", u"image/tiff"}) {
        CLSID found{};
        ASSERT_TRUE(orvik::FindEncoder(mime, found)) << std::u16string(mime).size();
        // Stays false if the type is not listed. The loop stops at the first match, so FindEncoder
        // must return the earliest encoder when several share a type.
        bool first = false;
        for (const auto& [listedMime, clsid] : listed) {
            if (listedMime == mime) {
                first = SameGuid(clsid, found);
                break;
            }
        }
        EXPECT_TRUE(first);
    }
    // Near misses: other case, an alias, a prefix, a longer string, the empty string and a type
    // that no listed encoder is expected to have.
    for (const char16_t* mime : {u"image/JPEG", u"image/jpg", u"image/jpe", u"image/jpegx", u"", u"image/x-icon"}) {
        CLSID found{};
        EXPECT_FALSE(orvik::FindEncoder(mime, found));
    }
}

struct Parameter {
    const GUID* category;
    LONG value;
};

// Entries are compared by position, so their order is part of the expectation. The count is
// asserted first, which keeps the walk from running past the block's entries.
void ExpectBlock(const orvik::EncoderParameterBlock& block, std::initializer_list<Parameter> expected)
{
    const EncoderParameters* parameters = block.get();
    ASSERT_EQ(parameters->Count, expected.size());
    const EncoderParameter* parameter = parameters->Parameter;
    for (const Parameter& want : expected) {
        EXPECT_TRUE(SameGuid(parameter->Guid, *want.category));
        EXPECT_EQ(parameter->NumberOfValues, 1u);
        EXPECT_EQ(parameter->Type, static_cast<ULONG>(EncoderParameterValueTypeLong));
        EXPECT_EQ(*static_cast<const LONG*>(parameter->Value), want.value);
        ++parameter;
    }
}

TEST(EncoderParameterBlock, JpegQualityPassesUnchanged)
{
    // 150 and -5 lie outside the usual 0 to 100 and must still arrive as given, without clamping.
    for (LONG quality : {75, 0, 100, 150, -5}) {
        SCOPED_TRACE(quality);
        ExpectBlock(orvik::EncoderParameterBlock::ForJpeg(quality), {{&EncoderQuality, quality}});
    }
}

TEST(EncoderParameterBlock, TiffBlocksFollowCompressionAndMultipageMode)
{
    // Compressions 2, 3 and 4 go with one bit per pixel, the rest with 24. The unknown codes -1
    // and 5 fall back to no compression.
    const struct {
        LONG compression;
        VARIANT_BOOL multipaged;
        LONG depth, value;
        bool saveFlag;
    } cases[] = {
        {0, VARIANT_FALSE, 24, EncoderValueCompressionNone, false},
        {1, VARIANT_FALSE, 24, EncoderValueCompressionLZW, false},
        {2, VARIANT_FALSE, 1, EncoderValueCompressionRle, false},
        {3, VARIANT_FALSE, 1, EncoderValueCompressionCCITT3, false},
        {4, VARIANT_TRUE, 1, EncoderValueCompressionCCITT4, true},
        {1, 1, 24, EncoderValueCompressionLZW, false}, // only exactly -1 adds the flag
        {-1, VARIANT_TRUE, 24, EncoderValueCompressionNone, true},
        {5, VARIANT_FALSE, 24, EncoderValueCompressionNone, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << row.compression << " " << row.multipaged);
        const orvik::EncoderParameterBlock block = orvik::EncoderParameterBlock::ForTiff(row.compression, row.multipaged);
        if (row.saveFlag)
            ExpectBlock(block, {{&EncoderColorDepth, row.depth},
                                {&EncoderCompression, row.value},
                                {&EncoderSaveFlag, EncoderValueMultiFrame}});
        else
            ExpectBlock(block, {{&EncoderColorDepth, row.depth}, {&EncoderCompression, row.value}});
        // These are type codes of the array-to-bitmap conversion: 6 builds the dithered 1-bit
        // bitmap that depth 1 needs, and 0 the 32-bit one.
        EXPECT_EQ(orvik::TiffBitmapType(row.compression), row.depth == 1 ? 6 : 0);
    }
}

TEST(EncoderParameterBlock, PageBlockCarriesThePageFlagThenTheFlush)
{
    orvik::EncoderParameterBlock block = orvik::EncoderParameterBlock::ForTiffPage(3);
    ExpectBlock(block, {{&EncoderColorDepth, 1},
                        {&EncoderCompression, EncoderValueCompressionCCITT3},
                        {&EncoderSaveFlag, EncoderValueFrameDimensionPage}});
    // Replaces the value of the third entry in place, so depth and compression stay as they were
    // and the count remains 3.
    block.SetSaveFlag(EncoderValueFlush);
    ExpectBlock(block, {{&EncoderColorDepth, 1},
                        {&EncoderCompression, EncoderValueCompressionCCITT3},
                        {&EncoderSaveFlag, EncoderValueFlush}});
}

} // namespace
