// Truevision TGA files: colour-mapped, true-colour and grey pictures, raw or run-length
// encoded, from any origin corner, are read; 32-bit run-length encoded files are written.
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
class TgaCodec : public CodecObject<TgaCodec> {
public:
    static constexpr std::size_t kHeaderBytes = 18;

    using CodecObject::CheckHeader;
    static bool CheckHeader(std::span<const BYTE> file);
    using CodecObject::ReadInfo;
    static std::optional<PictureHeader> ReadInfo(std::span<const BYTE> head);
    // A new Image array in *image (its old array destroyed first); false leaves it null.
    // The file may end anywhere after the header: pixels it does not reach stay black.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // Type 10 (run-length true colour), 32 bits per pixel, bottom-left origin; false for
    // sizes the 16-bit fields cannot hold.
    static bool Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink);
};

} // namespace orvik
