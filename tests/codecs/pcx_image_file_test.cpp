// LoadImage and the own-writer saves as a caller sees them through IImageFile.
#include "codecs/pcx_test_support.h"
#include "image_file_fixture.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

using orvik_test::Bstr;
using SaveMember = orvik_test::SaveMethod;

using orvik_test::Utf16;

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::optional<long> MemoryFigure(const std::string& key)
{
    // An unopened file makes the first getline fail, so the result is nullopt rather than an
    // exception.
    std::ifstream status("/proc/self/status");
    // The key has to stand at the start of the line with its colon. stol then skips the blanks
    // after the colon and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return std::nullopt;
}

// Starts a new peak of resident memory; false where the system does not allow it.
bool ResetMemoryPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 to clear_refs sets VmHWM back to the current resident size.
    clear << "5";
    // Without the flush the text would still sit in the stream's buffer, and the state returned
    // below would not show whether the kernel took the write.
    clear.flush();
    return static_cast<bool>(clear);
}

// A w x h Image array with the given lower bounds and a pattern in blue, green and red.
SAFEARRAY* PatternArray(LONG width, LONG height, LONG lower = 0, ULONG channels = 4)
{
    // The first dimension varies fastest in memory, so the channels of a pixel are adjacent, then
    // come the pixels of a row, then the rows. The lower bounds change only the indices, not this
    // layout.
    SAFEARRAYBOUND bounds[3] = {{channels, lower}, {static_cast<ULONG>(width), lower}, {static_cast<ULONG>(height), lower}};
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 3, bounds);
    auto* data = static_cast<BYTE*>(array->pvData);
    // Values wrap at 256: pixel 5, channel 1 gives 185 + 91 = 276, stored as 20. With four
    // channels, the alpha of pixel 0 is 273 - 256 = 17, so the pattern is not opaque.
    for (LONG i = 0; i < width * height; ++i)
        for (ULONG c = 0; c < channels; ++c)
            data[channels * i + c] = static_cast<BYTE>(i * 37 + c * 91);
    return array;
}

class OwnCodecsThroughImageFile : public testing::Test {
protected:
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> object{orvik_test::NewImageFile()};
    orvik_test::ScratchFolder folder;

    // The method gets the address of this function's copy of the pointer; the caller keeps the
    // array and destroys it.
    bool Save(SaveMember save, SAFEARRAY* array, const std::string& name)
    {
        // Starts as true, so a refusal counts only if the method itself writes VARIANT_FALSE. The
        // HRESULT is expected to be S_OK even then.
        VARIANT_BOOL success = VARIANT_TRUE;
        const Bstr path(Utf16(name));
        EXPECT_EQ(((*object).*save)(&array, path.get(), &success), S_OK);
        return success == VARIANT_TRUE;
    }
    // An array already in *image is given up to the call; whatever is there afterwards is the
    // caller's to destroy.
    bool Load(const std::string& name, SAFEARRAY** image)
    {
        VARIANT_BOOL success = VARIANT_TRUE;
        const Bstr path(Utf16(name));
        EXPECT_EQ(object->LoadImage(path.get(), image, &success), S_OK);
        return success == VARIANT_TRUE;
    }
};

TEST_F(OwnCodecsThroughImageFile, EachWriterRoundTripsThroughLoadImage)
{
    // Names with another format's extension: the readers go by content.
    const std::pair<SaveMember, const char*> writers[] = {
        {&IImageFile::SaveAsPcx, "pcx-named.jpg"}, {&IImageFile::SaveAsTga, "tga-named.png"},
        {&IImageFile::SaveAsRas, "ras-named.bmp"}};
    // Set before the loop so that a reader touching the properties would show up after it.
    Bstr title(OLESTR("kept"));
    ASSERT_EQ(object->put_InfoTitle(title.get()), S_OK);
    for (const auto& [save, name] : writers) {
        SCOPED_TRACE(name);
        SAFEARRAY* array = PatternArray(5, 3);
        ASSERT_TRUE(Save(save, array, folder.file(name)));
        SAFEARRAY* loaded = nullptr;
        ASSERT_TRUE(Load(folder.file(name), &loaded));
        // Same colours; alpha 255 from LoadImage whatever the array held.
        EXPECT_EQ(orvik_test::RgbOfImageArray(loaded, 255), orvik_test::RgbOfImageArray(array));
        SafeArrayDestroy(loaded);
        SafeArrayDestroy(array);
    }
    Bstr after;
    object->get_InfoTitle(after.out());
    EXPECT_EQ(after.text(), OLESTR("kept")); // own readers leave the properties alone
}

TEST_F(OwnCodecsThroughImageFile, LoadImageFailuresLeaveTheVariableNull)
{
    // Starts with a real array, since a variable that was null already would prove nothing.
    SAFEARRAY* image = PatternArray(2, 2);
    EXPECT_FALSE(Load(folder.file("missing.pcx"), &image));
    EXPECT_EQ(image, nullptr); // the old array was destroyed first
    // 0x0A is the first byte of a PCX file and 300 bytes exceed its 128-byte header, so neither
    // the first byte nor the length alone gives the junk away.
    orvik_test::WriteText(folder.file("junk.pcx"), std::string(300, '\x0A'));
    EXPECT_FALSE(Load(folder.file("junk.pcx"), &image));
    EXPECT_EQ(image, nullptr);

    VARIANT_BOOL success = VARIANT_TRUE;
    // Called directly because Load always passes a path and a success variable of its own.
    EXPECT_EQ(object->LoadImage(nullptr, &image, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
    const Bstr path(Utf16(folder.file("missing.pcx")));
    EXPECT_EQ(object->LoadImage(path.get(), nullptr, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
}

TEST_F(OwnCodecsThroughImageFile, SavesExamineTheArray)
{
    const std::string name = folder.file("out.pcx");
    SAFEARRAY* threeChannels = PatternArray(4, 4, 0, 3);
    SAFEARRAYBOUND bounds[3] = {{4, 0}, {4, 0}, {4, 0}};
    SAFEARRAY* words = SafeArrayCreate(VT_I2, 3, bounds);
    for (SaveMember save : {&IImageFile::SaveAsPcx, &IImageFile::SaveAsTga, &IImageFile::SaveAsRas}) {
        EXPECT_FALSE(Save(save, threeChannels, name));
        EXPECT_FALSE(Save(save, words, name));
        EXPECT_FALSE(Save(save, nullptr, name));
        VARIANT_BOOL success = VARIANT_TRUE;
        EXPECT_EQ(((*object).*save)(nullptr, Bstr(OLESTR("x.pcx")).get(), &success), S_OK);
        EXPECT_EQ(success, VARIANT_FALSE);
    }
    EXPECT_TRUE(folder.entries().empty());
    for (SAFEARRAY* array : {threeChannels, words})
        SafeArrayDestroy(array);

    // A missing path fails; a path the writer cannot replace leaves what is there.
    SAFEARRAY* good = PatternArray(3, 3);
    EXPECT_FALSE(Save(&IImageFile::SaveAsPcx, good, ""));
    VARIANT_BOOL success = VARIANT_TRUE;
    EXPECT_EQ(object->SaveAsPcx(&good, nullptr, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
    std::filesystem::create_directory(folder.file("taken.pcx"));
    EXPECT_FALSE(Save(&IImageFile::SaveAsPcx, good, folder.file("taken.pcx")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("taken.pcx")));
    EXPECT_EQ(folder.entries().size(), 1u);
    SafeArrayDestroy(good);
}

// The decoded array goes to the caller as it is: a picture of 48 MB from a small file
// never has a second copy beside it.
TEST_F(OwnCodecsThroughImageFile, LoadImageHoldsThePictureOnce)
{
    constexpr LONG kWidth = 4000;
    constexpr LONG kHeight = 3000;
    // 48,000,000 bytes / 1024 = 46875 KiB.
    constexpr long kArrayKiB = 4L * kWidth * kHeight / 1024;
    SAFEARRAY* uniform = orvik::CreateImageArray(kWidth, kHeight);
    // One repeated value packs well with PCX run lengths, which keeps the file small next to the
    // picture.
    std::fill_n(static_cast<BYTE*>(uniform->pvData), 4L * kWidth * kHeight, BYTE{0x5A});
    const std::string name = folder.file("uniform.pcx");
    ASSERT_TRUE(Save(&IImageFile::SaveAsPcx, uniform, name));
    SafeArrayDestroy(uniform);

    if (!ResetMemoryPeak())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    const auto before = MemoryFigure("VmRSS");
    SAFEARRAY* loaded = nullptr;
    ASSERT_TRUE(Load(name, &loaded));
    // Read before the picture is examined below, as memory used there would raise the peak too.
    const auto peak = MemoryFigure("VmHWM");
    ASSERT_TRUE(before && peak);
    // The limit is 70312 KiB: one array of 46875 fits with room for buffers, two would need 93750.
    EXPECT_LT(*peak - *before, kArrayKiB * 3 / 2) << "KiB above the start, for an array of " << kArrayKiB;
    const orvik_test::RgbPicture picture = orvik_test::RgbOfImageArray(loaded, 255);
    EXPECT_EQ(picture.width, kWidth);
    // The last pixel shows that decoding reached the end of the picture.
    EXPECT_EQ(picture.at(kWidth - 1, kHeight - 1), 0x5A5A5Au);
    SafeArrayDestroy(loaded);
}

TEST_F(OwnCodecsThroughImageFile, LowerBoundsDoNotMatter)
{
    // Both arrays hold the same bytes and differ only in their lower bounds, 0 and 1.
    SAFEARRAY* zero = PatternArray(3, 2, 0);
    SAFEARRAY* one = PatternArray(3, 2, 1);
    ASSERT_TRUE(Save(&IImageFile::SaveAsPcx, zero, folder.file("zero.pcx")));
    ASSERT_TRUE(Save(&IImageFile::SaveAsPcx, one, folder.file("one.pcx")));
    // Comparing whole files covers the headers as well as the pixels.
    EXPECT_EQ(orvik_test::ReadText(folder.file("zero.pcx")), orvik_test::ReadText(folder.file("one.pcx")));
    SafeArrayDestroy(zero);
    SafeArrayDestroy(one);
}

} // namespace
