// WebP files through the format's own library: lossy, lossless and alpha, and animations,
// whose frames come composited on the canvas as the format's blend and dispose rules say.
// Written lossy at the settings' quality or lossless, with alpha when asked for.
#pragma once

#include "automation/automation.h"
#include "codecs/byte_writer.h"
#include "codecs/codec_object.h"

#include <cstddef>
#include <span>

namespace orvik {

// CheckHeader(path), Load(path), LoadFrame(path, index), CountFrames(path),
// HandOverImage(image) and Save(path, width, height, pixels) come from CodecObject; these
// are the same steps on bytes in memory.
class WebpCodec : public CodecObject<WebpCodec> {
public:
    // "RIFF", the chunk size, "WEBP".
    static constexpr std::size_t kHeaderBytes = 12;

    using CodecObject::CheckHeader;
    static bool CheckHeader(std::span<const BYTE> file);
    // Frame 0 (the picture of a still file) as a new Image array in *image (its old array
    // destroyed first); false leaves it null.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // Frame `index` of an animation as the canvas shows it after that frame.
    static bool DecodeFrame(std::span<const BYTE> file, UINT index, SAFEARRAY** image);
    // 1 for a still file, the frame count of an animation; 0 when the file does not parse.
    static UINT FrameCount(std::span<const BYTE> file);
    // Whether the file says it holds alpha.
    static bool CarriesAlpha(std::span<const BYTE> file);
    static bool Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink,
                       const EncodeSettings& settings = {});
};

} // namespace orvik
