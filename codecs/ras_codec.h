// Sun Raster files: 1-, 8-, 24- and 32-bit pictures, uncompressed or byte-encoded, with the
// header in either byte order, are read; 24-bit standard files are written (type 1, no
// colour map, blue, green, red, rows padded to an even length; alpha is dropped).
#pragma once

#include "codecs/codec_object.h"

#include <cstddef>

namespace orvik {

struct RasFormat {
    static constexpr std::size_t kHeaderBytes = 32;
};

using RasCodec = OwnCodec<RasFormat>;

} // namespace orvik
