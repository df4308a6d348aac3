// Tests of the bridge run against the imaging engine, started for each test.
#pragma once

#include "gdiplus/gdiplus.h"
#include "gdiplus_bridge/owned_bitmap.h"

#include <gtest/gtest.h>

namespace bridge_test {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

    // A zeroed bitmap with storage of the engine's own.
    static orvik::OwnedBitmap NewBitmap(INT width, INT height, Gdiplus::PixelFormat format)
    {
        orvik::OwnedBitmap bitmap;
        EXPECT_EQ(Gdiplus::DllExports::GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, bitmap.out()),
                  Gdiplus::Ok);
        return bitmap;
    }

private:
    ULONG_PTR token_ = 0;
};

} // namespace bridge_test
