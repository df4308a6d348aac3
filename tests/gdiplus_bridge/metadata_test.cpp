/*
 * Checks how descriptive texts, resolution and a loaded image's other property items move between
 * bitmaps and the bridge's structures. Writing tests fill an ImageInfo, call WriteImageInfo and
 * inspect the raw items through ReadItem; reading tests plant raw items with SetItem and look at
 * what ReadImageInfo returns. The last test carries items from one bitmap to another, where
 * WriteImageInfo has to run before WriteKeptMetadata. Byte strings are built with explicit
 * lengths, because zeros inside and at the end of a value are part of what is checked.
 */
#include "engine_session.h"
#include "gdiplus_bridge/metadata.h"

#include <optional>
#include <string>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using bridge_test::EngineTest;

// A property item copied out of the engine's block, with any terminating zero still counted in
// bytes.
struct Item {
    WORD type;
    std::string bytes;
};

// Asks for the size first, then fetches the item into a block of that size. A failure of either
// call, such as for an absent item, gives nullopt.
std::optional<Item> ReadItem(GpImage* image, PROPID id)
{
    UINT size = 0;
    if (GdipGetPropertyItemSize(image, id, &size) != Ok)
        return std::nullopt;
    std::string block(size, '\0');
    auto* item = reinterpret_cast<PropertyItem*>(block.data());
    if (GdipGetPropertyItem(image, id, size, item) != Ok)
        return std::nullopt;
    // The item's value pointer leads into the block, so the bytes are copied before the block
    // goes. The explicit length keeps embedded zeros.
    return Item{item->type, std::string(static_cast<const char*>(item->value), item->length)};
}

// Stores exactly the bytes given and adds no terminating zero, so callers include one when they
// want it. Taking the string by value provides the writable pointer that PropertyItem needs.
void SetItem(GpImage* image, PROPID id, WORD type, std::string bytes)
{
    PropertyItem item{id, static_cast<ULONG>(bytes.size()), type, bytes.data()};
    ASSERT_EQ(GdipSetPropertyItem(image, &item), Ok);
}

// A failed ASSERT here leaves only this helper; the calling test records the failure and goes on.
void Assign(orvik::OwnedText& text, const std::u16string& value)
{
    ASSERT_TRUE(text.Assign(value.data(), static_cast<UINT>(value.size())));
}

std::u16string Text(const orvik::OwnedText& text)
{
    // SysStringLen gives 0 for a null string as well, so null gets its own marker to keep it apart
    // from an empty text.
    return text.get() ? std::u16string(text.get(), SysStringLen(text.get())) : u"<null>";
}

using WriteImageInfoTest = EngineTest;

// Texts are stored as UTF-8 with one terminating zero, and the item's length counts bytes rather
// than characters.
TEST_F(WriteImageInfoTest, TextsBecomeAsciiItemsWithTheirFullByteLength)
{
    orvik::OwnedBitmap bitmap = NewBitmap(4, 4, PixelFormat24bppRGB);
    orvik::ImageInfo info;
    Assign(info.title, u"Title");
    Assign(info.description, u"Zürich ✓");
    Assign(info.author, u"A. Author");
    Assign(info.equipmentModel, u"M-2");
    orvik::WriteImageInfo(bitmap.get(), info);

    const struct {
        PROPID id;
        std::optional<std::string> bytes;
    } expected[] = {
        {PropertyTagImageTitle, std::string("Title", 6)}, // five characters, length 6
        {PropertyTagImageDescription, std::string("Z\xC3\xBCrich \xE2\x9C\x93", 12)},
        {PropertyTagArtist, std::string("A. Author", 10)},
        {PropertyTagEquipModel, std::string("M-2", 4)},
        {PropertyTagDateTime, std::nullopt}, // empty texts set no item
        {PropertyTagCopyright, std::nullopt},
        {PropertyTagEquipMake, std::nullopt},
    };
    for (const auto& row : expected) {
        const std::optional<Item> item = ReadItem(bitmap.get(), row.id);
        // Presence is compared first, so an item that should not exist fails here instead of being
        // skipped by the check below.
        ASSERT_EQ(item.has_value(), row.bytes.has_value()) << std::hex << row.id;
        if (item) {
            EXPECT_EQ(item->type, PropertyTagTypeASCII);
            EXPECT_EQ(item->bytes, *row.bytes) << std::hex << row.id;
        }
    }
    // The orientation is written although no text asked for it: the value 1 as a 16-bit number,
    // low byte first.
    const std::optional<Item> orientation = ReadItem(bitmap.get(), PropertyTagOrientation);
    ASSERT_TRUE(orientation);
    EXPECT_EQ(orientation->type, PropertyTagTypeShort);
    EXPECT_EQ(orientation->bytes, std::string("\x01\x00", 2));
}

TEST_F(WriteImageInfoTest, DateTimeIsAlwaysTwentyBytes)
{
    // Four characters are padded with 16 zeros, 19 characters leave room for one zero, and a
    // longer text keeps its first 20 bytes, the last of them the space after the seconds.
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"2024", std::string("2024") + std::string(16, '\0')},
        {u"2024:05:06 07:08:09", std::string("2024:05:06 07:08:09", 20)},
        {u"2024:05:06 07:08:09 and more", "2024:05:06 07:08:09 "}, // cut, no terminating zero
    };
    for (const auto& row : cases) {
        // A new bitmap for each case keeps an item written by the previous one from passing for
        // this one's.
        orvik::OwnedBitmap bitmap = NewBitmap(2, 2, PixelFormat24bppRGB);
        orvik::ImageInfo info;
        Assign(info.dateTime, row.text);
        orvik::WriteImageInfo(bitmap.get(), info);
        const std::optional<Item> item = ReadItem(bitmap.get(), PropertyTagDateTime);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->bytes, row.bytes);
        EXPECT_EQ(item->bytes.size(), 20u);
    }
}

TEST_F(WriteImageInfoTest, ResolutionReachesTheBitmapUnlessTheEngineRefusesIt)
{
    // The two values stand or fall together: with 0 and 72, the acceptable 72 is dropped too and
    // both stay at 96.
    const struct {
        double horizontal, vertical;
        REAL expectedHorizontal, expectedVertical;
    } cases[] = {
        {300.0, 150.0, 300.0f, 150.0f},
        {-1.0, -1.0, 96.0f, 96.0f}, // the defaults: refused, the bitmap keeps 96 dpi
        {0.0, 72.0, 96.0f, 96.0f},
        {1e300, 72.0, 96.0f, 96.0f}, // beyond a float: passed as infinite and refused
    };
    for (const auto& row : cases) {
        orvik::OwnedBitmap bitmap = NewBitmap(2, 2, PixelFormat32bppRGB);
        orvik::ImageInfo info;
        info.horizontalResolution = row.horizontal;
        info.verticalResolution = row.vertical;
        orvik::WriteImageInfo(bitmap.get(), info);
        REAL horizontal = 0, vertical = 0;
        GdipGetImageHorizontalResolution(bitmap.get(), &horizontal);
        GdipGetImageVerticalResolution(bitmap.get(), &vertical);
        EXPECT_EQ(horizontal, row.expectedHorizontal) << row.horizontal;
        EXPECT_EQ(vertical, row.expectedVertical) << row.vertical;
    }
}

using ReadImageInfoTest = EngineTest;

TEST_F(ReadImageInfoTest, TextsComeFromTheItemsAndMissingOnesBecomeEmpty)
{
    orvik::OwnedBitmap bitmap = NewBitmap(2, 2, PixelFormat24bppRGB);
    // The two bytes C3 A9 are é in UTF-8; with "Caf" and the zero that makes 6.
    SetItem(bitmap.get(), PropertyTagImageTitle, PropertyTagTypeASCII, std::string("Caf\xC3\xA9", 6));
    // A lone E9 is not valid UTF-8, so the text is expected to be read as Latin-1 instead, where
    // it is é as well.
    SetItem(bitmap.get(), PropertyTagArtist, PropertyTagTypeASCII, std::string("Caf\xE9", 5)); // Latin-1
    // The item holds all 8 bytes, but the text ends at the first zero.
    SetItem(bitmap.get(), PropertyTagImageDescription, PropertyTagTypeASCII, std::string("abc\0def", 8));
    SetItem(bitmap.get(), PropertyTagEquipMake, PropertyTagTypeASCII, "Maker"); // no terminating zero
    SetItem(bitmap.get(), PropertyTagCopyright, PropertyTagTypeUndefined, std::string("(c)\0", 4));
    SetItem(bitmap.get(), PropertyTagDateTime, PropertyTagTypeASCII, std::string(20, '\0'));
    GdipBitmapSetResolution(bitmap.get(), 72.0f, 36.5f);

    orvik::ImageInfo info;
    // Old texts must not survive a read: the title has an item to replace it, the date's item
    // holds only zeros, and the model has no item at all.
    for (orvik::OwnedText* text : {&info.title, &info.dateTime, &info.equipmentModel})
        Assign(*text, u"from before");
    orvik::ReadImageInfo(bitmap.get(), info);

    EXPECT_EQ(Text(info.title), u"Café");
    EXPECT_EQ(Text(info.author), u"Caf\u00E9");
    EXPECT_EQ(Text(info.description), u"abc");
    EXPECT_EQ(Text(info.equipmentType), u"Maker");
    EXPECT_EQ(Text(info.copyright), u"(c)"); // the item's type is not looked at
    EXPECT_EQ(Text(info.dateTime), u"");
    EXPECT_EQ(Text(info.equipmentModel), u""); // empty, not null
    // 72 and 36.5 are exact as floats, so comparing them with doubles needs no tolerance.
    EXPECT_EQ(info.horizontalResolution, 72.0);
    EXPECT_EQ(info.verticalResolution, 36.5);
}

// The round trip covers text outside ASCII, and a date of 19 characters, which fits the 20-byte
// item with its zero and so comes back whole. The author was not set and reads back as empty.
TEST_F(ReadImageInfoTest, WhatWriteImageInfoWroteReadsBack)
{
    orvik::OwnedBitmap bitmap = NewBitmap(3, 3, PixelFormat24bppRGB);
    orvik::ImageInfo written;
    Assign(written.title, u"Ünïcode ✓ title");
    Assign(written.dateTime, u"2001:02:03 04:05:06");
    Assign(written.copyright, u"© someone");
    written.horizontalResolution = 300;
    written.verticalResolution = 150;
    orvik::WriteImageInfo(bitmap.get(), written);

    orvik::ImageInfo read;
    orvik::ReadImageInfo(bitmap.get(), read);
    EXPECT_EQ(Text(read.title), Text(written.title));
    EXPECT_EQ(Text(read.dateTime), Text(written.dateTime));
    EXPECT_EQ(Text(read.copyright), Text(written.copyright));
    EXPECT_EQ(Text(read.author), u"");
    EXPECT_EQ(read.horizontalResolution, 300.0);
    EXPECT_EQ(read.verticalResolution, 150.0);
}

} // namespace

using KeptMetadataTest = EngineTest;

// A loaded image's items go onto a save's bitmap after WriteImageInfo, except what the Info
// properties and the pixels rule; the orientation stays as loaded unless a load applied it.
TEST_F(KeptMetadataTest, KeptItemsGoOverTheInfoExceptTextsSizeAndAnAppliedOrientation)
{
    // The 3 x 3 source carries one item of each kind: one to copy, the orientation, a text that
    // the Info rules, and a size that belongs to the old pixels.
    orvik::OwnedBitmap loaded = NewBitmap(3, 3, PixelFormat24bppRGB);
    SetItem(loaded.get(), PropertyTagICCProfile, PropertyTagTypeUndefined, std::string("profile\0bytes", 13));
    SetItem(loaded.get(), PropertyTagOrientation, PropertyTagTypeShort, std::string("\x06\x00", 2));
    SetItem(loaded.get(), PropertyTagArtist, PropertyTagTypeASCII, std::string("Loaded\0", 7));
    SetItem(loaded.get(), PropertyTagImageWidth, PropertyTagTypeShort, std::string("\x03\x00", 2));
    orvik::KeptMetadata kept;
    orvik::ReadKeptMetadata(loaded.get(), kept);
    // Reading keeps all four items; the choice of what to leave out is made when they are written.
    ASSERT_EQ(kept.items.size(), 4u);
    EXPECT_FALSE(kept.orientationApplied);

    for (const bool applied : {false, true}) {
        SCOPED_TRACE(applied ? "orientation applied" : "orientation as loaded");
        // Reading leaves the flag false, so the test sets it by hand to stand for a load that has
        // already turned the pixels.
        kept.orientationApplied = applied;
        orvik::OwnedBitmap saved = NewBitmap(5, 5, PixelFormat24bppRGB);
        orvik::ImageInfo info;
        Assign(info.author, u"Caller");
        orvik::WriteImageInfo(saved.get(), info);
        // This has to follow WriteImageInfo, which writes orientation 1. In that order the loaded
        // 6 replaces the 1 unless the orientation was applied; the other way round the 6 would be
        // lost.
        orvik::WriteKeptMetadata(saved.get(), kept);
        // All 13 bytes arrive, including the zero in the middle, so the profile is copied as
        // binary data and not as text.
        EXPECT_EQ(ReadItem(saved.get(), PropertyTagICCProfile)->bytes, std::string("profile\0bytes", 13));
        const std::string orientation = applied ? std::string("\x01\x00", 2) : std::string("\x06\x00", 2);
        EXPECT_EQ(ReadItem(saved.get(), PropertyTagOrientation)->bytes, orientation);
        EXPECT_EQ(ReadItem(saved.get(), PropertyTagArtist)->bytes, std::string("Caller\0", 7));
        // The saved bitmap is 5 x 5, so the loaded width of 3 would be wrong for it and is not
        // carried over.
        EXPECT_FALSE(ReadItem(saved.get(), PropertyTagImageWidth));
    }
}
