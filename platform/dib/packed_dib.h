// Packed DIBs: a header (BITMAPCOREHEADER, BITMAPINFOHEADER or a later version), a colour
// table, then rows of pixels, read into straight BGRA rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dib {

// Why a DIB cannot be read; thrown as DibError.
enum class Failure {
    Damaged,      // a header or data that contradicts itself or the bytes at hand
    Unsupported,  // compressed rows (run lengths, JPEG, PNG) or depths DIBs do not have
    TooLarge,     // sizes that overflow memory's range
};
struct DibError {
    Failure failure;
    const char* reason;  // what is wrong, in a user's words: "the colour table is cut short"
};

struct DibLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    unsigned bitCount = 0;
    // Bytes of the header and the colour table, where the rows may begin.
    std::size_t headerBytes = 0;
    // Bytes of one row, padded to 4.
    std::size_t stride = 0;
    // Colour table as opaque ARGB, always 2^bitCount entries for indexed depths.
    std::vector<std::uint32_t> colours;
    // The table's entry count as the header states it (0: all of them).
    std::uint32_t coloursStated = 0;
    // Channel masks of 16- and 32-bit rows: red, green, blue, alpha (0: none).
    std::uint32_t masks[4] = {};
    // Plain 32-bit rows, whose fourth byte icons use as alpha.
    bool alphaInFourthByte = false;
    // Rows the bits must hold: stride x height (checked against overflow when read).
    std::size_t BitsBytes() const { return stride * height; }
};

// The header and colour table at the start of `info`. `halfHeight` for icon and cursor
// entries, whose header counts the mask's rows too. Throws DibError.
DibLayout ReadDibHeader(std::span<const std::uint8_t> info, bool halfHeight = false);

// Row `y` (0 the top) of `bits` (at least BitsBytes() long) as `width` straight BGRA
// pixels. Plain 32-bit rows give their fourth byte as alpha, bit-field rows the value of
// their alpha mask (255 without one), every other depth 255.
void ReadDibRow(const DibLayout& layout, const std::uint8_t* bits, std::uint32_t y, std::uint8_t* out);

} // namespace dib
