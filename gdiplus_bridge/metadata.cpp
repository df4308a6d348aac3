#include "gdiplus_bridge/metadata.h"

#include "gdiplus_bridge/record_block.h"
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
    return static_cast<REAL>(value);
}

// The text in the narrow code page, empty when it does not convert.
std::string Narrow(BSTR text)
{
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
        value.Assign(OLESTR(""), 0);
        if (!image)
            continue;
        try {
            ReadTextItem(image, text.id, value);
        } catch (const std::bad_alloc&) {
            // Without memory the text stays empty.
        }
    }
    REAL horizontal = 0;
    REAL vertical = 0;
    if (image) {
        GdipGetImageHorizontalResolution(image, &horizontal);
        GdipGetImageVerticalResolution(image, &vertical);
    }
    info.horizontalResolution = horizontal;
    info.verticalResolution = vertical;
}

} // namespace orvik
