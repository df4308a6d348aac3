// IImageFile2 beside IImageFile: one object, one identity, and the save that the path's
// extension chooses.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/files.h"
#include "support/scratch_folder.h"

#include <filesystem>
#include <memory>

namespace {

using orvik_test::Bstr;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

// The returned pointer carries the reference QueryInterface added, so callers here put it straight
// into a unique_ptr that releases it. The cast goes through void*, so iid must name the same
// interface as the template argument; the compiler cannot tell when they differ.
template <typename Interface>
Interface* Query(IUnknown* object, REFIID iid)
{
    void* result = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &result), S_OK);
    return static_cast<Interface*>(result);
}

class ExtendedInterface : public testing::Test {
protected:
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> first{orvik_test::NewImageFile()};
    // Members are built in declaration order, so first exists by the time this queries it. Both
    // hold a reference of their own to the one object.
    std::unique_ptr<IImageFile2, orvik_test::ReleaseInterface> file{Query<IImageFile2>(first.get(), IID_IImageFile2)};
    ScratchFolder folder;

    SAFEARRAY* Picture()
    {
        SAFEARRAY* image = orvik::CreateImageArray(5, 3);
        auto* bytes = static_cast<BYTE*>(image->pvData);
        // Stepping by 17 wraps within a byte: index 15 gives 255 and index 16 gives 272, stored as
        // 16. The 60 bytes still all differ from one another.
        for (int i = 0; i < 5 * 3 * 4; ++i)
            bytes[i] = static_cast<BYTE>(i * 17);
        return image;
    }

    // A refused save still returns S_OK and only the success flag tells it apart, so the HRESULT
    // is checked here and the flag goes to the caller.
    bool Save(SAFEARRAY* image, const std::string& path)
    {
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ(file->Save(&image, Bstr(Utf16(path)).get(), &success), S_OK);
        return success == VARIANT_TRUE;
    }

    // The text is narrowed unit by unit, which keeps ASCII messages such as the one searched for
    // below intact.
    std::string Reason()
    {
        std::unique_ptr<IImageFileDiagnostics, orvik_test::ReleaseInterface> diagnostics{
            Query<IImageFileDiagnostics>(file.get(), IID_IImageFileDiagnostics)};
        Bstr reason;
        EXPECT_EQ(diagnostics->GetLastFailureReason(reason.out()), S_OK);
        const orvik_test::OleString text = reason.text();
        return std::string(text.begin(), text.end());
    }
};

TEST_F(ExtendedInterface, BothInterfacesAreOneObjectWithOneTable)
{
    std::unique_ptr<IUnknown, orvik_test::ReleaseInterface> fromFirst{Query<IUnknown>(first.get(), IID_IUnknown)};
    std::unique_ptr<IUnknown, orvik_test::ReleaseInterface> fromSecond{Query<IUnknown>(file.get(), IID_IUnknown)};
    EXPECT_EQ(fromFirst.get(), fromSecond.get());
    // IImageFile2's table begins with IImageFile's: the same pointer serves both.
    EXPECT_EQ(static_cast<IImageFile*>(file.get()), first.get());
    std::unique_ptr<IDispatch, orvik_test::ReleaseInterface> dispatch{Query<IDispatch>(first.get(), IID_IDispatch)};
    EXPECT_EQ(dispatch.get(), static_cast<IDispatch*>(file.get()));
}

TEST_F(ExtendedInterface, SaveWritesWhatTheExtensionsMemberWrites)
{
    struct Case {
        const char* name;
        orvik_test::SaveMethod member;
    };
    std::vector<Case> cases = {{"a.wmf", &IImageFile::SaveAsWmf}, {"a.emf", &IImageFile::SaveAsEmf},
                               {"a.jpeg", &IImageFile::SaveAsJpeg}, {"a.TIFF", &IImageFile::SaveAsTiff},
                               {"a.sun", &IImageFile::SaveAsRas}, {"a.j2k", &IImageFile::SaveAsJ2k}};
    for (const orvik_test::Writer& writer : orvik_test::kWriters)
        cases.push_back({writer.extension, writer.save});
    SAFEARRAY* image = Picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer table gives bare extensions while the cases above are whole names: png
        // becomes b.png, and a.TIFF stays as it is.
        const std::string name = std::string(c.name).find('.') == std::string::npos ? std::string("b.") + c.name : c.name;
        const std::string byExtension = folder.file(name);
        const std::string byMember = folder.file("member-" + name);
        ASSERT_TRUE(Save(image, byExtension));
        VARIANT_BOOL success = VARIANT_FALSE;
        // The member pointer is IImageFile's but is called through the IImageFile2 pointer, which
        // works because that interface derives from it.
        ASSERT_EQ((file.get()->*c.member)(&image, Bstr(Utf16(byMember)).get(), &success), S_OK);
        ASSERT_EQ(success, VARIANT_TRUE);
        EXPECT_EQ(orvik_test::ReadBytes(byExtension), orvik_test::ReadBytes(byMember));
    }
    orvik::ClearImageArray(&image);
}

TEST_F(ExtendedInterface, SaveRefusesANameWithoutAKnownExtension)
{
    SAFEARRAY* image = Picture();
    // Two of these hold a known extension in the wrong place: folder.png/picture has it in the
    // folder part, and picture.png. ends in a dot, which leaves the extension after it empty.
    for (const char* name : {"picture", "picture.xyz", "folder.png/picture", "picture.png."}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        EXPECT_FALSE(Save(image, path));
        EXPECT_NE(Reason().find("no writer for this file name's extension (known: .bmp"), std::string::npos) << Reason();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    orvik::ClearImageArray(&image);
}

} // namespace
