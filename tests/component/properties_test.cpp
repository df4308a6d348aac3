/*
 * Checks that an IImageFile object's properties start with fixed defaults, store what they are
 * given and hand out separate copies, and that the object manages its lifetime and interfaces as
 * COM expects. The text properties are driven through a table of member function pointers, so one
 * loop puts each of them through the same assertions; the numeric ones are called by name. Tests
 * on the fixture share its single object within a test, while the lifecycle tests create their own
 * because they depend on exactly when objects are released.
 */
#include "image_file_fixture.h"
#include "support/engine_start.h"
#include "support/wine.h"

#include <memory>

namespace {

using orvik_test::Bstr;
using TextGetter = HRESULT (STDMETHODCALLTYPE IImageFile::*)(BSTR*);
using TextPutter = HRESULT (STDMETHODCALLTYPE IImageFile::*)(BSTR);

// The pointers are bound to an object at the call, as in (file.get()->*p.get)(...); name only
// labels a failing entry.
struct TextProperty {
    const char* name;
    TextGetter get;
    TextPutter put;
};

const TextProperty kTexts[] = {
    {"InfoTitle", &IImageFile::get_InfoTitle, &IImageFile::put_InfoTitle},
    {"InfoDescription", &IImageFile::get_InfoDescription, &IImageFile::put_InfoDescription},
    {"InfoDateTime", &IImageFile::get_InfoDateTime, &IImageFile::put_InfoDateTime},
    {"InfoAuthor", &IImageFile::get_InfoAuthor, &IImageFile::put_InfoAuthor},
    {"InfoCopyright", &IImageFile::get_InfoCopyright, &IImageFile::put_InfoCopyright},
    {"InfoEquipmentType", &IImageFile::get_InfoEquipmentType, &IImageFile::put_InfoEquipmentType},
    {"InfoEquipmentModel", &IImageFile::get_InfoEquipmentModel, &IImageFile::put_InfoEquipmentModel},
};

class Properties : public testing::Test {
protected:
    // googletest builds a new fixture for each test, so a value put by one test cannot leak into
    // the defaults another one checks.
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file{orvik_test::NewImageFile()};
};

TEST_F(Properties, NewObjectHasTheDefaults)
{
    LONG value = 0;
    EXPECT_EQ(file->get_JpegQuality(&value), S_OK);
    EXPECT_EQ(value, 75);
    file->get_TiffCompression(&value);
    EXPECT_EQ(value, 0);
    file->get_BitmapType(&value);
    EXPECT_EQ(value, 1);
    // Starts as the opposite of the expected result, so a getter that wrote nothing would fail.
    VARIANT_BOOL multipaged = VARIANT_TRUE;
    file->get_TiffMultipaged(&multipaged);
    EXPECT_EQ(multipaged, VARIANT_FALSE);
    double resolution = 0;
    file->get_InfoVerticalResolution(&resolution);
    EXPECT_EQ(resolution, -1.0);
    file->get_InfoHorizontalResolution(&resolution);
    EXPECT_EQ(resolution, -1.0);
    for (const TextProperty& p : kTexts) {
        Bstr text;
        EXPECT_EQ((file.get()->*p.get)(text.out()), S_OK);
        // SysStringLen gives 0 for a null BSTR as well as an empty one, so only this pointer check
        // tells the two apart.
        EXPECT_NE(text.get(), nullptr) << p.name << " is empty, not null";
        EXPECT_EQ(SysStringLen(text.get()), 0u) << p.name;
    }
}

TEST_F(Properties, NumbersAreStoredUnchecked)
{
    LONG value = 0;
    file->put_JpegQuality(150);
    file->get_JpegQuality(&value);
    EXPECT_EQ(value, 150);
    file->put_BitmapType(-3);
    file->get_BitmapType(&value);
    EXPECT_EQ(value, -3);
    file->put_TiffCompression(-1);
    file->get_TiffCompression(&value);
    EXPECT_EQ(value, -1);
    VARIANT_BOOL multipaged = 0;
    // VARIANT_TRUE is -1, so reading back 1 shows that the putter does not normalise the flag.
    file->put_TiffMultipaged(1);
    file->get_TiffMultipaged(&multipaged);
    EXPECT_EQ(multipaged, 1);
    double resolution = 0;
    file->put_InfoHorizontalResolution(300.5);
    file->get_InfoHorizontalResolution(&resolution);
    EXPECT_EQ(resolution, 300.5);
}

TEST_F(Properties, TextsAreCutAtTheFirstNulAndNullStaysNull)
{
    for (const TextProperty& p : kTexts) {
        // The length 5 counts the embedded NUL, and a BSTR carries its own length, so all five
        // characters reach the putter although only "ab" comes back.
        Bstr withNul(orvik_test::OleString(OLESTR("ab\0cd"), 5));
        EXPECT_EQ((file.get()->*p.put)(withNul.get()), S_OK);
        Bstr read;
        (file.get()->*p.get)(read.out());
        EXPECT_EQ(read.text(), OLESTR("ab")) << p.name;

        // The property holds "ab" here, so null has to replace a value, and it reads back as null
        // rather than as the empty string of a new object.
        EXPECT_EQ((file.get()->*p.put)(nullptr), S_OK);
        Bstr null;
        EXPECT_EQ((file.get()->*p.get)(null.out()), S_OK);
        EXPECT_EQ(null.get(), nullptr) << p.name;
    }
}

TEST_F(Properties, GetsReturnIndependentExactCopies)
{
    Bstr author(OLESTR("Zo\u00eb \U0001F600"));
    file->put_InfoAuthor(author.get());
    Bstr first;
    Bstr second;
    file->get_InfoAuthor(first.out());
    file->get_InfoAuthor(second.out());
    // Each caller frees the string it receives, so sharing one buffer between gets would lead to a
    // double free.
    EXPECT_NE(first.get(), author.get());
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first.text(), author.text());
    EXPECT_EQ(SysStringByteLen(first.get()), SysStringByteLen(author.get()));
}

TEST_F(Properties, NullOutPointersGiveEPointer)
{
    EXPECT_EQ(file->get_JpegQuality(nullptr), E_POINTER);
    EXPECT_EQ(file->get_TiffMultipaged(nullptr), E_POINTER);
    EXPECT_EQ(file->get_InfoVerticalResolution(nullptr), E_POINTER);
    for (const TextProperty& p : kTexts)
        EXPECT_EQ((file.get()->*p.get)(nullptr), E_POINTER) << p.name;
}

TEST(Lifecycle, EachObjectHoldsItsOwnEngineStart)
{
    if (orvik_test::UnderWine())
        GTEST_SKIP() << "Wine's GDI+ serves calls without a start";
    // Must hold before the first object is made, otherwise the final check could not tie the stop
    // to the last Release.
    ASSERT_FALSE(orvik_test::EngineIsRunning());
    IImageFile* first = orvik_test::NewImageFile();
    IImageFile* second = orvik_test::NewImageFile();
    EXPECT_TRUE(orvik_test::EngineIsRunning());
    first->Release();
    EXPECT_TRUE(orvik_test::EngineIsRunning());
    second->Release();
    EXPECT_FALSE(orvik_test::EngineIsRunning());
}

TEST(Lifecycle, AnswersItsInterfacesOnly)
{
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file(orvik_test::NewImageFile());
    void* p = nullptr;
    EXPECT_EQ(file->QueryInterface(IID_IDispatch, &p), S_OK);
    // The successful query added a reference, which the Release below gives back; the unique_ptr
    // still owns the original one.
    EXPECT_EQ(p, static_cast<void*>(file.get()));
    static_cast<IUnknown*>(p)->Release();
    const IID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(file->QueryInterface(other, &p), E_NOINTERFACE);
    // p still held the address from the first query, so null here proves that a refused query
    // clears the out pointer.
    EXPECT_EQ(p, nullptr);
}

} // namespace
