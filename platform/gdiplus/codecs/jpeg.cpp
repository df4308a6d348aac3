// JPEG through libjpeg-turbo: baseline and progressive, grey, colour, Adobe CMYK/YCCK;
// metadata in APP segments (jpeg_metadata.h), JFIF and EXIF densities.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/codecs/encoding.h"
#include "gdiplus/codecs/jpeg_metadata.h"
#include "gdiplus/model/parallel.h"
#include "gdiplus/model/pixels.h"

#include "base/byte_reader.h"

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>

namespace gdiplus_engine {

namespace {

// What libjpeg may allocate for its own buffers (progressive coefficients mostly).
constexpr long kLibraryMemory = 1L << 30;

// libjpeg reports through these: nothing is printed, and errors jump back to the caller's
// setjmp. So does data that ends before the picture does (the file's end, or a marker in
// the middle of a scan): libjpeg would make up the rest, and a picture it made up is no
// picture. Stopping there also keeps a few bytes from costing the time and memory of a
// whole picture of the size their header claims.
// The first stop's words are kept with the decompressor: bands decode on threads of their
// own, and the band that failed throws them (FailRead).
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    std::span<const BYTE> file;
    char reason[JMSG_LENGTH_MAX + 64];
};

void KeepReason(ErrorManager& errors, const std::string& words)
{
    if (errors.reason[0] == '\0')
        std::snprintf(errors.reason, sizeof errors.reason, "JPEG: %s", words.c_str());
}

[[noreturn]] void OnError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    char message[JMSG_LENGTH_MAX];
    errors->base.format_message(info, message);
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    KeepReason(*errors, message);
    std::longjmp(errors->jump, 1);
}

// Where the decompressor stands in the file, "at byte 1,204,224 of 1,210,000".
std::string Position(j_common_ptr info, const ErrorManager& errors, std::size_t back)
{
    const BYTE* at = info->is_decompressor ? reinterpret_cast<j_decompress_ptr>(info)->src->next_input_byte : nullptr;
    const BYTE* start = errors.file.data();
    const std::size_t offset =
        at >= start && at <= start + errors.file.size() ? static_cast<std::size_t>(at - start) : errors.file.size();
    return "at byte " + orvik::GroupedCount(offset - std::min(offset, back)) + " of " +
           orvik::GroupedCount(errors.file.size());
}

void OnMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0)
        return;
    if (errors->base.msg_code == JWRN_JPEG_EOF) {
        KeepReason(*errors, "the file ends inside the picture data (" + Position(info, *errors, 0) + ")");
        std::longjmp(errors->jump, 1);
    }
    if (errors->base.msg_code == JWRN_HIT_MARKER) {
        KeepReason(*errors, "a marker interrupts the picture data (" + Position(info, *errors, 2) + ")");
        std::longjmp(errors->jump, 1);
    }
}

void OnOutput(j_common_ptr) {}

void InstallErrors(ErrorManager& errors)
{
    jpeg_std_error(&errors.base);
    errors.reason[0] = '\0';
    errors.base.error_exit = &OnError;
    errors.base.emit_message = &OnMessage;
    errors.base.output_message = &OnOutput;
}

// ---- Decoder ---------------------------------------------------------------------------

struct ReadState {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    bool created = false;
    ReadState()
    {
        InstallErrors(errors);
        info.err = &errors.base;
    }
    ReadState(const ReadState&) = delete;
    ReadState& operator=(const ReadState&) = delete;
    ~ReadState()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

bool ReadHeader(ReadState& s, std::span<const BYTE> bytes)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    s.info.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(kLibraryMemory, PixelByteLimit()));
    s.errors.file = bytes;
    jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    for (int marker : kMetadataMarkers)
        jpeg_save_markers(&s.info, marker, 0xFFFF);
    jpeg_read_header(&s.info, TRUE);
    return true;
}

// Raises the reason the library kept unless `completed`, else `otherwise`.
void RequireCompleted(const ErrorManager& errors, bool completed, Status status, const char* otherwise)
{
    if (!completed)
        ThrowStatus(status, errors.reason[0] ? errors.reason : otherwise);
}

void RequireRead(const ReadState& s, bool completed)
{
    RequireCompleted(s.errors, completed, Gdiplus::InvalidParameter, "JPEG: the picture data cannot be decoded");
}

// Whether the end-of-image marker follows the start of the scan data: a file cut short
// fails when opened, as it would if decoded at once. Entropy-coded data holds no FF D9,
// so the last one of the file is the end marker.
bool ReachesEndMarker(const ReadState& s, std::span<const BYTE> bytes)
{
    const BYTE* scan = s.info.src->next_input_byte;
    for (const BYTE* p = bytes.data() + bytes.size(); p - 2 >= scan; --p)
        if (p[-2] == 0xFF && p[-1] == 0xD9)
            return true;
    return false;
}

bool StartDecompress(ReadState& s)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_start_decompress(&s.info);
    return true;
}

// Entropy-decodes `count` rows and drops them, leaving out the inverse DCT and the colours.
bool SkipRows(ReadState& s, UINT count)
{
    if (count == 0)
        return true;
    if (setjmp(s.errors.jump))
        return false;
    return jpeg_skip_scanlines(&s.info, count) == count;
}

// Writes one row of inks as blue, green, red (and an opaque fourth byte in 4-byte pixels).
// Adobe writes the inks inverted: 255 is no ink.
using InkRowWriter = void (*)(const BYTE* inks, UINT width, bool inverted, BYTE* out);

template <unsigned kPixelBytes>
void InksToRgb(const BYTE* inks, UINT width, bool inverted, BYTE* out)
{
    for (UINT x = 0; x < width; ++x, out += kPixelBytes) {
        const BYTE* p = inks + 4 * std::size_t{x};
        const unsigned c = inverted ? p[0] : 255u - p[0], m = inverted ? p[1] : 255u - p[1],
                       yy = inverted ? p[2] : 255u - p[2], k = inverted ? p[3] : 255u - p[3];
        out[0] = static_cast<BYTE>((yy * k + 127) / 255);
        out[1] = static_cast<BYTE>((m * k + 127) / 255);
        out[2] = static_cast<BYTE>((c * k + 127) / 255);
        if constexpr (kPixelBytes == 4)
            out[3] = 255;
    }
}

struct InkRows {
    InkRowWriter write = nullptr;
    BYTE* inks = nullptr;  // one row of the file's inks
};

// Reads the rows up to `end`, through the row of inks when the file has them, else
// straight into the rows at `top`, a batch at a time. Fails when the data ends before the
// rows do.
bool ReadRows(ReadState& s, BYTE* top, INT stride, UINT end, const InkRows& inkRows)
{
    if (setjmp(s.errors.jump))
        return false;
    auto rowAt = [&](UINT y) { return top + static_cast<std::ptrdiff_t>(y) * stride; };
    constexpr UINT kBatch = 16;
    JSAMPROW rows[kBatch];
    while (s.info.output_scanline < end) {
        const UINT y = s.info.output_scanline;
        if (!inkRows.write) {
            const UINT count = std::min(kBatch, end - y);
            for (UINT i = 0; i < count; ++i)
                rows[i] = rowAt(y + i);
            if (jpeg_read_scanlines(&s.info, rows, count) == 0)
                return false;
            continue;
        }
        rows[0] = inkRows.inks;
        if (jpeg_read_scanlines(&s.info, rows, 1) != 1)
            return false;
        inkRows.write(inkRows.inks, s.info.output_width, s.info.saw_Adobe_marker, rowAt(y));
    }
    return true;
}

// A resolution item as a number of dots; 0 when absent or not a number.
double ItemNumber(const PropertyStore& items, PROPID id)
{
    const Property* item = items.Find(id);
    if (!item)
        return 0;
    const auto& v = item->value;
    auto u32 = [&v](std::size_t at) { return orvik::Little32(v.data() + at); };
    if (item->type == PropertyTagTypeRational && v.size() >= 8 && u32(4) != 0)
        return double(u32(0)) / u32(4);
    if (item->type == PropertyTagTypeLong && v.size() >= 4)
        return u32(0);
    if (item->type == PropertyTagTypeSLONG && v.size() >= 4)
        return std::max(0, static_cast<LONG>(u32(0)));
    if (item->type == PropertyTagTypeShort && v.size() >= 2)
        return v[0] | unsigned{v[1]} << 8;
    return 0;
}

void SetResolution(const jpeg_decompress_struct& info, Frame& frame)
{
    // The EXIF resolution first (cameras pair it with an aspect-only JFIF header), then JFIF.
    const double exifUnit = ItemNumber(frame.properties, PropertyTagResolutionUnit);
    const double perUnit = exifUnit == 3 ? 2.54 : (exifUnit == 2 || exifUnit == 0 ? 1.0 : 0.0);
    const double x = ItemNumber(frame.properties, PropertyTagXResolution);
    const double y = ItemNumber(frame.properties, PropertyTagYResolution);
    if (perUnit > 0 && x > 0 && y > 0) {
        frame.dpiX = static_cast<REAL>(x * perUnit);
        frame.dpiY = static_cast<REAL>(y * perUnit);
    } else if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2) && info.X_density > 0 &&
               info.Y_density > 0) {
        const double scale = info.density_unit == 2 ? 2.54 : 1.0;
        frame.dpiX = static_cast<REAL>(info.X_density * scale);
        frame.dpiY = static_cast<REAL>(info.Y_density * scale);
    }
}

// The engine's format for a file's colour space: grey as 8-bit indices through a grey
// palette, everything else as 24-bit RGB (inks converted).
PixelFormat FormatOf(J_COLOR_SPACE space)
{
    return space == JCS_GRAYSCALE ? PixelFormat8bppIndexed : PixelFormat24bppRGB;
}

bool HasInks(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// What libjpeg writes for rows of `format`; JCS_UNKNOWN for a format it does not make from
// this file. 32-bit rows come with their fourth byte 255 from libjpeg itself, or from the
// conversion of the inks.
J_COLOR_SPACE OutputSpace(J_COLOR_SPACE space, PixelFormat format)
{
    const bool fourBytes = format == PixelFormat32bppARGB || format == PixelFormat32bppRGB;
    if (HasInks(space))
        return format == PixelFormat24bppRGB || fourBytes ? JCS_CMYK : JCS_UNKNOWN;
    if (format == FormatOf(space))
        return space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (fourBytes)
        return JCS_EXT_BGRA;
    return JCS_UNKNOWN;
}

// Rows [first, end) of the picture, as one decompressor decodes them after skipping the
// rows above (the skip keeps what the upsampling of the first rows needs).
struct Band {
    UINT first, end;
};

// Pictures from this many pixels on are decoded in bands side by side (measured here:
// smaller ones gain less than the threads cost). Skipping a row (entropy decoding alone)
// costs about this much of decoding it, page faults of the rows included.
constexpr std::size_t kParallelPixels = 1'000'000;
constexpr double kSkipCost = 0.3;
// Past this the last band's skip is most of its time: more bands cost threads, gain little.
constexpr UINT kMostBands = 6;

// The bands of a decode: one for small, progressive or multi-scan files and inks; else
// bands at iMCU-row boundaries, each later band shorter by what skipping to it costs, so
// that they end at about the same time.
std::vector<Band> PlanBands(jpeg_decompress_struct& info)
{
    const UINT height = info.image_height;
    if (std::size_t{info.image_width} * height < kParallelPixels || jpeg_has_multiple_scans(&info) ||
        HasInks(info.jpeg_color_space))
        return {{0, height}};
    const UINT imcuRows = static_cast<UINT>(info.max_v_samp_factor) * DCTSIZE;
    const double shrink = 1 - kSkipCost;
    // Band k ends at T (1 + shrink + ... + shrink^k), the last one at the height.
    const double firstBand = height * kSkipCost / (1 - std::pow(shrink, kMostBands));
    std::vector<Band> bands;
    double end = 0;
    UINT first = 0;
    for (UINT k = 0; k < kMostBands && first < height; ++k) {
        end = end * shrink + firstBand;
        const UINT last = k + 1 == kMostBands ? height : std::min(height, static_cast<UINT>(std::lround(end / imcuRows)) * imcuRows);
        if (last <= first)
            continue;
        bands.push_back({first, last});
        first = last;
    }
    return bands;
}

class JpegDecoder final : public Decoder {
public:
    using Decoder::Decoder;

    void DecodeFrame(UINT, Frame& frame) override { DecodeDescribedFrame(frame); }

    bool DescribeFrame(Frame& frame) override
    {
        ReadState s;
        DescribeFromHeader(s, frame);
        if (!ReachesEndMarker(s, Bytes()))
            ThrowStatus(Gdiplus::InvalidParameter, "JPEG: the file ends inside the picture data (no end marker in its " +
                                                       orvik::GroupedCount(Bytes().size()) + " bytes)");
        return true;
    }

    bool DescribeHeaders(UINT, Frame& frame) override
    {
        ReadState s;
        DescribeFromHeader(s, frame);
        return true;
    }

    // Everything up to the first scan, read by libjpeg into `s`.
    void DescribeFromHeader(ReadState& s, Frame& frame)
    {
        RequireRead(s, ReadHeader(s, Bytes()));

        std::vector<MarkerSegment> segments;
        for (jpeg_saved_marker_ptr m = s.info.marker_list; m; m = m->next)
            segments.push_back({m->marker, {m->data, m->data_length}});
        ReadJpegMetadata(segments, frame.properties);
        // The size is checked before libjpeg allocates anything for the picture.
        RequireFitsImageArray(s.info.image_width, s.info.image_height);
        const PixelFormat format = FormatOf(s.info.jpeg_color_space);
        frame.Describe(s.info.image_width, s.info.image_height, format);
        if (format == PixelFormat8bppIndexed) {
            for (ARGB i = 0; i < 256; ++i)
                frame.palette[i] = 0xFF000000u | i << 16 | i << 8 | i;
            frame.paletteFlags = Gdiplus::PaletteFlagsGrayScale;
        }
        SetResolution(s.info, frame);
    }

    bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride) override
    {
        ReadState first;
        RequireRead(first, ReadHeader(first, Bytes()));
        const J_COLOR_SPACE space = OutputSpace(first.info.jpeg_color_space, format);
        if (space == JCS_UNKNOWN)
            return false;
        Require(first.info.image_width == described.width && first.info.image_height == described.height);
        const std::vector<Band> bands = PlanBands(first.info);
        RunInParallel(bands.size(), [&](std::size_t index) {
            if (index == 0) {
                DecodeBand(first, space, format, bands[0], top, stride);
                return;
            }
            ReadState s;
            RequireRead(s, ReadHeader(s, Bytes()));
            DecodeBand(s, space, format, bands[index], top, stride);
        });
        return true;
    }

private:
    // Decodes the band's rows into the caller's rows with a decompressor whose header is read.
    static void DecodeBand(ReadState& s, J_COLOR_SPACE space, PixelFormat format, const Band& band, BYTE* top,
                           INT stride)
    {
        s.info.out_color_space = space;
        RequireRead(s, StartDecompress(s));
        Require(s.info.output_width == s.info.image_width && s.info.output_height == s.info.image_height);
        const bool cmyk = space == JCS_CMYK;
        Require(!cmyk || s.info.output_components == 4);
        std::vector<BYTE> inks(cmyk ? std::size_t{s.info.output_width} * 4 : 0);
        InkRows inkRows;
        if (cmyk)
            inkRows = {format == PixelFormat24bppRGB ? &InksToRgb<3> : &InksToRgb<4>, inks.data()};
        RequireRead(s, SkipRows(s, band.first));
        RequireRead(s, ReadRows(s, top, stride, band.end, inkRows));
    }
};

// ---- Encoder ---------------------------------------------------------------------------

// Compressed data to the output file in large pieces, or, without a file, all of it kept
// in the buffer.
struct Destination {
    jpeg_destination_mgr base;
    orvik::OutputFile* out;
    std::vector<BYTE> buffer;
};

constexpr std::size_t kDestinationPiece = std::size_t{1} << 16;

void InitDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<Destination*>(info->dest);
    d->buffer.resize(kDestinationPiece);
    d->base.next_output_byte = d->buffer.data();
    d->base.free_in_buffer = d->buffer.size();
}

boolean EmptyBuffer(j_compress_ptr info)
{
    auto* d = reinterpret_cast<Destination*>(info->dest);
    std::size_t used = 0;
    if (d->out) {
        if (!d->out->Write(d->buffer.data(), d->buffer.size()))
            ERREXIT(info, JERR_FILE_WRITE);
    } else {
        used = d->buffer.size();
        d->buffer.resize(2 * used);
    }
    d->base.next_output_byte = d->buffer.data() + used;
    d->base.free_in_buffer = d->buffer.size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<Destination*>(info->dest);
    const std::size_t used = d->buffer.size() - d->base.free_in_buffer;
    if (!d->out)
        d->buffer.resize(used);
    else if (used && !d->out->Write(d->buffer.data(), used))
        ERREXIT(info, JERR_FILE_WRITE);
}

struct WriteState {
    jpeg_compress_struct info{};
    ErrorManager errors;
    Destination destination{};
    bool created = false;
    explicit WriteState(orvik::OutputFile* out)
    {
        InstallErrors(errors);
        info.err = &errors.base;
        destination.base.init_destination = &InitDestination;
        destination.base.empty_output_buffer = &EmptyBuffer;
        destination.base.term_destination = &TermDestination;
        destination.out = out;
    }
    WriteState(const WriteState&) = delete;
    WriteState& operator=(const WriteState&) = delete;
    ~WriteState()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

// Whether every palette entry is the grey of its own index: such a bitmap is a grey JPEG.
bool IsGreyRamp(const Frame& frame)
{
    if (frame.format != PixelFormat8bppIndexed || frame.palette.size() != 256)
        return false;
    for (ARGB i = 0; i < 256; ++i)
        if ((frame.palette[i] & 0xFFFFFFu) != (i << 16 | i << 8 | i))
            return false;
    return true;
}

struct Input {
    J_COLOR_SPACE space;
    int components;
    PixelFormat rows;  // the frame's own format, or the one its rows are converted into
};

Input InputFor(const Frame& frame)
{
    switch (frame.format) {
    case PixelFormat24bppRGB:
        return {JCS_EXT_BGR, 3, frame.format};
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
        // JPEG has no alpha: the fourth byte is left out.
        return {JCS_EXT_BGRX, 4, frame.format};
    default:
        if (IsGreyRamp(frame))
            return {JCS_GRAYSCALE, 1, frame.format};
        return {JCS_EXT_BGR, 3, PixelFormat24bppRGB};
    }
}

// What every compressor of one save shares.
struct EncodeJob {
    const Frame& frame;
    Input input;
    int quality;
    const std::vector<OwnedSegment>& metadata;
    const ConversionPalette& palette;
    bool Converting() const { return input.rows != frame.format; }
};

// Rows [first, end) of the frame, compressed as a JPEG stream of their own.
struct RowRange {
    UINT first, end;
};

// `row` holds a converted row when the frame's rows are not taken as they are. The first
// rows carry the metadata.
bool Compress(WriteState& s, const EncodeJob& job, RowRange rows, unsigned restartInterval, BYTE* row)
{
    if (setjmp(s.errors.jump))
        return false;
    const Frame& frame = job.frame;
    jpeg_create_compress(&s.info);
    s.created = true;
    s.info.dest = &s.destination.base;
    s.info.image_width = frame.width;
    s.info.image_height = rows.end - rows.first;
    s.info.input_components = job.input.components;
    s.info.in_color_space = job.input.space;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, job.quality, TRUE);
    s.info.write_JFIF_header = TRUE;
    s.info.density_unit = 1;
    s.info.X_density = static_cast<UINT16>(std::clamp(std::lround(frame.dpiX), 1L, 65535L));
    s.info.Y_density = static_cast<UINT16>(std::clamp(std::lround(frame.dpiY), 1L, 65535L));
    s.info.restart_interval = restartInterval;
    jpeg_start_compress(&s.info, TRUE);
    if (rows.first == 0)
        for (const OwnedSegment& segment : job.metadata)
            jpeg_write_marker(&s.info, segment.marker, segment.data.data(), static_cast<unsigned>(segment.data.size()));
    const RowConverter convert = row ? PickRowConverter(frame.format, job.input.rows) : nullptr;
    while (s.info.next_scanline < s.info.image_height) {
        const UINT y = rows.first + s.info.next_scanline;
        JSAMPROW scanline = frame.Row(y);
        if (convert) {
            convert(frame.Row(y), 0, row, 0, frame.width, job.palette);
            scanline = row;
        }
        jpeg_write_scanlines(&s.info, &scanline, 1);
    }
    jpeg_finish_compress(&s.info);
    return true;
}

// Compresses the rows into the file, or into `kept` without one.
void CompressRows(const EncodeJob& job, RowRange rows, unsigned restartInterval, orvik::OutputFile* out,
                  std::vector<BYTE>* kept)
{
    std::vector<BYTE> row(job.Converting() ? std::size_t{job.frame.width} * 3 : 0);
    WriteState s(out);
    RequireCompleted(s.errors, Compress(s, job, rows, restartInterval, row.empty() ? nullptr : row.data()),
                     Gdiplus::Win32Error, "JPEG: the picture cannot be compressed");
    if (kept)
        *kept = std::move(s.destination.buffer);
}

// Pictures from this many pixels on are compressed in bands side by side, at most this
// many at a time (measured here: below it the threads gain nothing; the bands scale well).
constexpr std::size_t kParallelEncodePixels = 1'000'000;
constexpr UINT kEncodeThreads = 8;
// The restart interval is a 16-bit count of MCUs.
constexpr UINT kMostRestartInterval = 65535;

// Bands of whole MCU rows, each one restart interval of the joined file.
struct EncodeBands {
    UINT rows;  // per band
    UINT count;
    unsigned restartInterval;
    RowRange Band(UINT index, UINT height) const { return {index * rows, std::min(height, (index + 1) * rows)}; }
};

EncodeBands PlanEncodeBands(const EncodeJob& job)
{
    const Frame& frame = job.frame;
    if (std::size_t{frame.width} * frame.height < kParallelEncodePixels || frame.height > JPEG_MAX_DIMENSION ||
        frame.width > JPEG_MAX_DIMENSION)
        return {frame.height, 1, 0};
    // jpeg_set_defaults: colour has its chroma halved both ways (16-pixel MCUs), grey one block.
    const UINT mcuSize = job.input.space == JCS_GRAYSCALE ? DCTSIZE : 2 * DCTSIZE;
    const UINT mcusPerRow = (frame.width + mcuSize - 1) / mcuSize;
    const UINT mcuRows = (frame.height + mcuSize - 1) / mcuSize;
    const UINT bandMcuRows = std::min((mcuRows + kEncodeThreads - 1) / kEncodeThreads, kMostRestartInterval / mcusPerRow);
    const UINT count = (mcuRows + bandMcuRows - 1) / bandMcuRows;
    return {bandMcuRows * mcuSize, count, bandMcuRows * mcusPerRow};
}

std::size_t SegmentLength(const std::vector<BYTE>& stream, std::size_t at)
{
    return std::size_t{stream[at + 2]} << 8 | stream[at + 3];
}

// Where the first marker segment of a band's headers that `wanted` takes begins.
template <typename Wanted>
std::size_t FindSegment(const std::vector<BYTE>& stream, Wanted wanted)
{
    for (std::size_t at = 2; at + 4 <= stream.size() && stream[at] == 0xFF; at += 2 + SegmentLength(stream, at))
        if (wanted(stream[at + 1]))
            return at;
    ThrowStatus(Gdiplus::Win32Error);
}

// Where a band's entropy-coded data begins: after its SOS segment.
std::size_t ScanDataStart(const std::vector<BYTE>& stream)
{
    const std::size_t scan = FindSegment(stream, [](BYTE marker) { return marker == 0xDA; });
    return scan + 2 + SegmentLength(stream, scan);
}

// Writes the picture's height into band 0's frame header (SOF0..SOF3), which the scan follows.
void SetFrameHeight(std::vector<BYTE>& stream, UINT height)
{
    const std::size_t frame = FindSegment(stream, [](BYTE marker) { return marker >= 0xC0 && marker <= 0xC3; });
    Require(frame + 7 <= stream.size(), Gdiplus::Win32Error);
    stream[frame + 5] = static_cast<BYTE>(height >> 8);
    stream[frame + 6] = static_cast<BYTE>(height);
}

// One file of the bands: band 0's headers with the whole height, then each band's data
// with RST0..RST7 in turn between them, then EOI. Every band ends with EOI.
void WriteJoinedBands(orvik::OutputFile& out, std::vector<std::vector<BYTE>>& bands, UINT height)
{
    SetFrameHeight(bands[0], height);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const std::vector<BYTE>& band = bands[i];
        const std::size_t start = i == 0 ? 0 : ScanDataStart(band);
        Require(band.size() >= start + 2, Gdiplus::Win32Error);
        if (i > 0) {
            const BYTE restart[2] = {0xFF, static_cast<BYTE>(JPEG_RST0 + (i - 1) % 8)};
            Require(out.Write(restart, sizeof restart), Gdiplus::Win32Error);
        }
        Require(out.Write(band.data() + start, band.size() - start - 2), Gdiplus::Win32Error);
    }
    const BYTE end[2] = {0xFF, JPEG_EOI};
    Require(out.Write(end, sizeof end), Gdiplus::Win32Error);
}

// Small pictures are one stream straight into the file; large ones bands compressed side by
// side into memory, then joined.
void CompressFrame(const EncodeJob& job, orvik::OutputFile& out)
{
    const EncodeBands bands = PlanEncodeBands(job);
    if (bands.count == 1)
        return CompressRows(job, {0, job.frame.height}, 0, &out, nullptr);
    std::vector<std::vector<BYTE>> streams(bands.count);
    const UINT workers = std::min(bands.count, kEncodeThreads);
    RunInParallel(workers, [&](std::size_t worker) {
        for (std::size_t i = worker * bands.count / workers; i < (worker + 1) * bands.count / workers; ++i)
            CompressRows(job, bands.Band(static_cast<UINT>(i), job.frame.height), bands.restartInterval, nullptr, &streams[i]);
    });
    WriteJoinedBands(out, streams, job.frame.height);
}

class JpegEncoder final : public Encoder {
public:
    explicit JpegEncoder(orvik::OutputFile& out) : out_(out) {}

    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters) override
    {
        LONG quality = 75;
        if (ParameterLong(parameters, Gdiplus::EncoderQuality, quality))
            quality = std::clamp<LONG>(quality, 0, 100);

        const Input input = InputFor(frame);
        const std::vector<OwnedSegment> metadata = JpegMetadataSegments(frame, input.components == 1);
        const ConversionPalette palette = MakeConversionPalette(frame);
        CompressFrame({frame, input, static_cast<int>(quality), metadata, palette}, out_);
    }

private:
    orvik::OutputFile& out_;
};

// SOI, then any marker.
bool Recognises(std::span<const BYTE> head) { return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

std::unique_ptr<Decoder> OpenDecoder(std::shared_ptr<const FileBytes> file) { return std::make_unique<JpegDecoder>(std::move(file)); }

std::unique_ptr<Encoder> CreateEncoder(orvik::OutputFile& out) { return std::make_unique<JpegEncoder>(out); }

} // namespace

extern const Codec kJpegCodec = {&Recognises, &OpenDecoder, &CreateEncoder};

} // namespace gdiplus_engine
