// Engine-internal: TIFF's LZW compression of one strip, on any thread.
#pragma once

#include "gdiplus/gdiplus.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gdiplus_engine {

// The string table of one encoder; reused from strip to strip.
class LzwTable {
public:
    LzwTable();
    // Forgets every string: the codes start again after the clear code.
    void Clear();
    // The code of string `prefix` + `byte`; -1 when it has none, and then `slot` is where
    // Add puts it.
    int Find(unsigned prefix, unsigned byte, std::size_t& slot) const;
    void Add(std::size_t slot, unsigned prefix, unsigned byte, unsigned code);

private:
    static constexpr unsigned kSlotBits = 14;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    // A slot is taken when its key carries the current generation, so clearing costs
    // nothing until the generations run out.
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint16_t> codes_;
    std::uint32_t generation_ = 0;
};

// Appends the strip's bytes to `out` as TIFF LZW data: the stream libtiff's encoder makes
// of them (a clear code first; codes widen one code early; the table starts again when full
// or when the compression ratio falls, checked every 10000 bytes; end of information last).
void EncodeLzwStrip(const BYTE* data, std::size_t size, LzwTable& table, std::vector<BYTE>& out);

} // namespace gdiplus_engine
