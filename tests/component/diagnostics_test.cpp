// IImageFileDiagnostics: the reason behind each kind of failure, in the words a user reads.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/files.h"
#include "support/scratch_folder.h"
#include "support/utf16.h"

#include <filesystem>
#include <memory>

namespace {

using orvik_test::Bstr;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

class Diagnostics : public testing::Test {
protected:
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file{orvik_test::NewImageFile()};
    std::unique_ptr<IImageFileDiagnostics, orvik_test::ReleaseInterface> diagnostics{Query(file.get())};
    ScratchFolder folder;

    static IImageFileDiagnostics* Query(IImageFile* object)
    {
        void* diagnostics = nullptr;
        EXPECT_EQ(object->QueryInterface(IID_IImageFileDiagnostics, &diagnostics), S_OK);
        return static_cast<IImageFileDiagnostics*>(diagnostics);
    }

    std::string Reason() const
    {
        Bstr reason;
        EXPECT_EQ(diagnostics->GetLastFailureReason(reason.out()), S_OK);
        const orvik_test::OleString text = reason.text();
        return std::string(text.begin(), text.end()); // the reasons here are ASCII
    }

    bool Load(const std::string& path, LONG frame = 0)
    {
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ(file->LoadFrame(Bstr(Utf16(path)).get(), frame, &image, &success), S_OK);
        orvik::ClearImageArray(&image);
        return success == VARIANT_TRUE;
    }

    using SaveMethod = HRESULT (STDMETHODCALLTYPE IImageFile::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);
    bool Save(SaveMethod save, SAFEARRAY* image, const std::string& path)
    {
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ((file.get()->*save)(&image, Bstr(Utf16(path)).get(), &success), S_OK);
        return success == VARIANT_TRUE;
    }
};

struct OwnedArray {
    SAFEARRAY* array;
    ~OwnedArray() { orvik::ClearImageArray(&array); }
};

TEST_F(Diagnostics, IsASecondInterfaceOfTheSameObject)
{
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(Reason(), "") << "no failure yet";
    void* back = nullptr;
    ASSERT_EQ(diagnostics->QueryInterface(IID_IImageFile, &back), S_OK);
    EXPECT_EQ(back, static_cast<void*>(file.get()));
    static_cast<IUnknown*>(back)->Release();
    EXPECT_EQ(diagnostics->GetLastFailureReason(nullptr), E_POINTER);
}

TEST_F(Diagnostics, LoadFailuresSayWhy)
{
#ifdef _WIN32
    GTEST_SKIP() << "the reasons are the Linux engine's and file service's; Windows' GDI+ and kernel32 give others";
#endif
    const OwnedArray picture{orvik::CreateImageArray(5, 4)};
    ASSERT_TRUE(Save(&IImageFile::SaveAsBmp, picture.array, folder.file("whole.bmp")));
    const std::string bmp = orvik_test::ReadText(folder.file("whole.bmp"));
    orvik_test::WriteText(folder.file("cut.bmp"), bmp.substr(0, 60));
    orvik_test::WriteText(folder.file("junk.bin"), std::string(300, 'j'));
    // A TGA header of 65535 x 65535 true-colour pixels.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[13] = tga[14] = tga[15] = '\xFF';
    tga[16] = 32;
    orvik_test::WriteText(folder.file("huge.tga"), tga + std::string(64, '\0'));

    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.png", "no such file"},
        {"junk.bin", "no reader recognises this file"},
        {"cut.bmp", "truncated: 60 of " + std::to_string(bmp.size()) + " bytes"},
        {"huge.tga", "65,535 x 65,535 pixels exceed the 2 GiB picture limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(Load(folder.file(c.file)));
        EXPECT_EQ(Reason(), c.reason);
    }
}

TEST_F(Diagnostics, AMissingFrameNamesTheCount)
{
    const OwnedArray page{orvik::CreateImageArray(3, 3)};
    ASSERT_EQ(file->put_TiffMultipaged(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, page.array, folder.file("pages.tif")));
    for (VARIANT_BOOL last : {VARIANT_FALSE, VARIANT_TRUE}) {
        SAFEARRAY* next = page.array;
        VARIANT_BOOL success = VARIANT_FALSE;
        ASSERT_EQ(file->SaveFrame(&next, last, &success), S_OK);
        ASSERT_EQ(success, VARIANT_TRUE);
    }
    EXPECT_TRUE(Load(folder.file("pages.tif"), 2));
    EXPECT_FALSE(Load(folder.file("pages.tif"), 5));
    EXPECT_EQ(Reason(), "frame 5 does not exist (3 frames)");
}

// Every file call would end such a path at its NUL: "h\0x.png" would be the file "h".
TEST_F(Diagnostics, APathHoldingANulIsRefusedByEveryMemberNotCut)
{
    const OwnedArray picture{orvik::CreateImageArray(4, 4)};
    const std::string cut = folder.file("h");
    ASSERT_TRUE(Save(&IImageFile::SaveAsPng, picture.array, cut)); // what a cut path would load
    const Bstr withNul(Utf16(cut) + orvik_test::OleString(1, 0) + Utf16("x.png"));
    const std::string reason = "the file name holds a NUL character";

    for (LONG frame : {0, 1}) {
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = VARIANT_TRUE;
        EXPECT_EQ(file->LoadFrame(withNul.get(), frame, &image, &success), S_OK);
        EXPECT_EQ(success, VARIANT_FALSE) << "frame " << frame;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(Reason(), reason);
    }
    LONG count = -1;
    EXPECT_EQ(file->GetFrameCount(withNul.get(), &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Reason(), reason);

    std::filesystem::remove(cut);
    std::vector<orvik_test::SaveMethod> saves = {&IImageFile::SaveAsWmf, &IImageFile::SaveAsEmf};
    for (const orvik_test::Writer& writer : orvik_test::kWriters)
        saves.push_back(writer.save);
    for (orvik_test::SaveMethod save : saves) {
        SAFEARRAY* image = picture.array;
        VARIANT_BOOL success = VARIANT_TRUE;
        EXPECT_EQ((file.get()->*save)(&image, withNul.get(), &success), S_OK);
        EXPECT_EQ(success, VARIANT_FALSE);
        EXPECT_EQ(Reason(), reason);
    }
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(Diagnostics, SaveFailuresSayWhy)
{
#ifdef _WIN32
    GTEST_SKIP() << "the reasons are the Linux engine's and file service's; Windows' GDI+ and kernel32 give others";
#endif
    const OwnedArray picture{orvik::CreateImageArray(4, 4)};
    SAFEARRAYBOUND bounds[3] = {{3, 0}, {4, 0}, {4, 0}};
    const OwnedArray threeChannels{SafeArrayCreate(VT_UI1, 3, bounds)};
    EXPECT_FALSE(Save(&IImageFile::SaveAsPng, threeChannels.array, folder.file("rgb.png")));
    EXPECT_EQ(Reason(), "the array has 3 channels; an Image array has 4 (blue, green, red, alpha)");

    EXPECT_FALSE(Save(&IImageFile::SaveAsPcx, picture.array, folder.file("nowhere/out.pcx")));
    EXPECT_EQ(Reason(), "no such folder: " + folder.file("nowhere"));

    std::filesystem::create_directory(folder.file("out"));
    EXPECT_FALSE(Save(&IImageFile::SaveAsTga, picture.array, folder.file("out")));
    EXPECT_EQ(Reason(), "is a directory");

    // Even root may not create files in sysfs.
    if (std::filesystem::is_directory("/sys/kernel")) {
        EXPECT_FALSE(Save(&IImageFile::SaveAsPng, picture.array, "/sys/kernel/out.png"));
        EXPECT_EQ(Reason(), "permission denied");
    }
    // A write that fails part-way: the device is full.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(Save(&IImageFile::SaveAsPcx, picture.array, "/dev/full"));
        EXPECT_EQ(Reason(), "no space left on device");
    }
    // A damaged file of a known kind is named as such.
    orvik_test::WriteText(folder.file("cut.jp2"), std::string("\0\0\0\x0CjP  \r\n\x87\n", 12) + "short");
    EXPECT_FALSE(Load(folder.file("cut.jp2")));
    EXPECT_EQ(Reason(), "damaged or unsupported JPEG 2000 data");

    // A later success leaves the latest failure's reason.
    EXPECT_TRUE(Save(&IImageFile::SaveAsPng, picture.array, folder.file("fine.png")));
    EXPECT_NE(Reason(), "");
}

} // namespace
