// The primary display captured, under a private X server the test starts.
#include "gdi/xvfb_server.h"
#include "winexchange/exchange_fixture.h"
#include "winexchange/screen_capture.h"

#include <cstdlib>

namespace {

using namespace exchange_test;
using orvik_test::DisplayVariable;
using orvik_test::XvfbServer;

// The capture's two parts, released as LoadScreenshot releases them: bitmap first.
struct Capture {
    BYTE* buffer = nullptr;
    GpBitmap* bitmap = nullptr;
    // The bitmap reads its pixels straight from the buffer, so freeing the buffer first would
    // leave the bitmap pointing at released memory. Either part may be null after a failed
    // capture.
    ~Capture()
    {
        if (bitmap)
            GdipDisposeImage(bitmap);
        std::free(buffer);
    }
};

using ScreenCapture = EngineTest;

TEST_F(ScreenCapture, GivesThePrimaryScreenTopRowLast)
{
    const int width = 200, height = 150;
    // Width and height differ so that swapping them in the capture would show up in the checks
    // below.
    XvfbServer server(width, height);
    if (!server.available())
        GTEST_SKIP() << "Xvfb is not available";
    server.PaintRoot(0x3366CC, 0xFF0000);
    // Declared after the server, so the variable is put back before the server goes.
    DisplayVariable display(&server.name());

    Capture capture;
    orvik::CaptureScreen(capture.buffer, capture.bitmap);
    ASSERT_NE(capture.buffer, nullptr);
    ASSERT_NE(capture.bitmap, nullptr);
    EXPECT_EQ(FormatOf(capture.bitmap), PixelFormat32bppRGB);
    // The buffer holds the screen top-down, and the bitmap reads it in place.
    EXPECT_EQ(capture.buffer[2], 0xFF);
    // Offset 4 * 200 = 800 is the first byte of the second row: the blue byte of 0x3366CC, where
    // the top row is red.
    EXPECT_EQ(capture.buffer[4 * width + 0], 0xCC);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(capture.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppRGB, &data), Ok);
    // An equal address proves that the engine wrapped the buffer and made no copy.
    EXPECT_EQ(data.Scan0, capture.buffer);
    GdipBitmapUnlockBits(capture.bitmap, &data);

    ImageArray image(capture.bitmap);
    ASSERT_TRUE(image.converted());
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    EXPECT_TRUE(image.AllAlphaOpaque());
    // The array runs bottom-up, so the red row at the top of the screen must arrive as y = 149,
    // and each other row must hold the fill colour.
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            ASSERT_EQ(image.At(x, y), y == height - 1 ? 0xFFFF0000u : 0xFF3366CCu) << x << "," << y;
}

TEST_F(ScreenCapture, WithoutADisplayThereIsNothing)
{
    DisplayVariable none(nullptr);
    Capture capture;
    orvik::CaptureScreen(capture.buffer, capture.bitmap);
    // CaptureScreen returns at the missing device context, before it allocates anything.
    EXPECT_EQ(capture.buffer, nullptr);
    EXPECT_EQ(capture.bitmap, nullptr);
}

TEST_F(ScreenCapture, ReferencesHoldingSomethingAreLeftAlone)
{
    XvfbServer server(64, 48);
    if (!server.available())
        GTEST_SKIP() << "Xvfb is not available";
    DisplayVariable display(&server.name());
    Capture capture;
    // Only the buffer is set, which shows that one occupied reference is enough to stop the
    // capture. The block comes from malloc because the destructor of Capture passes it to free.
    capture.buffer = static_cast<BYTE*>(std::malloc(4));
    BYTE* held = capture.buffer;
    orvik::CaptureScreen(capture.buffer, capture.bitmap);
    EXPECT_EQ(capture.buffer, held);
    EXPECT_EQ(capture.bitmap, nullptr);
}

} // namespace
