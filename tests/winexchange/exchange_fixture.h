// What the exchange tests share: the engine's test helpers and Image arrays read back.
#pragma once

#include "gdiplus/engine_fixture.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "imagearray/image_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace exchange_test {

using namespace engine_test;

// An Image array made from a bitmap, destroyed when the object goes.
class ImageArray {
public:
    explicit ImageArray(GpBitmap* bitmap) { converted_ = orvik::BitmapToImageArray(bitmap, &array_); }
    ImageArray(const ImageArray&) = delete;
    ImageArray& operator=(const ImageArray&) = delete;
    ~ImageArray() { orvik::ClearImageArray(&array_); }

    bool converted() const { return converted_; }
    LONG width() const { return Shape().width; }
    LONG height() const { return Shape().height; }
    // 0xAARRGGBB of the pixel at column x of array row y (row 0 the picture's bottom).
    std::uint32_t At(LONG x, LONG y) const
    {
        const BYTE* p = Shape().data + 4 * (static_cast<std::size_t>(y) * Shape().width + x);
        return static_cast<std::uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    bool AllAlphaOpaque() const
    {
        for (LONG y = 0; y < height(); ++y)
            for (LONG x = 0; x < width(); ++x)
                if ((At(x, y) >> 24) != 0xFF)
                    return false;
        return true;
    }

private:
    struct Inspected {
        BYTE* data;
        LONG width;
        LONG height;
    };
    Inspected Shape() const
    {
        LONG channels = 0, w = 0, h = 0;
        SAFEARRAY* array = array_;
        BYTE* data = orvik::InspectImageArray(&array, &channels, &w, &h);
        return {data, w, h};
    }

    SAFEARRAY* array_ = nullptr;
    bool converted_ = false;
};

} // namespace exchange_test
