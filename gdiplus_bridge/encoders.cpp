/*
 * Looks up the engine's encoder for a MIME type and builds the parameter block a JPEG, PNG or TIFF
 * save hands to it. For TIFF, one compression number decides three things that have to agree: the
 * engine's compression value, the colour depth and the type of bitmap to build. The block keeps
 * its values beside the records that point to them, so a value can still be changed after
 * construction.
 */
#include "gdiplus_bridge/encoders.h"

#include "gdiplus_bridge/record_block.h"
#include "imagearray/failure.h"

#include <cstring>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

bool SameText(const WCHAR* a, const OLECHAR* b)
{
    for (; *a && *b; ++a, ++b)
        if (*a != *b)
            return false;
    // The loop stops at the first zero in either text, so equality needs both to end here:
    // "image/tif" against "image/tiff" leaves 0 against 'f' and fails.
    return *a == *b;
}

struct TiffSettings {
    LONG compression;
    LONG colorDepth;
};

// Colour pages are written at 24 bits, or at 32 with their alpha.
TiffSettings TiffSettingsFor(LONG tiffCompression, bool withAlpha)
{
    const LONG colour = withAlpha ? 32 : 24;
    // The RLE and CCITT schemes code black and white only, so they fix the depth at 1 and ignore
    // withAlpha.
    switch (tiffCompression) {
    case 1: return {EncoderValueCompressionLZW, colour};
    case 2: return {EncoderValueCompressionRle, 1};
    case 3: return {EncoderValueCompressionCCITT3, 1};
    case 4: return {EncoderValueCompressionCCITT4, 1};
    default: return {EncoderValueCompressionNone, colour};
    }
}

} // namespace

bool FindEncoder(LPCOLESTR mimeType, CLSID& encoder)
{
    if (!mimeType)
        return false;
    UINT count = 0;
    UINT size = 0;
    GdipGetImageEncodersSize(&count, &size);
    // size covers the records and the strings they point to, so count records must fit in it.
    // Dividing avoids a product that could overflow.
    if (size == 0 || count > size / sizeof(ImageCodecInfo))
        return false;
    const RecordBlock storage(size);
    if (!storage)
        return false;
    auto* codecs = static_cast<ImageCodecInfo*>(storage.get());
    // A list the engine did not fill holds no pointers to follow.
    if (GdipGetImageEncoders(count, size, codecs) != Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (codecs[i].MimeType && SameText(codecs[i].MimeType, mimeType)) {
            // Copied out because the records are freed on return; without a match, encoder keeps
            // its old value.
            encoder = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

LONG TiffBitmapType(LONG tiffCompression)
{
    // Must give 6 for exactly the numbers that get depth 1 in TiffSettingsFor.
    return tiffCompression >= 2 && tiffCompression <= 4 ? 6 : 0;
}

EncoderParameterBlock::EncoderParameterBlock(std::initializer_list<Setting> settings)
{
    Require(settings.size() <= kMaxParameters);
    for (const Setting& setting : settings) {
        const UINT i = block_.Count++;
        values_[i] = setting.value;
        // The record points into this very object. The factories therefore return unnamed
        // temporaries, which are built directly in the caller's variable.
        block_.Parameter[i] = {setting.category, 1, EncoderParameterValueTypeLong, &values_[i]};
    }
}

EncoderParameterBlock EncoderParameterBlock::ForJpeg(LONG quality)
{
    return EncoderParameterBlock({{EncoderQuality, quality}});
}

EncoderParameterBlock EncoderParameterBlock::ForPng(LONG level)
{
    if (level == kPngCompressionDefault)
        return EncoderParameterBlock({});
    return EncoderParameterBlock({{EncoderPngDeflateLevel, level}});
}

EncoderParameterBlock EncoderParameterBlock::ForTiff(LONG tiffCompression, VARIANT_BOOL multipaged, bool withAlpha)
{
    const TiffSettings tiff = TiffSettingsFor(tiffCompression, withAlpha);
    // VARIANT_TRUE is -1, so a 1 counts as not multipaged.
    if (multipaged == VARIANT_TRUE)
        return EncoderParameterBlock({{EncoderColorDepth, tiff.colorDepth},
                                      {EncoderCompression, tiff.compression},
                                      {EncoderSaveFlag, EncoderValueMultiFrame}});
    return EncoderParameterBlock({{EncoderColorDepth, tiff.colorDepth}, {EncoderCompression, tiff.compression}});
}

EncoderParameterBlock EncoderParameterBlock::ForTiffPage(LONG tiffCompression, bool withAlpha)
{
    const TiffSettings tiff = TiffSettingsFor(tiffCompression, withAlpha);
    return EncoderParameterBlock({{EncoderColorDepth, tiff.colorDepth},
                                  {EncoderCompression, tiff.compression},
                                  {EncoderSaveFlag, EncoderValueFrameDimensionPage}});
}

void EncoderParameterBlock::SetSaveFlag(EncoderValue flag)
{
    for (UINT i = 0; i < block_.Count; ++i) {
        if (std::memcmp(&block_.Parameter[i].Guid, &EncoderSaveFlag, sizeof(GUID)) == 0) {
            // The record already points at values_[i], so the new flag takes effect without
            // touching the record.
            values_[i] = flag;
            return;
        }
    }
    // Reached by blocks without a save flag, such as those of ForJpeg or a single-page ForTiff.
    Fail();
}

} // namespace orvik
