// QOI files (the "Quite OK Image" format), RGB or RGBA, through the format's own library;
// written as RGBA when the settings ask for alpha, else as RGB.
#pragma once

#include "automation/automation.h"
#include "codecs/byte_writer.h"
#include "codecs/codec_object.h"

#include <cstddef>
#include <span>

namespace orvik {

// CheckHeader(path), Load(path), HandOverImage(image) and Save(path, width, height, pixels)
// come from CodecObject; these are the same steps on bytes in memory.
class QoiCodec : public CodecObject<QoiCodec> {
public:
    static constexpr std::size_t kHeaderBytes = 14;

    using CodecObject::CheckHeader;
    static bool CheckHeader(std::span<const BYTE> file);
    // A new Image array in *image (its old array destroyed first); false leaves it null.
    // An RGB file decodes with alpha 0, for the caller to set.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // Whether the file says it holds alpha (4 channels).
    static bool CarriesAlpha(std::span<const BYTE> file);
    static bool Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink,
                       const EncodeSettings& settings = {});
};

} // namespace orvik
