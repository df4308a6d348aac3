// Engine-internal: the seam between the engine and one file format.
//
// Each format lives in one file (or pair) under codecs/ (bmp.cpp, png.cpp, jpeg.cpp,
// tiff_read.cpp, gif.cpp, ...) whose only job is the glue between a format library (or
// hand-written reader) and the model in model/image_model.h. It defines one `Codec`, declared at the end of this header, and the format
// table (format_table.cpp) names it in one row; nothing else refers to a codec by name (the fuzz
// targets pick theirs from the table by MIME type). Adding a format touches that file, its
// declaration here, its row, and the CMake source list.
//
// Decoding. GdipCreateBitmapFromFile asks each row's `recognises` about the file's first
// kRecognitionBytes (never the file name), so that a file of no known kind is not read
// whole, then reads the whole file once and calls `openDecoder` with the bytes
// (GdipLoadImageFromFile maps the file instead and asks for the header path,
// DescribeHeaders, first, for frame 0 and for every frame it selects). The engine then calls DecodeFrame(0, frame) on a fresh Frame
// unless the frame could be described. If FrameCount() > 1,
// the bitmap keeps the decoder (and through it the bytes) so that
// GdipImageSelectActiveFrame(dimension, n) can call DecodeFrame(n, frame) later; the new
// frame replaces the bitmap's only when decoding succeeded. FrameDimension() names the
// dimension the frames lie along: FrameDimensionPage for documents (TIFF pages; every
// single-frame format), FrameDimensionTime for animations (GIF frames).
//
// DecodeFrame fills every part of the Frame it knows: Frame::Allocate for the pixels in the
// format a GDI+ user sees for that file (indexed formats with their palette, alpha formats
// only where the file has alpha), then the palette (ARGB, straight alpha; transparency goes
// into the palette's alpha and PaletteFlagsHasAlpha), dpiX/dpiY, and property items
// (ASCII items UTF-8 with a NUL; SHORT/LONG/RATIONAL little-endian as on Windows). Decoders
// never read outside `file` and never write outside the frame's storage, whatever the
// header says: sizes are checked for overflow and against PixelByteLimit() (Frame::Allocate
// does the latter) before anything is allocated. Failures throw StatusError (ThrowStatus):
// InvalidParameter or GenericError for damaged data, OutOfMemory for sizes beyond the limit,
// UnknownImageFormat for a variant the decoder does not read.
//
// Encoding. GdipSaveImageToFile finds the row by encoder CLSID, opens an orvik::OutputFile
// over the destination (a temporary file beside it), calls `createEncoder` with it, then
// AddFrame(frame, parameters). Single-frame saves then call Finish() and commit the file;
// on any failure the temporary is dropped and the destination stays as it was.
//
// Multi-frame saves. When the parameters hold EncoderSaveFlag = EncoderValueMultiFrame and
// the encoder's TakesManyFrames() is true, the engine keeps the output file and the encoder
// open on the first image (BitmapImage::pendingSave) after the first AddFrame instead of
// finishing. GdipSaveAddImage(first, next, parameters) calls AddFrame(next's frame, ...);
// GdipSaveAdd(first, parameters with EncoderSaveFlag = EncoderValueFlush) calls Finish(),
// commits, and ends the save; EncoderValueFrameDimensionPage/Time parameters in between are
// the encoder's to read. Disposing the first image while the save is open finishes and
// commits it too, so the file is always valid. Frames handed to AddFrame are only borrowed
// for the call: an encoder that writes later must copy what it keeps.
#pragma once

#include "gdiplus/codecs/file_bytes.h"
#include "gdiplus/model/image_model.h"

#include <memory>
#include <span>
#include <vector>

namespace orvik {
class OutputFile;
}

namespace gdiplus_engine {

class Decoder {
public:
    explicit Decoder(std::shared_ptr<const FileBytes> file) : file_(std::move(file)) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    virtual ~Decoder();

    virtual const GUID& FrameDimension() const;  // FrameDimensionPage
    virtual UINT FrameCount() const { return 1; }
    // Whether the bitmap keeps the decoder once its first frame is decoded: for further
    // frames, and for the dimension of animations that have one frame.
    bool KeptAfterFirstFrame() const;
    // Fills `frame` (fresh, default-constructed) with frame `index` < FrameCount().
    virtual void DecodeFrame(UINT index, Frame& frame) = 0;

    // Lazy decoding of the first frame. DescribeFrame fills everything of `frame` that
    // DecodeFrame would but its pixels (no storage) and returns true; a decoder that cannot
    // keeps the default false and is decoded at once. DecodePixels then writes the described
    // frame's pixels into rows at `top` (from one row to the next one down: `stride`) in
    // `format`: the described format always, other formats where the decoder makes them
    // directly (false for one it does not, nothing written). Damaged data throws, as
    // DecodeFrame does.
    virtual bool DescribeFrame(Frame&) { return false; }
    // Pictures of at least this many pixels are described; smaller ones decoded at once, so
    // that damage in their data shows when the file is opened.
    static constexpr std::uint64_t kLatePixels = std::uint64_t{1} << 20;
    virtual bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride);
    // The header path, for a file of any frame count: everything of frame `index` that
    // DecodeFrame(index, ...) gives but its pixels, read from the headers only (the picture
    // data is neither decoded nor checked). True when described; the frame's pixels then
    // come from DecodeFrame(index, ...) when they are asked for. The default false decodes
    // at once.
    virtual bool DescribeHeaders(UINT /*index*/, Frame&) { return false; }

protected:
    std::span<const BYTE> Bytes() const { return {file_->data(), file_->size()}; }
    // DecodeFrame of a decoder that describes: the description, then the pixels into the
    // frame's own storage.
    void DecodeDescribedFrame(Frame& frame);

private:
    std::shared_ptr<const FileBytes> file_;
};

class Encoder {
public:
    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    virtual ~Encoder();

    // Whether frames after the first are taken (EncoderSaveFlag MultiFrame).
    virtual bool TakesManyFrames() const { return false; }
    // Writes one frame; `parameters` may be null. Throws StatusError.
    virtual void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters) = 0;
    // Writes what ends the file after its last frame. The engine commits the file after it.
    virtual void Finish() {}
};

// One file format's glue.
struct Codec {
    // Whether the file's first bytes carry this format's signature.
    bool (*recognises)(std::span<const BYTE> head);
    // A decoder over the whole file. Throws StatusError for a file it cannot read.
    std::unique_ptr<Decoder> (*openDecoder)(std::shared_ptr<const FileBytes> file);
    // An encoder writing into `out`; null for formats the engine only reads.
    std::unique_ptr<Encoder> (*createEncoder)(orvik::OutputFile& out);
};

// One row of the format table: GDI+'s identity of the format and its glue.
struct FormatEntry {
    const GUID* formatId;       // ImageFormatBMP, ...
    CLSID clsid;                // the codec's class identifier (encoders are chosen by it)
    const WCHAR* codecName;
    const WCHAR* description;   // "BMP", "JPEG", ...
    const WCHAR* extensions;    // "*.BMP;*.DIB;*.RLE"
    const WCHAR* mimeType;      // "image/bmp"
    bool listedAsEncoder;       // GdipGetImageEncoders lists it
    const Codec* codec;         // null while the format's file is not built
};

// How much of frame 0 DecodeFile decodes before its pixels are asked for.
enum class FirstFrame {
    Checked,     // described only where the decoder checks its picture data at once (loads)
    HeadersOnly, // described from the headers wherever the decoder can (header reads)
};

// A new bitmap holding frame 0 of a file's bytes, by the format its content shows.
// Throws StatusError: UnknownImageFormat when no codec recognises it, else the decoder's.
std::unique_ptr<BitmapImage> DecodeFile(std::shared_ptr<const FileBytes> bytes,
                                        FirstFrame first = FirstFrame::Checked);

// The table, in the order the codec lists give.
std::span<const FormatEntry> Formats();
// Every codec recognises a file by at most this many of its first bytes.
inline constexpr std::size_t kRecognitionBytes = 512;
// The row whose codec recognises the file; null when none does.
const FormatEntry* RecogniseFormat(std::span<const BYTE> file);
// The encoder row with this CLSID; null when none has it.
const FormatEntry* FindEncoder(const CLSID& clsid);

// ---- Encoder parameters ----------------------------------------------------------------
// The first parameter of `category` with at least one value; null when absent.
const Gdiplus::EncoderParameter* FindParameter(const Gdiplus::EncoderParameters* parameters, const GUID& category);
// Its first value as a number when it is of type Long, Short or Byte.
bool ParameterLong(const Gdiplus::EncoderParameters* parameters, const GUID& category, LONG& value);

// ---- Resolution in pixels per metre (BMP, PNG) ------------------------------------------
// Whole dots per inch where the file's count is what a writer makes of one (by rounding or
// truncating), so 2835 and 3779 read as 72 and 96; the exact conversion otherwise.
REAL PerMetreToDpi(double perMetre);
DWORD DpiToPerMetre(REAL dpi);

// A multi-frame save held open on its first image.
struct PendingSave {
    std::unique_ptr<orvik::OutputFile> file;
    std::unique_ptr<Encoder> encoder;
    PendingSave();
    ~PendingSave();
    // Hands the encoder one more frame; a write the system refused is the reason noted.
    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters);
    // Finishes and commits; false when either fails (the destination then stays as it was).
    bool Complete();
};

} // namespace gdiplus_engine
