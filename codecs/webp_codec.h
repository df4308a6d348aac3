// WebP files through the format's own library: lossy, lossless and alpha, and animations,
// whose frames come composited on the canvas as the format's blend and dispose rules say
// (Decode gives frame 0). Written lossy at the settings' quality or lossless, with alpha
// when asked for. A damaged file fails with the decoder's reason.
#pragma once

#include "codecs/codec_object.h"

#include <cstddef>
#include <span>

namespace orvik {

struct WebpFormat {
    // "RIFF", the chunk size, "WEBP", the first chunk (what tells the size, alpha and
    // animation) and the colour profile's chunk, which follows it: room for a profile of
    // tens of kilobytes.
    static constexpr std::size_t kHeaderBytes = std::size_t{1} << 16;
    // Frame `index` of an animation as the canvas shows it after that frame, as a new Image
    // array in *image (its old array destroyed first); false leaves it null.
    static bool DecodeFrame(std::span<const BYTE> file, UINT index, SAFEARRAY** image);
    // 1 for a still file, the frame count of an animation; 0 when the file does not parse.
    static UINT FrameCount(std::span<const BYTE> file);
    // Whether the file says it holds alpha.
    static bool CarriesAlpha(std::span<const BYTE> file);
};

using WebpCodec = OwnCodec<WebpFormat>;

} // namespace orvik
