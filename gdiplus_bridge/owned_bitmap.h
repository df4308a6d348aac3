// One engine image or bitmap, disposed of when its holder goes.
#pragma once

#include "gdiplus/gdiplus.h"

#include <utility>

namespace orvik {

template <typename Image>
class OwnedEngineImage {
public:
    OwnedEngineImage() = default;
    explicit OwnedEngineImage(Image* image) : image_(image) {}
    OwnedEngineImage(OwnedEngineImage&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    OwnedEngineImage& operator=(OwnedEngineImage&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.image_, nullptr));
        return *this;
    }
    ~OwnedEngineImage() { reset(); }

    Image* get() const { return image_; }
    explicit operator bool() const { return image_ != nullptr; }
    // Hands the image over without disposing of it.
    Image* release() { return std::exchange(image_, nullptr); }
    void reset(Image* image = nullptr)
    {
        if (image_)
            Gdiplus::DllExports::GdipDisposeImage(image_);
        image_ = image;
    }
    // Where a creating call puts a new image; any held one is disposed of first.
    Image** out()
    {
        reset();
        return &image_;
    }

private:
    Image* image_ = nullptr;
};

using OwnedBitmap = OwnedEngineImage<Gdiplus::GpBitmap>;
// An image opened for its headers (GdipLoadImageFromFile), which need not be a bitmap.
using OwnedImage = OwnedEngineImage<Gdiplus::GpImage>;

} // namespace orvik
