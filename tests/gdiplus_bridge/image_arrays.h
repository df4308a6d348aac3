// Image arrays made by the tests, destroyed (and so proved unlocked) when they go.
#pragma once

#include "automation/automation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace bridge_test {

struct Bgra {
    BYTE b, g, r, a;
    bool operator==(const Bgra&) const = default;
};

class TestArray {
public:
    // channels x width x height bytes (dimensions in that order), all zero; more or fewer
    // dimensions take extents of 2 past the third or stop early.
    TestArray(LONG channels, LONG width, LONG height, UINT dimensions = 3, LONG lowerBound = 0)
    {
        SAFEARRAYBOUND bounds[4] = {{static_cast<ULONG>(channels), lowerBound},
                                    {static_cast<ULONG>(width), lowerBound},
                                    {static_cast<ULONG>(height), lowerBound},
                                    {2, lowerBound}};
        array_ = SafeArrayCreate(VT_UI1, dimensions, bounds);
        EXPECT_NE(array_, nullptr);
        width_ = width;
        height_ = height;
        channels_ = channels;
    }
    // Takes over an array made elsewhere.
    explicit TestArray(SAFEARRAY* adopted) : array_(adopted)
    {
        LONG* extents[] = {&channels_, &width_, &height_};
        for (UINT d = 0; d < 3; ++d) {
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(array_, d + 1, &lower);
            SafeArrayGetUBound(array_, d + 1, &upper);
            *extents[d] = upper - lower + 1;
        }
    }
    TestArray(const TestArray&) = delete;
    TestArray& operator=(const TestArray&) = delete;
    ~TestArray() { Destroy(); }

    // Destroys the array now; fails the test when it is still locked.
    void Destroy()
    {
        if (array_) {
            EXPECT_EQ(SafeArrayDestroy(array_), S_OK) << "array left locked";
        }
        array_ = nullptr;
    }

    SAFEARRAY** ref() { return &array_; }
    BYTE* data() const { return static_cast<BYTE*>(array_->pvData); }
    std::size_t bytes() const { return static_cast<std::size_t>(channels_) * width_ * height_; }
    std::vector<BYTE> Snapshot() const { return std::vector<BYTE>(data(), data() + bytes()); }

    // Pixel (x, y) of a 4-channel array, y = 0 the bottom row.
    void Set(LONG x, LONG y, Bgra pixel)
    {
        BYTE* p = data() + 4 * (static_cast<std::size_t>(y) * width_ + x);
        p[0] = pixel.b;
        p[1] = pixel.g;
        p[2] = pixel.r;
        p[3] = pixel.a;
    }
    Bgra At(LONG x, LONG y) const
    {
        const BYTE* p = data() + 4 * (static_cast<std::size_t>(y) * width_ + x);
        return {p[0], p[1], p[2], p[3]};
    }
    LONG width() const { return width_; }
    LONG height() const { return height_; }

private:
    SAFEARRAY* array_ = nullptr;
    LONG channels_ = 0;
    LONG width_ = 0;
    LONG height_ = 0;
};

} // namespace bridge_test
