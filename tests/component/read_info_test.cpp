// ReadInfo and MaxPixels through IImageFile2: what the headers of every reader's files say,
// without their picture data, and pictures refused from their headers.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "imagearray/picture_header.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/peer_support.h"
#include "support/sanitizer.h"
#include "support/scratch_folder.h"
#include "support/wine.h"

#ifndef _WIN32
#include "support/child_memory.h"
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orvik_test::Bstr;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;
using Bytes = std::vector<std::uint8_t>;

// Each UTF-16 unit becomes one char, so the result is faithful only for text whose units fit in a
// char, such as the ASCII names and titles compared here.
std::string Narrow(const Bstr& text)
{
    const orvik_test::OleString wide = text.text();
    return std::string(wide.begin(), wide.end());
}

// What the Info properties of IImageFile2 say after a ReadInfo.
using Header = orvik::PictureHeader;

// GoogleTest builds a new fixture for each test, so a limit, title or TIFF option put on file does
// not reach the next test. Within one test the helpers share that object: Reason must be asked
// directly after the call it explains, and loadedWidth and loadedHeight hold until the next Load.
class ReadInfoTest : public testing::Test {
protected:
    std::unique_ptr<IImageFile2, orvik_test::ReleaseInterface> file{NewFile()};
    ScratchFolder folder;

    // Static because it runs as the initialiser of file, before the fixture is complete. It
    // returns a value, so it can use EXPECT but not ASSERT, which needs a void function.
    static IImageFile2* NewFile()
    {
        void* object = nullptr;
        EXPECT_EQ(OrvikNewImageFile(IID_IImageFile2, &object), S_OK);
        return static_cast<IImageFile2*>(object);
    }

    // Two results are kept apart: the HRESULT must be S_OK even for a missing or unreadable file,
    // and only the VARIANT_BOOL says whether the headers were read. Tests for refused files rely
    // on this.
    bool ReadInfo(const std::string& path)
    {
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ(file->ReadInfo(Bstr(Utf16(path)).get(), &success), S_OK);
        return success == VARIANT_TRUE;
    }

    // Gathers the properties as they stand, without reading a file, so it can also be called
    // before any ReadInfo or after a failed one, when zeros and an empty format are expected.
    // Strings and the alpha flag go through their COM types first and are converted at the end.
    Header Read()
    {
        Header header;
        Bstr format;
        Bstr profile;
        VARIANT_BOOL alpha = VARIANT_FALSE;
        EXPECT_EQ(file->get_InfoWidth(&header.width), S_OK);
        EXPECT_EQ(file->get_InfoHeight(&header.height), S_OK);
        EXPECT_EQ(file->get_InfoFrameCount(&header.frames), S_OK);
        EXPECT_EQ(file->get_InfoFormat(format.out()), S_OK);
        EXPECT_EQ(file->get_InfoBitsPerSample(&header.bitsPerSample), S_OK);
        EXPECT_EQ(file->get_InfoHasAlpha(&alpha), S_OK);
        EXPECT_EQ(file->get_InfoOrientation(&header.orientation), S_OK);
        EXPECT_EQ(file->get_InfoColorProfile(profile.out()), S_OK);
        header.format = Narrow(format);
        header.hasAlpha = alpha == VARIANT_TRUE;
        header.colorProfile = Narrow(profile);
        return header;
    }

    std::string Title()
    {
        Bstr title;
        EXPECT_EQ(file->get_InfoTitle(title.out()), S_OK);
        return Narrow(title);
    }

    // LoadImage, or LoadFrame for a frame after the first; the array is dropped.
    bool Load(const std::string& path, LONG frame = 0)
    {
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = VARIANT_FALSE;
        const Bstr name(Utf16(path));
        EXPECT_EQ(frame == 0 ? file->LoadImage(name.get(), &image, &success)
                             : file->LoadFrame(name.get(), frame, &image, &success),
                  S_OK);
        // Zeroed first so that the size of an earlier load cannot pass for this one's if the load
        // gives no array. The array has to be inspected before it is cleared.
        loadedWidth = loadedHeight = 0;
        LONG channels = 0;
        orvik::InspectImageArray(&image, &channels, &loadedWidth, &loadedHeight);
        orvik::ClearImageArray(&image);
        return success == VARIANT_TRUE;
    }
    // Set by each Load; a caller that needs the size after another Load must copy it.
    LONG loadedWidth = 0;
    LONG loadedHeight = 0;

    // Asks the same object for its second interface; that reference is a separate one, which the
    // unique_ptr gives back when the function returns.
    std::string Reason()
    {
        void* diagnostics = nullptr;
        EXPECT_EQ(file->QueryInterface(IID_IImageFileDiagnostics, &diagnostics), S_OK);
        std::unique_ptr<IImageFileDiagnostics, orvik_test::ReleaseInterface> owned{
            static_cast<IImageFileDiagnostics*>(diagnostics)};
        Bstr reason;
        EXPECT_EQ(owned->GetLastFailureReason(reason.out()), S_OK);
        return Narrow(reason);
    }

    // A grey ramp of width x height written by the member, with a title.
    void Write(orvik_test::SaveMethod save, LONG width, LONG height, const std::string& path)
    {
        SAFEARRAY* image = orvik::CreateImageArray(width, height);
        ASSERT_NE(image, nullptr);
        auto* pixels = static_cast<BYTE*>(image->pvData);
        // Four bytes a pixel, all with the same value, which depends on the column alone: at width
        // 16, column 0 gives 0 and column 15 gives 15 * 255 / 16 = 239. The size_t factor comes
        // first so that the product is not computed in LONG.
        for (std::size_t i = 0; i < std::size_t{4} * width * height; ++i)
            pixels[i] = static_cast<BYTE>((i / 4 % width) * 255 / width);
        EXPECT_EQ(file->put_InfoTitle(Bstr(Utf16("Headers first")).get()), S_OK);
        VARIANT_BOOL success = VARIANT_FALSE;
        // The outer parentheses are needed because a call binds tighter than the .* operator. The
        // array is cleared before success is asserted, since a failing ASSERT leaves the function
        // at once.
        EXPECT_EQ(((*file).*save)(&image, Bstr(Utf16(path)).get(), &success), S_OK);
        orvik::ClearImageArray(&image);
        ASSERT_EQ(success, VARIANT_TRUE) << path;
    }
};

// ---- Fields of files, for the fixtures --------------------------------------------------

std::uint32_t Big32At(const Bytes& b, std::size_t at)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. at() throws when a fixture is shorter than expected, instead of
    // reading past its end.
    return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

std::uint32_t Little32At(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}

std::uint16_t Little16At(const Bytes& b, std::size_t at) { return std::uint16_t(b.at(at) | b.at(at + 1) << 8); }

// Keeps the low 16 bits of the value: 20000 is 0x4E20 and is stored as 4E 20. PutLittle16 stores
// the same number as 20 4E.
void PutBig16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b.at(at) = std::uint8_t(v >> 8);
    b.at(at + 1) = std::uint8_t(v);
}

void PutBig32(Bytes& b, std::size_t at, std::uint32_t v)
{
    PutBig16(b, at, v >> 16);
    PutBig16(b, at + 2, v & 0xFFFF);
}

void PutLittle16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b.at(at) = std::uint8_t(v);
    b.at(at + 1) = std::uint8_t(v >> 8);
}

void PutLittle32(Bytes& b, std::size_t at, std::uint32_t v)
{
    PutLittle16(b, at, v & 0xFFFF);
    PutLittle16(b, at + 2, v >> 16);
}

// The CRC-32 that PNG chunks carry, computed bit by bit: the register starts as all ones, takes
// each byte at its low end and is inverted at the end. EnlargePng needs it to keep a changed
// header valid.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Bytes that no decoder makes a picture of, and that hold no JPEG marker.
void FillWithGarbage(Bytes& b, std::size_t from, std::size_t to)
{
    // A fixed start value gives the same garbage on every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (std::size_t i = from; i < to; ++i) {
        state = state * 1103515245u + 12345u;
        // The remainder by 0xFF lies between 0 and 254, so the byte 0xFF that opens each JPEG
        // marker never appears. The first state shifted by 16 is 54236, which gives the byte 176.
        b.at(i) = std::uint8_t((state >> 16) % 0xFF);
    }
}

// Each chunk from the first IDAT on: offset of its length field, its length and type.
template <typename Visit>
void ForEachPngChunk(const Bytes& png, Visit visit)
{
    // The walk starts at 8, directly after the PNG signature, so IHDR and the other early chunks
    // are visited too and a visitor has to choose by type. A chunk takes its data plus 12 bytes
    // for length, type and CRC: an IHDR of 13 data bytes at 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // Copied before the visit, so a visitor may overwrite the chunk's data without upsetting
        // the step to the next chunk. It must not change the size of the vector.
        const std::uint32_t length = Big32At(png, at);
        visit(at, length, std::string(png.begin() + at + 4, png.begin() + at + 8));
        at += std::size_t{length} + 12;
    }
}

// Offset of the first JPEG marker `code` (0xFFxx) at a segment boundary.
std::size_t FindJpegMarker(const Bytes& jpeg, std::uint8_t code)
{
    // Starts after the two bytes of the SOI marker, so 0 can never be a real hit and serves as the
    // answer for not found.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg.at(at) != 0xFF)
            return 0;
        if (jpeg.at(at + 1) == code)
            return at;
        // A segment's length counts its own two bytes but not the marker's two: a segment at 2
        // with length 16 is followed by the next at 20.
        at += 2 + ((std::size_t{jpeg.at(at + 2)} << 8) | jpeg.at(at + 3));
    }
    return 0;
}

// The value field of the entry for `tag` in a little-endian TIFF's directory `page`.
std::size_t TiffEntryValue(const Bytes& tiff, std::uint16_t tag, unsigned page = 0)
{
    std::size_t directory = Little32At(tiff, 4);
    // The offset of the next directory stands behind the 2-byte count and the 12-byte entries:
    // with 10 entries it is 122 bytes after the directory's start. Pages count from 0, and the
    // chain must hold at least as many directories as asked for.
    for (unsigned skipped = 0; skipped < page; ++skipped)
        directory = Little32At(tiff, directory + 2 + 12 * Little16At(tiff, directory));
    const unsigned entries = Little16At(tiff, directory);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        // An entry is tag (2 bytes), type (2), count (4) and then the value field, hence 8. For a
        // single width or height that field holds the number itself, not an offset.
        if (Little16At(tiff, entry) == tag)
            return entry + 8;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// ---- The picture data after valid headers turned into garbage --------------------------

void SpoilJpeg(Bytes& jpeg)
{
    // 0xDA is the start of scan. The coded data begins behind that segment's own header, which
    // stays intact: with a header length of 12 it starts at scan + 14.
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_GT(scan, 0u);
    const std::size_t data = scan + 2 + ((std::size_t{jpeg.at(scan + 2)} << 8) | jpeg.at(scan + 3));
    FillWithGarbage(jpeg, data, jpeg.size());
}

void SpoilPng(Bytes& png)
{
    // Skips the 8 bytes of length and type, so the chunk structure survives and chunks after the
    // picture data can still be found. The CRC of each IDAT is left as it was and no longer
    // matches its data.
    ForEachPngChunk(png, [&](std::size_t at, std::uint32_t length, const std::string& type) {
        if (type == "IDAT")
            FillWithGarbage(png, at + 8, at + 8 + length);
    });
}

// The strips lie between the header and the directory.
void SpoilTiff(Bytes& tiff) { FillWithGarbage(tiff, 8, Little32At(tiff, 4)); }

// Each file is saved whole, spoilt after its headers and then loaded, which must fail. That failed
// load is the control: without it, a successful ReadInfo would not show that it got by without the
// picture data.
TEST_F(ReadInfoTest, LargePicturesWithGarbageAfterTheirHeadersStillTellTheirSizeAndMetadata)
{
    if (orvik_test::UnderWine())
        GTEST_SKIP() << "Wine's GDI+ decodes a picture when it opens the file";
    constexpr LONG width = 4000, height = 3000; // 12 MP
    struct Case {
        const char* name;
        orvik_test::SaveMethod save;
        void (*spoil)(Bytes&);
        const char* format;
    };
    const Case cases[] = {{"large.jpg", &IImageFile::SaveAsJpeg, SpoilJpeg, "JPEG"},
                          {"large.png", &IImageFile::SaveAsPng, SpoilPng, "PNG"},
                          {"large.tif", &IImageFile::SaveAsTiff, SpoilTiff, "TIFF"}};
    ASSERT_EQ(file->put_TiffCompression(1), S_OK); // LZW: garbage strips do not decode
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        Write(c.save, width, height, path);
        Bytes bytes = orvik_test::ReadBytes(path);
        c.spoil(bytes);
        orvik_test::WriteBytes(path, bytes);
        EXPECT_FALSE(Load(path)) << "the picture data must be garbage";

        // The streamed Reason() is evaluated only when the assertion fails, so it still speaks of
        // this ReadInfo.
        ASSERT_TRUE(ReadInfo(path)) << Reason();
        const Header header = Read();
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        EXPECT_EQ(header.frames, 1);
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.orientation, 1);
        EXPECT_EQ(Title(), "Headers first");
#ifndef _WIN32
        if (orvik_test::kUnderAddressSanitizer)
            continue; // the sanitizer's shadow memory says nothing of the component's peak
        // Write has already held the full 48 MB array in this process, so the peak is taken in a
        // child and only what ReadInfo adds counts. Decoding to four bytes a pixel would go far
        // over the 16 MiB allowed.
        const std::optional<unsigned> addedMiB = orvik_test::PeakMiBInChild([&] { return ReadInfo(path); });
        ASSERT_TRUE(addedMiB.has_value());
        EXPECT_LT(*addedMiB, 16u) << "ReadInfo decoded pixels (a 12 MP picture takes 48 MB)";
#endif
    }
}

// ---- Every reader ------------------------------------------------------------------------

// What ImageMagick's identify says without decoding: the canvas's width and height (a GIF
// frame's own may be smaller), and one line per frame.
std::optional<Header> IdentifyPing(const std::string& path)
{
    const auto out = orvik_test::Output("identify -ping -format '%W %H\\n' " + orvik_test::Quoted(path) + " 2>/dev/null");
    if (!out || out->empty())
        return std::nullopt;
    // Only the first line's size is taken; the later lines serve to count the frames.
    std::istringstream lines(*out);
    Header header;
    lines >> header.width >> header.height;
    header.frames = 1;
    // Counts the newlines between lines and leaves out the last character, which ends the final
    // line: three lines hold three newlines, two are counted, and 1 + 2 gives 3 frames. The check
    // for empty output above keeps size() - 1 from wrapping round.
    for (char c : out->substr(0, out->size() - 1))
        header.frames += c == '\n';
    return header;
}

// The full load is the reference, and ReadInfo must agree with it for each file that loads. Where
// identify is installed and counts the format the same way, it serves as a second, independent
// witness.
TEST_F(ReadInfoTest, EveryReaderAgreesWithAFullLoadAndWithAPeer)
{
    // The format ReadInfo names for the files of each folder (by extension where a folder
    // holds two kinds), and whether identify reads them as we count them.
    struct Kind {
        std::string format;
        bool peer;
    };
    // Keys are folder names and extensions in one map. Both kinds of key are looked up below, so a
    // new entry must not clash with one of the other kind.
    const std::map<std::string, Kind> kinds = {
        {"bmp", {"BMP", true}},   {"gif", {"GIF", true}},   {"jpeg", {"JPEG", true}}, {"png", {"PNG", true}},
        {"tiff", {"TIFF", true}}, {"ico", {"ICO", false}},  {"cur", {"CUR", false}},  {"ani", {"ANI", false}},
        {"pcx", {"PCX", true}},   {"tga", {"TGA", true}},   {"ras", {"RAS", true}},   {"sun", {"RAS", true}},   {"im1", {"RAS", true}},   {"jp2", {"JP2", true}},
        {"j2k", {"J2K", true}},   {"wmf", {"WMF", false}},  {"emf", {"EMF", false}},
    };
    // Where the peer reads otherwise (both agree with a full load).
    const std::map<std::string, const char*> peerDiffers = {
        {"jp2/subsampling_2.jp2", "identify gives the size of the subsampled components"},
        {"tiff/tiff_adobe_deflate.tif", "identify counts the pages of its SubIFD chain too"},
    };
    const bool havePeer = orvik_test::HaveProgram("identify");
    // Wine's GDI+ reads the engine's formats in its own way: the readers of our own there.
    const auto rows = orvik_test::UnderWine()
                          ? orvik_test::ManifestRows({"pcx", "tga", "ras", "jp2"})
                          : orvik_test::ManifestRows({"bmp", "gif", "jpeg", "png", "png/apng", "tiff", "ico", "cur",
                                                      "ani", "pcx", "tga", "ras", "jp2", "wmf"});
    // Without this a missing or shortened manifest would let the loop run over little or nothing
    // and still pass.
    ASSERT_GT(rows.size(), 40u);
    unsigned compared = 0;
    for (const orvik_test::ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = orvik_test::CorpusPath(row.file);
        if (!Load(path))
            continue; // not a file the readers load: its headers need not agree
        // The count starts at 0 and is raised to at least 1, so a file for which GetFrameCount
        // gives no count is taken as a single picture.
        const LONG loadedFrames = [&] {
            LONG count = 0;
            file->GetFrameCount(Bstr(Utf16(path)).get(), &count);
            return std::max<LONG>(count, 1);
        }();
        const LONG width = loadedWidth, height = loadedHeight;
        ASSERT_TRUE(ReadInfo(path)) << Reason();
        const Header header = Read();
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        // An animated cursor's steps are not frames a load selects: its header counts them.
        EXPECT_EQ(header.frames, row.file.rfind("ani/", 0) == 0 ? row.frames : loadedFrames);
        const std::string folderName = row.file.substr(0, row.file.find('/'));
        // substr(1) drops the dot, so each file in the manifest needs an extension; an empty one
        // would throw.
        const std::string extension = std::filesystem::path(row.file).extension().string().substr(1);
        // The extension wins over the folder: jp2/9bit.j2k is found under j2k and must be named
        // J2K, while a .jpg file has no entry of its own and falls back to its folder, jpeg.
        const auto kind = kinds.count(extension) ? kinds.find(extension) : kinds.find(folderName);
        ASSERT_NE(kind, kinds.end());
        EXPECT_EQ(header.format, kind->second.format);
        EXPECT_GE(header.orientation, 1);
        EXPECT_LE(header.orientation, 8);
        if (!havePeer || !kind->second.peer || peerDiffers.count(row.file))
            continue;
        const std::optional<Header> peer = IdentifyPing(path);
        if (!peer)
            continue; // this peer has no reader for it
        ++compared;
        EXPECT_EQ(header.width, peer->width);
        EXPECT_EQ(header.height, peer->height);
        EXPECT_EQ(header.frames, peer->frames);
    }
    // Files can drop out of the comparison at several places above, so a least number makes sure
    // that the peer was really consulted.
    if (havePeer) {
        EXPECT_GT(compared, 80u);
    }
}

TEST_F(ReadInfoTest, OrientationAlphaDepthAndColourProfileFromTheHeaders)
{
    if (orvik_test::UnderWine())
        GTEST_SKIP() << "Wine's GDI+ gives no orientation or profile items for JPEG and PNG files";
    // One file for each of the eight orientation values in each of three formats, so a reader that
    // reports 1 for everything fails from the second file on.
    for (const char* extension : {"jpg", "tif", "png"}) {
        for (LONG orientation = 1; orientation <= 8; ++orientation) {
            const std::string name = "orient/made_orient_" + std::to_string(orientation) + "." + extension;
            SCOPED_TRACE(name);
            ASSERT_TRUE(ReadInfo(orvik_test::CorpusPath(name))) << Reason();
            EXPECT_EQ(Read().orientation, orientation);
        }
    }
    struct Case {
        const char* file;
        LONG bitsPerSample;
        bool hasAlpha;
    };
    // Bits are counted per sample, not per pixel: 24-bit RGB gives 8 and RGB555 gives 5. For a
    // palette picture the depth of the index counts, so basn3p04 gives 4.
    const Case cases[] = {
        {"png/basn6a08.png", 8, true},     {"png/basn2c08.png", 8, false},  {"png/basn6a16.png", 16, true},
        {"png/basn3p04.png", 4, false},    {"png/basn0g01.png", 1, false},  {"gif/first_frame_transparency.gif", 8, true},
        {"deep/16bit.deflate.tif", 16, false}, {"tga/200x32_rgba_bl_rle.tga", 8, true}, {"tga/la.tga", 8, true},
        {"tga/made_hopper_rgb555_bl_raw.tga", 5, false}, {"jp2/rgb_trns_ycbc.jp2", 8, true}, {"jp2/9bit.j2k", 9, false},
        {"ras/made_hopper_rgb24_rle.ras", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!std::filesystem::exists(orvik_test::CorpusPath(c.file)))
            continue;
        ASSERT_TRUE(ReadInfo(orvik_test::CorpusPath(c.file))) << Reason();
        const Header header = Read();
        EXPECT_EQ(header.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(header.hasAlpha, c.hasAlpha);
    }

    // The description of the embedded profile, as exiftool reads it.
    if (!orvik_test::HaveProgram("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    // A skip for want of exiftool comes after the orientation and depth checks, so failures found
    // there still count.
    unsigned profiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(orvik_test::CorpusPath("icc"))) {
        const std::string path = entry.path().string();
        if (!ReadInfo(path))
            continue; // a format no reader here has
        SCOPED_TRACE(path);
        // Of a version 4 profile's records, the first: the English one in these files.
        auto expected = orvik_test::Output("exiftool -a -s3 -ICC_Profile:ProfileDescription " + orvik_test::Quoted(path));
        ASSERT_TRUE(expected.has_value());
        // Keeps the first line only. Without a newline find gives npos, the larger of the two, and
        // the text stays whole.
        expected->resize(std::min(expected->size(), expected->find('\n')));
        EXPECT_EQ(Read().colorProfile, *expected);
        // Files without a profile are compared too, as empty against empty, but do not count
        // towards the minimum below.
        profiles += !expected->empty();
    }
    EXPECT_GE(profiles, 10u);
}

TEST_F(ReadInfoTest, AFailedReadLeavesNothingOfTheLastOne)
{
    Header before = Read();
    EXPECT_EQ(before.width, 0);
    EXPECT_EQ(before.frames, 0);
    EXPECT_EQ(before.format, "");
    // A file of three frames comes first so that there are values other than zero for the failed
    // read to clear away.
    ASSERT_TRUE(ReadInfo(orvik_test::CorpusPath("tiff/multipage.tiff")));
    EXPECT_EQ(Read().frames, 3);
    // The name ends in .png but the content does not, so the extension alone must not get the file
    // accepted.
    orvik_test::WriteText(folder.file("junk.png"), std::string(300, 'j'));
    EXPECT_FALSE(ReadInfo(folder.file("junk.png")));
    if (!orvik_test::UnderWine()) { // whose GDI+ calls unknown files damaged
        EXPECT_EQ(Reason(), "no reader recognises this file");
    }
    const Header after = Read();
    EXPECT_EQ(after.width, 0);
    EXPECT_EQ(after.height, 0);
    EXPECT_EQ(after.frames, 0);
    EXPECT_EQ(after.format, "");
    EXPECT_FALSE(ReadInfo(folder.file("missing.png")));
}

// ---- MaxPixels -------------------------------------------------------------------------

// A small file of the member's, its header then made to claim 20000 x 20000 pixels.
struct Claim {
    const char* name;
    orvik_test::SaveMethod save;
    void (*enlarge)(Bytes&, std::uint32_t side);
    bool frames = false; // LoadFrame reaches frames after the first of this format
    // The length the enlarged file must have; null: as it is.
    std::uint64_t (*length)(const Bytes&, std::uint32_t side) = nullptr;
};

// IHDR's data starts at 16, after the signature (8 bytes), length (4) and type (4), with width and
// then height. The CRC at 29 covers the 17 bytes from 12, type and data, so it has to be computed
// last; with a stale one the file could be refused for that instead of its size.
void EnlargePng(Bytes& png, std::uint32_t side)
{
    PutBig32(png, 16, side);
    PutBig32(png, 20, side);
    PutBig32(png, 29, Crc32(png.data() + 12, 17));
}

void EnlargeJpeg(Bytes& jpeg, std::uint32_t side)
{
    // 0xC0 is the baseline frame header. Marker, length and precision take 5 bytes, then come
    // height and width in 16 bits each, so a side may be at most 65535.
    const std::size_t frame = FindJpegMarker(jpeg, 0xC0);
    ASSERT_GT(frame, 0u);
    PutBig16(jpeg, frame + 5, side);
    PutBig16(jpeg, frame + 7, side);
}

void EnlargeBmp(Bytes& bmp, std::uint32_t side)
{
    // Width and height follow the 14-byte file header and the 4-byte size of the info header.
    PutLittle32(bmp, 18, side);
    PutLittle32(bmp, 22, side);
}

// A BMP file holds its rows whole (the reader checks that from the header): they are
// left to a sparse file's holes.
std::uint64_t RowsOfBmp(const Bytes& bmp, std::uint32_t side)
{
    const std::uint32_t bits = Little16At(bmp, 28);
    // Rows are padded to whole 4-byte words, so the division must come before the multiplication:
    // at 24 bits, (480000 + 31) / 32 * 4 = 60000 bytes a row and 1,200,000,000 for 20000 rows,
    // plus the offset where the pixels start.
    return Little32At(bmp, 10) + (std::uint64_t{side} * bits + 31) / 32 * 4 * side;
}

void EnlargeGif(Bytes& gif, std::uint32_t side)
{
    PutLittle16(gif, 6, side);
    PutLittle16(gif, 8, side);
    // Header and screen descriptor take 13 bytes. If the top flag bit is set, a global colour
    // table of 3 bytes an entry follows: with low bits of 7 it has 256 entries, 3 << 8 = 768
    // bytes, and the search goes on at 781.
    std::size_t at = 13 + (gif.at(10) & 0x80 ? 3u << ((gif.at(10) & 7) + 1) : 0);
    while (gif.at(at) == 0x21) { // extensions: label, then sub-blocks up to an empty one
        at += 2;
        while (gif.at(at) != 0)
            at += gif.at(at) + 1u;
        ++at;
    }
    ASSERT_EQ(gif.at(at), 0x2C);
    // The image descriptor has its own width and height behind its marker and two 16-bit offsets.
    // They are changed along with the screen's, so both sizes claim the same.
    PutLittle16(gif, at + 5, side);
    PutLittle16(gif, at + 7, side);
}

void EnlargeTiff(Bytes& tiff, std::uint32_t side)
{
    // Tags 256 and 257 are width and height. Writing 16 bits suits a 32-bit value too: the small
    // size saved before leaves its upper half zero, and in little-endian order the low half comes
    // first.
    PutLittle16(tiff, TiffEntryValue(tiff, 256), side);
    PutLittle16(tiff, TiffEntryValue(tiff, 257), side);
}

void EnlargePcx(Bytes& pcx, std::uint32_t side)
{
    // PCX stores the first and last column and row, both inclusive, so with a first column of 0 a
    // side of 20000 needs a last column of 19999.
    PutLittle16(pcx, 8, side - 1 + Little16At(pcx, 4));
    PutLittle16(pcx, 10, side - 1 + Little16At(pcx, 6));
}

void EnlargeTga(Bytes& tga, std::uint32_t side)
{
    PutLittle16(tga, 12, side);
    PutLittle16(tga, 14, side);
}

void EnlargeRas(Bytes& ras, std::uint32_t side)
{
    PutBig32(ras, 4, side);
    PutBig32(ras, 8, side);
}

void EnlargeJp2(Bytes& jp2, std::uint32_t side)
{
    const std::string text(jp2.begin(), jp2.end());
    // A string built from both iterators keeps zero bytes, so the search can run through binary
    // data. Height and width follow the box type directly; the codestream's own size is left
    // alone, so the expected refusal rests on this box.
    const std::size_t header = text.find("ihdr");
    ASSERT_NE(header, std::string::npos);
    PutBig32(jp2, header + 4, side);
    PutBig32(jp2, header + 8, side);
}

TEST_F(ReadInfoTest, MaxPixelsRefusesALargerPictureFromItsHeaderAtOnce)
{
    LONG limit = 0;
    EXPECT_EQ(file->get_MaxPixels(&limit), S_OK);
    // 2147483647 / 4 bytes a pixel, rounded down. One pixel more would need 2^31 bytes, which is
    // why 536870912 is refused below.
    EXPECT_EQ(limit, 536870911) << "what an Image array of 2^31 - 1 bytes holds";
    EXPECT_EQ(file->put_MaxPixels(0), E_INVALIDARG);
    EXPECT_EQ(file->put_MaxPixels(536870912), E_INVALIDARG);
    // Between the 256 pixels of the files as saved, which must load, and the 400,000,000 they
    // claim afterwards.
    ASSERT_EQ(file->put_MaxPixels(100000000), S_OK);

    constexpr std::uint32_t side = 20000;
    const Claim claims[] = {
        {"claim.png", &IImageFile::SaveAsPng, EnlargePng},
        {"claim.jpg", &IImageFile::SaveAsJpeg, EnlargeJpeg},
        {"claim.bmp", &IImageFile::SaveAsBmp, EnlargeBmp, false, RowsOfBmp},
        {"claim.gif", &IImageFile::SaveAsGif, EnlargeGif, true},
        {"claim.tif", &IImageFile::SaveAsTiff, EnlargeTiff, true},
        {"claim.pcx", &IImageFile::SaveAsPcx, EnlargePcx},
        {"claim.tga", &IImageFile::SaveAsTga, EnlargeTga},  {"claim.ras", &IImageFile::SaveAsRas, EnlargeRas},
        {"claim.jp2", &IImageFile::SaveAsJ2k, EnlargeJp2},
    };
    const std::string reason = "20000 x 20000 pixels exceed the limit of 100000000 pixels (MaxPixels)";
    std::vector<std::string> paths;
    for (const Claim& claim : claims) {
        SCOPED_TRACE(claim.name);
        if (claim.save == &IImageFile::SaveAsGif && orvik_test::UnderWine())
            continue; // its GDI+ writes no readable GIF from the Image array's bitmap
        const std::string path = folder.file(claim.name);
        Write(claim.save, 16, 16, path);
        ASSERT_TRUE(Load(path)) << "within the limit: " << Reason();
        Bytes bytes = orvik_test::ReadBytes(path);
        claim.enlarge(bytes, side);
        orvik_test::WriteBytes(path, bytes);
        if (claim.length)
            std::filesystem::resize_file(path, claim.length(bytes, side)); // the rest unwritten
        // Kept for the memory check after the loop, which loads each of these files again.
        paths.push_back(path);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Load(path));
        const auto took = std::chrono::steady_clock::now() - start;
        // Wine's GDI+ decodes when it opens a file and calls files of other formats damaged:
        // its reason comes first.
        if (orvik_test::UnderWine())
            continue;
        EXPECT_EQ(Reason(), reason);
        // Refused from the header (a guard far above the milliseconds it takes).
        EXPECT_LT(took, std::chrono::milliseconds(500));
        if (claim.frames) {
            // Write saved a single frame, yet the expected reason is the limit and not a missing
            // frame: the size has to be judged before the frame number.
            EXPECT_FALSE(Load(path, 1));
            EXPECT_EQ(Reason(), reason);
        }
        EXPECT_FALSE(ReadInfo(path));
        EXPECT_EQ(Reason(), reason);
    }
#ifndef _WIN32
    if (orvik_test::kUnderAddressSanitizer)
        return;
    // Load stands first in the condition and refused last, so each path is tried even after one
    // has gone wrong, and the peak covers them all.
    const std::optional<unsigned> addedMiB = orvik_test::PeakMiBInChild([&] {
        bool refused = true;
        for (const std::string& path : paths)
            refused = !Load(path) && Reason() == reason && refused;
        return refused;
    });
    ASSERT_TRUE(addedMiB.has_value());
    EXPECT_LT(*addedMiB, 16u) << "a refused picture's array (1.6 GB) must not be had";
#endif
}

TEST_F(ReadInfoTest, MaxPixelsRefusesALargerPageFromItsHeader)
{
    const std::string path = folder.file("pages.tif");
    SAFEARRAY* page = orvik::CreateImageArray(16, 16);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(file->put_TiffMultipaged(VARIANT_TRUE), S_OK);
    VARIANT_BOOL first = VARIANT_FALSE, second = VARIANT_FALSE;
    EXPECT_EQ(file->SaveAsTiff(&page, Bstr(Utf16(path)).get(), &first), S_OK);
    EXPECT_EQ(file->SaveFrame(&page, VARIANT_TRUE, &second), S_OK);
    // Released before the assertion, which would otherwise leave the test with the array still
    // held.
    orvik::ClearImageArray(&page);
    ASSERT_TRUE(first == VARIANT_TRUE && second == VARIANT_TRUE);
    Bytes bytes = orvik_test::ReadBytes(path);
    // Changes the second directory only. The first page keeps its 16 x 16 and must still load,
    // which shows that the limit is applied to the page asked for and not to the file as a whole.
    PutLittle16(bytes, TiffEntryValue(bytes, 256, 1), 20000);
    PutLittle16(bytes, TiffEntryValue(bytes, 257, 1), 20000);
    orvik_test::WriteBytes(path, bytes);

    ASSERT_EQ(file->put_MaxPixels(100000000), S_OK);
    EXPECT_TRUE(Load(path)) << Reason();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Load(path, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    if (!orvik_test::UnderWine()) { // whose GDI+ decodes the page when it selects it
        EXPECT_EQ(Reason(), "20000 x 20000 pixels exceed the limit of 100000000 pixels (MaxPixels)");
    }
    // Frames count from 0, so in a file of two pages frame 2 is the first that does not exist, and
    // the reason must say so rather than name the limit.
    EXPECT_FALSE(Load(path, 2));
    EXPECT_EQ(Reason(), "frame 2 does not exist (2 frames)");
}

} // namespace
