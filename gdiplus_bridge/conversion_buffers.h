// The storage an ImageFile object lends to the bitmaps it builds from Image arrays.
#pragma once

#include "gdiplus/gdiplus.h"
#include "gdiplus_bridge/record_block.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace orvik {

// The pixels behind the latest converted bitmap (every bitmap type but 0, which reads the
// Image array in place). It must outlive the bitmap built over it; moving it elsewhere
// takes the storage along, so a bitmap that outlives its call can keep its pixels.
class ConversionBuffer {
public:
    // Releases the old storage and returns bytes zero-filled ones; raises Failure when
    // memory cannot be had (the buffer is then empty).
    BYTE* Renew(std::size_t bytes);
    void Release();

    BYTE* data() const { return storage_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(BYTE* p) const { std::free(p); }
    };
    std::unique_ptr<BYTE, Free> storage_;
    std::size_t size_ = 0;
};

// Room for a ColorPalette of 256 entries, allocated once for the object's life. When it
// could not be allocated, get() is null and 8-bit conversions fail.
class PaletteBuffer {
public:
    static constexpr std::size_t kEntries = 256;
    static constexpr std::size_t kBytes = offsetof(Gdiplus::ColorPalette, Entries) + kEntries * sizeof(Gdiplus::ARGB);

    PaletteBuffer();
    Gdiplus::ColorPalette* get() const { return palette_; }
    // Entry i of the block (i below kEntries).
    Gdiplus::ARGB* entries() const;

private:
    RecordBlock storage_;
    Gdiplus::ColorPalette* palette_ = nullptr;
};

} // namespace orvik
