// The PCX reader on any bytes: reads and writes stay in bounds (the sanitizers watch), it
// decodes exactly the files whose header it accepts, and a small picture it decodes comes
// back unchanged through the writer and the reader.
#include "codecs/pcx_codec.h"
#include "imagearray/image_array.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orvik::PcxCodec;
    const std::span<const BYTE> file(data, size);
    SAFEARRAY* image = nullptr;
    const bool decoded = PcxCodec::Decode(file, &image);
    LONG channels = 0, width = 0, height = 0;
    const BYTE* pixels = orvik::InspectImageArray(&image, &channels, &width, &height);
    if (decoded != (pixels != nullptr) || (decoded && !PcxCodec::CheckHeader(file)))
        __builtin_trap();
    if (decoded && std::int64_t{width} * height <= 1 << 16 && width <= PcxCodec::kMaxSaveWidth) {
        std::vector<BYTE> encoded;
        const bool written = PcxCodec::Encode(width, height, pixels, [&encoded](const BYTE* piece, std::size_t n) {
            encoded.insert(encoded.end(), piece, piece + n);
            return true;
        });
        SAFEARRAY* again = nullptr;
        LONG c = 0, w = 0, h = 0;
        const BYTE* back = written && PcxCodec::Decode(encoded, &again) ? orvik::InspectImageArray(&again, &c, &w, &h)
                                                                        : nullptr;
        if (!back || w != width || h != height)
            __builtin_trap();
        for (std::size_t i = 0; i < std::size_t{4} * width * height; i += 4)
            if (std::memcmp(back + i, pixels + i, 3) != 0)
                __builtin_trap();
        orvik::ClearImageArray(&again);
    }
    orvik::ClearImageArray(&image);
    return 0;
}
