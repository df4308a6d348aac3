// Truevision TGA files: colour-mapped, true-colour and grey pictures, raw or run-length
// encoded, from any origin corner, are read; 32-bit run-length encoded files are written
// (type 10, bottom-left origin; the 16-bit fields bound the size).
#pragma once

#include "codecs/codec_object.h"

#include <cstddef>

namespace orvik {

struct TgaFormat {
    static constexpr std::size_t kHeaderBytes = 18;
};

using TgaCodec = OwnCodec<TgaFormat>;

} // namespace orvik
