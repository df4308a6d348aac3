// Truevision TGA files: colour-mapped, true-colour and grey pictures, raw or run-length
// encoded, from any origin corner, are read; 32-bit run-length encoded files are written
// (type 10, bottom-left origin; the 16-bit fields bound the size), their alpha bytes
// marked as alpha when the settings ask for it.
#pragma once

#include "codecs/codec_object.h"

#include <cstddef>
#include <optional>
#include <span>

namespace orvik {

struct TgaFormat {
    static constexpr std::size_t kHeaderBytes = 18;
    // Whether the file's pixels hold alpha that Decode keeps (32 bits with 8 alpha bits,
    // grey with alpha); its other formats decode with alpha 0.
    static bool CarriesAlpha(std::span<const BYTE> file);
};

using TgaCodec = OwnCodec<TgaFormat>;

} // namespace orvik
