/*
 * Reads and writes QOI pictures through the qoi library, converting between its top-down red,
 * green, blue(, alpha) rows and the Image array's bottom-up blue, green, red, alpha. ReadHeader is
 * the shared gate: the header test, the alpha query, ReadInfo and Decode all go through it. Decode
 * checks the claimed size before the library runs, then copies the library's picture into a new
 * array through DecodeWith. Encode builds a reordered copy, and the encoded result goes to the
 * sink in one piece.
 */
#include "codecs/qoi_codec.h"

#include "imagearray/failure.h"
#include "imagearray/image_array.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace orvik {
namespace {

struct Header {
    LONG width = 0;
    LONG height = 0;
    unsigned channels = 0;
};

std::optional<Header> ReadHeader(std::span<const BYTE> file)
{
    // The length test comes first: memcmp and the fixed offsets up to 13 rely on it.
    if (file.size() < QoiCodec::kHeaderBytes || std::memcmp(file.data(), "qoif", 4) != 0)
        return std::nullopt;
    // Big-endian, so bytes 0, 0, 1, 2 give 258; widening before the shift keeps a high top byte
    // out of an int's sign bit.
    const auto big32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 | std::uint32_t{file[at + 2]} << 8 |
               file[at + 3];
    };
    const std::uint32_t width = big32(4);
    const std::uint32_t height = big32(8);
    const unsigned channels = file[12];
    if (width == 0 || height == 0 || (channels != 3 && channels != 4) || file[13] > 1)
        return std::nullopt;
    if (!CheckPictureLimit(width, height))
        return std::nullopt;
    return Header{static_cast<LONG>(width), static_cast<LONG>(height), channels};
}

// The library allocates its results with malloc by default, so they must go back through free, not
// delete.
struct FreeQoi {
    void operator()(void* p) const { std::free(p); }
};
using QoiBuffer = std::unique_ptr<BYTE, FreeQoi>;

} // namespace

template <>
bool QoiCodec::CheckHeader(std::span<const BYTE> file)
{
    return ReadHeader(file).has_value();
}

// Goes by the header's channel count alone; a four-channel file counts even if every pixel is
// opaque.
bool QoiFormat::CarriesAlpha(std::span<const BYTE> file)
{
    const auto header = ReadHeader(file);
    return header && header->channels == 4;
}

template <>
std::optional<PictureHeader> QoiCodec::ReadInfo(std::span<const BYTE> head)
{
    return InfoWith(head, ReadHeader, "QOI",
                    [](const Header& header, PictureHeader& info) { info.hasAlpha = header.channels == 4; });
}

template <>
bool QoiCodec::Decode(std::span<const BYTE> file, SAFEARRAY** image)
{
    // The library's sizes are ints and its pixel count has a cap of its own.
    if (file.size() > 0x7FFFFFFF)
        Fail("QOI: the file is larger than 2 GiB");
    const auto header = ReadHeader(file);
    if (!header)
        return false;
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 and pass both checks below.
    const std::uint64_t claimed = std::uint64_t{static_cast<std::uint32_t>(header->width)} *
                                  static_cast<std::uint32_t>(header->height);
    if (claimed >= QOI_PIXELS_MAX)
        Fail("QOI: " + std::to_string(header->width) + " x " + std::to_string(header->height) +
             " pixels exceed the format library's limit");
    // One byte codes at most a run of 62 pixels: a file too short for its pixels is
    // refused before the library decodes the whole picture from nothing.
    constexpr std::uint64_t kMostPixelsPerByte = 62;
    // For 100 x 100 pixels at least 162 bytes must follow the header (62 x 161 = 9982 is too few).
    // ReadHeader has ensured the subtraction cannot wrap.
    if (claimed > kMostPixelsPerByte * (file.size() - kHeaderBytes))
        Fail("QOI: the file is too short for its " + std::to_string(header->width) + " x " +
             std::to_string(header->height) + " pixels");
    qoi_desc desc{};
    // The final 4 asks for four bytes per pixel even from a three-channel file, which the copy
    // loop's fixed step needs.
    const QoiBuffer rgba(static_cast<BYTE*>(qoi_decode(file.data(), static_cast<int>(file.size()), &desc, 4)));
    if (!rgba)
        Fail("QOI: the picture cannot be decoded");
    return DecodeWith(file, image, ReadHeader, [&](std::span<const BYTE>, const Header& h, BYTE* pixels) {
        const std::size_t width = static_cast<std::size_t>(h.width);
        const bool alpha = h.channels == 4;
        for (std::size_t y = 0; y < static_cast<std::size_t>(h.height); ++y) {
            const BYTE* in = rgba.get() + y * width * 4;
            BYTE* out = pixels + (static_cast<std::size_t>(h.height) - 1 - y) * width * 4;
            for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                // The library fills in 255 for three-channel files; 0 is stored instead, as
                // LoadedAlpha promises.
                out[3] = alpha ? in[3] : 0;
            }
        }
    });
}

template <>
bool QoiCodec::Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink, const EncodeSettings& settings)
{
    if (!pixels || width < 1 || height < 1 || !ImageArrayFits(width, height) ||
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) >= QOI_PIXELS_MAX)
        return false;
    const unsigned channels = settings.alpha ? 4 : 3;
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<BYTE> rows(w * static_cast<std::size_t>(height) * channels);
    BYTE* out = rows.data();
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        // Starts from the array's last row, which is the picture's top: with height 3, y = 0 reads
        // row 2.
        const BYTE* in = pixels + (static_cast<std::size_t>(height) - 1 - y) * w * 4;
        for (std::size_t x = 0; x < w; ++x, in += 4, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4)
                out[3] = in[3];
        }
    }
    const qoi_desc desc{static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned char>(channels),
                        QOI_SRGB};
    int size = 0;
    const QoiBuffer encoded(static_cast<BYTE*>(qoi_encode(rows.data(), &desc, &size)));
    if (!encoded || size <= 0)
        Fail("QOI: the format library cannot encode this picture");
    // The buffer is freed on return, so the sink must finish with the bytes during the call.
    return sink(encoded.get(), static_cast<std::size_t>(size));
}

} // namespace orvik
