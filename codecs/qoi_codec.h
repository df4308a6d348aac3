// QOI files (the "Quite OK Image" format), RGB or RGBA, through the format's own library;
// written as RGBA when the settings ask for alpha, else as RGB. An RGB file decodes with
// alpha 0, for the caller to set.
#pragma once

#include "codecs/codec_object.h"

#include <cstddef>
#include <span>

namespace orvik {

struct QoiFormat {
    static constexpr std::size_t kHeaderBytes = 14;
    // Whether the file says it holds alpha (4 channels).
    static bool CarriesAlpha(std::span<const BYTE> file);
};

using QoiCodec = OwnCodec<QoiFormat>;

} // namespace orvik
