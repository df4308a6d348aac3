// The object shape the own codecs share: CheckHeader reads the fixed header of the named
// file, Load reads the file whole and decodes it into an Image array the object holds,
// HandOverImage gives that array to the caller, Save writes through the output-file
// helper. A codec supplies the steps on bytes in memory as statics (OwnCodec below declares
// them: CheckHeader, ReadInfo, Decode, Encode) and kHeaderBytes; a format whose files may
// hold alpha also CarriesAlpha(file), one with frames DecodeFrame(file, index, image) and
// FrameCount(file).
#pragma once

#include "automation/automation.h"
#include "codecs/byte_writer.h"
#include "imagearray/failure.h"
#include "imagearray/image_array.h"
#include "imagearray/picture_header.h"
#include "kernel/file_service.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvik {

// What a save asks of the writers that have a choice; the others ignore it.
struct EncodeSettings {
    bool alpha = false;    // the array's alpha written where the format holds it
    LONG quality = 75;     // lossy codings, 0 (smallest) to 100
    bool lossless = false; // formats with both codings: the lossless one
};

template <typename Codec>
class CodecObject {
public:
    CodecObject() = default;
    CodecObject(const CodecObject&) = delete;
    CodecObject& operator=(const CodecObject&) = delete;
    ~CodecObject() { ClearImageArray(&image_); }

    // True when the named file opens with a header this reader decodes; only the header
    // is read.
    bool CheckHeader(const OLECHAR* path) const
    {
        const auto head = ReadHead(path);
        return head && Codec::CheckHeader(*head);
    }

    // What the named file's header tells (ReadInfo), when it is of this reader's kind;
    // only the header is read.
    std::optional<PictureHeader> ReadInfo(const OLECHAR* path) const
    {
        const auto head = ReadHead(path);
        return head ? Codec::ReadInfo(*head) : std::nullopt;
    }

    // Reads the named file and decodes it into the image this object holds.
    bool Load(const OLECHAR* path)
    {
        ClearImageArray(&image_);
        loadedAlpha_ = false;
        const auto bytes = ReadIfOfKind(path);
        if (!bytes || !Codec::Decode(*bytes, &image_))
            return false;
        if constexpr (requires { Codec::CarriesAlpha(*bytes); })
            loadedAlpha_ = Codec::CarriesAlpha(*bytes);
        return true;
    }

    // Reads the named file and decodes its frame `index` into the image this object
    // holds, for codecs of formats with frames.
    bool LoadFrame(const OLECHAR* path, UINT index)
    {
        ClearImageArray(&image_);
        loadedAlpha_ = false;
        const auto bytes = ReadIfOfKind(path);
        if (!bytes || !Codec::DecodeFrame(*bytes, index, &image_))
            return false;
        loadedAlpha_ = Codec::CarriesAlpha(*bytes);
        return true;
    }

    // The named file's frame count; nullopt when it is not of this kind.
    std::optional<UINT> CountFrames(const OLECHAR* path) const
    {
        const auto bytes = ReadIfOfKind(path);
        if (!bytes)
            return std::nullopt;
        return Codec::FrameCount(*bytes);
    }

    // Whether the held image's alpha is the file's (else it is 0, for the caller to set).
    bool LoadedAlpha() const { return loadedAlpha_; }

    // Moves the held image into the caller's variable (whose old array is destroyed), so
    // that a load never holds the picture twice; the object holds none afterwards. False
    // when no image is held.
    bool HandOverImage(SAFEARRAY** image)
    {
        if (!image_ || !image)
            return false;
        ClearImageArray(image);
        *image = std::exchange(image_, nullptr);
        return true;
    }

    // Writes width x height pixels of an Image array (blue, green, red, alpha; bottom row
    // first) as the named file, as far as the format follows the settings; false, and the
    // destination as it was, on any failure.
    bool Save(const OLECHAR* path, LONG width, LONG height, const BYTE* pixels, const EncodeSettings& settings = {})
    {
        const auto name = NarrowFileName(path);
        if (!name)
            return false;
        OutputFile file(*name);
        const ByteSink sink = [&file](const BYTE* data, std::size_t size) { return file.Write(data, size); };
        if (!file.ok())
            return false; // the destination refused: the caller of the save says why
        const bool saved = Codec::Encode(width, height, pixels, sink, settings) && file.Commit();
        if (!saved && file.error())
            NoteFailure(SystemErrorReason(file.error())); // a write that failed part-way
        return saved;
    }

    // The step from a file in memory to its Image array that the codecs share: readHeader
    // gives the header with the picture's width and height (nullopt refuses the file), then
    // a zero-filled array of that size is made and decodeInto(file, header, pixels) fills
    // it. *image's old array is destroyed first; false leaves it null, and the new array
    // is destroyed if decodeInto raises.
    template <typename ReadHeader, typename DecodeInto>
    static bool DecodeWith(std::span<const BYTE> file, SAFEARRAY** image, ReadHeader readHeader, DecodeInto decodeInto)
    {
        ClearImageArray(image);
        const auto header = readHeader(file);
        if (!header)
            return false;
        SAFEARRAY* array = CreateImageArray(header->width, header->height);
        if (!array)
            return false;
        try {
            PrefaultImageArray(array); // decodeInto fills it on this thread
            decodeInto(file, *header, static_cast<BYTE*>(array->pvData));
        } catch (...) {
            SafeArrayDestroy(array);
            throw;
        }
        *image = array;
        return true;
    }

    // ReadInfo's step that the codecs share: readHeader gives the header with the picture's
    // width and height (nullopt refuses the file), describe(header, info) adds what it says
    // of the samples.
    template <typename ReadHeader, typename Describe>
    static std::optional<PictureHeader> InfoWith(std::span<const BYTE> head, ReadHeader readHeader, const char* format,
                                                 Describe describe)
    {
        const auto header = readHeader(head);
        if (!header)
            return std::nullopt;
        PictureHeader info;
        info.width = header->width;
        info.height = header->height;
        info.format = format;
        describe(*header, info);
        return info;
    }

private:
    // The named file's bytes when its header is of this kind; the header first, so that
    // files of other kinds are not read whole.
    static std::optional<FileBytes> ReadIfOfKind(const OLECHAR* path)
    {
        const auto name = NarrowFileName(path);
        if (!name)
            return {};
        InputFile file(*name);
        if (!file.isOpen() || !Codec::CheckHeader(file.ReadStart(Codec::kHeaderBytes)))
            return {};
        return file.ReadAll();
    }

    // The fixed header's bytes (fewer when the file is shorter); nullopt when the file
    // cannot be opened.
    static std::optional<std::vector<BYTE>> ReadHead(const OLECHAR* path)
    {
        const auto name = NarrowFileName(path);
        if (!name)
            return std::nullopt;
        InputFile file(*name);
        if (!file.isOpen())
            return std::nullopt;
        return file.ReadStart(Codec::kHeaderBytes);
    }

    SAFEARRAY* image_ = nullptr;
    bool loadedAlpha_ = false;
};

// An own codec: the object above over one format's steps on bytes in memory, which the
// format's .cpp defines (template <> bool OwnCodec<Format>::Decode...). Format gives
// kHeaderBytes and the limits of its own.
template <typename Format>
class OwnCodec : public Format, public CodecObject<OwnCodec<Format>> {
public:
    using CodecObject<OwnCodec>::CheckHeader;
    using CodecObject<OwnCodec>::ReadInfo;
    // True for a header this reader decodes.
    static bool CheckHeader(std::span<const BYTE> file);
    // What the fixed header tells of the picture; nullopt for a header of another kind.
    static std::optional<PictureHeader> ReadInfo(std::span<const BYTE> head);
    // A new Image array in *image (its old array destroyed first); false leaves it null.
    // The file may end anywhere after the header: pixels it does not reach stay black.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image);
    // False for sizes the format's header cannot hold, or when the sink refuses a piece.
    static bool Encode(LONG width, LONG height, const BYTE* pixels, const ByteSink& sink,
                       const EncodeSettings& settings = {});
};

} // namespace orvik
