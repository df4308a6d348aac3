/*
 * Supplies the zeroed pixel storage and the one reusable palette block that bitmap conversions
 * write into.
 */
#include "gdiplus_bridge/conversion_buffers.h"

#include "imagearray/failure.h"

#include <new>

namespace orvik {

BYTE* ConversionBuffer::Renew(std::size_t bytes)
{
    // Freeing first keeps two large blocks from existing side by side, and leaves size_ at 0 if
    // the allocation then fails.
    Release();
    // calloc: large blocks come zeroed from the system without a pass over them.
    storage_.reset(static_cast<BYTE*>(std::calloc(bytes ? bytes : 1, 1)));
    Require(storage_ != nullptr);
    size_ = bytes;
    return storage_.get();
}

void ConversionBuffer::Release()
{
    storage_.reset();
    size_ = 0;
}

PaletteBuffer::PaletteBuffer() : storage_(kBytes)
{
    if (storage_)
        palette_ = new (storage_.get()) Gdiplus::ColorPalette{};
}

Gdiplus::ARGB* PaletteBuffer::entries() const
{
    if (!palette_)
        return nullptr;
    return reinterpret_cast<Gdiplus::ARGB*>(reinterpret_cast<BYTE*>(palette_) + offsetof(Gdiplus::ColorPalette, Entries));
}

} // namespace orvik
