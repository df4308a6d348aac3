// IImageFileDiagnostics: the reason behind each kind of failure, in the words a user reads.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/corpus.h"
#include "support/files.h"
#include "support/scratch_folder.h"
#include "support/utf16.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using orvik_test::Bstr;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

// Provokes one failure after another through IImageFile and compares the reason that the same
// object then gives through IImageFileDiagnostics. A failed load or save still returns S_OK and
// reports itself in the success flag, so Load and Save expect S_OK and return that flag. The
// reason is state kept by the object: a later failure replaces it and a later success leaves it,
// so Reason must be read before the next failing call. Bad input comes from a corpus, from cut or
// junk files, and from the builders in the lower half, which assemble headers field by field with
// Put.
class Diagnostics : public testing::Test {
protected:
    // Declared before diagnostics because members are initialised in this order and Query needs
    // the object to exist already.
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file{orvik_test::NewImageFile()};
    // QueryInterface hands out a counted reference, so this pointer has an owner of its own beside
    // file.
    std::unique_ptr<IImageFileDiagnostics, orvik_test::ReleaseInterface> diagnostics{Query(file.get())};
    ScratchFolder folder;

    // Static, as it runs while the fixture's members are still being initialised. A failed query
    // is recorded by EXPECT and leaves the pointer null, since ASSERT cannot be used in a function
    // that returns a value.
    static IImageFileDiagnostics* Query(IImageFile* object)
    {
        void* diagnostics = nullptr;
        EXPECT_EQ(object->QueryInterface(IID_IImageFileDiagnostics, &diagnostics), S_OK);
        return static_cast<IImageFileDiagnostics*>(diagnostics);
    }

    // Asks the object anew at each call, so the text is that of the latest failure, or empty
    // before the first one.
    std::string Reason() const
    {
        Bstr reason;
        EXPECT_EQ(diagnostics->GetLastFailureReason(reason.out()), S_OK);
        const orvik_test::OleString text = reason.text();
        return std::string(text.begin(), text.end()); // the reasons here are ASCII
    }

    // Only the outcome matters to callers, so the loaded array is released here.
    bool Load(const std::string& path, LONG frame = 0)
    {
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ(file->LoadFrame(Bstr(Utf16(path)).get(), frame, &image, &success), S_OK);
        orvik::ClearImageArray(&image);
        return success == VARIANT_TRUE;
    }

    using SaveMethod = HRESULT (STDMETHODCALLTYPE IImageFile::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);
    // Takes the writer as a pointer to member, so that one helper serves each format. The array is
    // passed by value: the call gets the address of this local copy, and the caller's pointer
    // stays as it was.
    bool Save(SaveMethod save, SAFEARRAY* image, const std::string& path)
    {
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ((file.get()->*save)(&image, Bstr(Utf16(path)).get(), &success), S_OK);
        return success == VARIANT_TRUE;
    }
};

// Releases the array at the end of the scope, also when an ASSERT leaves the test early. It must
// not be copied, as both copies would clear the same array.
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
    // The query above added a reference; without this Release the object would outlive the
    // fixture's pointers.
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
    // Read back for its length too: the reason expected for cut.bmp is built from bmp.size(), so
    // the test does not depend on how large the writer makes the file.
    const std::string bmp = orvik_test::ReadText(folder.file("whole.bmp"));
    orvik_test::WriteText(folder.file("cut.bmp"), bmp.substr(0, 60));
    orvik_test::WriteText(folder.file("junk.bin"), std::string(300, 'j'));
    // A TGA header of 65535 x 65535 true-colour pixels.
    std::string tga(18, '\0');
    // Byte 2 is the image type, bytes 12 to 15 hold width and height as two 16-bit fields, and
    // byte 16 is the bits per pixel. At 4 bytes a pixel the picture would take about 16 GiB.
    tga[2] = 2;
    tga[12] = tga[13] = tga[14] = tga[15] = '\xFF';
    tga[16] = 32;
    // 64 bytes are the data of just 16 pixels, yet the expected reason is the size limit: the
    // dimensions must be judged before the missing data is noticed.
    orvik_test::WriteText(folder.file("huge.tga"), tga + std::string(64, '\0'));

    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.png", "no such file"},
        {"junk.bin", "no reader recognises this file"},
        {"cut.bmp", "BMP: truncated: 60 of " + std::to_string(bmp.size()) + " bytes"},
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
    // Must be set before SaveAsTiff, so that the file written there stays open to the pages
    // SaveFrame adds.
    ASSERT_EQ(file->put_TiffMultipaged(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, page.array, folder.file("pages.tif")));
    // SaveAsTiff wrote the first page and this loop adds two, the second flagged as the last. That
    // makes 3 frames, numbered 0 to 2, so frame 2 loads below and frame 5 does not.
    for (VARIANT_BOOL last : {VARIANT_FALSE, VARIANT_TRUE}) {
        // SaveFrame wants the address of a changeable pointer, and the member of a const
        // OwnedArray is not one.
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
    // A BSTR carries its length, so the text behind the NUL survives in it. The NUL is added by
    // count and value because a literal would end there.
    const Bstr withNul(Utf16(cut) + orvik_test::OleString(1, 0) + Utf16("x.png"));
    const std::string reason = "the file name holds a NUL character";

    // Both the first frame and a later one are asked for, as either request must refuse the path.
    for (LONG frame : {0, 1}) {
        SAFEARRAY* image = nullptr;
        // Starts as true so that the check below proves the call wrote false, rather than left the
        // variable alone.
        VARIANT_BOOL success = VARIANT_TRUE;
        EXPECT_EQ(file->LoadFrame(withNul.get(), frame, &image, &success), S_OK);
        EXPECT_EQ(success, VARIANT_FALSE) << "frame " << frame;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(Reason(), reason);
    }
    // Starts at -1 for the same reason: the 0 expected below has to come from the call.
    LONG count = -1;
    EXPECT_EQ(file->GetFrameCount(withNul.get(), &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Reason(), reason);

    // With the decoy gone the folder is empty, so a save that cut the path would leave a file for
    // the last check to find.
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
    // Each bound is an element count and a lower bound, channels first: 3 channels of 4 x 4 pixels
    // where an Image array has 4.
    SAFEARRAYBOUND bounds[3] = {{3, 0}, {4, 0}, {4, 0}};
    const OwnedArray threeChannels{SafeArrayCreate(VT_UI1, 3, bounds)};
    EXPECT_FALSE(Save(&IImageFile::SaveAsPng, threeChannels.array, folder.file("rgb.png")));
    EXPECT_EQ(Reason(), "the array has 3 channels; an Image array has 4 (blue, green, red, alpha)");

    // The folder "nowhere" is never created, and the reason names that folder rather than the
    // file.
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
    // The file is a whole 12-byte signature box and then 5 bytes, fewer than the 8 that a box
    // header takes.
    EXPECT_FALSE(Load(folder.file("cut.jp2")));
    EXPECT_EQ(Reason(), "JPEG 2000: no file type box follows the signature box");

    // A later success leaves the latest failure's reason.
    EXPECT_TRUE(Save(&IImageFile::SaveAsPng, picture.array, folder.file("fine.png")));
    EXPECT_NE(Reason(), "");
}

// Little-endian (or big-endian) fields of `bytes` each appended to a fixture.
void Put(std::string& out, std::initializer_list<std::uint32_t> values, int bytes, bool big = false)
{
    // Byte i is found by a shift of 8 * i, or of 8 * (bytes - 1 - i) for big-endian, and the cast
    // drops the rest. So 1440 (0x5A0) in 2 bytes becomes A0 05, or 05 A0 when big. Bits above the
    // given width are lost without notice.
    for (const std::uint32_t value : values)
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(value >> 8 * (big ? bytes - 1 - i : i));
}

// A one-strip uncompressed TIFF of 4 x 4 pixels with the layout its tags give.
struct TiffLayout {
    // Tag values in the order the fixtures list them. A zero in sampleFormat or extraSamples
    // leaves that tag out of the file.
    std::uint16_t bits, samples, photometric, compression, sampleFormat, extraSamples;
    std::uint32_t width = 4, height = 4;
};
std::string Tiff(const TiffLayout& t)
{
    // Each row is rounded up to whole bytes. For 30,000 x 30,000 pixels of 3 samples of 8 bits
    // this gives 90,000 * 30,000 = 2,700,000,000, which still fits 32 bits; a larger layout may
    // wrap.
    const std::uint32_t dataBytes = (t.width * t.bits * t.samples + 7) / 8 * t.height;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {256, t.width}, {257, t.height}, {258, t.bits}, {259, t.compression}, {262, t.photometric}, {273, 0},
        {277, t.samples}, {278, t.height}, {279, dataBytes}};
    // The optional tags go last because a TIFF directory is sorted by tag number, and 338 and 339
    // follow 279.
    if (t.extraSamples)
        tags.push_back({338, t.extraSamples});
    if (t.sampleFormat)
        tags.push_back({339, t.sampleFormat});
    std::string out = "II*";
    // Appended by itself, as a NUL within the literal would end the string there.
    out += '\0';
    Put(out, {8}, 4);
    Put(out, {static_cast<std::uint32_t>(tags.size())}, 2);
    // The strip follows the 8-byte header, the 2-byte count, 12 bytes per entry and the 4-byte
    // link to a next directory: 122 with nine tags. It depends on the number of tags, so tag 273
    // holds 0 in the list and gets this value in the loop.
    const std::uint32_t dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
    for (const auto& [tag, value] : tags) {
        const bool offsets = tag == 273;
        // These tags are written as type 4 (32 bits), the others as type 3 (16 bits).
        const bool longValue = offsets || tag == 279 || tag == 256 || tag == 257 || tag == 278;
        Put(out, {tag}, 2);
        Put(out, {longValue ? 4u : 3u}, 2);
        Put(out, {1}, 4);
        Put(out, {offsets ? dataAt : value}, longValue ? 4 : 2);
        // An entry's value field is 4 bytes wide whatever its type, so a 16-bit value is padded to
        // keep each entry at 12 bytes.
        if (!longValue)
            Put(out, {0}, 2);
    }
    // A zero link marks this directory as the last.
    Put(out, {0}, 4);
    // A picture over the limit is refused by its tags: its data need not be there.
    return out + std::string(std::min<std::uint32_t>(dataBytes, 4096), '\0');
}

// At 4 bytes a pixel, 30,000 squared is 3,600,000,000 bytes, above the limit of 2,147,483,648. The
// value also fits the 16-bit size fields of GIF and PCX.
constexpr std::uint32_t kOverLimit = 30000;

std::string BmpOverLimit()
{
    std::string out = "BM";
    // File size, a reserved field and the offset of the pixels. The 14-byte file header and the
    // 40-byte info header make 54, where the file ends without a pixel.
    Put(out, {54, 0, 54}, 4);
    Put(out, {40, kOverLimit, kOverLimit}, 4);
    Put(out, {1, 24}, 2);
    return out + std::string(24, '\0');
}

std::string GifOverLimit()
{
    std::string out = "GIF89a";
    Put(out, {kOverLimit, kOverLimit}, 2);
    // The rest of the screen descriptor and the trailer: there is no frame, so the logical screen
    // alone has to trip the limit.
    return out + std::string(3, '\0') + ";";
}

std::string PcxOverLimit()
{
    std::string out = "\x0A\x05\x01\x08";
    // The window's corners are inclusive, hence the - 1: 0 to 29,999 is 30,000 pixels.
    Put(out, {0, 0, kOverLimit - 1, kOverLimit - 1}, 2);
    // Pads up to byte 65, where the number of planes stands, followed by the bytes per row of one
    // plane.
    out.resize(65, '\0');
    out += '\x03';
    Put(out, {kOverLimit}, 2);
    return out + std::string(128 - out.size() + 16, '\0');
}

std::string RasOverLimit()
{
    std::string out;
    // Sun Raster fields are big-endian: magic, width, height, depth, data length, type, and the
    // kind and length of the colour map.
    Put(out, {0x59A66A95, kOverLimit, kOverLimit, 24, 0, 1, 0, 0}, 4, true);
    return out + std::string(16, '\0');
}

// Start of code stream and the size marker of one 8-bit component.
std::string J2kOverLimit()
{
    std::string out = "\xFF\x4F\xFF\x51";
    // The marker's length counts itself: 2 + 2 + 32 + 2 bytes and 3 for the one component make 41.
    Put(out, {41, 0}, 2, true);
    Put(out, {kOverLimit, kOverLimit, 0, 0, kOverLimit, kOverLimit, 0, 0}, 4, true);
    Put(out, {1}, 2, true);
    return out + "\x07\x01\x01\xFF\xD9";
}

// A placeable WMF whose bounding box is empty, and an EMF whose header has neither a frame
// nor bounds.
std::string WmfWithEmptyBox()
{
    std::string out;
    Put(out, {0x9AC6CDD7}, 4);
    // The handle and the four edges of the box, all zero, so the box has neither width nor height.
    out += std::string(10, '\0');
    Put(out, {1440}, 2);
    out += std::string(6, '\0');
    Put(out, {1, 9, 0x300}, 2);
    // Header: 12 words in all, no objects, the largest record 3 words; then the end record.
    Put(out, {12}, 4);
    Put(out, {0}, 2);
    Put(out, {3}, 4);
    Put(out, {0}, 2);
    // The end record: a size of 3 words and function 0. With the 9 words of the header it makes
    // the 12 declared above.
    Put(out, {3}, 4);
    Put(out, {0}, 2);
    return out;
}

std::string EmfWithoutBounds()
{
    std::string out;
    // The header record (bounds right and bottom -1, an empty frame, " EMF", 108 bytes in
    // 2 records), then the end-of-file record.
    Put(out, {1, 88, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0x464D4520, 0x10000, 108, 2}, 4);
    // The 14 fields fill 56 bytes and are padded to the 88 the record declares; the 20-byte end
    // record brings the file to the 108 in its header.
    out += std::string(88 - out.size(), '\0');
    Put(out, {14, 20, 0, 0, 20}, 4);
    return out;
}

// Each reader names the format and what is wrong, in its library's words or its own.
TEST_F(Diagnostics, EveryReaderSaysWhatIsWrongWithTheFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "the reasons are the Linux engine's; Windows' GDI+ gives statuses only";
#endif
    struct Case {
        std::string file;   // in the corpus, or a fixture written here
        std::string reason; // a part of the reason
    };
    const Case corpus[] = {
        {"broken/png/badcrc.png", "PNG: CRC error in an IDAT chunk"},
        {"broken/png/badadler.png", "PNG: incorrect data check in an IDAT chunk"},
        {"broken/png/broken_data_stream.png", "PNG: bad adaptive filter value"},
        {"broken/png/truncated_image.png", "PNG: the file ends inside a chunk (at byte 33 of 81,920)"},
        {"broken/jpeg/truncated_jpeg.jpg", "JPEG: the file ends inside the picture data"},
        {"broken/gif/zero_width.gif", "GIF: the logical screen is 0 pixels wide or high"},
        {"broken/tiff/made_hopper_lzw_truncated.tif", "TIFF: can not read TIFF directory count"},
        {"broken/tiff/libtiff_segfault.tif", "TIFF: the strip offsets or byte counts list fewer strips than the page has"},
        {"broken/bmp/badbitcount.bmp", "BMP: 30000 bits per pixel is not supported"},
        {"broken/bmp/badplanes.bmp", "BMP: the header gives a number of planes other than 1"},
        {"broken/bmp/shortfile.bmp", "BMP: truncated: 273 of 1,086 bytes"},
        {"broken/ico/made_hopper_offset_past_eof.ico", "icon: no entry of its directory lies within the file"},
        {"broken/cur/made_deerstalker_truncated.cur", "cursor: the entry ends inside its pixels"},
        {"broken/ani/made_hopper_3frames_no_anih.ani", "animated cursor: the animation header is missing"},
        {"broken/pcx/01r_00.pcx", "PCX: the 256-colour palette that ends an 8-bit file is missing"},
        {"broken/tga/p_8.tga", "TGA: 8-bit indexes into 8-bit colour map entries are not supported"},
        {"broken/ras/made_hopper_bad_depth.ras", "Sun Raster: a depth of 7 bits is not supported"},
        {"broken/jp2/made_test-card-lossless_truncated.jp2",
         "JPEG 2000: tile part length size inconsistent with stream length"},
        {"broken/jp2/crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k",
         "JPEG 2000: only 1 to 4 unsigned components of one precision"},
    };
    for (const Case& c : corpus) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(Load(orvik_test::CorpusPath(c.file)));
        // Looks for a part of the reason, unlike the exact comparisons elsewhere, so the words
        // around it may vary.
        EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
    }

    const std::string limit = "30,000 x 30,000 pixels exceed the 2 GiB picture limit";
    const std::pair<std::string, std::string> fixtures[] = {
        // What a new user tries first: each layout says what it is.
        {Tiff({16, 1, 1, 1, 2, 0}), "TIFF: signed 16-bit grey is not supported"},
        {Tiff({64, 3, 2, 1, 3, 0}), "TIFF: 64-bit floating-point RGB is not supported"},
        {Tiff({16, 1, 32844, 34676, 2, 0}), "TIFF: LogL (high dynamic range) is not supported"},
        {Tiff({16, 3, 32845, 1, 2, 0}), "TIFF: LogLuv (high dynamic range) is not supported"},
        {Tiff({8, 3, 2, 1, 0, 0, kOverLimit, kOverLimit}), limit},
        {BmpOverLimit(), limit},
        {GifOverLimit(), limit},
        {PcxOverLimit(), limit},
        {RasOverLimit(), limit},
        {J2kOverLimit(), limit},
        {WmfWithEmptyBox(), "WMF: the placeable header gives an empty bounding box"},
        {EmfWithoutBounds(), "EMF: the header gives neither a frame nor bounds"},
    };
    for (const auto& [bytes, reason] : fixtures) {
        SCOPED_TRACE(reason);
        // One name without an extension serves each fixture in turn, so the format can be told
        // only from the bytes.
        orvik_test::WriteText(folder.file("fixture"), bytes);
        EXPECT_FALSE(Load(folder.file("fixture")));
        EXPECT_NE(Reason().find(reason), std::string::npos) << Reason();
    }
}

// A writer that refuses a picture says what it takes.
TEST_F(Diagnostics, WritersSayWhatSizeTheyTake)
{
#ifdef _WIN32
    GTEST_SKIP() << "the JPEG and GIF reasons are the Linux engine's";
#endif
    // 70,000 columns exceed the limit of each writer listed, while two rows keep the array at
    // 560,000 bytes.
    const OwnedArray wide{orvik::CreateImageArray(70000, 2)};
    const std::pair<SaveMethod, std::string> cases[] = {
        {&IImageFile::SaveAsJpeg, "JPEG: maximum supported image dimension is 65500 pixels"},
        {&IImageFile::SaveAsGif, "GIF: a picture is at most 65,535 pixels wide and high, not 70,000 x 2"},
        {&IImageFile::SaveAsPcx, "PCX: a picture is at most 65,534 x 65,535 pixels, not 70,000 x 2"},
        {&IImageFile::SaveAsTga, "TGA: a picture is at most 65,535 x 65,535 pixels, not 70,000 x 2"},
        {&IImageFile::SaveAsWmf, "WMF: a picture is at most 32,767 x 32,767 pixels, not 70,000 x 2"},
    };
    for (const auto& [save, reason] : cases) {
        SCOPED_TRACE(reason);
        EXPECT_FALSE(Save(save, wide.array, folder.file("wide")));
        EXPECT_EQ(Reason(), reason);
    }
}

// A full device: every writer says so, not that it failed.
TEST_F(Diagnostics, EveryWriterSaysTheDeviceIsFull)
{
#ifdef _WIN32
    GTEST_SKIP() << "the reasons are the Linux engine's and file service's";
#endif
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const OwnedArray picture{orvik::CreateImageArray(64, 48)};
    // WMF and EMF are added by hand to the writers that kWriters lists.
    std::vector<std::pair<std::string, SaveMethod>> writers = {{"wmf", &IImageFile::SaveAsWmf},
                                                               {"emf", &IImageFile::SaveAsEmf}};
    for (const orvik_test::Writer& writer : orvik_test::kWriters)
        writers.push_back({writer.extension, writer.save});
    for (const auto& [extension, save] : writers) {
        SCOPED_TRACE(extension);
        // The device can be opened but refuses what is written to it, so the reason has to come
        // from a failed write. The extension only labels the trace; the save method alone picks
        // the format.
        EXPECT_FALSE(Save(save, picture.array, "/dev/full"));
        EXPECT_EQ(Reason(), "no space left on device");
    }
}

} // namespace
