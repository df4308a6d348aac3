// PCX files: the reader (1-bit, 4-plane 16-colour, 8-bit with the palette trailer,
// 24-bit in three planes; uncompressed or run-length encoded) and the writer (version 5,
// run-length encoded, three 8-bit planes).
#pragma once

#include "automation/automation.h"
#include "codecs/file_io.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace orvik {

class PcxCodec {
public:
    static constexpr std::size_t kHeaderBytes = 128;
    // The 16-bit header fields bound the size; a width also needs its even plane line length.
    static constexpr LONG kMaxSaveWidth = 65534;
    static constexpr LONG kMaxSaveHeight = 65535;

    PcxCodec() = default;
    PcxCodec(const PcxCodec&) = delete;
    PcxCodec& operator=(const PcxCodec&) = delete;
    ~PcxCodec();

    // Opens the file for shared reading and checks its fixed header; on success the file
    // stays open for Load.
    bool CheckHeader(const OLECHAR* path);
    // Reads the whole file and decodes it into the object's own Image array (alpha 0).
    bool Load(const OLECHAR* path);
    // Replaces the caller's array by a copy of the one Load made.
    bool CopyImage(SAFEARRAY** image) const;
    // Writes a width x height Image array's pixels (bottom-up BGRA) as a PCX file.
    bool Save(const OLECHAR* path, LONG width, LONG height, const BYTE* pixels);

    // Decodes a whole PCX file held in memory into a new Image array (alpha 0), which
    // replaces the variable's array; false, with the variable null, when it is no PCX
    // file this reader accepts.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // Encodes pixels as Save does, handing the file to write in pieces; false when the
    // size cannot be stored or write fails.
    static bool Encode(LONG width, LONG height, const BYTE* pixels,
                       const std::function<bool(const BYTE* data, std::size_t size)>& write);

private:
    std::unique_ptr<InputFile> input_;
    std::array<BYTE, kHeaderBytes> header_{};
    SAFEARRAY* image_ = nullptr;
};

} // namespace orvik
