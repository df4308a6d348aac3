// PCX files: the reader (1-bit, 4-plane 16-colour, 8-bit with the palette trailer,
// 24-bit in three planes; uncompressed or run-length encoded; the header's manufacturer,
// version, encoding, palette information and plane layout checked, alpha 0) and the
// writer (version 5, run-length encoded, three 8-bit planes).
#pragma once

#include "codecs/codec_object.h"

#include <cstddef>

namespace orvik {

struct PcxFormat {
    static constexpr std::size_t kHeaderBytes = 128;
    // The 16-bit header fields bound the size; a width also needs its even plane line length.
    static constexpr LONG kMaxSaveWidth = 65534;
    static constexpr LONG kMaxSaveHeight = 65535;
};

using PcxCodec = OwnCodec<PcxFormat>;

} // namespace orvik
