// Icon and cursor entries: BMP entries through the packed DIB reader with their AND mask,
// PNG entries through libpng's memory reader, each straight into the caller's rows.
#include "dib/icon_entry.h"

#include "base/byte_reader.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace dib {

namespace {

constexpr std::size_t kEntryBytes = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The error keeps only the pointer to `reason`, so the text must outlive the throw; the callers
// here pass string literals.
void Require(bool condition, const char* reason, Failure failure = Failure::Damaged)
{
    if (!condition)
        throw DibError{failure, reason};
}

// Masks off the top byte, because the colour table is stored with an opaque alpha of 0xff.
bool IsBlackOrWhite(std::uint32_t colour)
{
    return (colour & 0xffffffu) == 0 || (colour & 0xffffffu) == 0xffffffu;
}

EntryPicture DecodeBmpEntry(std::span<const std::uint8_t> entry, std::uint8_t* top, std::ptrdiff_t stride,
                            std::uint8_t* andMask)
{
    const DibLayout layout = ReadDibHeader(entry, true);
    const std::size_t colourBytes = layout.BitsBytes();
    // The first comparison has to come first: it keeps the subtraction in the second, and the one
    // for `rest` below, from wrapping around.
    Require(layout.headerBytes <= entry.size() && colourBytes <= entry.size() - layout.headerBytes,
            "the entry ends inside its pixels");
    const std::uint8_t* colour = entry.data() + layout.headerBytes;
    const std::size_t maskStride = (std::size_t{layout.width} + 31) / 32 * 4;
    const std::size_t rest = entry.size() - layout.headerBytes - colourBytes;

    EntryPicture picture;
    // A mask row holds one bit a pixel and so is no longer than a colour row. The product
    // therefore stays within the stride x height that ReadDibHeader has already checked for
    // overflow. A mask that is cut short counts as absent.
    picture.maskPresent = maskStride * layout.height <= rest;
    picture.blackAndWhite =
        layout.bitCount == 1 && std::all_of(layout.colours.begin(), layout.colours.end(), IsBlackOrWhite);
    // Other depths come out of ReadDibRow with alpha 255, so scanning them would report an alpha
    // channel that the entry does not have.
    const bool carriesAlpha = layout.alphaInFourthByte || layout.masks[3] != 0;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        std::uint8_t* out = top + static_cast<std::ptrdiff_t>(y) * stride;
        ReadDibRow(layout, colour, y, out);
        // Stops at the first alpha other than 0. 32-bit rows whose alpha is 0 throughout count as
        // having no alpha channel and take the mask instead.
        for (std::uint32_t x = 0; carriesAlpha && x < layout.width && !picture.alphaChannel; ++x)
            picture.alphaChannel = out[4 * x + 3] != 0;
    }
    // `andMask` is left unwritten here, so a caller that passes one must look at maskPresent
    // before using it.
    if (!picture.maskPresent)
        return picture;
    // 32-bit entries with an alpha channel use it, as Windows does; all others take the mask.
    const bool maskIntoAlpha = andMask == nullptr;
    if (maskIntoAlpha && picture.alphaChannel)
        return picture;
    const std::uint8_t* mask = colour + colourBytes;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        // Mask rows are stored in the same order as the colour rows: bottom-up unless the header's
        // height was negative.
        const std::uint8_t* bits = mask + std::size_t{layout.topDown ? y : layout.height - 1 - y} * maskStride;
        // Without `andMask` the output starts at the first pixel's alpha byte and moves 4 bytes a
        // pixel; with it, the mask is packed at width bytes a row, without padding.
        std::uint8_t* out = maskIntoAlpha ? top + static_cast<std::ptrdiff_t>(y) * stride + 3
                                          : andMask + std::size_t{y} * layout.width;
        const std::size_t step = maskIntoAlpha ? 4 : 1;
        for (std::uint32_t x = 0; x < layout.width; ++x, out += step) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            const bool transparent = (bits[x / 8] >> (7 - x % 8)) & 1;
            *out = maskIntoAlpha ? (transparent ? 0 : 255) : transparent;
        }
    }
    return picture;
}

// Frees libpng's state on every path; freeing twice is harmless.
struct PngImageFree {
    png_image& png;
    ~PngImageFree() { png_image_free(&png); }
};

EntryPicture DecodePngEntry(std::span<const std::uint8_t> entry, const EntryHeader& header, std::uint8_t* top,
                            std::ptrdiff_t stride, std::uint8_t* andMask)
{
    png_image png{};
    // libpng requires the version to be set, in an otherwise zeroed structure, before reading
    // begins.
    png.version = PNG_IMAGE_VERSION;
    PngImageFree release{png};
    Require(png_image_begin_read_from_memory(&png, entry.data(), entry.size()) != 0, "the PNG entry is damaged");
    // The caller sized its rows from `header`, so a picture of any other size would be written
    // past them.
    Require(png.width == header.width && png.height == header.height, "the PNG entry changes its size");
    // Beginning the read fills in the file's own format. Replacing it before the read is finished
    // makes libpng convert any PNG to 8-bit straight BGRA.
    png.format = PNG_FORMAT_BGRA;
    // Also refuses negative strides, which libpng would take as a request for bottom-up rows. The
    // upper limit keeps the cast to png_int_32 below from losing bits.
    Require(stride >= std::ptrdiff_t{4} * header.width && stride <= std::numeric_limits<png_int_32>::max(),
            "the PNG entry is too wide");
    Require(png_image_finish_read(&png, nullptr, top, static_cast<png_int_32>(stride), nullptr) != 0,
            "the PNG entry's pixel data is damaged");
    if (andMask) {
        // Windows makes the AND mask of a PNG entry from its fully transparent pixels.
        for (std::uint32_t y = 0; y < header.height; ++y) {
            const std::uint8_t* row = top + static_cast<std::ptrdiff_t>(y) * stride;
            for (std::uint32_t x = 0; x < header.width; ++x)
                *andMask++ = row[4 * x + 3] == 0;
        }
    }
    EntryPicture picture;
    picture.alphaChannel = true;
    return picture;
}

} // namespace

Directory ReadDirectory(std::span<const std::uint8_t> file)
{
    orvik::ByteReader reader(file);
    const auto reserved = reader.little16();
    const auto type = reader.little16();
    const auto count = reader.little16();
    // A field lost to the end of the file is empty and fails these comparisons, so a file too
    // short for the directory's head is refused here as well.
    Require(reserved == 0 && (type == 1 || type == 2) && count && *count >= 1, "the directory lists no entries");
    Directory directory;
    directory.type = *type;
    for (std::uint16_t i = 0; i < *count; ++i) {
        // Each call moves the reader on by one 16-byte entry. The stated size and offset are
        // passed on unchecked, so whoever cuts an entry out of the file must check them against
        // its length.
        const std::uint8_t* e = reader.take(kEntryBytes);
        Require(e != nullptr, "the file ends inside its directory");
        // Width, height and colour count (the first four bytes) are the entry's header's to say.
        directory.entries.push_back(
            {orvik::Little16(e + 4), orvik::Little16(e + 6), orvik::Little32(e + 8), orvik::Little32(e + 12)});
    }
    return directory;
}

bool IsPngEntry(std::span<const std::uint8_t> entry)
{
    // The length is tested first so that memcmp stays inside a short entry.
    return entry.size() >= sizeof kPngSignature && std::memcmp(entry.data(), kPngSignature, sizeof kPngSignature) == 0;
}

EntryHeader ReadEntryHeader(std::span<const std::uint8_t> entry)
{
    EntryHeader header;
    if (IsPngEntry(entry)) {
        // IHDR follows the signature: width, height, bit depth, colour type.
        const orvik::ByteReader reader(entry);
        // Takes the chunk's 4-byte length, its 4-byte type and its 13 bytes of data. The type is
        // thus at `ihdr` + 4, the width at + 8 and the bit depth at + 16.
        const std::uint8_t* ihdr = reader.at(8, 8 + 13);
        Require(ihdr != nullptr && std::memcmp(ihdr + 4, "IHDR", 4) == 0, "the PNG entry has no header");
        // Samples a pixel, indexed by PNG colour type; types that PNG does not define give 0. An
        // 8-bit picture of type 6 has 8 * 4 = 32 bits a pixel.
        static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const std::uint8_t type = ihdr[17];
        header.png = true;
        header.width = orvik::Big32(ihdr + 8);
        header.height = orvik::Big32(ihdr + 12);
        header.bitCount = ihdr[16] * (type < 7 ? kChannels[type] : 0);
        Require(header.width > 0 && header.height > 0, "the PNG entry has no pixels");
        return header;
    }
    // The DIB's height covers colour and mask rows together, so it is halved here just as in
    // DecodeBmpEntry; both must agree on the size of the caller's rows.
    const DibLayout layout = ReadDibHeader(entry, true);
    header.width = layout.width;
    header.height = layout.height;
    header.bitCount = layout.bitCount;
    header.topDown = layout.topDown;
    header.coloursStated = layout.coloursStated;
    return header;
}

EntryPicture DecodeEntry(std::span<const std::uint8_t> entry, const EntryHeader& header, std::uint8_t* top,
                         std::ptrdiff_t stride, std::uint8_t* andMask)
{
    // Only the PNG path uses the size in `header`. The BMP path reads the header again from
    // `entry`, so both arguments must belong to the same entry.
    return header.png ? DecodePngEntry(entry, header, top, stride, andMask) : DecodeBmpEntry(entry, top, stride, andMask);
}

} // namespace dib
