// PCX files: the reader (1-bit, 4-plane 16-colour, 8-bit with the palette trailer,
// 24-bit in three planes; uncompressed or run-length encoded) and the writer (version 5,
// run-length encoded, three 8-bit planes).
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
class PcxCodec : public CodecObject<PcxCodec> {
public:
    static constexpr std::size_t kHeaderBytes = 128;
    // The 16-bit header fields bound the size; a width also needs its even plane line length.
    static constexpr LONG kMaxSaveWidth = 65534;
    static constexpr LONG kMaxSaveHeight = 65535;

    using CodecObject::CheckHeader;
    // A header this reader decodes: manufacturer, version, encoding, palette information
    // and one of the plane layouts 1 x 1, 4 x 1, 1 x 8 and 3 x 8 bits, with a positive size.
    static bool CheckHeader(std::span<const BYTE> file);
    using CodecObject::ReadInfo;
    static std::optional<PictureHeader> ReadInfo(std::span<const BYTE> head);
    // A new Image array (alpha 0) in *image, its old array destroyed first; false leaves it
    // null. Data that ends early leaves the pixels it does not reach black.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // Version 5, run-length encoded, three 8-bit planes; false for sizes the header cannot
    // hold or when the sink refuses a piece.
    static bool Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink);
};

} // namespace orvik
