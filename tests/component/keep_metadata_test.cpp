// KeepMetadata: what a file holds survives a conversion, as exiftool reads it; and the
// Info texts are found where other tools look for them.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "support/commands.h"
#include "support/corpus.h"
#include "support/scratch_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace {

using orvik_test::Bstr;
using orvik_test::Output;
using orvik_test::Quoted;
using orvik_test::ScratchFolder;
using orvik_test::Utf16;

// SetUp's check and the command lines built below share this one path, so the program that was
// found is the program that runs.
constexpr const char* kExiftool = "/usr/bin/exiftool";

// "[Group] Tag" of every tag exiftool lists, duplicates included once.
std::set<std::string> Tags(const std::string& path)
{
    std::set<std::string> tags;
    // With -s -G1 -a a line looks like "[IFD0]  Make  : value". Output that cannot be had counts
    // as empty text and gives an empty set.
    std::istringstream lines(Output(std::string(kExiftool) + " -s -G1 -a " + Quoted(path)).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos)
            continue;
        // Extracting one word skips the padding that exiftool puts between its columns, so the
        // entry becomes "[IFD0] Make" with a single space. Structural relies on that form for its
        // prefixes and for cutting off the tag's name.
        std::istringstream rest(line.substr(close + 1));
        std::string tag;
        rest >> tag;
        tags.insert(line.substr(0, close + 1) + " " + tag);
    }
    return tags;
}

// Returns the output as printed, final line feed included, which is why callers compare with
// "RGB\n" or "6\n". A tag the file lacks prints nothing, so an empty string stands for "not
// there".
std::string Exiftool(const std::string& arguments, const std::string& path)
{
    return Output(std::string(kExiftool) + " " + arguments + " " + Quoted(path)).value_or("");
}

// Searching backwards from position 0 leaves that position as the sole candidate, so a match
// further into the text does not count.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Tags that are no metadata a conversion could keep: exiftool's own, the file's, the
// picture's size and storage (how strips, samples and compression lay out the pixels,
// JFIF's density, PNG's header chunks), and what another format has no room for.
bool Structural(const std::string& tag, const std::string& sourceExtension, const std::string& targetExtension,
                bool big)
{
    // The closing bracket makes these whole group names. Further down some prefixes leave it off
    // on purpose, so that "[SubIFD" also covers numbered groups such as "[SubIFD1]".
    static const char* const kGroups[] = {"[ExifTool]", "[File]", "[System]", "[Composite]", "[JFIF]", "[Adobe]"};
    for (const char* group : kGroups)
        if (StartsWith(tag, group))
            return true;
    // PNG's own chunks (header, pHYs, texts under keywords of other tools) live in PNG only.
    if (StartsWith(tag, "[PNG") && targetExtension != "png")
        return true;
    // Photoshop's layers travel in a TIFF tag of their own, beside the picture data.
    if (StartsWith(tag, "[Photoshop] Layer"))
        return true;
    // PNG has no place for IPTC and Photoshop's resources; a TIFF's IFD1 is its next page,
    // no thumbnail.
    if (targetExtension == "png" && (StartsWith(tag, "[IPTC]") || StartsWith(tag, "[Photoshop]")))
        return true;
    if (targetExtension == "tif" && StartsWith(tag, "[IFD1]"))
        return true;
    // Items are known by their tag numbers, and ProcessingSoftware's is also a GPS tag's.
    if (tag == "[IFD0] ProcessingSoftware")
        return true;
    // A BigTIFF page gives its common tags only (its IFDs are not read as EXIF).
    if (sourceExtension == "tif" && big && StartsWith(tag, "[IFD0]"))
        return true;
    // These names count as storage only inside a page's own directory. A tag of the same name in
    // another group, such as [ExifIFD], is still expected to survive.
    static const char* const kStorage[] = {
        "BitsPerSample", "Compression",     "FillOrder",        "ImageHeight",     "ImageWidth",
        "PageNumber",    "PhotometricInterpretation",           "PlanarConfiguration",
        "Predictor",     "RowsPerStrip",    "SampleFormat",     "SamplesPerPixel", "StripByteCounts",
        "StripOffsets",  "SubfileType",     "T4Options",        "JPEGTables",      "TileByteCounts",
        "TileLength",    "TileOffsets",     "TileWidth",        "YCbCrSubSampling", "YCbCrPositioning",
        "ReferenceBlackWhite", "InkSet",    "ExtraSamples",     "PreviewImage",    "PreviewImageLength",
        "PreviewImageStart",
    };
    const bool pageIfd = StartsWith(tag, "[IFD0]") || StartsWith(tag, "[IFD1]") || StartsWith(tag, "[SubIFD");
    for (const char* name : kStorage)
        if (pageIfd && tag.substr(tag.find(' ') + 1) == name)
            return true;
    // The pages after the first and the sub-IFD pictures of a TIFF file are not loaded.
    return StartsWith(tag, "[SubIFD") ||
           (sourceExtension == "tif" && StartsWith(tag, "[IFD") && !StartsWith(tag, "[IFD0]"));
}

std::string Extension(const std::string& path)
{
    // The library returns the extension with its dot, so "out.jpg" gives ".jpg" and then "jpg".
    // The empty case is tested first because substr(1) on an empty string throws. Letter case is
    // kept, so FilesWithMetadata passes over a name ending in .JPG.
    std::string extension = std::filesystem::path(path).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// One object serves a whole test: first owns it, Object() asks it for the extended interface on
// first use, and the Convert helpers load and save through that. Options set in one step therefore
// still hold in the next.
class KeepMetadata : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs, with file still
        // null.
        if (!orvik_test::HaveProgram(kExiftool))
            GTEST_SKIP() << "exiftool is not installed";
    }

    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> first{orvik_test::NewImageFile()};
    // A counted reference held as a plain pointer. TearDown gives it back, before first is
    // destroyed along with the fixture.
    IImageFile2* file = nullptr;
    ScratchFolder folder;

    void TearDown() override
    {
        if (file)
            file->Release();
    }

    IImageFile2& Object()
    {
        if (!file) {
            void* extended = nullptr;
            // Checked with EXPECT because the ASSERT macros return without a value and so cannot
            // be used in a function that returns a reference.
            EXPECT_EQ(first->QueryInterface(IID_IImageFile2, &extended), S_OK);
            file = static_cast<IImageFile2*>(extended);
        }
        return *file;
    }

    // Loads source and saves it as target with the object's options; false when either fails.
    bool Convert(const std::string& source, const std::string& target)
    {
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(Object().LoadImage(Bstr(Utf16(source)).get(), &image, &loaded), S_OK);
        VARIANT_BOOL saved = VARIANT_FALSE;
        // After a failed load the save is not tried and saved stays false, so callers see one
        // result for both steps. The array is cleared on either path.
        if (loaded == VARIANT_TRUE) {
            EXPECT_EQ(Object().Save(&image, Bstr(Utf16(target)).get(), &saved), S_OK);
        }
        orvik::ClearImageArray(&image);
        return saved == VARIANT_TRUE;
    }

    bool ConvertKeeping(const std::string& source, const std::string& target)
    {
        // Set before the load so that the option is on for both halves of the conversion. It stays
        // on afterwards: a later plain Convert on the same object would keep metadata too.
        EXPECT_EQ(Object().put_KeepMetadata(VARIANT_TRUE), S_OK);
        return Convert(source, target);
    }
};

// The corpus files of the folders that carry EXIF, XMP, IPTC or an ICC profile.
std::vector<std::string> FilesWithMetadata()
{
    std::vector<std::string> files;
    for (const char* folder : {"jpeg", "tiff", "png", "icc", "orient"}) {
        for (const auto& entry : std::filesystem::directory_iterator(orvik_test::CorpusPath(folder))) {
            const std::string path = entry.path().string();
            const std::string extension = Extension(path);
            if (extension != "jpg" && extension != "tif" && extension != "png")
                continue;
            // With -q and only these groups asked for, a file without such tags prints nothing.
            // The extension is tested first, which saves starting exiftool for files that cannot
            // qualify.
            if (!Exiftool("-q -s -EXIF:all -XMP:all -IPTC:all -ICC_Profile:all", path).empty())
                files.push_back(path);
        }
    }
    // A directory iterator gives its entries in no particular order; sorting makes each run go
    // through the files in the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(KeepMetadata, ConversionsKeepEveryTagExiftoolLists)
{
    const std::vector<std::string> files = FilesWithMetadata();
    // Guards against passing on nothing: with an empty or shrunken corpus the loop below would
    // find no lost tags. The minimum of 40 conversions at the end does the same for sources
    // skipped as unreadable.
    ASSERT_GE(files.size(), 20u);
    int conversions = 0;
    for (const std::string& source : files) {
        const std::string from = Extension(source);
        // JPEG into each of the three; PNG and TIFF into JPEG.
        const std::vector<std::string> targets =
            from == "jpg" ? std::vector<std::string>{"jpg", "png", "tif"} : std::vector<std::string>{"jpg"};
        for (const std::string& to : targets) {
            SCOPED_TRACE(source + " -> " + to);
            const std::string target = folder.file("out." + to);
            // The name out.jpg is used again for the next source, so the earlier result goes first
            // and the tags read below can only come from this save.
            std::filesystem::remove(target);
            if (!ConvertKeeping(source, target)) {
                // Files that no reader takes are other tests' concern.
                SAFEARRAY* image = nullptr;
                VARIANT_BOOL loaded = VARIANT_FALSE;
                // Convert returns false for a failed load and a failed save alike. Loading once
                // more tells them apart: a source that does not load is skipped, one that does
                // load means the save went wrong and fails the test.
                Object().LoadImage(Bstr(Utf16(source)).get(), &image, &loaded);
                orvik::ClearImageArray(&image);
                EXPECT_EQ(loaded, VARIANT_FALSE) << "the save failed";
                continue;
            }
            ++conversions;
            // The Image array is saved as RGB: a grey or CMYK profile would misdescribe it.
            const bool profileFits = Exiftool("-s3 -ICC-header:ColorSpaceData", source) == "RGB\n";
            // exiftool names a BigTIFF file's type BTF. Structural needs to know, because it
            // expects none of the [IFD0] tags of such a source to be kept.
            const bool big = Exiftool("-s3 -File:FileType", source) == "BTF\n";
            std::set<std::string> before;
            for (const std::string& tag : Tags(source))
                if (!Structural(tag, from, to, big) && (profileFits || !StartsWith(tag, "[ICC")))
                    before.insert(tag);
            const std::set<std::string> after = Tags(target);
            std::vector<std::string> lost;
            // Both inputs must be sorted, which std::set guarantees. The difference goes one way:
            // with A and B before and B and C after, only A is lost, and the new tag C is no
            // failure. Names are compared here, not values.
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
            std::string list;
            for (const std::string& tag : lost)
                list += tag + "; ";
            EXPECT_TRUE(lost.empty()) << before.size() << " tags before, " << lost.size() << " lost: " << list;
        }
    }
    EXPECT_GE(conversions, 40);
}

TEST_F(KeepMetadata, TheProfileIsTheSameBytesAfterAChainOfFormats)
{
    const std::string source = orvik_test::CorpusPath("jpeg/icc_profile_big.jpg");
    const std::string profile = Exiftool("-icc_profile -b", source);
    // A JPEG segment's length field reaches 65535 and counts its own 2 bytes. The ICC marker text
    // and chunk numbers take 14 more, leaving 65519 bytes of profile in one APP2 segment; anything
    // larger has to be split and joined again.
    ASSERT_GT(profile.size(), 65519u) << "the profile should need several APP2 segments";
    std::string previous = source;
    for (const char* step : {"step.png", "step.tif", "step.jpg"}) {
        SCOPED_TRACE(step);
        const std::string next = folder.file(step);
        ASSERT_TRUE(ConvertKeeping(previous, next));
        // Compared with the first file's profile and not the previous step's, so a change at any
        // step shows. The chain starts and ends with JPEG, so the split profile is both read and
        // written.
        EXPECT_EQ(Exiftool("-icc_profile -b", next), profile);
        previous = next;
    }
}

TEST_F(KeepMetadata, AProfileOfAnotherColourSpaceThanTheSavedPixelsIsLeftOut)
{
    for (const char* source : {"icc/made_hopper_cmyk.jpg", "icc/made_hopper_gray.jpg"}) {
        for (const char* extension : {"jpg", "png", "tif"}) {
            SCOPED_TRACE(std::string(source) + " -> " + extension);
            const std::string target = folder.file(std::string("rgb.") + extension);
            ASSERT_TRUE(ConvertKeeping(orvik_test::CorpusPath(source), target));
            // Both group names are asked for because exiftool lists the profile's header fields
            // under a group of their own.
            EXPECT_EQ(Exiftool("-q -s -ICC_Profile:all -ICC-header:all", target), "");
        }
    }
}

TEST_F(KeepMetadata, WithoutItOnlyTheInfoPropertiesAreWritten)
{
    const std::string source = orvik_test::CorpusPath("icc/paris_exif_xmp_icc.jpg");
    for (const char* extension : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(extension);
        const std::string target = folder.file(std::string("plain.") + extension);
        // KeepMetadata has not been touched on this new object, so this also pins down that it is
        // off by default.
        ASSERT_TRUE(Convert(source, target));
        EXPECT_EQ(Exiftool("-q -s -ICC_Profile:all -XMP:all -GPS:all -ExifIFD:FNumber", target), "");
        // The camera's make is still written because it is an Info property: the load fills it and
        // the save puts it into IFD0, as the table of text places further down shows for
        // InfoEquipmentType.
        EXPECT_NE(Exiftool("-s3 -IFD0:Make", target), "");
    }
    // Turned off after a load that kept them, the save writes none of them either.
    const std::string target = folder.file("off.jpg");
    SAFEARRAY* image = nullptr;
    VARIANT_BOOL success = VARIANT_FALSE;
    // Load and save are called one by one here because Convert leaves no room to change the option
    // between them.
    ASSERT_EQ(Object().put_KeepMetadata(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Object().LoadImage(Bstr(Utf16(source)).get(), &image, &success), S_OK);
    ASSERT_EQ(Object().put_KeepMetadata(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Object().Save(&image, Bstr(Utf16(target)).get(), &success), S_OK);
    orvik::ClearImageArray(&image);
    EXPECT_EQ(Exiftool("-q -s -ICC_Profile:all -GPS:all", target), "");
}

TEST_F(KeepMetadata, OrientationIsWrittenAsLoaded)
{
    for (const char* source : {"orient/made_orient_6.jpg", "orient/made_orient_6.png", "orient/made_orient_6.tif"}) {
        for (const char* extension : {"jpg", "png", "tif"}) {
            SCOPED_TRACE(std::string(source) + " -> " + extension);
            const std::string target = folder.file(std::string("turned.") + extension);
            ASSERT_TRUE(ConvertKeeping(orvik_test::CorpusPath(source), target));
            // The # asks exiftool for the stored number instead of its description, so the answer
            // is 6 and not a phrase about rotation.
            EXPECT_EQ(Exiftool("-s3 -Orientation#", target), "6\n");
        }
    }
}

TEST_F(KeepMetadata, KeptTextsGiveWayToTheInfoPropertiesSetAfterTheLoad)
{
    const std::string target = folder.file("retitled.jpg");
    SAFEARRAY* image = nullptr;
    VARIANT_BOOL success = VARIANT_FALSE;
    ASSERT_EQ(Object().put_KeepMetadata(VARIANT_TRUE), S_OK);
    const std::string source = orvik_test::CorpusPath("icc/paris_exif_xmp_icc.jpg");
    ASSERT_EQ(Object().LoadImage(Bstr(Utf16(source)).get(), &image, &success), S_OK);
    // The setters must come after the load, which fills the Info properties from the file and
    // would overwrite them.
    ASSERT_EQ(Object().put_InfoEquipmentModel(Bstr(Utf16("Another model")).get()), S_OK);
    // An empty text removes the tag: the save must neither bring back the make kept from the
    // source nor write an empty one. FNumber, which has no Info property here, shows that the
    // other kept EXIF tags are still written.
    ASSERT_EQ(Object().put_InfoEquipmentType(Bstr(Utf16("")).get()), S_OK);
    ASSERT_EQ(Object().Save(&image, Bstr(Utf16(target)).get(), &success), S_OK);
    orvik::ClearImageArray(&image);
    EXPECT_EQ(Exiftool("-s3 -IFD0:Model", target), "Another model\n");
    EXPECT_EQ(Exiftool("-s3 -IFD0:Make", target), "");
    EXPECT_NE(Exiftool("-s3 -ExifIFD:FNumber", target), "");
}

TEST_F(KeepMetadata, PngTextsUnderOtherKeywordsSurviveIntoPng)
{
    if (!orvik_test::HavePillow())
        GTEST_SKIP() << "Pillow is not installed";
    const std::string source = folder.file("texts.png");
    // One text goes in through add_text and one through add_itxt, PNG's chunk for UTF-8, so both
    // kinds of text chunk have to survive. Neither keyword belongs to an Info property.
    const std::string script = "from PIL import Image, PngImagePlugin; import sys; info = PngImagePlugin.PngInfo(); "
                               "info.add_text('Comment', 'a comment'); info.add_itxt('Place', 'Z\u00fcrich'); "
                               "Image.new('RGB', (4, 3), 'red').save(sys.argv[1], pnginfo=info)";
    ASSERT_TRUE(orvik_test::RunQuietly(std::string(orvik_test::kPillowPython) + " -c " + Quoted(script) + " " +
                                       Quoted(source)));
    const std::string target = folder.file("kept.png");
    ASSERT_TRUE(ConvertKeeping(source, target));
    EXPECT_EQ(Exiftool("-s3 -PNG:Comment -PNG:Place", target), "a comment\nZ\xC3\xBCrich\n");
}

// ---- The Info texts where other tools look for them ------------------------------------

struct TextPlaces {
    // Serves as the target's file name ending as well as the trace label.
    const char* extension;
    const char* tags;      // exiftool arguments, one per line of `expected`
    const char* expected;  // their values, for the texts set below
};

// Holds the characters XML has to escape, since the title goes into XMP, and one letter outside
// ASCII as UTF-8 bytes. The space after \xA9 also ends the escape, which would otherwise run on
// through any following hex digits.
constexpr char kTitle[] = "Caf\xC3\xA9 <&> \"quoted\" 'x'";

// The values must stand in the order of the tags, one line for each: ten for jpg and tif, nine for
// png. A missing tag prints no line at all, so it shifts the rest and the comparison fails. The
// title has an IFD0 counterpart in neither jpg nor tif, so it is asked for in XMP alone there.
constexpr TextPlaces kTextPlaces[] = {
    {"jpg",
     "-XMP-dc:Title -XMP-dc:Description -XMP-dc:Creator -XMP-dc:Rights -IFD0:ImageDescription -IFD0:Artist "
     "-IFD0:Copyright -IFD0:Make -IFD0:Model -IFD0:ModifyDate",
     "Caf\xC3\xA9 <&> \"quoted\" 'x'\nA description\nAn author\n(c) Someone\nA description\nAn author\n(c) "
     "Someone\nMaker\nModel 2\n2026:01:02 03:04:05\n"},
    {"png",
     "-XMP-dc:Title -XMP-dc:Description -XMP-dc:Creator -XMP-dc:Rights -PNG:Title -PNG:Description -PNG:Author "
     "-PNG:Copyright -PNG:CreationTime",
     "Caf\xC3\xA9 <&> \"quoted\" 'x'\nA description\nAn author\n(c) Someone\nCaf\xC3\xA9 <&> \"quoted\" "
     "'x'\nA description\nAn author\n(c) Someone\n2026:01:02 03:04:05\n"},
    {"tif",
     "-XMP-dc:Title -XMP-dc:Description -XMP-dc:Creator -XMP-dc:Rights -IFD0:ImageDescription -IFD0:Artist "
     "-IFD0:Copyright -IFD0:Make -IFD0:Model -IFD0:ModifyDate",
     "Caf\xC3\xA9 <&> \"quoted\" 'x'\nA description\nAn author\n(c) Someone\nA description\nAn author\n(c) "
     "Someone\nMaker\nModel 2\n2026:01:02 03:04:05\n"},
};

TEST_F(KeepMetadata, InfoTextsAreWhereOtherToolsLookAndLoadBack)
{
    for (const TextPlaces& places : kTextPlaces) {
        SCOPED_TRACE(places.extension);
        IImageFile2& object = Object();
        ASSERT_EQ(object.put_InfoTitle(Bstr(Utf16(kTitle)).get()), S_OK);
        ASSERT_EQ(object.put_InfoDescription(Bstr(Utf16("A description")).get()), S_OK);
        ASSERT_EQ(object.put_InfoAuthor(Bstr(Utf16("An author")).get()), S_OK);
        ASSERT_EQ(object.put_InfoCopyright(Bstr(Utf16("(c) Someone")).get()), S_OK);
        ASSERT_EQ(object.put_InfoEquipmentType(Bstr(Utf16("Maker")).get()), S_OK);
        ASSERT_EQ(object.put_InfoEquipmentModel(Bstr(Utf16("Model 2")).get()), S_OK);
        ASSERT_EQ(object.put_InfoDateTime(Bstr(Utf16("2026:01:02 03:04:05")).get()), S_OK);
        // The pixels do not matter to this test; the array is there because a save needs a
        // picture.
        SAFEARRAY* image = orvik::CreateImageArray(8, 6);
        const std::string target = folder.file(std::string("texts.") + places.extension);
        VARIANT_BOOL success = VARIANT_FALSE;
        ASSERT_EQ(object.Save(&image, Bstr(Utf16(target)).get(), &success), S_OK);
        ASSERT_EQ(success, VARIANT_TRUE);
        EXPECT_EQ(Exiftool(std::string("-s3 ") + places.tags, target), places.expected);

        // A fresh object reads the texts back.
        std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> reader{orvik_test::NewImageFile()};
        // The variable still holds the array that was saved. LoadImage replaces it with the loaded
        // picture, and the one clear below frees that.
        ASSERT_EQ(reader->LoadImage(Bstr(Utf16(target)).get(), &image, &success), S_OK);
        orvik::ClearImageArray(&image);
        Bstr title;
        ASSERT_EQ(reader->get_InfoTitle(title.out()), S_OK);
        EXPECT_EQ(title.text(), Utf16(kTitle));
        Bstr author;
        ASSERT_EQ(reader->get_InfoAuthor(author.out()), S_OK);
        EXPECT_EQ(author.text(), Utf16("An author"));
    }
}

} // namespace
