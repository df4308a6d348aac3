// Tests of the bridge run against the imaging engine, started for each test.
#pragma once

#include "gdiplus/gdiplus.h"
#include "gdiplus_bridge/owned_bitmap.h"
#include "support/engine_start.h"

#include <gtest/gtest.h>

namespace bridge_test {

class EngineTest : public orvik_test::EngineTest {
protected:

    // A zeroed bitmap with storage of the engine's own.
    static orvik::OwnedBitmap NewBitmap(INT width, INT height, Gdiplus::PixelFormat format)
    {
        orvik::OwnedBitmap bitmap;
        EXPECT_EQ(Gdiplus::DllExports::GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, bitmap.out()),
                  Gdiplus::Ok);
        return bitmap;
    }
};

} // namespace bridge_test
