/*
 * Reads and writes WebP files through libwebp. Reading starts with FeaturesOf, which parses the
 * bitstream header; ReadHeader turns that into a size within the picture limit, and DecodeFrame
 * then chooses between one direct decode and compositing an animation up to the requested frame.
 * Both decode paths fill a BGRA array whose rows run bottom-up, and Encode reads an array of the
 * same layout. Refusals on the header or the arguments come back as false, null or 0, while errors
 * met later go to Fail with a readable reason. Fail is relied on not to return, since the code
 * after each call assumes the check passed.
 */
#include "codecs/webp_codec.h"

#include "imagearray/failure.h"
#include "imagearray/icc_description.h"
#include "imagearray/image_array.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace orvik {
namespace {

// The size in the array's own LONG type, at least 1 x 1 when it comes from ReadHeader. The decode
// functions compute strides and the last row's address from it.
struct Header {
    LONG width = 0;
    LONG height = 0;
};

// Needs only the start of a file, so ReadInfo can pass a prefix while the decode functions pass
// the whole. The 12-byte minimum is the RIFF container's opening: tag, size and form type.
std::optional<WebPBitstreamFeatures> FeaturesOf(std::span<const BYTE> file)
{
    WebPBitstreamFeatures features{};
    if (file.size() < 12 || WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    return features;
}

// The canvas of an animation, the picture of a still file.
std::optional<Header> ReadHeader(std::span<const BYTE> file)
{
    const auto features = FeaturesOf(file);
    // Both decoders compute height - 1 for the last row, so a size below 1 must not get past this
    // point. A file over the limit is refused the same way as one that does not parse.
    if (!features || features->width < 1 || features->height < 1 ||
        !CheckPictureLimit(features->width, features->height))
        return std::nullopt;
    return Header{features->width, features->height};
}

// The tail of a message that begins with "WebP: ". Codes without a case of their own, a bitstream
// error among them, read as damage.
std::string StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "not enough memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "it uses a feature the decoder does not support";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends inside the picture data";
    default: return "the picture data is damaged";
    }
}

// A still picture straight into the array: rows bottom-up by a negative stride.
void DecodeStill(std::span<const BYTE> file, const Header& header, BYTE* pixels)
{
    WebPDecoderConfig config;
    // Fails when the libwebp in use has a different major ABI version from the headers compiled
    // against; the structure's layout could then not be relied on.
    if (!WebPInitDecoderConfig(&config))
        Fail("WebP: the decoder library does not match its header");
    const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(header.width);
    config.options.use_threads = 1;
    config.output.colorspace = MODE_BGRA;
    // The library writes straight into the caller's pixels and neither allocates nor frees that
    // memory.
    config.output.is_external_memory = 1;
    // Points at the last row in memory, which receives the picture's top row. For 3 x 2 pixels the
    // stride is 12: the top row goes to pixels + 12, and the step of -12 puts the second row at
    // pixels + 0.
    config.output.u.RGBA.rgba = pixels + stride * (static_cast<std::size_t>(header.height) - 1);
    config.output.u.RGBA.stride = -static_cast<int>(stride);
    // The size counts the whole buffer as a positive number, although the stride is negative.
    config.output.u.RGBA.size = stride * static_cast<std::size_t>(header.height);
    const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
    // Runs before the status is tested, so that a failed decode releases the library's buffers
    // too. The external pixels are left alone.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        Fail("WebP: " + StatusText(status));
}

// Lets a unique_ptr close the decoder on every way out, including a failure halfway through the
// frames.
struct AnimationDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using Animation = std::unique_ptr<WebPAnimDecoder, AnimationDeleter>;

// Fills `info` with the canvas size and frame count and returns the open decoder. The decoder goes
// on reading from `file`, so those bytes must stay in place and unchanged for as long as it lives.
Animation OpenAnimation(std::span<const BYTE> file, WebPAnimInfo& info)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        Fail("WebP: the decoder library does not match its header");
    // Same channel order as the still path, with colours not premultiplied by alpha, so both kinds
    // of file fill the array alike.
    options.color_mode = MODE_BGRA;
    options.use_threads = 1;
    const WebPData data{file.data(), file.size()};
    // Owned before the check, so a decoder whose info cannot be read is still deleted.
    Animation animation(WebPAnimDecoderNew(&data, &options));
    if (!animation || !WebPAnimDecoderGetInfo(animation.get(), &info))
        Fail("WebP: the animation's frames cannot be read");
    return animation;
}

// Frames 0 .. index composited in turn (each frame builds on the canvas before it); the
// canvas after the last goes into the array, rows flipped.
void DecodeAnimationFrame(std::span<const BYTE> file, UINT index, const Header& header, BYTE* pixels)
{
    WebPAnimInfo info{};
    const Animation animation = OpenAnimation(file, info);
    // The array was sized from the header, so a canvas of another size would make the row copy
    // below run past one of the two buffers. The frame index is tested here because the count is
    // known only once the animation is open.
    if (info.canvas_width != static_cast<std::uint32_t>(header.width) ||
        info.canvas_height != static_cast<std::uint32_t>(header.height) || index >= info.frame_count)
        Fail("WebP: frame " + std::to_string(index) + " does not exist (" + std::to_string(info.frame_count) +
             " frames)");
    // Will point into the decoder's own canvas, which the next call overwrites and deleting the
    // decoder frees; hence the copy below, while `animation` is still alive.
    BYTE* canvas = nullptr;
    // Index 2 takes three calls, for frames 0, 1 and 2, so reaching a late frame costs the
    // decoding of all before it.
    for (UINT i = 0; i <= index; ++i) {
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(animation.get(), &canvas, &timestamp))
            Fail("WebP: frame " + std::to_string(i) + " is damaged");
    }
    const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(header.width);
    // With a height of 3, canvas rows 0, 1 and 2 go to array rows 2, 1 and 0.
    for (std::size_t y = 0; y < static_cast<std::size_t>(header.height); ++y)
        std::memcpy(pixels + (static_cast<std::size_t>(header.height) - 1 - y) * stride, canvas + y * stride, stride);
}

// The encoder calls this for each piece of output, in file order. Returning 0 stops the encoding
// with VP8_ENC_ERROR_BAD_WRITE, which EncodeErrorText reports as a file that cannot be written.
int WriteToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture)
{
    const auto& sink = *static_cast<const ByteSink*>(picture->custom_ptr);
    return sink(data, size) ? 1 : 0;
}

// Frees the pixel buffers the picture owns, not the WebPPicture itself, which is a local variable
// of Encode.
struct PictureFreer {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

std::string EncodeErrorText(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "not enough memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture is larger than the format's 16383 x 16383";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be larger than the format's 4 GiB";
    case VP8_ENC_ERROR_BAD_WRITE: return "the file cannot be written";
    default: return "the encoder failed";
    }
}

} // namespace

// The length test comes first because the comparisons read up to byte 11. True also means that the
// size parsed and lies within the picture limit, which DecodeFrame builds on.
template <>
bool WebpCodec::CheckHeader(std::span<const BYTE> file)
{
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, "WEBP", 4) == 0 && ReadHeader(file).has_value();
}

bool WebpFormat::CarriesAlpha(std::span<const BYTE> file)
{
    const auto features = FeaturesOf(file);
    return features && features->has_alpha;
}

// Only an animation pays for the demuxer, which needs the complete file: a truncated one gives no
// demuxer and so 0.
UINT WebpFormat::FrameCount(std::span<const BYTE> file)
{
    const auto features = FeaturesOf(file);
    if (!features)
        return 0;
    if (!features->has_animation)
        return 1;
    const WebPData data{file.data(), file.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (!demuxer)
        return 0;
    const UINT frames = WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT);
    WebPDemuxDelete(demuxer);
    return frames;
}

namespace {

// The ICC profile of the extended format's ICCP chunk, which comes right after VP8X, when
// the file's first bytes hold it whole; empty otherwise.
std::span<const BYTE> ProfileIn(std::span<const BYTE> head)
{
    // Reads four bytes, lowest first: 0A 00 00 00 gives 10. It checks no bounds, so callers must
    // make sure that at + 3 lies inside `head`.
    const auto little32 = [&](std::size_t at) {
        return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8 | std::uint32_t{head[at + 2]} << 16 |
               std::uint32_t{head[at + 3]} << 24;
    };
    constexpr std::size_t kFirstChunk = 12;
    if (head.size() < kFirstChunk + 8 || std::memcmp(head.data() + kFirstChunk, "VP8X", 4) != 0)
        return {};
    // RIFF pads chunk data to an even length without counting the pad byte in the size. A VP8X
    // chunk of 10 bytes puts the next chunk at 12 + 8 + 10 = 30; a size of 11 would be rounded up
    // to 12 and give 32.
    const std::size_t next = kFirstChunk + 8 + ((std::size_t{little32(kFirstChunk + 4)} + 1) & ~std::size_t{1});
    if (next + 8 > head.size() || std::memcmp(head.data() + next, "ICCP", 4) != 0)
        return {};
    const std::size_t size = little32(next + 4);
    // The test above made sure that next + 8 fits, so this subtraction cannot wrap. Comparing with
    // what is left also avoids adding a size taken from the file to an offset.
    if (size > head.size() - next - 8)
        return {};
    // A view into `head`, valid only as long as the caller's bytes are.
    return head.subspan(next + 8, size);
}

} // namespace

// An animation's frames are counted by its demuxer over the whole file (ReadInfo has the
// first bytes only): 0 here, for the caller to count.
template <>
std::optional<PictureHeader> WebpCodec::ReadInfo(std::span<const BYTE> head)
{
    const auto features = FeaturesOf(head);
    return InfoWith(head, ReadHeader, "WebP", [&](const Header&, PictureHeader& info) {
        info.hasAlpha = features && features->has_alpha;
        info.frames = features && features->has_animation ? 0 : 1;
        info.colorProfile = IccProfileDescription(ProfileIn(head));
    });
}

template <>
bool WebpCodec::Decode(std::span<const BYTE> file, SAFEARRAY** image)
{
    return DecodeFrame(file, 0, image);
}

// Bytes that fail the header check return false, so a caller can tell "not a usable WebP file"
// from a damaged one, which fails with a reason.
bool WebpFormat::DecodeFrame(std::span<const BYTE> file, UINT index, SAFEARRAY** image)
{
    if (!WebpCodec::CheckHeader(file))
        return false;
    const auto features = FeaturesOf(file); // the header check parsed them
    if (!features->has_animation && index > 0)
        Fail("frame " + std::to_string(index) + " does not exist (1 frame)");
    // Carries `index` and the parsed features into the decode step, whose signature has room for
    // neither. They are captured by reference, so the lambda must not outlive this call.
    const auto decodeInto = [&](std::span<const BYTE> bytes, const Header& header, BYTE* pixels) {
        if (features->has_animation)
            DecodeAnimationFrame(bytes, index, header, pixels);
        else
            DecodeStill(bytes, header, pixels);
    };
    return WebpCodec::DecodeWith(file, image, ReadHeader, decodeInto);
}

// Returns false for arguments that describe no picture and fails with a reason for everything
// else. The rows are read where they lie in `pixels`, from the last in memory to the first.
template <>
bool WebpCodec::Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink, const EncodeSettings& settings)
{
    if (!pixels || width < 1 || height < 1)
        return false;
    // Besides naming the limit in the message, this keeps the stride small: at most 4 x 16383 =
    // 65532 bytes, which fits the int the library takes.
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        Fail("WebP: " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels are larger than the format's 16383 x 16383");
    WebPConfig config;
    if (!WebPConfigInit(&config))
        Fail("WebP: the encoder library does not match its header");
    // Out-of-range settings are pulled in rather than refused: 150 becomes 100 and -5 becomes 0.
    // In lossless mode libwebp takes this number as compression effort, not as picture quality.
    config.quality = static_cast<float>(std::clamp<LONG>(settings.quality, 0, 100));
    config.lossless = settings.lossless ? 1 : 0;
    config.exact = settings.lossless ? 1 : 0; // colours under transparent pixels kept too
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        Fail("WebP: the encoder library does not match its header");
    // Takes charge only after the initialisation succeeded, because freeing reads fields which
    // that call sets.
    const std::unique_ptr<WebPPicture, PictureFreer> owned(&picture);
    picture.width = width;
    picture.height = height;
    // Size and use_argb must be set before the import, which allocates by them. With use_argb the
    // pixels are kept as ARGB, as lossless coding needs, instead of being converted to YUV at
    // once.
    picture.use_argb = 1;
    // The array's rows bottom-up: the top row is its last, read by a negative stride.
    const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(width);
    // For 2 x 3 pixels the stride is 8, so reading starts at pixels + 16 and steps by -8 down to
    // pixels + 0.
    const BYTE* top = pixels + stride * (static_cast<std::size_t>(height) - 1);
    const int step = -static_cast<int>(stride);
    // The BGRX import ignores the fourth byte and makes every pixel opaque, so leftover alpha
    // values in the array do not reach the file.
    if (!(settings.alpha ? WebPPictureImportBGRA(&picture, top, step) : WebPPictureImportBGRX(&picture, top, step)))
        Fail("WebP: not enough memory");
    picture.writer = WriteToSink;
    // custom_ptr is a plain void*, so the const has to go here; WriteToSink puts it back before
    // using the sink.
    picture.custom_ptr = const_cast<ByteSink*>(&sink);
    if (!WebPEncode(&config, &picture))
        Fail("WebP: " + EncodeErrorText(picture.error_code));
    return true;
}

} // namespace orvik
