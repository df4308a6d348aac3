// Stand-in internal: cursor files decoded into pictures, and the cursors behind HCURSOR.
#pragma once

#include "user/user.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace user_cursor {

// The system's cursor and icon size (SM_CXCURSOR, SM_CXICON and their heights).
inline constexpr LONG kStandardSize = 32;
// No entry of a cursor or icon file is larger than this on either side.
inline constexpr LONG kMaxEntrySide = 1024;

enum class CursorKind {
    Monochrome,   // AND and XOR masks
    MaskedColour, // AND mask, then colours XORed in
    AlphaColour,  // colours blended by their alpha
};

// One picture of a cursor, rows top-down, one entry per pixel.
struct CursorImage {
    LONG width = 0;
    LONG height = 0;
    DWORD hotX = 0;
    DWORD hotY = 0;
    // From an icon (type 1) rather than a cursor resource.
    bool icon = false;
    CursorKind kind = CursorKind::Monochrome;
    // 1 where the picture is transparent.
    std::vector<BYTE> andMask;
    // Monochrome only: 1 where the picture inverts what lies below.
    std::vector<BYTE> xorMask;
    // Colour kinds: blue, green, red, alpha per pixel.
    std::vector<BYTE> colour;
};

// What a cursor file holds: one picture, or the frames of an animated cursor.
struct CursorFile {
    std::vector<CursorImage> frames;
    // The frame an animated cursor shows first (its first step).
    std::size_t firstFrame = 0;
};

// Decodes a .cur, .ico or .ani file held in `file`, each frame at the size of the entry
// closest to the standard size. nullopt for anything that is not a complete, valid file;
// `reason`, when given, then says what is wrong with one that starts as such a file.
std::optional<CursorFile> DecodeCursorFile(std::span<const BYTE> file, std::string* reason = nullptr);

// The picture resampled to width x height (nearest pixel), hot spot moved with it.
CursorImage ScaleCursor(const CursorImage& image, LONG width, LONG height);

// A cursor handle for the decoded file, its frames brought to the standard size.
HCURSOR AddCursor(CursorFile file);

} // namespace user_cursor
