// One engine decoder (the format table's row for the MIME type ORVIK_FUZZ_MIME) fed whole files: every frame decoded, and
// the picture locked in the bridge's two forms and turned, so conversions see what the
// decoder made. The header path's description of each frame (and the colour profile's
// description it carries) must agree with what decoding the frame gives.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/gdiplus.h"
#include "imagearray/icc_description.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// Conversions of larger pictures only cost time here; up to this they stay well inside the
// per-input time limit under the sanitizers, even on a loaded machine (a 2^22-pixel
// metafile took 20 s through the four conversions, three 15-megapixel fax pages 9 s at 2^24).
constexpr std::uint64_t kMostPixelsToConvert = 1u << 20;

const gdiplus_engine::Codec& FuzzedCodec()
{
    static const gdiplus_engine::Codec* const codec = [] {
        const std::u16string_view mime = u"" ORVIK_FUZZ_MIME;
        for (const gdiplus_engine::FormatEntry& entry : gdiplus_engine::Formats())
            if (entry.mimeType == mime && entry.codec)
                return entry.codec;
        std::abort();
    }();
    return *codec;
}

void Exercise(gdiplus_engine::Frame& decoded)
{
    if (std::uint64_t{decoded.width} * decoded.height > kMostPixelsToConvert)
        return;
    auto bitmap = std::make_unique<gdiplus_engine::BitmapImage>();
    bitmap->frame = std::move(decoded);
    for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB}) {
        BitmapData data{};
        if (GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, format, &data) == Ok)
            GdipBitmapUnlockBits(bitmap.get(), &data);
    }
    GdipImageRotateFlip(bitmap.get(), RotateNoneFlipY);
    GdipImageRotateFlip(bitmap.get(), Rotate90FlipX);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Pictures beyond this are refused as too large: the limits are the engine's own, and
    // lower ones keep each run's memory small.
    gdiplus_engine::SetPixelByteLimit(std::size_t{512} << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const gdiplus_engine::Codec& codec = FuzzedCodec();
    if (!codec.recognises({data, size}))
        return 0;
    auto file = std::make_shared<const gdiplus_engine::FileBytes>(data, data + size);
    try {
        std::unique_ptr<gdiplus_engine::Decoder> decoder = codec.openDecoder(file);
        const UINT frames = decoder->FrameCount();
        for (UINT i = 0; i < frames; ++i) {
            gdiplus_engine::Frame described;
            const bool headersRead = decoder->DescribeHeaders(i, described);
            if (headersRead)
                if (const gdiplus_engine::Property* profile = described.properties.Find(PropertyTagICCProfile))
                    orvik::IccProfileDescription(profile->value);
            gdiplus_engine::Frame frame;
            decoder->DecodeFrame(i, frame);
            if (headersRead &&
                (frame.width != described.width || frame.height != described.height || frame.format != described.format))
                std::abort();
            Exercise(frame);
        }
    } catch (const gdiplus_engine::StatusError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
