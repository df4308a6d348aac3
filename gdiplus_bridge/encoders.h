// Encoder lookup and the encoder parameter blocks of the saves.
#pragma once

#include "gdiplus/gdiplus.h"

#include <cstddef>
#include <initializer_list>

namespace orvik {

// The class identifier of the first encoder the engine lists whose MIME type equals
// mimeType exactly (case included). Nothing is cached: every call asks the engine again.
bool FindEncoder(LPCOLESTR mimeType, CLSID& encoder);

// The bitmap type a TIFF save builds: 6 (dithered 1-bit) for TiffCompression 2, 3 and 4,
// else 0 (32-bit RGB).
LONG TiffBitmapType(LONG tiffCompression);

// PngCompression: -1 leaves the level to the writer, 0 to 9 choose it.
inline constexpr LONG kPngCompressionDefault = -1;
inline constexpr LONG kPngCompressionMax = 9;

// Parameters for one save or one page, each a single LONG; the values live in the block,
// which therefore stays where it was made.
class EncoderParameterBlock {
public:
    // EncoderQuality = quality, passed through unchanged.
    static EncoderParameterBlock ForJpeg(LONG quality);
    // EncoderColorDepth, EncoderCompression and, only when multipaged is exactly
    // VARIANT_TRUE, EncoderSaveFlag = EncoderValueMultiFrame. TiffCompression outside 0 to
    // 4 saves like 0: no compression at 24 bits (32 with alpha).
    static EncoderParameterBlock ForTiff(LONG tiffCompression, VARIANT_BOOL multipaged, bool withAlpha = false);
    // EncoderPngDeflateLevel = level, or nothing for kPngCompressionDefault.
    static EncoderParameterBlock ForPng(LONG level);
    // A page appended to an open document: depth, compression and
    // EncoderSaveFlag = EncoderValueFrameDimensionPage.
    static EncoderParameterBlock ForTiffPage(LONG tiffCompression, bool withAlpha = false);

    EncoderParameterBlock(const EncoderParameterBlock&) = delete;
    EncoderParameterBlock& operator=(const EncoderParameterBlock&) = delete;

    // Changes the block's save flag (ForTiffPage's), e.g. to EncoderValueFlush.
    void SetSaveFlag(Gdiplus::EncoderValue flag);

    const Gdiplus::EncoderParameters* get() const
    {
        return reinterpret_cast<const Gdiplus::EncoderParameters*>(&block_);
    }

private:
    struct Setting {
        const GUID& category;
        LONG value;
    };
    explicit EncoderParameterBlock(std::initializer_list<Setting> settings);

    static constexpr UINT kMaxParameters = 3;
    // Laid out as EncoderParameters with room for kMaxParameters records.
    struct Block {
        UINT Count;
        Gdiplus::EncoderParameter Parameter[kMaxParameters];
    };
    static_assert(offsetof(Block, Parameter) == offsetof(Gdiplus::EncoderParameters, Parameter));

    Block block_{};
    LONG values_[kMaxParameters] = {};
};

} // namespace orvik
