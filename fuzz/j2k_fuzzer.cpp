// The JP2 box walk (or a bare code stream's SIZ marker) and decoding through OpenJPEG, over
// any bytes: a picture is decoded at the size the walk or the marker gives, or not at all.
#include "jpeg2000/j2k_codec.h"
#include "jpeg2000/jp2_boxes.h"

#include "imagearray/image_array.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// Pictures beyond this many pixels are only walked, not decoded, to stay within the
// fuzzer's memory limit.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 24;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const BYTE> file(data, size);
    const auto jp2Size = orvik::StartsAsCodestream(file) ? orvik::ReadCodestreamSize(file) : orvik::ReadJp2Size(file);
    if (!jp2Size || std::int64_t{jp2Size->width} * jp2Size->height > kMaxDecodedPixels)
        return 0;
    SAFEARRAY* image = nullptr;
    if (orvik::J2kCodec::Decode(file, &image)) {
        LONG channels = 0;
        LONG width = 0;
        LONG height = 0;
        if (!orvik::InspectImageArray(&image, &channels, &width, &height) || channels != 4 ||
            width != jp2Size->width || height != jp2Size->height)
            std::abort();
    } else if (image != nullptr) {
        std::abort();
    }
    orvik::ClearImageArray(&image);
    return 0;
}
