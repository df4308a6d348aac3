// A test fixture with the imaging engine started for each test and shut down after it.
#pragma once

#include "gdiplus/gdiplus.h"

#include <gtest/gtest.h>

namespace orvik_test {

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
