// The imaging engine for tests: a fixture that starts it for each test and shuts it down
// after, and whether it runs as a caller sees it.
#pragma once

#include "gdiplus/gdiplus.h"

#include <gtest/gtest.h>

namespace orvik_test {

// True while the engine is started: only then does it make a bitmap (otherwise it answers
// GdiplusNotInitialized).
inline bool EngineIsRunning()
{
    Gdiplus::GpBitmap* bitmap = nullptr;
    const Gdiplus::GpStatus status =
        Gdiplus::DllExports::GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &bitmap);
    if (bitmap != nullptr)
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    return status == Gdiplus::Ok;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

} // namespace orvik_test
