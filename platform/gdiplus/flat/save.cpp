// Codec lists, encoder parameters and saving.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/flat/flat_call.h"
#include "gdiplus/gdiplus.h"
#include "gdiplus/model/image_model.h"

#include "kernel/file_service.h"

#include <cstring>
#include <string_view>

namespace gdiplus_engine {

// Holds one save in progress: the output file and the encoder writing into it. `file` is set first
// because the encoder is created on it; then come one or more AddFrame calls and a single
// Complete. A one-picture save does this within one call, while a multi-frame save stays on its
// image between calls.
PendingSave::PendingSave() = default;
PendingSave::~PendingSave() = default;

// Notes the failure while `file` still exists, then passes the exception on. Nothing is committed
// here, so a caller that drops the object after a failure leaves the destination alone.
void PendingSave::AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters)
{
    try {
        encoder->AddFrame(frame, parameters);
    } catch (...) {
        NoteWriteFailure(*file);
        throw;
    }
}

// Ends the save and reports whether the destination was written. It may run once only: afterwards
// `encoder` and `file` are null, so callers drop the object next.
bool PendingSave::Complete()
{
    bool finished = false;
    // An exception from Finish becomes a false result; `finished` then stays false and the `&&`
    // below skips Commit.
    try {
        encoder->Finish();
        finished = true;
    } catch (...) {
    }
    // Without Commit the temporary file goes and the destination stays as it was.
    const bool committed = finished && file->Commit();
    if (!committed)
        NoteWriteFailure(*file);
    // The encoder was made with a reference to the file, so it goes first.
    encoder.reset();
    file.reset();
    return committed;
}

// Returns the first usable entry of the category. Entries without values or with a null Value are
// passed over, so a later duplicate can still answer; a null list counts as empty.
const Gdiplus::EncoderParameter* FindParameter(const Gdiplus::EncoderParameters* parameters, const GUID& category)
{
    if (!parameters)
        return nullptr;
    for (UINT i = 0; i < parameters->Count; ++i) {
        const Gdiplus::EncoderParameter& parameter = parameters->Parameter[i];
        if (parameter.Guid == category && parameter.NumberOfValues > 0 && parameter.Value)
            return &parameter;
    }
    return nullptr;
}

// Reads just the first value of the parameter and widens it to LONG. On false, `value` is left
// untouched, which lets callers preset a default.
bool ParameterLong(const Gdiplus::EncoderParameters* parameters, const GUID& category, LONG& value)
{
    const Gdiplus::EncoderParameter* parameter = FindParameter(parameters, category);
    if (!parameter)
        return false;
    switch (parameter->Type) {
    case Gdiplus::EncoderParameterValueTypeLong:
        value = *static_cast<const LONG*>(parameter->Value);
        return true;
    case Gdiplus::EncoderParameterValueTypeShort:
        value = *static_cast<const SHORT*>(parameter->Value);
        return true;
    case Gdiplus::EncoderParameterValueTypeByte:
        value = *static_cast<const BYTE*>(parameter->Value);
        return true;
    default:
        return false;
    }
}

namespace {

using Gdiplus::ImageCodecInfo;

// Length with the closing null: "image/gif" gives 9 + 1 = 10. Both the size count and the copying
// use it, so the two agree.
std::size_t TextUnits(const WCHAR* text) { return std::u16string_view(text).size() + 1; }

// The number of entries and the bytes they take with their texts; InvalidParameter when
// either out-parameter is missing.
template <typename Listed>
Status ListSize(Listed listed, UINT* count, UINT* size)
{
    if (!count || !size)
        return Gdiplus::InvalidParameter;
    UINT n = 0;
    std::size_t bytes = 0;
    for (const FormatEntry& entry : Formats()) {
        if (!listed(entry))
            continue;
        ++n;
        // With texts of 4, 8, 5 and 9 characters an entry adds sizeof(ImageCodecInfo) + 2 * (5 + 9
        // + 6 + 10), so 60 bytes beyond the structure.
        bytes += sizeof(ImageCodecInfo) + sizeof(WCHAR) * (TextUnits(entry.codecName) + TextUnits(entry.description) +
                                                           TextUnits(entry.extensions) + TextUnits(entry.mimeType));
    }
    *count = n;
    *size = static_cast<UINT>(bytes);
    return Gdiplus::Ok;
}

// Fills `codecs` with the entries, then the texts they point at after them.
template <typename Listed>
Status ListCodecs(Listed listed, UINT count, UINT size, ImageCodecInfo* codecs)
{
    // Both numbers must match a fresh count exactly, since the copying below has no bounds check
    // of its own.
    UINT wantCount = 0;
    UINT wantSize = 0;
    ListSize(listed, &wantCount, &wantSize);
    if (!codecs || count != wantCount || size != wantSize)
        return Gdiplus::InvalidParameter;
    WCHAR* texts = reinterpret_cast<WCHAR*>(codecs + count);
    // Copies one text with its terminator, moves `texts` past it and returns where the copy
    // begins.
    auto place = [&texts](const WCHAR* text) {
        WCHAR* at = texts;
        const std::size_t units = TextUnits(text);
        std::memcpy(at, text, units * sizeof(WCHAR));
        texts += units;
        return at;
    };
    ImageCodecInfo* info = codecs;
    for (const FormatEntry& entry : Formats()) {
        if (!listed(entry))
            continue;
        info->Clsid = entry.clsid;
        info->FormatID = *entry.formatId;
        info->CodecName = place(entry.codecName);
        info->DllName = nullptr;
        info->FormatDescription = place(entry.description);
        info->FilenameExtension = place(entry.extensions);
        info->MimeType = place(entry.mimeType);
        // The encoder flag follows the listing, not the codec: a listed entry whose codec has no
        // createEncoder is refused with NotImplemented when saving.
        info->Flags = Gdiplus::ImageCodecFlagsSupportBitmap | Gdiplus::ImageCodecFlagsBuiltin |
                      (entry.listedAsEncoder ? Gdiplus::ImageCodecFlagsEncoder : 0) |
                      (entry.codec ? Gdiplus::ImageCodecFlagsDecoder : 0);
        info->Version = 1;
        info->SigCount = 0;
        info->SigSize = 0;
        info->SigPattern = nullptr;
        info->SigMask = nullptr;
        ++info;
    }
    return Gdiplus::Ok;
}

bool ListedAsEncoder(const FormatEntry& entry) { return entry.listedAsEncoder; }

// Compares the whole value, as the save flags are enumerated values and not bits; a missing
// parameter asks for nothing.
bool AsksFor(const Gdiplus::EncoderParameters* parameters, LONG flag)
{
    LONG value = 0;
    return ParameterLong(parameters, Gdiplus::EncoderSaveFlag, value) && value == flag;
}

} // namespace

} // namespace gdiplus_engine

namespace Gdiplus {
namespace DllExports {

using gdiplus_engine::AsBitmap;
using gdiplus_engine::BitmapImage;
using gdiplus_engine::FlatCall;
using gdiplus_engine::Require;

GpStatus WINGDIPAPI GdipGetImageEncodersSize(UINT* numEncoders, UINT* size)
{
    return gdiplus_engine::ListSize(gdiplus_engine::ListedAsEncoder, numEncoders, size);
}

GpStatus WINGDIPAPI GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders)
{
    return gdiplus_engine::ListCodecs(gdiplus_engine::ListedAsEncoder, numEncoders, size, encoders);
}

GpStatus WINGDIPAPI GdipSaveImageToFile(GpImage* image, GDIPCONST WCHAR* filename, GDIPCONST CLSID* clsidEncoder,
                                        GDIPCONST EncoderParameters* encoderParams)
{
    return FlatCall([&] {
        Require(image && filename && clsidEncoder);
        BitmapImage& bitmap = *AsBitmap(image);
        Require(!bitmap.lock.active && !bitmap.pendingSave, WrongState);
        const gdiplus_engine::FormatEntry* format = gdiplus_engine::FindEncoder(*clsidEncoder);
        Require(format != nullptr, UnknownImageFormat);
        Require(format->codec && format->codec->createEncoder, NotImplemented);
        const std::optional<std::string> name = orvik::NarrowFileName(filename);
        Require(name.has_value());
        auto save = std::make_unique<gdiplus_engine::PendingSave>();
        save->file = std::make_unique<orvik::OutputFile>(*name);
        // A destination refused at once is the caller's to describe: it knows the path.
        Require(save->file->ok(), Win32Error);
        save->encoder = format->codec->createEncoder(*save->file);
        // An image loaded from its headers alone has its pixels decoded here, before the encoder
        // reads the frame.
        bitmap.RequirePixels();
        save->AddFrame(bitmap.frame, encoderParams);
        // The save stays open only when the encoder takes several frames and the caller asked for
        // it; for other encoders the flag has no effect and the file is completed at once.
        if (save->encoder->TakesManyFrames() && gdiplus_engine::AsksFor(encoderParams, EncoderValueMultiFrame)) {
            bitmap.pendingSave = std::move(save);
            return Ok;
        }
        return save->Complete() ? Ok : Win32Error;
    });
}

GpStatus WINGDIPAPI GdipSaveAddImage(GpImage* image, GpImage* newImage, GDIPCONST EncoderParameters* encoderParams)
{
    return FlatCall([&] {
        Require(image && newImage);
        BitmapImage& first = *AsBitmap(image);
        Require(first.pendingSave != nullptr, WrongState);
        BitmapImage& next = *AsBitmap(newImage);
        next.RequirePixels();
        first.pendingSave->AddFrame(next.frame, encoderParams);
        return Ok;
    });
}

GpStatus WINGDIPAPI GdipSaveAdd(GpImage* image, GDIPCONST EncoderParameters* encoderParams)
{
    return FlatCall([&] {
        Require(image && encoderParams);
        BitmapImage& first = *AsBitmap(image);
        Require(first.pendingSave != nullptr, WrongState);
        // Only the flush is a step of its own; GDI+ adds no frame here.
        Require(gdiplus_engine::AsksFor(encoderParams, EncoderValueFlush));
        // The save is over whatever the outcome, so a further GdipSaveAdd or GdipSaveAddImage on
        // this image gets WrongState.
        const bool complete = first.pendingSave->Complete();
        first.pendingSave.reset();
        return complete ? Ok : Win32Error;
    });
}

} // namespace DllExports
} // namespace Gdiplus
