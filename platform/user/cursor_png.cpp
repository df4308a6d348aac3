// PNG entries of cursor and icon files, through libpng's memory reader.
#include "user/cursor_file.h"

#include <png.h>

namespace user_cursor {

namespace {

// Frees libpng's state on every path; freeing twice is harmless.
struct PngImageFree {
    png_image& png;
    ~PngImageFree() { png_image_free(&png); }
};

} // namespace

std::optional<CursorImage> DecodePngEntry(std::span<const BYTE> entry)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    PngImageFree release{png};
    if (!png_image_begin_read_from_memory(&png, entry.data(), entry.size()))
        return std::nullopt;
    if (png.width < 1 || png.height < 1 || png.width > kMaxEntrySide || png.height > kMaxEntrySide)
        return std::nullopt;
    CursorImage image;
    image.kind = CursorKind::AlphaColour;
    image.width = static_cast<LONG>(png.width);
    image.height = static_cast<LONG>(png.height);
    png.format = PNG_FORMAT_BGRA;
    image.colour.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.colour.data(), 0, nullptr))
        return std::nullopt;
    // Windows makes the AND mask of a PNG entry from its fully transparent pixels.
    std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    image.andMask.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        image.andMask[i] = image.colour[4 * i + 3] == 0;
    return image;
}

} // namespace user_cursor
