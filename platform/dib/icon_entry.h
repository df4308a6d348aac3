// The entries of icon and cursor files (resource types 1 and 2): the directory, and each
// entry's picture, a packed DIB with its AND mask or a PNG file. The engine and the cursor
// loader choose their entry by their own rules and decode it here.
#pragma once

#include "dib/packed_dib.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dib {

// One directory entry as the file states it.
struct DirectoryEntry {
    std::uint16_t planesOrHotX = 0;  // cursors: the hot spot
    std::uint16_t bitsOrHotY = 0;
    std::uint32_t bytes = 0;         // often wrong in the wild
    std::uint32_t offset = 0;
};

struct Directory {
    std::uint16_t type = 0;  // 1 icons, 2 cursors
    std::vector<DirectoryEntry> entries;
};

// The directory at the start of `file`; throws DibError (Damaged) for one that is cut
// short or is neither of icons nor of cursors.
Directory ReadDirectory(std::span<const std::uint8_t> file);

bool IsPngEntry(std::span<const std::uint8_t> entry);

// An entry's size and depth as its own header (not the directory) gives them.
struct EntryHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bitCount = 0;  // PNG: bits of a sample times the samples of a pixel
    bool png = false;
    // BMP entries: rows top-down (a negative height), and the colour table's stated size.
    bool topDown = false;
    std::uint32_t coloursStated = 0;
};
EntryHeader ReadEntryHeader(std::span<const std::uint8_t> entry);

// What decoding found beside the colours.
struct EntryPicture {
    bool maskPresent = false;   // a BMP entry whose AND mask is there in full
    bool alphaChannel = false;  // PNG, or 32-bit rows with some alpha other than 0
    bool blackAndWhite = false; // 1-bit rows whose colour table holds black and white only
};

// Decodes the entry into header.height rows of header.width straight BGRA pixels, the top
// row at `top` and each next one `stride` bytes on. With `andMask` (width x height bytes),
// the mask lands there as 1 for transparent (PNG: its fully transparent pixels); without it,
// a BMP entry without an alpha channel takes its mask as alpha. Throws DibError.
EntryPicture DecodeEntry(std::span<const std::uint8_t> entry, const EntryHeader& header, std::uint8_t* top,
                         std::ptrdiff_t stride, std::uint8_t* andMask = nullptr);

} // namespace dib
