// SaveAsWmf and SaveAsEmf as a caller uses them: the records of the files parsed here,
// the files read back by the engine and by libwmf, and what a failed save leaves.
#include "gdiplus_bridge/image_arrays.h"
#include "image_file_fixture.h"
#include "support/peer_support.h"
#include "support/scratch_folder.h"

#include <filesystem>
#include <memory>
#include <regex>

namespace {

using bridge_test::TestArray;
using orvik_test::Bstr;
using orvik_test::ReadBytes;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

// Little-endian fields of a file, read past its end as a test failure.
class Fields {
public:
    explicit Fields(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
    std::uint32_t U16(std::size_t at) const { return Get(at, 2); }
    std::uint32_t U32(std::size_t at) const { return Get(at, 4); }
    // Keeps the bit pattern, so a stored 0xFFFFFFFF reads as -1.
    std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(Get(at, 4)); }
    std::vector<BYTE> Slice(std::size_t at, std::size_t size) const
    {
        // ADD_FAILURE does not stop the test: the caller gets an empty vector and goes on to its
        // other checks without reading past the end.
        if (at + size > bytes_.size()) {
            ADD_FAILURE() << "file too short for " << size << " bytes at " << at;
            return {};
        }
        return {bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.begin() + static_cast<std::ptrdiff_t>(at + size)};
    }
    std::size_t size() const { return bytes_.size(); }

private:
    std::uint32_t Get(std::size_t at, int count) const
    {
        if (at + static_cast<std::size_t>(count) > bytes_.size()) {
            ADD_FAILURE() << "file too short for a field at " << at;
            return 0;
        }
        std::uint32_t value = 0;
        // Goes from the highest byte down, so the bytes 33 0D give first 0x0D and then 0x0D33.
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | bytes_[at + static_cast<std::size_t>(i)];
        return value;
    }
    std::vector<BYTE> bytes_;
};

// The 40-byte header the records carry, then the pixel bytes exactly as the array's.
void ExpectDib(const Fields& file, std::size_t at, const TestArray& image)
{
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    // The height is stored positive, which in a DIB means that rows run bottom-up. The array has
    // the same row order, so its bytes can be compared without turning them over.
    const std::uint32_t expected[] = {40, width, height};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(file.U32(at + 4 * i), expected[i]) << "DIB header field " << i;
    EXPECT_EQ(file.U16(at + 12), 1u) << "planes";
    EXPECT_EQ(file.U16(at + 14), 32u) << "bits";
    EXPECT_EQ(file.U32(at + 16), 0u) << "BI_RGB";
    // Pixels of 32 bits need no padding at the end of a row, so the size is simply 4 * width *
    // height: 24 bytes for 3 x 2.
    EXPECT_EQ(file.U32(at + 20), 4 * width * height) << "image size";
    for (std::size_t field = 24; field < 40; field += 4)
        EXPECT_EQ(file.U32(at + field), 0u) << "resolution and colours at " << field;
    // Compares the fourth byte of each pixel too, so the file must carry the array's alpha values
    // even though BI_RGB gives them no meaning.
    EXPECT_EQ(file.Slice(at + 40, image.bytes()), image.Snapshot());
}

// Holds one IImageFile object and one scratch folder for each test. Save takes the method as a
// member pointer, so that the WMF and EMF saves can share the same checks and tables of cases.
class MetafileExport : public testing::Test {
protected:
    void SetUp() override { object_.reset(orvik_test::NewImageFile()); }

    using SaveMethod = HRESULT (STDMETHODCALLTYPE IImageFile::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);

    VARIANT_BOOL Save(SaveMethod method, SAFEARRAY** image, const std::string& path)
    {
        Bstr name(Utf16(path));
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a method that leaves the flag
        // unwritten fails whichever value the test expects. The HRESULT must be S_OK in both
        // cases.
        VARIANT_BOOL success = 7;
        EXPECT_EQ((object_.get()->*method)(image, name.get(), &success), S_OK);
        return success;
    }

    // A width x height array of distinct colours, alphas 0 to 255 among them.
    static std::unique_ptr<TestArray> Pattern(LONG width, LONG height)
    {
        // Blue grows by 30 a column and green by 50 a row, so a shifted, mirrored or flipped
        // picture shows up. None of the colours wraps at the sizes used here: 7 x 5 reaches 181 in
        // blue and 202 in green. Alpha starts at 0 and gets to 255 at x = 3, y = 0.
        auto image = std::make_unique<TestArray>(4, width, height);
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                image->Set(x, y, {static_cast<BYTE>(30 * x + 1), static_cast<BYTE>(50 * y + 2), static_cast<BYTE>(7 * x * y + 3),
                                  static_cast<BYTE>((x * 85 + y * 127) & 0xFF)});
        return image;
    }

    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> object_;
    ScratchFolder folder_;
};

TEST_F(MetafileExport, WmfHoldsThePlainHeaderOneDibRecordAndTheEnd)
{
    // Both sizes are saved under one name, so the second save has to replace a longer file: 112
    // bytes for 3 x 2, then 92 for 1 x 1. Leftover bytes would fail the size check.
    for (auto [width, height] : {std::pair<LONG, LONG>{3, 2}, {1, 1}}) {
        const auto image = Pattern(width, height);
        const std::string path = folder_.file("picture.wmf");
        ASSERT_EQ(Save(&IImageFile::SaveAsWmf, image->ref(), path), VARIANT_TRUE);
        const Fields file(ReadBytes(path));
        // WMF sizes count 16-bit words. The 24 bytes are the record's size (4), its function (2)
        // and nine parameters of 2 bytes; the DIB header and the pixels follow. For 3 x 2 that is
        // (24 + 40 + 24) / 2 = 44 words.
        const std::uint32_t dibRecordWords = (24 + 40 + 4 * width * height) / 2;
        ASSERT_EQ(file.size(), 18 + 2 * dibRecordWords + 6);

        // The plain header (a placeable one would start with its key 0x9AC6CDD7).
        EXPECT_TRUE(file.U16(0) == 1 || file.U16(0) == 2) << "type";
        EXPECT_EQ(file.U16(2), 9u) << "header words";
        EXPECT_EQ(file.U16(4), 0x0300u) << "version";
        // Counts the whole file in words, header and end record included: 112 bytes give 56.
        EXPECT_EQ(file.U32(6), file.size() / 2) << "file words";
        EXPECT_EQ(file.U16(10), 0u) << "objects";
        // The end record has only 3 words, so the DIB record is the largest at any size.
        EXPECT_EQ(file.U32(12), dibRecordWords) << "largest record";
        EXPECT_EQ(file.U16(16), 0u);

        EXPECT_EQ(file.U32(18), dibRecordWords);
        EXPECT_EQ(file.U16(22), 0x0D33u) << "META_SETDIBTODEV";
        // Colour usage, scan count, start scan, source y and x, height, width, destination y and x.
        const std::uint32_t parameters[] = {0, static_cast<std::uint32_t>(height), 0, 0, 0,
                                            static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(width), 0, 0};
        // The parameters start after the record's 6 bytes of size and function, at 18 + 6 = 24.
        // They are stored in the reverse of the call's argument order. Each has 16 bits, which is
        // what limits the width and height of a WMF picture.
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_EQ(file.U16(24 + 2 * i), parameters[i]) << "parameter " << i;
        // 18 bytes of file header and 24 of record come before the DIB.
        ExpectDib(file, 42, *image);

        const std::size_t end = 18 + 2 * dibRecordWords;
        // The end record is 3 words long: 4 bytes of size and 2 of function, the 6 bytes added to
        // the expected file size.
        EXPECT_EQ(file.U32(end), 3u);
        EXPECT_EQ(file.U16(end + 4), 0u) << "META_EOF";
    }
}

TEST_F(MetafileExport, EmfHoldsTheHeaderOneDibRecordAndTheEnd)
{
    for (auto [width, height] : {std::pair<LONG, LONG>{3, 2}, {1, 1}}) {
        const auto image = Pattern(width, height);
        const std::string path = folder_.file("picture.emf");
        ASSERT_EQ(Save(&IImageFile::SaveAsEmf, image->ref(), path), VARIANT_TRUE);
        const Fields file(ReadBytes(path));
        // Unlike WMF, EMF counts in bytes. The 76 are 8 bytes of type and size and the 17 fields
        // of 4 bytes checked below; 3 x 2 gives 76 + 40 + 24 = 140.
        const std::uint32_t dibRecordBytes = 76 + 40 + 4 * width * height;
        // Header, DIB record and end record follow each other without gaps: 108 + 140 + 20 = 268
        // bytes for 3 x 2.
        ASSERT_EQ(file.size(), 108 + dibRecordBytes + 20);

        EXPECT_EQ(file.U32(0), 1u) << "EMR_HEADER";
        EXPECT_EQ(file.U32(4), 108u);
        // Bounds: the drawing in device pixels, inclusive.
        const std::int32_t bounds[] = {0, 0, width - 1, height - 1};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(file.S32(8 + 4 * i), bounds[i]) << "bounds " << i;
        // The reference device: 1920 x 1440 pixels, 508 x 381 mm; the frame covers the
        // drawing's pixels in 0.01 mm.
        EXPECT_EQ(file.S32(72), 1920);
        EXPECT_EQ(file.S32(76), 1440);
        EXPECT_EQ(file.S32(80), 508);
        EXPECT_EQ(file.S32(84), 381);
        EXPECT_EQ(file.S32(24), 0);
        EXPECT_EQ(file.S32(28), 0);
        // 508 mm are 50800 units over 1920 pixels. The division drops the fraction, and 1 is taken
        // off because the frame's edges are inclusive: a width of 3 gives 79 - 1 = 78, and the
        // height of 2 below gives 52 - 1 = 51.
        EXPECT_EQ(file.S32(32), width * 50800 / 1920 - 1);
        EXPECT_EQ(file.S32(36), height * 38100 / 1440 - 1);
        EXPECT_EQ(file.U32(40), 0x464D4520u) << "signature";
        EXPECT_EQ(file.U32(44), 0x00010000u) << "version";
        EXPECT_EQ(file.U32(48), file.size()) << "bytes";
        // The count includes the header itself, the DIB record and the end record.
        EXPECT_EQ(file.U32(52), 3u) << "records";
        EXPECT_EQ(file.U32(60), 0u) << "no description";
        EXPECT_EQ(file.U32(64), 0u);

        const std::size_t at = 108;
        EXPECT_EQ(file.U32(at), 80u) << "EMR_SETDIBITSTODEVICE";
        EXPECT_EQ(file.U32(at + 4), dibRecordBytes);
        // Bounds, destination x and y, source x and y and extents, where the header and the
        // bits lie, colour usage, start scan, scan count.
        const std::int32_t fields[] = {0, 0, width - 1, height - 1, 0, 0, 0, 0, width, height,
                                       76, 40, 116, 4 * width * height, 0, 0, height};
        // Offsets inside the record count from its own start, not from the file's. Field 12, at
        // byte 56 of the record, therefore holds 76 + 40 = 116 as the place of the pixels,
        // whatever the picture's size.
        for (std::size_t i = 0; i < std::size(fields); ++i)
            EXPECT_EQ(file.S32(at + 8 + 4 * i), fields[i]) << "field " << i;
        ExpectDib(file, at + 76, *image);

        const std::size_t end = at + dibRecordBytes;
        // Type, size in bytes, no palette entries, the offset where they would start, and the size
        // once more as the last field of the record.
        const std::uint32_t eof[] = {14, 20, 0, 16, 20};
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(file.U32(end + 4 * i), eof[i]) << "EMR_EOF field " << i;
    }
}

TEST_F(MetafileExport, TheEngineReadsBothBackUpright)
{
    // Unequal sides make an exchange of width and height visible.
    const auto image = Pattern(7, 5);
    for (auto [method, name] : {std::pair<SaveMethod, const char*>{&IImageFile::SaveAsWmf, "picture.wmf"},
                                {&IImageFile::SaveAsEmf, "picture.emf"}}) {
        const std::string path = folder_.file(name);
        ASSERT_EQ(Save(method, image->ref(), path), VARIANT_TRUE);
        Bstr loadPath(Utf16(path));
        SAFEARRAY* raw = nullptr;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(object_->LoadImage(loadPath.get(), &raw, &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE) << name;
        TestArray back(raw);
        ASSERT_EQ(back.width(), 7) << name;
        ASSERT_EQ(back.height(), 5) << name;
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 7; ++x) {
                // The same y is used on both sides, so a flipped picture fails: green is 2 in row
                // 0 and 202 in row 4.
                auto expected = image->At(x, y);
                // Alpha does not survive the round trip. The pixel at (0, 0) is saved with alpha 0
                // and must come back opaque with its colour unchanged.
                expected.a = 255;
                EXPECT_EQ(back.At(x, y), expected) << name << " at " << x << "," << y;
            }
    }
}

TEST_F(MetafileExport, LibwmfReadsTheWmfPicture)
{
    if (!orvik_test::HaveProgram("wmf2svg") || !orvik_test::HavePillow())
        GTEST_SKIP() << "wmf2svg or Pillow is not available";
    const auto image = Pattern(6, 4);
    const std::string path = folder_.file("picture.wmf");
    ASSERT_EQ(Save(&IImageFile::SaveAsWmf, image->ref(), path), VARIANT_TRUE);
    // The drawing as an SVG that places the bitmap, written beside it as a PNG file.
    const std::string svg = folder_.file("picture.svg");
    ASSERT_TRUE(orvik_test::RunQuietly("wmf2svg -o " + orvik_test::Quoted(svg) + " " + orvik_test::Quoted(path)));
    const std::string text = orvik_test::ReadText(svg);
    // The SVG must have the drawing's size in pixels. The second pattern accepts any number of
    // zeros after the decimal point, so it does not depend on how many digits are printed.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<svg width="6" height="4")"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<image x="0\.0+" y="0\.0+" width="6\.0+" height="4\.0+")")))
        << text;
    const std::optional<orvik_test::PeerPicture> peer = orvik_test::ReadWithPillow(folder_.file("picture-1.png"));
    ASSERT_TRUE(peer.has_value());
    orvik_test::Picture ours{image->width(), image->height(), image->Snapshot()};
    EXPECT_EQ(orvik_test::CompareWithPeer(ours, *peer), "");
}

TEST_F(MetafileExport, FailedSavesLeaveNoFileAndAnExistingOneUntouched)
{
    const auto good = Pattern(3, 2);
    TestArray noWidth(4, 0, 5);
    TestArray threeChannels(3, 3, 2);
    // 32768 is one more than the largest signed 16-bit value, 32767, so this is the smallest width
    // that a WMF record cannot hold as a positive number.
    TestArray tooWide(4, 32768, 1);
    const std::string kept = folder_.file("kept");
    const std::vector<BYTE> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    struct Case {
        const char* what;
        SaveMethod method;
        SAFEARRAY** image;
        std::string path;
    };
    // The folder itself is never created, so opening a file at this path has to fail.
    const std::string missingFolder = folder_.file("missing/picture");
    const Case cases[] = {
        {"WMF into a missing folder", &IImageFile::SaveAsWmf, good->ref(), missingFolder},
        {"EMF into a missing folder", &IImageFile::SaveAsEmf, good->ref(), missingFolder},
        {"WMF of width 0", &IImageFile::SaveAsWmf, noWidth.ref(), kept},
        {"EMF of width 0", &IImageFile::SaveAsEmf, noWidth.ref(), kept},
        {"EMF of 3 channels", &IImageFile::SaveAsEmf, threeChannels.ref(), kept},
        {"WMF wider than 16 bits", &IImageFile::SaveAsWmf, tooWide.ref(), kept},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, so damage done by one does not show up again in the next,
        // and the folder has exactly one entry when the save starts.
        orvik_test::WriteBytes(kept, earlier);
        EXPECT_EQ(Save(c.method, c.image, c.path), VARIANT_FALSE) << c.what;
        EXPECT_EQ(ReadBytes(kept), earlier) << c.what;
        EXPECT_FALSE(std::filesystem::exists(missingFolder)) << c.what;
        // Catches partly written or temporary files under other names. The wide EMF is saved only
        // after the loop, since its file would be a second entry.
        EXPECT_EQ(folder_.entries().size(), 1u) << c.what << ": nothing else in the folder";
    }
    // Enhanced metafiles have no 16-bit limit.
    EXPECT_EQ(Save(&IImageFile::SaveAsEmf, tooWide.ref(), folder_.file("wide.emf")), VARIANT_TRUE);

    // A null path names no file: nothing is recorded, in memory or anywhere.
    for (SaveMethod method : {&IImageFile::SaveAsWmf, &IImageFile::SaveAsEmf}) {
        // Calls the method directly because Save always passes a name. The flag starts as
        // VARIANT_TRUE, so the VARIANT_FALSE has to come from the call.
        VARIANT_BOOL success = VARIANT_TRUE;
        EXPECT_EQ((object_.get()->*method)(good->ref(), nullptr, &success), S_OK);
        EXPECT_EQ(success, VARIANT_FALSE);
    }
}

} // namespace
