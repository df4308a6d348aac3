// Metafile device contexts on their own: which DCs record, what closing returns, memory
// metafiles, and files whose recording or writing fails.
#include "gdi/gdi.h"
#include "support/files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using orvik_test::ScratchFolder;

// A 2 x 2 DIB of 32 bits a pixel.
struct SmallDib {
    // The image size is 2 * 2 * 4 = 16 bytes, matching bits. A positive height means that the
    // bottom row comes first.
    BITMAPINFO info{{sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 16, 0, 0, 0, 0}, {}};
    BYTE bits[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    // Passes both scan lines in one call and hands back the number of lines taken: 2 when the
    // drawing was accepted, 0 when it was refused.
    int DrawOn(HDC dc, int x = 0, int y = 0) const
    {
        return SetDIBitsToDevice(dc, x, y, 2, 2, 0, 0, 0, 2, bits, &info, DIB_RGB_COLORS);
    }
};

TEST(MetafileRecorder, OnlyMetafileDcsRecordAndClose)
{
    const SmallDib dib;
    HDC memory = CreateCompatibleDC(nullptr);
    // An ordinary memory DC is no recorder: the drawing reports 0 lines and both closing calls
    // return null.
    EXPECT_EQ(dib.DrawOn(memory), 0);
    EXPECT_EQ(CloseMetaFile(memory), nullptr);
    EXPECT_EQ(CloseEnhMetaFile(memory), nullptr);
    EXPECT_TRUE(DeleteDC(memory)) << "a refused close leaves the DC alone";

    // A memory metafile of each kind; a handle closes only its own kind.
    HDC plain = CreateMetaFileA(nullptr);
    HDC enhanced = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(enhanced, nullptr);
    EXPECT_EQ(dib.DrawOn(plain), 2);
    EXPECT_EQ(dib.DrawOn(enhanced), 2);
    // Closing with the call of the other kind must fail without ending the recording, as the
    // matching call on the next line still has to return a metafile.
    EXPECT_EQ(CloseEnhMetaFile(plain), nullptr);
    HMETAFILE wmf = CloseMetaFile(plain);
    HENHMETAFILE emf = CloseEnhMetaFile(enhanced);
    ASSERT_NE(wmf, nullptr);
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(dib.DrawOn(plain), 0) << "closed";
    EXPECT_TRUE(DeleteMetaFile(wmf));
    // The first deletion ended the handle, so a second one has to report failure.
    EXPECT_FALSE(DeleteMetaFile(wmf));
    EXPECT_TRUE(DeleteEnhMetaFile(emf));
}

TEST(MetafileRecorder, UnreadableDibsAreRefused)
{
    SmallDib palette;
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    // The DIB itself is in order; the colour usage is what gets refused, since DIB_PAL_COLORS asks
    // for palette indices, which a 32-bit picture does not have.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, palette.bits, &palette.info, DIB_PAL_COLORS), 0);
    SmallDib compressed;
    // Compression 1 is BI_RLE8, which applies to 8-bit pictures and contradicts the 32 bits in
    // this header.
    compressed.info.bmiHeader.biCompression = 1;
    EXPECT_EQ(compressed.DrawOn(dc), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, nullptr, &palette.info, DIB_RGB_COLORS), 0);
    // Refused calls leave the recording as it was.
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    // Had a refused call spoilt the recording, closing would return null here.
    EXPECT_NE(emf, nullptr);
    DeleteEnhMetaFile(emf);
}

TEST(MetafileRecorder, APlainMetafileRefusesWhatItsWordsCannotHold)
{
    ScratchFolder folder;
    const std::string path = folder.file("far.wmf");
    HDC dc = CreateMetaFileA(path.c_str());
    ASSERT_NE(dc, nullptr);
    const SmallDib dib;
    // A plain metafile stores coordinates as signed 16-bit words, whose largest value is 32767, so
    // x = 40000 cannot be written.
    EXPECT_EQ(dib.DrawOn(dc, 40000, 0), 0);
    // Unlike the refusals in UnreadableDibsAreRefused, this one fails the whole recording: closing
    // returns null and no file is left in the folder.
    EXPECT_EQ(CloseMetaFile(dc), nullptr);
    EXPECT_TRUE(folder.entries().empty());

    // The same drawing in an enhanced metafile widens its bounds.
    HDC enhanced = CreateEnhMetaFileA(nullptr, path.c_str(), nullptr, nullptr);
    EXPECT_EQ(dib.DrawOn(enhanced, 40000, 0), 2);
    EXPECT_EQ(dib.DrawOn(enhanced, 10, 20), 2);
    HENHMETAFILE emf = CloseEnhMetaFile(enhanced);
    ASSERT_NE(emf, nullptr);
    // Deleting the handle frees the metafile in memory but leaves the file on disk, which is read
    // next.
    DeleteEnhMetaFile(emf);
    const std::vector<std::uint8_t> file = orvik_test::ReadBytes(path);
    ASSERT_GE(file.size(), 24u);
    // Reads a little-endian 32-bit value. The top byte is widened to unsigned first, because
    // shifting a byte of 0x80 or more by 24 would run into the sign bit of an int.
    const auto at = [&](std::size_t offset) {
        return static_cast<std::int32_t>(file[offset] | file[offset + 1] << 8 | file[offset + 2] << 16 |
                                         static_cast<std::uint32_t>(file[offset + 3]) << 24);
    };
    // Offset 8 of the header holds the bounds as left, top, right, bottom, edges included. The
    // drawings cover x 40000 to 40001, y 0 to 1, and x 10 to 11, y 20 to 21; together that gives
    // 10, 0, 40001, 21.
    EXPECT_EQ(at(8), 10);
    EXPECT_EQ(at(12), 0);
    EXPECT_EQ(at(16), 40001);
    EXPECT_EQ(at(20), 21);
}

TEST(MetafileRecorder, AFolderThatGoesBeforeClosingLeavesNoFile)
{
    ScratchFolder folder;
    const std::filesystem::path inner = folder.path() / "inner";
    std::filesystem::create_directory(inner);
    const std::string path = (inner / "picture.emf").string();
    HDC dc = CreateEnhMetaFileA(nullptr, path.c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SmallDib().DrawOn(dc), 2);
    // The folder goes while the recording is open, so the loss can first be noticed when closing,
    // which then has to return null.
    std::filesystem::remove_all(inner);
    EXPECT_EQ(CloseEnhMetaFile(dc), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(CreateMetaFileA(path.c_str()), nullptr) << "no folder, no metafile";
}

} // namespace
