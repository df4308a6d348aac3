#include "gdiplus_bridge/metadata.h"

#include "gdiplus_bridge/record_block.h"
#include "imagearray/failure.h"
#include "kernel/kernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace orvik {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// A pointer to member lets the same entry select the text in whichever ImageInfo is being read or
// written.
struct TextItem {
    OwnedText ImageInfo::*text;
    PROPID id;
};

constexpr TextItem kTextItems[] = {
    {&ImageInfo::title, PropertyTagImageTitle},
    {&ImageInfo::description, PropertyTagImageDescription},
    {&ImageInfo::dateTime, PropertyTagDateTime},
    {&ImageInfo::author, PropertyTagArtist},
    {&ImageInfo::copyright, PropertyTagCopyright},
    {&ImageInfo::equipmentType, PropertyTagEquipMake},
    {&ImageInfo::equipmentModel, PropertyTagEquipModel},
};

// The size of an EXIF date and time: 19 characters and the terminating zero.
constexpr std::size_t kDateTimeBytes = 20;

// The nearest float; finite values beyond its range become infinite rather than undefined.
REAL NearestFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return value > 0 ? std::numeric_limits<REAL>::infinity() : -std::numeric_limits<REAL>::infinity();
    // NaN and the infinities also come through here; a float can represent them, so the cast is
    // defined.
    return static_cast<REAL>(value);
}

// The text in the narrow code page, empty when it does not convert.
std::string Narrow(BSTR text)
{
    // The explicit length makes the conversion cover embedded zeros and leave out a terminator,
    // which SetTextItem adds. A null text has length 0, converts to nothing and returns empty.
    const int units = static_cast<int>(SysStringLen(text));
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, units, narrow.data(), bytes, nullptr, nullptr) != bytes)
        return {};
    return narrow;
}

void SetTextItem(GpBitmap* bitmap, PROPID id, BSTR text)
{
    std::string value = Narrow(text);
    if (value.empty())
        return;
    if (id == PropertyTagDateTime)
        value.resize(kDateTimeBytes, '\0');
    else
        value.push_back('\0');
    // The item only borrows the string's bytes, so value has to stay alive and unchanged until the
    // engine call returns.
    PropertyItem item{id, static_cast<ULONG>(value.size()), PropertyTagTypeASCII, value.data()};
    GdipSetPropertyItem(bitmap, &item);
}

// The bytes up to the first zero, in the narrow code page, or as Latin-1 where they are not
// valid there. False only without memory.
bool AssignNarrow(OwnedText& text, const char* bytes, std::size_t length)
{
    if (const void* zero = std::memchr(bytes, 0, length))
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
    if (length == 0 || length > 0x7FFFFFFF)
        return true;
    const int count = static_cast<int>(length);
    // With MB_ERR_INVALID_CHARS a single invalid byte makes the result 0, which selects the
    // Latin-1 branch below instead of substituting characters.
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0);
    std::basic_string<OLECHAR> wide;
    if (units > 0) {
        wide.resize(static_cast<std::size_t>(units));
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, count, wide.data(), units) != units)
            return true;
    } else {
        wide.reserve(length);
        for (std::size_t i = 0; i < length; ++i)
            wide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(bytes[i])));
    }
    return text.Assign(wide.data(), static_cast<UINT>(wide.size()));
}

void ReadTextItem(GpImage* image, PROPID id, OwnedText& text)
{
    const std::vector<BYTE> value = ReadItemValue(image, id);
    if (!value.empty())
        AssignNarrow(text, reinterpret_cast<const char*>(value.data()), value.size());
}

bool RuledByImageInfo(PROPID id)
{
    return std::any_of(std::begin(kTextItems), std::end(kTextItems),
                       [id](const TextItem& text) { return text.id == id; });
}

// Items that describe the pixels, which the save's own bitmap states.
bool DescribesPixels(PROPID id) { return id == PropertyTagImageWidth || id == PropertyTagImageHeight; }

void CopyAllItems(GpImage* image, KeptMetadata& kept)
{
    UINT total = 0;
    UINT count = 0;
    if (GdipGetPropertySize(image, &total, &count) != Ok || count == 0)
        return;
    const RecordBlock storage(total);
    if (!storage)
        return;
    // The block is zeroed storage aligned for the items; the engine fills them in.
    auto* items = static_cast<PropertyItem*>(storage.get());
    if (GdipGetAllPropertyItems(image, total, count, items) != Ok)
        return;
    kept.items.reserve(count);
    for (UINT i = 0; i < count; ++i) {
        const auto* value = static_cast<const BYTE*>(items[i].value);
        const std::size_t length = value ? items[i].length : 0;
        kept.items.push_back({items[i].id, items[i].type, std::vector<BYTE>(value, value + length)});
    }
}

} // namespace

std::vector<BYTE> ReadItemValue(GpImage* image, PROPID id)
{
    UINT size = 0;
    GdipGetPropertyItemSize(image, id, &size);
    if (size < sizeof(PropertyItem))
        return {};
    const RecordBlock storage(size);
    if (!storage)
        return {};
    auto* item = new (storage.get()) PropertyItem{};
    if (GdipGetPropertyItem(image, id, size, item) != Ok || !item->value)
        return {};
    // Only bytes inside the block the engine filled are read.
    const auto begin = reinterpret_cast<std::uintptr_t>(storage.get());
    const auto value = reinterpret_cast<std::uintptr_t>(item->value);
    if (value < begin || value - begin > size)
        return {};
    const std::size_t available = std::min<std::size_t>(item->length, size - (value - begin));
    const auto* bytes = static_cast<const BYTE*>(item->value);
    return std::vector<BYTE>(bytes, bytes + available);
}

void ReadKeptMetadata(GpImage* image, KeptMetadata& kept)
{
    kept = {};
    if (!image)
        return;
    try {
        CopyAllItems(image, kept);
    } catch (const std::bad_alloc&) {
        kept = {};
    }
}

void WriteKeptMetadata(GpBitmap* bitmap, const KeptMetadata& kept)
{
    if (!bitmap)
        return;
    for (const KeptItem& entry : kept.items) {
        if (RuledByImageInfo(entry.id) || DescribesPixels(entry.id) ||
            (entry.id == PropertyTagOrientation && kept.orientationApplied))
            continue;
        PropertyItem item{entry.id, static_cast<ULONG>(entry.value.size()), entry.type,
                          const_cast<BYTE*>(entry.value.data())};
        GdipSetPropertyItem(bitmap, &item);
    }
}

void WriteImageInfo(GpBitmap* bitmap, const ImageInfo& info)
{
    if (!bitmap)
        return;
    GdipBitmapSetResolution(bitmap, NearestFloat(info.horizontalResolution), NearestFloat(info.verticalResolution));
    USHORT orientation = info.orientation;
    PropertyItem item{PropertyTagOrientation, sizeof orientation, PropertyTagTypeShort, &orientation};
    GdipSetPropertyItem(bitmap, &item);
    for (const TextItem& text : kTextItems) {
        const OwnedText& value = info.*text.text;
        if (value.empty())
            continue;
        // Caught inside the loop, so running out of memory for one text still lets the following
        // ones be written.
        try {
            SetTextItem(bitmap, text.id, value.get());
        } catch (const std::bad_alloc&) {
            // An item that cannot be built is passed over like one the engine refuses.
        }
    }
}

void ReadImageInfo(GpImage* image, ImageInfo& info)
{
    for (const TextItem& text : kTextItems) {
        OwnedText& value = info.*text.text;
        // Cleared before the image is consulted, so no text from an earlier image survives when
        // this one lacks the item or there is no image.
        value.Assign(OLESTR(""), 0);
        if (!image)
            continue;
        try {
            ReadTextItem(image, text.id, value);
        } catch (const std::bad_alloc&) {
            // Without memory the text stays empty.
        }
    }
    // Starting from 0 means a missing image or a failed query stores 0, replacing any earlier
    // resolution.
    REAL horizontal = 0;
    REAL vertical = 0;
    if (image) {
        GdipGetImageHorizontalResolution(image, &horizontal);
        GdipGetImageVerticalResolution(image, &vertical);
    }
    info.horizontalResolution = horizontal;
    info.verticalResolution = vertical;
}

namespace {

// The orientation item's value, or 0 when the bitmap has none that reads as one.
USHORT OrientationOf(GpBitmap* bitmap)
{
    UINT size = 0;
    if (GdipGetPropertyItemSize(bitmap, PropertyTagOrientation, &size) != Ok || size < sizeof(PropertyItem) + 2)
        return 0;
    const RecordBlock storage(size);
    if (!storage)
        return 0;
    auto* item = new (storage.get()) PropertyItem{};
    if (GdipGetPropertyItem(bitmap, PropertyTagOrientation, size, item) != Ok || !item->value ||
        item->type != PropertyTagTypeShort || item->length < 2)
        return 0;
    USHORT value = 0;
    std::memcpy(&value, item->value, sizeof value);
    return value;
}

// The turn that brings a picture stored with EXIF orientation 1-8 upright: 2 mirrors it,
// 3 turns it half round, 4 flips it, 5 mirrors it over its main diagonal, 6 needs a
// quarter turn clockwise, 7 mirrors it over the other diagonal, 8 a quarter turn back.
constexpr RotateFlipType kUpright[] = {RotateNoneFlipNone, RotateNoneFlipNone, RotateNoneFlipX,
                                       Rotate180FlipNone,  RotateNoneFlipY,    Rotate90FlipX,
                                       Rotate90FlipNone,   Rotate270FlipX,     Rotate270FlipNone};

} // namespace

void OrientUpright(GpBitmap* bitmap)
{
    const USHORT orientation = bitmap ? OrientationOf(bitmap) : 0;
    if (orientation < 1 || orientation > 8)
        return;
    if (orientation != 1 && GdipImageRotateFlip(bitmap, kUpright[orientation]) != Ok)
        Fail("the picture cannot be turned upright (EXIF orientation " + std::to_string(orientation) + ")");
    USHORT upright = 1;
    PropertyItem item{PropertyTagOrientation, sizeof upright, PropertyTagTypeShort, &upright};
    GdipSetPropertyItem(bitmap, &item);
}

} // namespace orvik
