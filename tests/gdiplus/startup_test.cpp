/*
 * Checks how engine starts are counted and refused. Each successful start hands out its own token,
 * and the engine runs until the last token is shut down. The tests share one process-wide engine,
 * so each must end with it stopped.
 */
#include "gdiplus/gdiplus.h"
#include "support/engine_start.h"

#include <gtest/gtest.h>

namespace {

using namespace Gdiplus;

TEST(GdiplusStartup, EngineRunsWhileAnyStartIsHeld)
{
    GdiplusStartupInput input;
    ULONG_PTR first = 0;
    ULONG_PTR second = 0;
    ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
    EXPECT_NE(first, second);
    EXPECT_TRUE(orvik_test::EngineIsRunning());
    GdiplusShutdown(first);
    EXPECT_TRUE(orvik_test::EngineIsRunning());
    GdiplusShutdown(first);  // a token ends its start once
    EXPECT_TRUE(orvik_test::EngineIsRunning());
    GdiplusShutdown(second);
    EXPECT_FALSE(orvik_test::EngineIsRunning());
}

TEST(GdiplusStartup, RefusesBadInput)
{
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
    // The other fields keep their defaults, so the version is the only ground for refusal.
    input.GdiplusVersion = 9;
    EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
    EXPECT_FALSE(orvik_test::EngineIsRunning());
}

} // namespace
