// Cursors and the screen reached as a caller reaches them: through IImageFile.
#include "gdi/xvfb_server.h"
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "user/cursor_fixtures.h"

#include <memory>

namespace {

using namespace cursor_fixture;
using orvik_test::Bstr;
using orvik_test::DisplayVariable;
using orvik_test::XvfbServer;

// Calls LoadScreenshot and LoadImage on an IImageFile object and checks the array they hand back.
// The array lives in image_, which each call takes by address and which At and Size then inspect,
// so a test must see success before it reads pixels. Both methods return S_OK even when they fail:
// the outcome is in the success flag, and a failed load has to leave image_ null.
class Loads : public testing::Test {
protected:
    void SetUp() override { object_.reset(orvik_test::NewImageFile()); }
    // Also runs with image_ null, which is how the failing loads leave it.
    void TearDown() override { orvik::ClearImageArray(&image_); }

    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> object_;
    SAFEARRAY* image_ = nullptr;

    // 0xAARRGGBB at column x of array row y.
    std::uint32_t At(LONG x, LONG y) const
    {
        // Bytes lie as blue, green, red, alpha, four to a pixel: At(0, 31) in an array 32 wide
        // starts at byte 4 * 992 = 3968.
        LONG channels = 0, width = 0, height = 0;
        SAFEARRAY* array = image_;
        const BYTE* p = orvik::InspectImageArray(&array, &channels, &width, &height) + 4 * (y * width + x);
        return static_cast<std::uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    std::pair<LONG, LONG> Size() const
    {
        LONG channels = 0, width = 0, height = 0;
        SAFEARRAY* array = image_;
        orvik::InspectImageArray(&array, &channels, &width, &height);
        return {width, height};
    }
};

TEST_F(Loads, LoadScreenshotGivesTheScreenTopRowLast)
{
    const LONG width = 96, height = 64;
    XvfbServer server(width, height);
    if (!server.available())
        GTEST_SKIP() << "Xvfb is not available";
    server.PaintRoot(0x228844, 0xFFFF00);
    // LoadScreenshot takes no display argument, so the variable has to name the server before the
    // call.
    DisplayVariable display(&server.name());

    VARIANT_BOOL success = VARIANT_FALSE;
    ASSERT_EQ(object_->LoadScreenshot(&image_, &success), S_OK);
    ASSERT_EQ(success, VARIANT_TRUE);
    ASSERT_EQ(Size(), std::make_pair(width, height));
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            ASSERT_EQ(At(x, y), y == height - 1 ? 0xFFFFFF00u : 0xFF228844u) << x << "," << y;
}

TEST_F(Loads, LoadScreenshotWithoutADisplayFailsAndClearsTheVariable)
{
    DisplayVariable none(nullptr);
    // Starting with a real array and VARIANT_TRUE shows that the null and the VARIANT_FALSE below
    // were written by the call.
    image_ = orvik::CreateImageArray(2, 2);
    VARIANT_BOOL success = VARIANT_TRUE;
    EXPECT_EQ(object_->LoadScreenshot(&image_, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
    EXPECT_EQ(image_, nullptr);
}

TEST_F(Loads, LoadImageDrawsAnAnimatedCursorsFirstFrameOnWhite)
{
    TempFolder folder;
    Picture frame = MakePicture(32, 32, 0x3366CC, [](int x, int) { return x >= 16; });
    for (std::size_t i = 0; i < frame.values.size(); ++i)
        if (frame.transparent[i])
            frame.values[i] = 0;
    Bytes other = IconFile({{BmpEntry(MakePicture(32, 32, 0xFF0000, [](int, int) { return false; }), 24)}});
    // No sequence is given, so the first stored frame is shown first. The other frame is solid red
    // and would spoil each of the four corner checks.
    std::string path = folder.Write("pointer.ani", AnimatedCursor({IconFile({{BmpEntry(frame, 24), 9, 9}}), other}));
    Bstr name(std::u16string(path.begin(), path.end()));

    VARIANT_BOOL success = VARIANT_FALSE;
    ASSERT_EQ(object_->LoadImage(name.get(), &image_, &success), S_OK);
    ASSERT_EQ(success, VARIANT_TRUE);
    ASSERT_EQ(Size(), std::make_pair(32, 32));
    EXPECT_EQ(At(0, 31), 0xFF3366CCu);
    EXPECT_EQ(At(15, 0), 0xFF3366CCu);
    EXPECT_EQ(At(16, 31), 0xFFFFFFFFu);
    EXPECT_EQ(At(31, 0), 0xFFFFFFFFu);

    // image_ still holds the cursor's array here, so this load must also clear what an earlier
    // success left.
    std::string text = folder.Write("notes.cur", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    Bstr textName(std::u16string(text.begin(), text.end()));
    EXPECT_EQ(object_->LoadImage(textName.get(), &image_, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
    EXPECT_EQ(image_, nullptr);
}

} // namespace
