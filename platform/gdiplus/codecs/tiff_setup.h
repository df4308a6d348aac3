// Engine-internal: the libtiff set-up that reading (tiff_read.cpp) and writing
// (tiff_write.cpp) share.
#pragma once

#include "gdiplus/codecs/codec.h"
#include "gdiplus/codecs/exif.h"

#include <tiffio.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace gdiplus_engine {

// libtiff reports through these, on the thread of the call that reads or writes; the engine
// prints nothing. Returning 1 keeps the process-wide handlers out of it. An error's words
// are the call's reason, and errors are counted where the caller asks: libtiff goes on past
// some damage (a bad code word in fax data) after reporting it.
inline int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
inline int CountError(TIFF*, void* errors, const char*, const char* format, va_list arguments)
{
    char message[512] = "TIFF: ";
    constexpr std::size_t kPrefix = 6;
    std::vsnprintf(message + kPrefix, sizeof message - kPrefix, format, arguments);
    message[kPrefix] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[kPrefix])));
    NoteReason(message);
    if (errors)
        ++*static_cast<unsigned*>(errors);
    return 1;
}

// The private title tag is ASCII; libtiff must know it to read and write it as text.
inline char kTitleName[] = "ImageTitle";
inline const TIFFFieldInfo kTitleField[] = {
    {PropertyTagImageTitle, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kTitleName}};
inline TIFFExtendProc previousExtender = nullptr;

inline void AddTitleField(TIFF* tif)
{
    TIFFMergeFieldInfo(tif, kTitleField, 1);
    if (previousExtender)
        previousExtender(tif);
}

class OpenOptions {
public:
    // `errors`, when given, counts the errors libtiff reports for the handle.
    explicit OpenOptions(unsigned* errors = nullptr) : options_(TIFFOpenOptionsAlloc())
    {
        static std::once_flag extended;
        std::call_once(extended, [] { previousExtender = TIFFSetTagExtender(AddTitleField); });
        Require(options_ != nullptr, Gdiplus::OutOfMemory);
        TIFFOpenOptionsSetErrorHandlerExtR(options_, CountError, errors);
        TIFFOpenOptionsSetWarningHandlerExtR(options_, Quiet, nullptr);
        // libtiff sizes some buffers from the file's claims; none may pass the engine's limit.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options_, static_cast<tmsize_t>(kMaxPixelBytes));
    }
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;
    ~OpenOptions() { TIFFOpenOptionsFree(options_); }
    TIFFOpenOptions* get() const { return options_; }

private:
    TIFFOpenOptions* options_;
};

// The metadata blocks a page holds as tags of their own, items under the same numbers.
inline constexpr PROPID kBlockTags[] = {kXmpItem, kIccItem, kPhotoshopItem, kIptcItem};

// The bytes of one value of the tag as libtiff counts it (IPTC may count in longs).
inline unsigned BlockUnit(TIFF* tif, PROPID tag)
{
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    const int width = field ? TIFFDataWidth(TIFFFieldDataType(field)) : 0;
    return width > 0 ? static_cast<unsigned>(width) : 1;
}

// The text tags that become ASCII property items and back, under the same numbers.
inline constexpr PROPID kTextTags[] = {
    PropertyTagDocumentName, PropertyTagImageDescription, PropertyTagEquipMake, PropertyTagEquipModel,
    PropertyTagPageName,     PropertyTagSoftwareUsed,     PropertyTagDateTime,  PropertyTagArtist,
    PropertyTagHostComputer, PropertyTagCopyright,        PropertyTagImageTitle,
};

// Bytes of a row of `width` pixels of `bitsPerPixel`, each row starting on a byte.
inline std::uint64_t RowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

// The TIFF encoder (tiff_write.cpp), for the codec row in tiff_read.cpp.
std::unique_ptr<Encoder> CreateTiffEncoder(orvik::OutputFile& out);

} // namespace gdiplus_engine
