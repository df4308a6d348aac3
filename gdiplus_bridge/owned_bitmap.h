// One engine bitmap, disposed of when its holder goes.
#pragma once

#include "gdiplus/gdiplus.h"

#include <utility>

namespace orvik {

class OwnedBitmap {
public:
    OwnedBitmap() = default;
    explicit OwnedBitmap(Gdiplus::GpBitmap* bitmap) : bitmap_(bitmap) {}
    OwnedBitmap(OwnedBitmap&& other) noexcept : bitmap_(std::exchange(other.bitmap_, nullptr)) {}
    OwnedBitmap& operator=(OwnedBitmap&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.bitmap_, nullptr));
        return *this;
    }
    ~OwnedBitmap() { reset(); }

    Gdiplus::GpBitmap* get() const { return bitmap_; }
    explicit operator bool() const { return bitmap_ != nullptr; }
    // Hands the bitmap over without disposing of it.
    Gdiplus::GpBitmap* release() { return std::exchange(bitmap_, nullptr); }
    void reset(Gdiplus::GpBitmap* bitmap = nullptr)
    {
        if (bitmap_)
            Gdiplus::DllExports::GdipDisposeImage(bitmap_);
        bitmap_ = bitmap;
    }
    // Where a creating call puts a new bitmap; any held one is disposed of first.
    Gdiplus::GpBitmap** out()
    {
        reset();
        return &bitmap_;
    }

private:
    Gdiplus::GpBitmap* bitmap_ = nullptr;
};

} // namespace orvik
