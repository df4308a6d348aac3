// IImageFile2's conversion options: alpha kept through the formats that hold it, pictures
// turned upright by their EXIF orientation, and the PNG writer's deflate level.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/peer_support.h"
#include "support/scratch_folder.h"
#include "support/wine.h"

#include <filesystem>
#include <memory>

namespace {

using orvik_test::Bstr;
using orvik_test::Picture;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

// Sets the conversion options of an IImageFile2 object and judges them mainly by round trips: a
// picture is saved to a scratch folder, loaded again and compared byte by byte, with Pillow or
// ImageMagick as a second reader in some tests where installed. Save and Load carry pictures into
// and out of image arrays, whose pixels are BGRA with the bottom row first. Options belong to the
// object and stay set from one call to the next, so a test sets them again wherever a later step
// needs another value. EveryAlpha supplies the demanding input, and Upright works out the expected
// turn without the object.
class ConversionOptions : public testing::Test {
protected:
    std::unique_ptr<IImageFile2, orvik_test::ReleaseInterface> file{NewObject()};
    ScratchFolder folder;

    static IImageFile2* NewObject()
    {
        void* object = nullptr;
        EXPECT_EQ(OrvikNewImageFile(IID_IImageFile2, &object), S_OK);
        return static_cast<IImageFile2*>(object);
    }

    // Keeps two results apart: the HRESULT is expected to be S_OK here, while the success flag
    // goes to the caller. The picture must hold no more than width * height * 4 bytes, since the
    // copy into the array takes its length from the vector.
    bool Save(orvik_test::SaveMethod method, const Picture& picture, const std::string& path)
    {
        SAFEARRAY* image = orvik::CreateImageArray(picture.width, picture.height);
        std::copy(picture.bgra.begin(), picture.bgra.end(), static_cast<BYTE*>(image->pvData));
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ((file.get()->*method)(&image, Bstr(Utf16(path)).get(), &success), S_OK);
        orvik::ClearImageArray(&image);
        return success == VARIANT_TRUE;
    }

    // Returns no picture when the call itself succeeds but its flag says that nothing was loaded;
    // an HRESULT other than S_OK counts as a test failure on its own.
    std::optional<Picture> Load(const std::string& path)
    {
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = VARIANT_FALSE;
        EXPECT_EQ(file->LoadImage(Bstr(Utf16(path)).get(), &image, &success), S_OK);
        if (success != VARIANT_TRUE)
            return std::nullopt;
        return orvik_test::TakePicture(&image);
    }
};

// Every alpha value 0-255 once per column, beside colours that differ from pixel to pixel.
Picture EveryAlpha()
{
    Picture picture{256, 3, std::vector<BYTE>(256 * 3 * 4)};
    for (LONG y = 0; y < picture.height; ++y)
        for (LONG x = 0; x < picture.width; ++x) {
            BYTE* p = picture.bgra.data() + (std::size_t(y) * picture.width + x) * 4;
            p[0] = static_cast<BYTE>(x);
            p[1] = static_cast<BYTE>(255 - x);
            // At most 40 * 2 + 127 = 207, so it fits a byte, and the step of 40 sets the three
            // rows apart.
            p[2] = static_cast<BYTE>(40 * y + x / 2);
            // Column 0 has alpha 0 but green 255: multiplying colour by alpha anywhere on the way
            // would lose it.
            p[3] = static_cast<BYTE>(x);
        }
    return picture;
}

TEST_F(ConversionOptions, KeptAlphaComesBackExactThroughEveryLosslessFormatThatHoldsIt)
{
    ASSERT_EQ(file->put_KeepAlpha(VARIANT_TRUE), S_OK);
    ASSERT_EQ(file->put_JpegQuality(100), S_OK); // JPEG 2000 lossless
    const Picture original = EveryAlpha();
    struct Case {
        const char* name;
        orvik_test::SaveMethod save;
        bool pillowReads;
    };
    for (const Case& c : {Case{"a.png", &IImageFile::SaveAsPng, true}, Case{"a.tif", &IImageFile::SaveAsTiff, true},
                          Case{"a.tga", &IImageFile::SaveAsTga, true}, Case{"a.jp2", &IImageFile::SaveAsJ2k, false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(Save(c.save, original, path));
        const std::optional<Picture> back = Load(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bgra, original.bgra);
        if (c.pillowReads && orvik_test::HavePillow()) {
            const std::optional<Picture> peer = orvik_test::ReadWithPillowRgba(path);
            ASSERT_TRUE(peer);
            EXPECT_EQ(peer->bgra, original.bgra) << "Pillow reads other pixels or alpha";
        }
    }
}

TEST_F(ConversionOptions, GifKeepsFullTransparencyAndOpacity)
{
    if (orvik_test::UnderWine())
        GTEST_SKIP() << "Wine's GDI+ writes no readable GIF from a 32-bit bitmap";
    ASSERT_EQ(file->put_KeepAlpha(VARIANT_TRUE), S_OK);
    Picture original{6, 4, std::vector<BYTE>(6 * 4 * 4)};
    for (std::size_t i = 0; i < original.bgra.size(); i += 4) {
        // Wraps at 256 but still gives each of the 24 pixels its own blue, so a misplaced pixel
        // shows, and the colours fit a GIF palette.
        original.bgra[i] = static_cast<BYTE>(i * 9);
        original.bgra[i + 1] = 40;
        original.bgra[i + 2] = 200;
        // Pixels 0, 3, 6 and so on are transparent. GIF knows only on and off, so no alpha between
        // 0 and 255 is used.
        original.bgra[i + 3] = (i / 4) % 3 == 0 ? 0 : 255;
    }
    const std::string path = folder.file("a.gif");
    ASSERT_TRUE(Save(&IImageFile::SaveAsGif, original, path));
    const std::optional<Picture> back = Load(path);
    ASSERT_TRUE(back);
    for (std::size_t i = 0; i < original.bgra.size(); i += 4) {
        ASSERT_EQ(back->bgra[i + 3], original.bgra[i + 3]) << "pixel " << i / 4;
        // A transparent GIF pixel is just a palette index, so its colour need not survive; the
        // range below covers blue, green and red, not alpha.
        if (original.bgra[i + 3] == 255) {
            EXPECT_TRUE(std::equal(&original.bgra[i], &original.bgra[i + 3], &back->bgra[i])) << "pixel " << i / 4;
        }
    }
}

TEST_F(ConversionOptions, OpaquePicturesAndTheDefaultWriteTheFilesOfBefore)
{
    Picture opaque = EveryAlpha();
    for (std::size_t i = 3; i < opaque.bgra.size(); i += 4)
        opaque.bgra[i] = 255;
    const Picture translucent = EveryAlpha();
    for (const char* extension : {"png", "tif", "tga", "gif"}) {
        SCOPED_TRACE(extension);
        if (std::string(extension) == "gif" && orvik_test::UnderWine())
            continue; // Wine's GDI+ writes no readable GIF from a 32-bit bitmap
        // Looks the save method up by extension and is called on the spot; an extension missing
        // from the table gives null, which the assertion below stops.
        const auto member = [&]() -> orvik_test::SaveMethod {
            for (const orvik_test::Writer& writer : orvik_test::kWriters)
                if (std::string(writer.extension) == extension)
                    return writer.save;
            return nullptr;
        }();
        ASSERT_NE(member, nullptr);
        // Needed on each round, because the option is still on from the round before: plain and
        // dropped are written with it off, kept with it on.
        file->put_KeepAlpha(VARIANT_FALSE);
        ASSERT_TRUE(Save(member, opaque, folder.file(std::string("plain.") + extension)));
        ASSERT_TRUE(Save(member, translucent, folder.file(std::string("dropped.") + extension)));
        file->put_KeepAlpha(VARIANT_TRUE);
        ASSERT_TRUE(Save(member, opaque, folder.file(std::string("kept.") + extension)));
        // Whole files are compared, so a stored alpha channel full of 255 would fail although it
        // looks the same.
        EXPECT_EQ(orvik_test::ReadBytes(folder.file(std::string("kept.") + extension)),
                  orvik_test::ReadBytes(folder.file(std::string("plain.") + extension)))
            << "an opaque picture writes no alpha";
        // Without KeepAlpha the array's alpha never reaches the file.
        const std::optional<Picture> dropped = Load(folder.file(std::string("dropped.") + extension));
        ASSERT_TRUE(dropped);
        for (std::size_t i = 3; i < dropped->bgra.size(); i += 4)
            ASSERT_EQ(dropped->bgra[i], 255) << "pixel " << i / 4;
    }
}

// The picture as a viewer shows a file whose stored pixels are `stored` and whose EXIF
// orientation is `orientation`: EXIF's definition of the eight values, written out.
Picture Upright(const Picture& stored, int orientation)
{
    // Values 5 to 8 exchange rows and columns, so the sides change places: 7 by 4 becomes 4 by 7.
    const bool swap = orientation >= 5;
    Picture shown{swap ? stored.height : stored.width, swap ? stored.width : stored.height, {}};
    shown.bgra.resize(stored.bgra.size());
    const LONG w = stored.width;
    const LONG h = stored.height;
    // Top-down coordinates (c, r) of the shown picture to those of the stored one.
    const auto source = [&](LONG c, LONG r) -> std::pair<LONG, LONG> {
        switch (orientation) {
        case 2: return {w - 1 - c, r};
        case 3: return {w - 1 - c, h - 1 - r};
        case 4: return {c, h - 1 - r};
        case 5: return {r, c};
        // For a stored picture of 7 by 4, shown (0, 0) comes from stored (0, 3) and shown (3, 0)
        // from stored (0, 0): the left column becomes the top row, a clockwise quarter turn.
        case 6: return {r, h - 1 - c};
        case 7: return {w - 1 - r, h - 1 - c};
        case 8: return {w - 1 - r, c};
        default: return {c, r};
        }
    };
    for (LONG r = 0; r < shown.height; ++r)
        for (LONG c = 0; c < shown.width; ++c) {
            const auto [sc, sr] = source(c, r);
            // Image arrays are bottom-up.
            const BYTE* from = stored.bgra.data() + (std::size_t(h - 1 - sr) * w + sc) * 4;
            // Both offsets flip the row: the top row of a picture 4 high is row 3 in memory, and
            // with 7 pixels to the row it starts at byte 3 * 7 * 4 = 84.
            BYTE* to = shown.bgra.data() + (std::size_t(shown.height - 1 - r) * shown.width + c) * 4;
            std::copy(from, from + 4, to);
        }
    return shown;
}

TEST_F(ConversionOptions, AutoOrientTurnsEachOfTheEightOrientationsUpright)
{
    if (!orvik_test::HaveProgram("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    // Unequal sides reveal a missing swap, and green, 255 - i, differs in all 28 pixels, so a
    // single misplaced one is noticed.
    Picture stored{7, 4, std::vector<BYTE>(7 * 4 * 4)};
    for (std::size_t i = 0; i < stored.bgra.size(); i += 4) {
        stored.bgra[i] = static_cast<BYTE>(i * 5);
        stored.bgra[i + 1] = static_cast<BYTE>(255 - i);
        stored.bgra[i + 2] = static_cast<BYTE>(i * 3);
        stored.bgra[i + 3] = 255;
    }
    const std::string base = folder.file("stored.tif");
    ASSERT_TRUE(Save(&IImageFile::SaveAsTiff, stored, base));
    const bool magick = orvik_test::HaveProgram(orvik_test::kImageMagick);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string number = std::to_string(orientation);
        SCOPED_TRACE("orientation " + number);
        const std::string path = folder.file("o" + number + ".tif");
        // Each copy has the same stored pixels and only the tag changes; the # makes exiftool take
        // the number itself rather than its description.
        ASSERT_TRUE(orvik_test::RunQuietly("cp " + orvik_test::Quoted(base) + " " + orvik_test::Quoted(path) +
                                           " && exiftool -q -overwrite_original -Orientation#=" +
                                           std::to_string(orientation) + " " + orvik_test::Quoted(path)));
        // Has to be set again on each round, since the last one may have left it on.
        file->put_AutoOrient(VARIANT_FALSE);
        const std::optional<Picture> asStored = Load(path);
        ASSERT_TRUE(asStored);
        EXPECT_EQ(asStored->bgra, stored.bgra) << "without AutoOrient the pixels stay as stored";
        file->put_AutoOrient(VARIANT_TRUE);
        const std::optional<Picture> upright = Load(path);
        ASSERT_TRUE(upright);
        const Picture expected = Upright(stored, orientation);
        EXPECT_EQ(upright->width, expected.width);
        EXPECT_EQ(upright->bgra, expected.bgra);
        if (magick) {
            const std::string peer = folder.file("magick" + std::to_string(orientation) + ".png");
            ASSERT_TRUE(orvik_test::RunQuietly(std::string(orvik_test::kImageMagick) + " " + orvik_test::Quoted(path) +
                                               " -auto-orient " + orvik_test::Quoted(peer)));
            // The peer file is already turned, so it is loaded without another turn on top.
            file->put_AutoOrient(VARIANT_FALSE);
            const std::optional<Picture> theirs = Load(peer);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(theirs->bgra, upright->bgra) << "ImageMagick turns it otherwise";
        }
    }
}

TEST_F(ConversionOptions, PngCompressionChoosesTheLevelWithinItsRange)
{
#ifdef _WIN32
    GTEST_SKIP() << "the system's PNG writer has no deflate level to choose";
#endif
    LONG level = 0;
    ASSERT_EQ(file->get_PngCompression(&level), S_OK);
    EXPECT_EQ(level, -1);
    // One below and one above the accepted range of -1 to 9, and one far outside; a refused value
    // must leave the setting as it was.
    for (LONG refused : {-2L, 10L, 1000L}) {
        EXPECT_EQ(file->put_PngCompression(refused), E_INVALIDARG) << refused;
        ASSERT_EQ(file->get_PngCompression(&level), S_OK);
        EXPECT_EQ(level, -1);
    }
    const Picture picture = EveryAlpha();
    ASSERT_TRUE(Save(&IImageFile::SaveAsPng, picture, folder.file("default.png")));
    std::vector<std::size_t> sizes;
    for (LONG chosen : {0L, 1L, 9L}) {
        SCOPED_TRACE(chosen);
        ASSERT_EQ(file->put_PngCompression(chosen), S_OK);
        const std::string path = folder.file("level" + std::to_string(chosen) + ".png");
        ASSERT_TRUE(Save(&IImageFile::SaveAsPng, picture, path));
        sizes.push_back(orvik_test::ReadBytes(path).size());
        const std::optional<Picture> back = Load(path);
        ASSERT_TRUE(back);
        // KeepAlpha is not set in this test, so the pixels come back with the same colours and
        // alpha 255.
        std::vector<BYTE> opaque = picture.bgra;
        for (std::size_t i = 3; i < opaque.size(); i += 4)
            opaque[i] = 255;
        EXPECT_EQ(back->bgra, opaque);
        if (orvik_test::HavePillow()) {
            EXPECT_TRUE(orvik_test::ReadWithPillow(path)) << "Pillow cannot read it";
        }
    }
    EXPECT_GT(sizes[0], sizes[1]) << "level 0 stores, level 1 compresses";
    // Not strictly smaller, as a higher level may find nothing more to save on a given picture.
    EXPECT_GE(sizes[1], sizes[2]);
    // -1 has to bring back the default after other levels, down to the same bytes, and not merely
    // be accepted.
    ASSERT_EQ(file->put_PngCompression(-1), S_OK);
    ASSERT_TRUE(Save(&IImageFile::SaveAsPng, picture, folder.file("default-again.png")));
    EXPECT_EQ(orvik_test::ReadBytes(folder.file("default-again.png")), orvik_test::ReadBytes(folder.file("default.png")));
}

TEST_F(ConversionOptions, WebpAndQoiLoadByContentAndSaveByExtension)
{
    const std::filesystem::path corpus(ORVIK_CORPUS_DIR);
    // An animation of 3 frames: counted, and each frame reachable.
    const std::string animation = (corpus / "webp" / "made_anim_mixed.webp").string();
    LONG frames = 0;
    ASSERT_EQ(file->GetFrameCount(Bstr(Utf16(animation)).get(), &frames), S_OK);
    EXPECT_EQ(frames, 3);
    SAFEARRAY* image = nullptr;
    VARIANT_BOOL success = VARIANT_FALSE;
    // Frames count from 0, so 2 is the last of three. Frame 3 is past the end, which is reported
    // as S_OK with a false flag and not as an error code.
    ASSERT_EQ(file->LoadFrame(Bstr(Utf16(animation)).get(), 2, &image, &success), S_OK);
    EXPECT_EQ(success, VARIANT_TRUE);
    orvik::ClearImageArray(&image);
    ASSERT_EQ(file->LoadFrame(Bstr(Utf16(animation)).get(), 3, &image, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
    for (const char* still : {"webp/hat.lossy.webp", "qoi/dice.qoi"}) {
        ASSERT_EQ(file->GetFrameCount(Bstr(Utf16((corpus / still).string())).get(), &frames), S_OK);
        EXPECT_EQ(frames, 1) << still;
    }

    // Lossless WebP and QOI keep every pixel and, under KeepAlpha, the alpha.
    ASSERT_EQ(file->put_KeepAlpha(VARIANT_TRUE), S_OK);
    // WebP can be lossy or lossless and needs the choice; QOI has only a lossless form.
    ASSERT_EQ(file->put_Lossless(VARIANT_TRUE), S_OK);
    const Picture original = EveryAlpha();
    for (const char* name : {"a.webp", "a.qoi"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        SAFEARRAY* array = orvik::CreateImageArray(original.width, original.height);
        std::copy(original.bgra.begin(), original.bgra.end(), static_cast<BYTE*>(array->pvData));
        // The call gets no format, only the path, so the extension has to select the writer.
        ASSERT_EQ(file->Save(&array, Bstr(Utf16(path)).get(), &success), S_OK);
        orvik::ClearImageArray(&array);
        ASSERT_EQ(success, VARIANT_TRUE);
        const std::optional<Picture> back = Load(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bgra, original.bgra);
    }
}

} // namespace
