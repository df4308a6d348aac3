// Sun Raster files: 1-, 8-, 24- and 32-bit pictures, uncompressed or byte-encoded, with the
// header in either byte order, are read; 24-bit standard files are written.
#pragma once

#include "automation/automation.h"
#include "codecs/byte_writer.h"
#include "codecs/codec_object.h"

#include <cstddef>
#include <optional>
#include <span>

namespace orvik {

// CheckHeader(path), Load(path), HandOverImage(image) and Save(path, width, height, pixels)
// come from CodecObject; these are the same steps on bytes in memory.
class RasCodec : public CodecObject<RasCodec> {
public:
    static constexpr std::size_t kHeaderBytes = 32;

    using CodecObject::CheckHeader;
    static bool CheckHeader(std::span<const BYTE> file);
    using CodecObject::ReadInfo;
    static std::optional<PictureHeader> ReadInfo(std::span<const BYTE> head);
    // A new Image array in *image (its old array destroyed first); false leaves it null.
    // The file may end anywhere after the header: rows it does not reach stay black.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // Standard type (1), no colour map, 24 bits per pixel stored blue, green, red, rows
    // padded to an even length; alpha is dropped.
    static bool Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink);
};

} // namespace orvik
