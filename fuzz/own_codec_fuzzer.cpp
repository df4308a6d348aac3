// One own codec (chosen by ORVIK_FUZZ_CODEC) fed whole files. Checked on every input: the
// decoder reads and writes only within bounds (the sanitizers watch), accepts only files
// whose header it accepts, ReadInfo agrees with both, and a picture it decodes survives
// its own writer and reader unchanged.
#include "codecs/byte_writer.h"
#include "codecs/pcx_codec.h"
#include "codecs/qoi_codec.h"
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"
#include "codecs/webp_codec.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// A decode that raises (a damaged file it has a reason for) counts as refused.
template <typename Codec>
bool Decode(std::span<const BYTE> file, SAFEARRAY** image)
{
    try {
        return Codec::Decode(file, image);
    } catch (const orvik::Failure&) {
        return false;
    }
}

// The codec's lossless coding where it has a choice.
template <typename Codec>
bool EncodeLossless(LONG width, LONG height, const BYTE* pixels, const orvik::ByteSink& sink)
{
    if constexpr (requires { Codec::Encode(width, height, pixels, sink, orvik::EncodeSettings{}); })
        return Codec::Encode(width, height, pixels, sink, orvik::EncodeSettings{.lossless = true});
    else
        return Codec::Encode(width, height, pixels, sink);
}

template <typename Codec>
void CheckDecodeAndRoundTrip(const std::uint8_t* data, std::size_t size)
{
    const std::span<const BYTE> file(data, size);
    SAFEARRAY* image = nullptr;
    const bool decoded = Decode<Codec>(file, &image);
    LONG channels = 0, width = 0, height = 0;
    const BYTE* pixels = orvik::InspectImageArray(&image, &channels, &width, &height);
    if (decoded != (pixels != nullptr) || (decoded && !Codec::CheckHeader(file)))
        __builtin_trap();
    // ReadInfo tells what the header check accepts, at the size decoding gives.
    const auto info = Codec::ReadInfo(file);
    if (info.has_value() != Codec::CheckHeader(file) || (decoded && (info->width != width || info->height != height)))
        __builtin_trap();
    // Round trips of small pictures only, to keep the run fast, and of sizes every own
    // writer stores (a PCX plane line of an odd width 65535 would need 17 bits; WebP
    // sides end at 16383).
    if (decoded && std::int64_t{width} * height <= 1 << 16 && width <= 16383 && height <= 16383) {
        std::vector<BYTE> encoded;
        const orvik::ByteSink sink = [&encoded](const BYTE* piece, std::size_t n) {
            encoded.insert(encoded.end(), piece, piece + n);
            return true;
        };
        if (!EncodeLossless<Codec>(width, height, pixels, sink))
            __builtin_trap();
        SAFEARRAY* again = nullptr;
        LONG c = 0, w = 0, h = 0;
        const BYTE* back = Decode<Codec>(encoded, &again) ? orvik::InspectImageArray(&again, &c, &w, &h) : nullptr;
        if (!back || w != width || h != height)
            __builtin_trap();
        for (std::size_t i = 0; i < std::size_t{4} * width * height; i += 4)
            if (std::memcmp(back + i, pixels + i, 3) != 0)
                __builtin_trap();
        orvik::ClearImageArray(&again);
    }
    orvik::ClearImageArray(&image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckDecodeAndRoundTrip<ORVIK_FUZZ_CODEC>(data, size);
    return 0;
}
