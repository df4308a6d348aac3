// Loads and saves end to end, through IImageFile as a caller uses it.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/files.h"
#include "support/peer_support.h"
#include "support/sanitizer.h"
#include "support/scratch_folder.h"
#include "support/wine.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using orvik_test::Bstr;
using orvik_test::Picture;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

// The caller's array variable, destroyed with the test.
class ArrayVariable {
public:
    ArrayVariable() = default;
    explicit ArrayVariable(SAFEARRAY* array) : array_(array) {}
    // Two owners of one array would both clear it, so copying is ruled out.
    ArrayVariable(const ArrayVariable&) = delete;
    ArrayVariable& operator=(const ArrayVariable&) = delete;
    ~ArrayVariable() { orvik::ClearImageArray(&array_); }
    // Gives the variable's address, because loads replace or null the array through it. The
    // destructor then frees whatever it holds at the end.
    SAFEARRAY** ref() { return &array_; }
    SAFEARRAY* get() const { return array_; }
    Picture picture() const
    {
        // A copy is handed over, so array_ stays usable whatever TakePicture does with its
        // argument.
        SAFEARRAY* copy = nullptr;
        SafeArrayCopy(array_, &copy);
        return orvik_test::TakePicture(&copy);
    }

private:
    SAFEARRAY* array_ = nullptr;
};

// A picture whose every pixel differs from its neighbours, with alpha not 255.
SAFEARRAY* TestPicture(LONG width, LONG height, BYTE alpha = 7)
{
    SAFEARRAY* image = orvik::CreateImageArray(width, height);
    auto* bytes = static_cast<BYTE*>(image->pvData);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            // Pixels lie row after row, four bytes each and with no padding. In a picture 23 wide,
            // x = 2 and y = 1 gives (23 + 2) * 4 = byte 100, holding blue 15, green 53 and red
            // 101. Widening y first keeps the product out of 32-bit arithmetic.
            BYTE* p = bytes + (std::size_t(y) * width + x) * 4;
            p[0] = static_cast<BYTE>(x * 7 + y);
            p[1] = static_cast<BYTE>(y * 13 + 40);
            p[2] = static_cast<BYTE>(x * 3 + y * 5 + 90);
            p[3] = alpha;
        }
    return image;
}

// The blue, green and red of every pixel (alpha set to 255, as every reader but TGA gives).
std::vector<std::uint32_t> OpaqueColours(const Picture& picture)
{
    std::vector<std::uint32_t> colours = picture.all();
    // Alpha is the top byte of a packed pixel, so a pixel saved with alpha 7 and loaded with 255
    // compares equal once both sides pass through here.
    for (std::uint32_t& c : colours)
        c |= 0xFF000000u;
    return colours;
}

// Each test gets a new object and an empty folder. The helpers check that the call itself returns
// S_OK, which it does even when a load or save is refused, and hand back the success flag for the
// test to judge.
class LoadSave : public testing::Test {
protected:
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file{orvik_test::NewImageFile()};
    ScratchFolder folder;

    bool Load(const std::string& path, ArrayVariable& image)
    {
        VARIANT_BOOL success = 0;
        EXPECT_EQ(file->LoadImage(Bstr(Utf16(path)).get(), image.ref(), &success), S_OK);
        // VARIANT_TRUE is -1, so the comparison accepts just that value and not any nonzero one.
        return success == VARIANT_TRUE;
    }
    bool LoadFrame(const std::string& path, LONG frame, ArrayVariable& image)
    {
        VARIANT_BOOL success = 0;
        EXPECT_EQ(file->LoadFrame(Bstr(Utf16(path)).get(), frame, image.ref(), &success), S_OK);
        return success == VARIANT_TRUE;
    }
    LONG FrameCount(const std::string& path)
    {
        // Starts at -1 so that a call that leaves the count alone cannot pass for one that
        // answered 0.
        LONG count = -1;
        EXPECT_EQ(file->GetFrameCount(Bstr(Utf16(path)).get(), &count), S_OK);
        return count;
    }
    using SaveMethod = orvik_test::SaveMethod;
    bool Save(SaveMethod method, ArrayVariable& image, const std::string& path)
    {
        VARIANT_BOOL success = 0;
        EXPECT_EQ((file.get()->*method)(image.ref(), Bstr(Utf16(path)).get(), &success), S_OK);
        return success == VARIANT_TRUE;
    }
    // The flag is passed on unchanged, which lets a test send 1, a value that is neither
    // VARIANT_TRUE nor VARIANT_FALSE.
    bool SaveFrame(ArrayVariable& image, VARIANT_BOOL last)
    {
        VARIANT_BOOL success = 0;
        EXPECT_EQ(file->SaveFrame(image.ref(), last, &success), S_OK);
        return success == VARIANT_TRUE;
    }
    orvik_test::OleString Text(HRESULT (STDMETHODCALLTYPE IImageFile::*get)(BSTR*))
    {
        Bstr value;
        (file.get()->*get)(value.out());
        return value.text();
    }
};

TEST_F(LoadSave, EveryWriterRoundTripsThroughTheLoader)
{
    // Quality 100 keeps the JPEG error small enough for the limit of 12 levels a channel checked
    // below.
    file->put_JpegQuality(100);
    // 23 x 9 makes 207 pixels, fewer than the 256 entries of a GIF palette, so even if every one
    // had its own colour nothing would need rounding.
    ArrayVariable picture(TestPicture(23, 9, 255)); // few enough colours for an exact GIF
    const Picture original = picture.picture();
    for (const orvik_test::Writer& writer : orvik_test::kWriters) {
        SCOPED_TRACE(writer.extension);
        if (writer.save == &IImageFile::SaveAsGif && orvik_test::UnderWine())
            continue; // Wine's GDI+ writes no readable GIF from a 32-bit bitmap
        const std::string path = folder.file(std::string("a.") + writer.extension);
        ASSERT_TRUE(Save(writer.save, picture, path));
        ArrayVariable loaded;
        ASSERT_TRUE(Load(path, loaded));
        const Picture back = loaded.picture();
        ASSERT_EQ(back.width, 23);
        ASSERT_EQ(back.height, 9);
        if (writer.lossless) {
            EXPECT_EQ(OpaqueColours(back), OpaqueColours(original));
        } else {
            int worst = 0;
            // Each fourth byte is alpha and is left out of the comparison; the largest difference
            // among blue, green and red decides.
            for (std::size_t i = 0; i < back.bgra.size(); ++i)
                if (i % 4 != 3)
                    worst = std::max(worst, std::abs(int(back.bgra[i]) - int(original.bgra[i])));
            EXPECT_LE(worst, 12);
        }
    }
    EXPECT_EQ(picture.picture().bgra, original.bgra) << "saves never change the caller's array";
}

TEST_F(LoadSave, PeersReadEveryWriterWithOurPixels)
{
    if (!orvik_test::HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    ArrayVariable picture(TestPicture(17, 6, 0)); // alpha 0 must not make anything transparent
    const Picture original = picture.picture();
    file->put_JpegQuality(100);
    for (const orvik_test::Writer& writer : orvik_test::kWriters) {
        // A lossy file read by another decoder cannot be held to the original pixels.
        if (!writer.lossless)
            continue;
        SCOPED_TRACE(writer.extension);
        const std::string path = folder.file(std::string("p.") + writer.extension);
        ASSERT_TRUE(Save(writer.save, picture, path));
        const auto peer = orvik_test::ReadWithPillow(path);
        ASSERT_TRUE(peer);
        EXPECT_EQ(orvik_test::CompareWithPeer(original, *peer), "");
    }
}

TEST_F(LoadSave, PngWithTransparencyKeepsAlphaAndSetsTheTexts)
{
    if (!orvik_test::HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    const std::string path = folder.file("alpha.png");
    const std::string script = "from PIL import Image, PngImagePlugin\n"
                               "im = Image.new('RGBA', (4, 3), (200, 100, 50, 128))\n"
                               "im.putpixel((0, 0), (1, 2, 3, 0))\n"
                               "info = PngImagePlugin.PngInfo()\n"
                               "info.add_text('Title', 'Harbour')\ninfo.add_text('Author', 'Ines')\n"
                               "im.save('" + path + "', pnginfo=info)\n";
    ASSERT_TRUE(orvik_test::RunCommand(std::string(orvik_test::kPillowPython) + " -c \"" + script + "\""));
    Bstr stale(OLESTR("stale"));
    file->put_InfoCopyright(stale.get());
    ArrayVariable image;
    ASSERT_TRUE(Load(path, image));
    const Picture picture = image.picture();
    // Rows are counted from the bottom, so the top-left pixel of a picture 3 high is at (0, 2).
    // Its colour survives even though alpha is 0.
    EXPECT_EQ(picture.at(0, 2), 0x00010203u) << "top-left pixel, transparent";
    // The script's (200, 100, 50, 128) as packed alpha, red, green, blue: 128 is 80, 200 is C8,
    // 100 is 64 and 50 is 32.
    EXPECT_EQ(picture.at(3, 0), 0x80C86432u);
    EXPECT_EQ(Text(&IImageFile::get_InfoTitle), OLESTR("Harbour"));
    EXPECT_EQ(Text(&IImageFile::get_InfoAuthor), OLESTR("Ines"));
    EXPECT_EQ(Text(&IImageFile::get_InfoCopyright), OLESTR("")) << "a text the file lacks becomes empty";
}

TEST_F(LoadSave, OwnReadersGiveAlpha255AndLeaveTheProperties)
{
    ArrayVariable picture(TestPicture(5, 4, 9));
    ASSERT_TRUE(Save(&IImageFile::SaveAsTga, picture, folder.file("a.tga")));
    // A PCX file under a JPEG name is still read by its content.
    ASSERT_TRUE(Save(&IImageFile::SaveAsPcx, picture, folder.file("pcx.jpg")));
    // Set after the saves and before the loads. Unlike the PNG load above, which fills the texts
    // from the file and empties the rest, these two loads must leave the properties as they are.
    Bstr title(OLESTR("kept"));
    file->put_InfoTitle(title.get());
    file->put_InfoVerticalResolution(123.0);
    for (const char* name : {"a.tga", "pcx.jpg"}) {
        ArrayVariable loaded;
        ASSERT_TRUE(Load(folder.file(name), loaded)) << name;
        const Picture back = loaded.picture();
        for (std::size_t i = 3; i < back.bgra.size(); i += 4)
            ASSERT_EQ(back.bgra[i], 255) << name;
        EXPECT_EQ(OpaqueColours(back), OpaqueColours(picture.picture())) << name;
    }
    EXPECT_EQ(Text(&IImageFile::get_InfoTitle), OLESTR("kept"));
    double resolution = 0;
    file->get_InfoVerticalResolution(&resolution);
    EXPECT_EQ(resolution, 123.0);
}

TEST_F(LoadSave, FailedLoadsDestroyTheOldArrayButANegativeFrameKeepsIt)
{
    ArrayVariable image(TestPicture(3, 3));
    EXPECT_FALSE(Load(folder.file("missing.png"), image));
    EXPECT_EQ(image.get(), nullptr);

    ArrayVariable kept(TestPicture(3, 3));
    // Comparing the pointer proves that the very same array is still there, not an equal one put
    // in its place.
    SAFEARRAY* before = kept.get();
    EXPECT_FALSE(LoadFrame(folder.file("missing.png"), -1, kept));
    EXPECT_EQ(kept.get(), before);

    orvik_test::WriteText(folder.file("text.txt"), "not a picture at all\n");
    EXPECT_FALSE(Load(folder.file("text.txt"), image));
    EXPECT_EQ(image.get(), nullptr);
}

TEST_F(LoadSave, AJpegDamagedInsideItsScanFailsAndLeavesTheProperties)
{
#ifdef _WIN32
    GTEST_SKIP() << "whether damaged JPEG data fails is the Linux engine's rule; Windows' GDI+ has its own";
#endif
    ArrayVariable picture(TestPicture(64, 48));
    // Goes into the JPEG's own metadata. The property is changed to "kept" before the load, so if
    // the file's title were applied before the pixels were decoded, the last check would see it.
    Bstr written(OLESTR("from the file"));
    file->put_InfoTitle(written.get());
    const std::string path = folder.file("damaged.jpg");
    ASSERT_TRUE(Save(&IImageFile::SaveAsJpeg, picture, path));
    // A marker in the middle of the entropy-coded data: the header and the end marker
    // are intact, the pixels are not.
    std::vector<std::uint8_t> bytes = orvik_test::ReadBytes(path);
    std::size_t scan = 0;
    // There is no break, so the last FF DA wins. That marker starts a scan, and inside scan data
    // an FF byte is followed by 00 or a restart code, so picture data cannot be mistaken for it.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            scan = i;
    ASSERT_GT(scan, 0u);
    // Halfway between the scan's start and the end of the file: a scan at 600 in a file of 1000
    // bytes gives 800.
    const std::size_t middle = (scan + bytes.size()) / 2;
    // FF C4 announces a Huffman table, which has no place in the middle of a scan.
    bytes[middle] = 0xFF;
    bytes[middle + 1] = 0xC4;
    orvik_test::WriteBytes(path, bytes);

    Bstr kept(OLESTR("kept"));
    file->put_InfoTitle(kept.get());
    ArrayVariable image(TestPicture(3, 3));
    EXPECT_FALSE(Load(path, image));
    EXPECT_EQ(image.get(), nullptr);
    EXPECT_EQ(Text(&IImageFile::get_InfoTitle), OLESTR("kept"));
}

TEST_F(LoadSave, MultiPageTiffFollowsThePendingPageStates)
{
    const std::string path = folder.file("pages.tif");
    ArrayVariable page(TestPicture(8, 5));
    // SaveFrame adds to a document that SaveAsTiff has opened, so on its own it has nothing to
    // write to.
    EXPECT_FALSE(SaveFrame(page, VARIANT_FALSE)) << "no document open";
    EXPECT_FALSE(std::filesystem::exists(path));

    file->put_TiffMultipaged(VARIANT_TRUE);
    {
        // Same colours as page but another alpha and another array. Page can therefore stand in
        // for it in the comparison below, after this one is gone.
        ArrayVariable first(TestPicture(8, 5, 1));
        ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, first, path));
    } // the caller frees the first page's array at once
    ArrayVariable second(TestPicture(6, 4));
    EXPECT_TRUE(SaveFrame(second, 1)) << "1 is not VARIANT_TRUE: the document stays open";
    ArrayVariable third(TestPicture(4, 3));
    // The call that closes the document also writes its picture, which makes three pages in all.
    EXPECT_TRUE(SaveFrame(third, VARIANT_TRUE));
    EXPECT_FALSE(SaveFrame(third, VARIANT_TRUE)) << "the document is closed";

    EXPECT_EQ(FrameCount(path), 3);
    ArrayVariable loaded;
    ASSERT_TRUE(LoadFrame(path, 0, loaded));
    EXPECT_EQ(OpaqueColours(loaded.picture()), OpaqueColours(Picture{8, 5, page.picture().bgra}));
    ASSERT_TRUE(LoadFrame(path, 2, loaded));
    EXPECT_EQ(OpaqueColours(loaded.picture()), OpaqueColours(third.picture()));
    // Frames count from 0, so 3 is the first index past the end. The failure also destroys the
    // array loaded just before.
    EXPECT_FALSE(LoadFrame(path, 3, loaded));
    EXPECT_EQ(loaded.get(), nullptr);
}

// A little-endian TIFF of two 1 x 1 grey pages sharing one strip; the second page names
// `secondCompression`.
std::vector<BYTE> TwoPageTiff(std::uint16_t secondCompression)
{
    // The 8-byte header says the first directory is at offset 10. Byte 8 is the strip both pages
    // share, a single grey value of 200, and byte 9 is padding that puts the directory on an even
    // offset, as TIFF requires.
    std::vector<BYTE> file = {'I', 'I', 42, 0, 10, 0, 0, 0, 200, 0};
    auto put = [&file](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    for (int page = 0; page < 2; ++page) {
        const std::uint32_t compression = page == 0 ? 1 : secondCompression;
        // Tag and value pairs in ascending order, as TIFF requires: width, height, bits,
        // compression, black is zero, the strip at offset 8, one row to a strip, one byte in it.
        const std::pair<std::uint16_t, std::uint32_t> fields[] = {{256, 1}, {257, 1}, {258, 8}, {259, compression},
                                                                  {262, 1}, {273, 8}, {278, 1}, {279, 1}};
        put(8, 2);
        for (const auto& [tag, value] : fields) {
            put(tag, 2);
            put(4, 2);  // LONG
            put(1, 4);
            put(value, 4);
        }
        // The offset of the next directory, or 0 to end the chain. The size is taken before these
        // 4 bytes are written, hence the + 4: the first directory runs from 10 to 108, so the
        // second begins at 112.
        put(page == 0 ? static_cast<std::uint32_t>(file.size() + 4) : 0, 4);
    }
    return file;
}

TEST_F(LoadSave, AFrameThatCannotBeDecodedFailsTheLoad)
{
    const std::string path = folder.file("pages.tif");
    orvik_test::WriteBytes(path, TwoPageTiff(1));
    ArrayVariable loaded;
    // Loading the same file with plain compression first shows that its structure is good, so the
    // later failure can only come from the compression value.
    ASSERT_TRUE(LoadFrame(path, 1, loaded));
    EXPECT_EQ(loaded.picture().bgra[0], 200);

    orvik_test::WriteBytes(path, TwoPageTiff(0x7ffe));  // a compression nobody knows
    // The count still finds both pages, although the second cannot be decoded.
    EXPECT_EQ(FrameCount(path), 2);
    EXPECT_FALSE(LoadFrame(path, 1, loaded));
    EXPECT_EQ(loaded.get(), nullptr);
}

TEST_F(LoadSave, APageThatCannotBeConvertedFailsAndClosesTheDocument)
{
    const std::string path = folder.file("closed.tif");
    file->put_TiffMultipaged(VARIANT_TRUE);
    ArrayVariable first(TestPicture(8, 5));
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, first, path));
    // The channels come first: three where the Image array has four, over 4 x 4 pixels.
    SAFEARRAYBOUND bounds[3] = {{3, 0}, {4, 0}, {4, 0}};
    ArrayVariable threeChannels(SafeArrayCreate(VT_UI1, 3, bounds));
    EXPECT_FALSE(SaveFrame(threeChannels, VARIANT_TRUE));
    // This picture was accepted as the first page, so its refusal here comes from the document
    // being closed and not from the picture.
    EXPECT_FALSE(SaveFrame(first, VARIANT_TRUE)) << "closed by the failed last page";
    EXPECT_EQ(FrameCount(path), 1) << "the page written before stays a valid file";
}

#ifndef _WIN32 // FIFOs are POSIX's
TEST_F(LoadSave, AFifoIsRefusedByEveryReader)
{
    // Opening a FIFO that no one writes to would wait forever: no reader may try.
    const std::string fifo = folder.file("pipe.jp2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ArrayVariable image;
    EXPECT_FALSE(Load(fifo, image));
    // A reader that did open the pipe would hang the test instead of failing it, so loading,
    // loading a frame and counting frames are each tried.
    EXPECT_FALSE(LoadFrame(fifo, 1, image));
    EXPECT_EQ(FrameCount(fifo), 0);
}
#endif

#ifndef _WIN32 // a forked child's peak memory
// Little-endian fields, as a metafile holds them.
struct LittleEndian {
    std::vector<std::uint8_t> bytes;
    // Appends the low byte first, so 0x0F43 is stored as 43 0F, and returns the object so that
    // fields can be chained in file order.
    LittleEndian& U16(unsigned value)
    {
        bytes.push_back(std::uint8_t(value));
        bytes.push_back(std::uint8_t(value >> 8));
        return *this;
    }
    LittleEndian& U32(std::uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
};

// A 32-bit DIB of one pixel, B, G, R = 0x20, 0x40, 0x80.
LittleEndian& OnePixelDib(LittleEndian& out)
{
    // 44 bytes in all: the 40-byte header and one pixel. Written low byte first, 0x00804020
    // becomes 20 40 80 00. Both metafiles count on this length in their record sizes.
    return out.U32(40).U32(1).U32(1).U16(1).U16(32).U32(0).U32(4).U32(0).U32(0).U32(0).U32(0).U32(0x00804020);
}

// A 232-byte EMF: one StretchDIBits of the pixel over a frame of `side` x `side` pixels.
std::vector<std::uint8_t> StretchedPixelEmf(std::uint32_t side)
{
    // Reference device of 1000 pixels in 265 mm; the frame in hundredths of a millimetre.
    const std::uint32_t hundredths = side * 265 / 10;
    LittleEndian emf;
    emf.U32(1).U32(88).U32(0).U32(0).U32(side - 1).U32(side - 1);
    emf.U32(0).U32(0).U32(hundredths).U32(hundredths);
    // 232 is the whole file and 3 its number of records: the 88-byte header, the 124-byte picture
    // record and the 20-byte end record. A change to any record must be carried over into these
    // numbers.
    emf.U32(0x464D4520).U32(0x10000).U32(232).U32(3).U16(1).U16(0).U32(0).U32(0).U32(0);
    emf.U32(1000).U32(1000).U32(265).U32(265);
    // EMR_STRETCHDIBITS: bounds, destination, source, the DIB's places, usage, SRCCOPY, extent.
    emf.U32(81).U32(124).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(1).U32(1);
    // Offsets count from the start of the record: the 40-byte DIB header follows 80 bytes of
    // fields, and the 4-byte pixel comes after it at 120, which brings the record to 124.
    emf.U32(80).U32(40).U32(120).U32(4).U32(0).U32(0x00CC0020).U32(side).U32(side);
    OnePixelDib(emf).U32(14).U32(20).U32(0).U32(16).U32(20);
    return emf.bytes;
}

// A 118-byte placeable WMF at 96 units an inch: one StretchDIBits of the pixel over
// `side` x `side` (at most 32767).
std::vector<std::uint8_t> StretchedPixelWmf(std::uint32_t side)
{
    LittleEndian wmf;
    wmf.U32(0x9AC6CDD7).U16(0).U16(0).U16(0).U16(side).U16(side).U16(96).U32(0).U16(0);
    // Sizes here are in 16-bit words: 9 for this header, 36 for the picture record and 3 for the
    // end record make 48 words or 96 bytes. With the 22 bytes of the placeable header before them
    // that gives 118.
    wmf.U16(1).U16(9).U16(0x0300).U32(9 + 36 + 3).U16(0).U32(36).U16(0);
    // META_STRETCHDIB: SRCCOPY, usage, source extent and place, destination extent and place.
    wmf.U32(36).U16(0x0F43).U32(0x00CC0020).U16(0).U16(1).U16(1).U16(0).U16(0).U16(side).U16(side).U16(0).U16(0);
    // The 28 bytes of fields above and the 44 of the DIB make 72 bytes, the 36 words the record
    // declares. The end record of 3 words follows.
    OnePixelDib(wmf).U32(3).U16(0);
    return wmf.bytes;
}

using orvik_test::kUnderAddressSanitizer;

TEST_F(LoadSave, AStretchedMetafilePictureNeedsLittleMoreMemoryThanItsArray)
{
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's own allocator and shadow memory say nothing of the component's peak";
    // 20000 x 20000 pixels: the Image array takes 1.6 GB; the picture is drawn straight into it.
    constexpr std::uint32_t side = 20000;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t size;
    } cases[] = {{"stretched.emf", StretchedPixelEmf(side), 232}, {"stretched.wmf", StretchedPixelWmf(side), 118}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Catches a slip in the hand-counted fields above before it can look like a failure to
        // load.
        ASSERT_EQ(c.bytes.size(), c.size);
        const std::string path = folder.file(c.name);
        orvik_test::WriteBytes(path, c.bytes);
        // Peak memory is measured for a whole process and never goes down, so the load runs in a
        // child of its own, untouched by what other tests have used.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ArrayVariable image;
            const bool loaded = Load(path, image);
            const auto* pixels = loaded ? static_cast<const std::uint8_t*>(image.get()->pvData) : nullptr;
            // Checking the first and the last pixel, the latter at byte 1,599,999,996, shows that
            // the stretch reached both ends of the array.
            const std::size_t last = 4 * (std::size_t{side} * side - 1);
            const bool drawn = pixels && std::memcmp(pixels, "\x20\x40\x80\xFF", 4) == 0 &&
                               std::memcmp(pixels + last, "\x20\x40\x80\xFF", 4) == 0;
            // Leaves at once, without running destructors or returning into the test runner, which
            // would otherwise go on a second time in the child.
            _exit(drawn ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(child, &status, 0, &usage), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the picture did not load as drawn";
        // Linux reports the peak in units of 1024 bytes.
        const std::uint64_t peakBytes = std::uint64_t(usage.ru_maxrss) * 1024;
        // Allows the array's 1.6 GB and 64 MiB for everything else. A second buffer of the
        // picture's full size would bring the peak to about 3.2 GB and fail.
        EXPECT_LE(peakBytes, 4ull * side * side + (64ull << 20));
    }
}
#endif

TEST_F(LoadSave, FrameCountsAndFrames)
{
    ArrayVariable picture(TestPicture(4, 4));
    ASSERT_TRUE(Save(&IImageFile::SaveAsPcx, picture, folder.file("a.pcx")));
    ASSERT_TRUE(Save(&IImageFile::SaveAsJpeg, picture, folder.file("a.jpg")));
    EXPECT_EQ(FrameCount(folder.file("a.pcx")), 1);
    EXPECT_EQ(FrameCount(folder.file("a.jpg")), 1);
    // A file that is not there counts 0 frames; the call itself still returns S_OK, as FrameCount
    // checks.
    EXPECT_EQ(FrameCount(folder.file("missing.tif")), 0);
    EXPECT_EQ(FrameCount(orvik_test::CorpusPath("gif/hopper.gif")), 1);
    EXPECT_EQ(FrameCount(orvik_test::CorpusPath("gif/dispose_none.gif")), 5);

    ArrayVariable viaImage, viaFrame;
    ASSERT_TRUE(Load(folder.file("a.pcx"), viaImage));
    ASSERT_TRUE(LoadFrame(folder.file("a.pcx"), 0, viaFrame));
    EXPECT_EQ(viaFrame.picture().bgra, viaImage.picture().bgra);
    // With a single frame, index 1 is already out of range and fails instead of falling back to
    // frame 0.
    EXPECT_FALSE(LoadFrame(folder.file("a.pcx"), 1, viaFrame));
    EXPECT_FALSE(LoadFrame(folder.file("a.jpg"), 1, viaFrame));
}

TEST_F(LoadSave, BitmapTypeChoosesTheBmpDepthAndOnlyForBmp)
{
    ArrayVariable picture(TestPicture(9, 4));
    struct Case {
        LONG type;
        int bitsPerPixel;
    };
    // Pairs of BitmapType and the depth it must give; 5 and 6 both end up at 1 bit a pixel.
    for (const Case c : {Case{1, 24}, Case{0, 32}, Case{3, 8}, Case{6, 1}, Case{5, 1}}) {
        file->put_BitmapType(c.type);
        const std::string path = folder.file(std::to_string(c.type) + "-type.bmp");
        if (c.bitsPerPixel == 1 && orvik_test::UnderWine()) {
            // Wine's GDI+ cannot flip bitmaps of fewer than 8 bits a pixel: a clean failure.
            EXPECT_FALSE(Save(&IImageFile::SaveAsBmp, picture, path)) << c.type;
            continue;
        }
        ASSERT_TRUE(Save(&IImageFile::SaveAsBmp, picture, path)) << c.type;
        const std::string bytes = orvik_test::ReadText(path);
        ASSERT_GT(bytes.size(), 30u);
        // A BMP's bit count lies 14 bytes into the info header, which follows a 14-byte file
        // header, hence offset 28. The cast keeps the char from being read as negative.
        EXPECT_EQ(static_cast<BYTE>(bytes[28]), c.bitsPerPixel) << "type " << c.type;
    }
    // Left at a 1-bit type on purpose: if the PNG save took any notice of it, the colours compared
    // below would be lost.
    file->put_BitmapType(6);
    ASSERT_TRUE(Save(&IImageFile::SaveAsPng, picture, folder.file("ignores.png")));
    ArrayVariable loaded;
    ASSERT_TRUE(Load(folder.file("ignores.png"), loaded));
    EXPECT_EQ(OpaqueColours(loaded.picture()), OpaqueColours(picture.picture()));
}

TEST_F(LoadSave, JpegQualityDefaultsTo75)
{
    if (orvik_test::UnderWine())
        GTEST_SKIP() << "Wine's GDI+ encodes every JPEG at one quality";
    ArrayVariable picture(TestPicture(40, 30));
    // Must come before the first put_JpegQuality, or it would no longer show the default.
    ASSERT_TRUE(Save(&IImageFile::SaveAsJpeg, picture, folder.file("default.jpg")));
    file->put_JpegQuality(75);
    ASSERT_TRUE(Save(&IImageFile::SaveAsJpeg, picture, folder.file("75.jpg")));
    file->put_JpegQuality(20);
    ASSERT_TRUE(Save(&IImageFile::SaveAsJpeg, picture, folder.file("20.jpg")));
    EXPECT_EQ(orvik_test::ReadText(folder.file("default.jpg")), orvik_test::ReadText(folder.file("75.jpg")));
    // Proves that the quality has an effect at all; without that, the equality above would hold
    // for any default.
    EXPECT_NE(orvik_test::ReadText(folder.file("default.jpg")), orvik_test::ReadText(folder.file("20.jpg")));
}

TEST_F(LoadSave, SavesRefuseWhatTheyCannotWrite)
{
    ArrayVariable picture(TestPicture(4, 4));
    ArrayVariable tiny(TestPicture(1, 1));
    for (const orvik_test::Writer& writer : orvik_test::kWriters) {
        // Starts as true so that the refusal has to be written by the method and cannot be left
        // over.
        VARIANT_BOOL success = VARIANT_TRUE;
        EXPECT_EQ((file.get()->*writer.save)(picture.ref(), nullptr, &success), S_OK);
        EXPECT_EQ(success, VARIANT_FALSE) << "a save with no path: " << writer.extension;
    }
    for (SaveMethod save : {&IImageFile::SaveAsBmp, &IImageFile::SaveAsPcx, &IImageFile::SaveAsTga})
        EXPECT_FALSE(Save(save, tiny, folder.file("tiny"))) << "1 x 1 is below the minimum";
    EXPECT_TRUE(Save(&IImageFile::SaveAsJ2k, tiny, folder.file("tiny.jp2"))) << "JPEG 2000 has no minimum";

    // The shape is right, four channels over 4 x 4 pixels, and only the 16-bit element type is
    // wrong. The refusal must also leave no file behind.
    SAFEARRAYBOUND bounds[3] = {{4, 0}, {4, 0}, {4, 0}};
    ArrayVariable words(SafeArrayCreate(VT_I2, 3, bounds));
    EXPECT_FALSE(Save(&IImageFile::SaveAsPcx, words, folder.file("words.pcx")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("words.pcx")));
}

TEST_F(LoadSave, LowerBoundsOtherThanZeroSaveTheSame)
{
    ArrayVariable zero(TestPicture(6, 5));
    // The same 6 x 5 picture with indices starting at 1 in each dimension. The data block does not
    // depend on the bounds, so 120 bytes can be copied straight over.
    SAFEARRAYBOUND bounds[3] = {{4, 1}, {6, 1}, {5, 1}};
    ArrayVariable one(SafeArrayCreate(VT_UI1, 3, bounds));
    std::memcpy(one.get()->pvData, zero.get()->pvData, 4 * 6 * 5);
    for (const auto& [name, save] : {std::pair{"b.bmp", &IImageFile::SaveAsBmp}, {"b.tga", &IImageFile::SaveAsTga}}) {
        ASSERT_TRUE(Save(save, zero, folder.file(std::string("0") + name)));
        ASSERT_TRUE(Save(save, one, folder.file(std::string("1") + name)));
        EXPECT_EQ(orvik_test::ReadText(folder.file(std::string("0") + name)),
                  orvik_test::ReadText(folder.file(std::string("1") + name)));
    }
}

TEST_F(LoadSave, AnAbandonedDocumentKeepsItsPages)
{
    const std::string path = folder.file("abandoned.tif");
    file->put_TiffMultipaged(VARIANT_TRUE);
    ArrayVariable page(TestPicture(8, 5));
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, page, path));
    ASSERT_TRUE(SaveFrame(page, VARIANT_FALSE));
    // Lets go of the object before a new one is made, so the count that follows reads what the
    // destruction left on disk.
    file.reset(); // destroyed with the document open
    file.reset(orvik_test::NewImageFile());
    EXPECT_EQ(FrameCount(path), 2);

    // A new SaveAsTiff abandons the open document the same way.
    const std::string second = folder.file("second.tif");
    // The object is new, so the option has to be set again. The two pages written next replace the
    // two already at this path.
    file->put_TiffMultipaged(VARIANT_TRUE);
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, page, path));
    ASSERT_TRUE(SaveFrame(page, VARIANT_FALSE));
    file->put_TiffMultipaged(VARIANT_FALSE);
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, page, second));
    EXPECT_FALSE(SaveFrame(page, VARIANT_TRUE)) << "a single-page save leaves nothing open";
    EXPECT_EQ(FrameCount(path), 2);
    EXPECT_EQ(FrameCount(second), 1);
}

TEST_F(LoadSave, EngineSavesReplaceTheDestinationOnlyWhenComplete)
{
    ArrayVariable picture(TestPicture(8, 5));
    // The path has no extension, so the format comes from the method called, and FrameCount must
    // recognise the file by its content.
    for (const SaveMethod save : {&IImageFile::SaveAsBmp, &IImageFile::SaveAsPng, &IImageFile::SaveAsTiff}) {
        const std::string path = folder.file("replaced");
        orvik_test::WriteText(path, "an older file");
        ASSERT_TRUE(Save(save, picture, path));
        EXPECT_EQ(FrameCount(path), 1);
        // The folder's whole listing is compared, so a working file left beside the destination
        // would fail the test too.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"replaced"});
    }
    // A document takes the destination's place with its last page.
    const std::string path = folder.file("replaced");
    orvik_test::WriteText(path, "an older file");
    file->put_TiffMultipaged(VARIANT_TRUE);
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, picture, path));
    ASSERT_TRUE(SaveFrame(picture, VARIANT_FALSE));
    // Two pages have been saved by now, yet the destination still holds the old text; the next
    // call, with the last page, swaps it.
    EXPECT_EQ(orvik_test::ReadText(path), "an older file");
    ASSERT_TRUE(SaveFrame(picture, VARIANT_TRUE));
    EXPECT_EQ(FrameCount(path), 3);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"replaced"});
}

#ifndef _WIN32 // POSIX's file size limit stands in for a full disk
// A document whose second page cannot be written in full (the file size limit stands in
// for a full disk); exits 0 when every later step failed and the good file at the
// destination stayed as it was, with nothing else beside it.
void FailASecondPage(IImageFile* file, const ScratchFolder& folder, const std::string& path)
{
    const std::string good = orvik_test::ReadText(path);
    // Writing past the limit raises this signal, which would end the process. Ignored, it turns
    // into an ordinary write error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 65536 bytes: room for the small page, whose pixels take 8 * 5 * 3 = 120 bytes, but not for
    // the large one with 200 * 200 * 3 = 120,000.
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    file->put_TiffMultipaged(VARIANT_TRUE);
    ArrayVariable small(TestPicture(8, 5));
    ArrayVariable large(TestPicture(200, 200)); // 120,000 bytes uncompressed
    // Each flag starts as the opposite of what is expected, so a call that never sets it makes the
    // exit code 1.
    VARIANT_BOOL first = VARIANT_FALSE, second = VARIANT_TRUE, last = VARIANT_TRUE;
    file->SaveAsTiff(small.ref(), Bstr(Utf16(path)).get(), &first);
    file->SaveFrame(large.ref(), VARIANT_FALSE, &second);
    file->SaveFrame(small.ref(), VARIANT_TRUE, &last);
    const bool kept = orvik_test::ReadText(path) == good && folder.entries().size() == 1;
    std::exit(first == VARIANT_TRUE && second == VARIANT_FALSE && last == VARIANT_FALSE && kept ? 0 : 1);
}

TEST_F(LoadSave, ADocumentWithAFailedPageLeavesTheDestinationAsItWas)
{
    const std::string path = folder.file("document.tif");
    ArrayVariable picture(TestPicture(8, 5));
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, picture, path));
    // The function runs in a child process, which it ends itself, so the file size limit and the
    // ignored signal do not reach the tests that follow.
    EXPECT_EXIT(FailASecondPage(file.get(), folder, path), testing::ExitedWithCode(0), "");
    EXPECT_EQ(FrameCount(path), 1);
}
#endif

TEST_F(LoadSave, TiffCompressionChoosesTheEncodingAndDepth)
{
    if (!orvik_test::HaveProgram("tiffinfo"))
        GTEST_SKIP() << "tiffinfo is not installed";
    struct Case {
        LONG compression;
        const char* scheme;
        const char* bits;
    };
    // The CCITT schemes store one bit a sample, so those three settings also change the depth. The
    // last case shows that -1 saves like 0, uncompressed at 8 bits.
    const Case cases[] = {{0, "None", "Bits/Sample: 8"},          {1, "LZW", "Bits/Sample: 8"},
                          {2, "CCITT RLE", "Bits/Sample: 1"},
                          {3, "CCITT Group 3", "Bits/Sample: 1"}, {4, "CCITT Group 4", "Bits/Sample: 1"},
                          {-1, "None", "Bits/Sample: 8"}};
    ArrayVariable picture(TestPicture(16, 8));
    for (const Case c : cases) {
        file->put_TiffCompression(c.compression);
        // Adding 1 turns -1 to 4 into 0 to 5, which gives each case a file of its own.
        const std::string path = folder.file(std::to_string(c.compression + 1) + "-compression.tif");
        ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, picture, path)) << c.compression;
        // Error output is merged in, so whatever tiffinfo complains about is printed with a failed
        // check.
        const auto info = orvik_test::RunCommand("tiffinfo " + orvik_test::Quoted(path) + " 2>&1");
        ASSERT_TRUE(info) << c.compression;
        EXPECT_NE(info->find(std::string("Compression Scheme: ") + c.scheme), std::string::npos) << *info;
        EXPECT_NE(info->find(c.bits), std::string::npos) << *info;
    }
}

} // namespace
