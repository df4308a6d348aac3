// TIFF writing through libtiff: documents written page by page (a multi-frame save keeps
// the document open between pages).
#include "gdiplus/model/parallel.h"
#include "gdiplus/model/pixels.h"
#include "gdiplus/codecs/tiff_document_file.h"
#include "gdiplus/codecs/tiff_lzw.h"
#include "gdiplus/codecs/tiff_setup.h"
#include "gdiplus/codecs/xmp.h"

#include "base/byte_reader.h"
#include "kernel/file_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gdiplus_engine {

namespace {

using Gdiplus::GetPixelFormatSize;

// What a page is written as.
enum class Layout { Bilevel, Palette4, Palette8, Grey16, Rgb8, Rgb8FromFourBytes, Rgba8, Rgb16, Rgba16 };

struct PageFormat {
    Layout layout;
    std::uint16_t compression;
};

std::uint16_t CompressionFrom(const Gdiplus::EncoderParameters* parameters)
{
    LONG value = 0;
    if (!ParameterLong(parameters, Gdiplus::EncoderCompression, value))
        return COMPRESSION_LZW;
    switch (value) {
    case Gdiplus::EncoderValueCompressionNone:
        return COMPRESSION_NONE;
    case Gdiplus::EncoderValueCompressionLZW:
        return COMPRESSION_LZW;
    case Gdiplus::EncoderValueCompressionRle:
        return COMPRESSION_CCITTRLE;
    case Gdiplus::EncoderValueCompressionCCITT3:
        return COMPRESSION_CCITTFAX3;
    case Gdiplus::EncoderValueCompressionCCITT4:
        return COMPRESSION_CCITTFAX4;
    default:
        ThrowStatus(Gdiplus::InvalidParameter);
    }
}

// The layout the frame's own format calls for.
Layout NaturalLayout(PixelFormat format)
{
    switch (format) {
    case PixelFormat1bppIndexed:
        return Layout::Bilevel;
    case PixelFormat4bppIndexed:
        return Layout::Palette4;
    case PixelFormat8bppIndexed:
        return Layout::Palette8;
    case PixelFormat16bppGrayScale:
        return Layout::Grey16;
    case PixelFormat48bppRGB:
        return Layout::Rgb16;
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB:
        return Layout::Rgba16;
    default:
        return Gdiplus::IsAlphaPixelFormat(format) ? Layout::Rgba8 : Layout::Rgb8;
    }
}

// Checks everything about the page before a byte of it is written, so that a refused page
// leaves the document as it was.
PageFormat PlanWrite(const Frame& frame, const Gdiplus::EncoderParameters* parameters, bool firstPage)
{
    LONG flag = 0;
    if (ParameterLong(parameters, Gdiplus::EncoderSaveFlag, flag))
        Require(firstPage ? flag == Gdiplus::EncoderValueMultiFrame : flag == Gdiplus::EncoderValueFrameDimensionPage);
    const UINT bits = GetPixelFormatSize(frame.format);
    const bool indexed = Gdiplus::IsIndexedPixelFormat(frame.format);
    Layout layout = NaturalLayout(frame.format);
    LONG depth = 0;
    if (ParameterLong(parameters, Gdiplus::EncoderColorDepth, depth)) {
        // A depth the bitmap cannot give is refused rather than made up.
        switch (depth) {
        case 1:
            Require(frame.format == PixelFormat1bppIndexed);
            layout = Layout::Bilevel;
            break;
        case 4:
            Require(indexed && bits <= 4);
            layout = Layout::Palette4;
            break;
        case 8:
            Require(indexed);
            layout = Layout::Palette8;
            break;
        case 24:
            layout = Layout::Rgb8;
            break;
        case 32:
            layout = Layout::Rgba8;
            break;
        default:
            ThrowStatus(Gdiplus::InvalidParameter);
        }
    }
    const std::uint16_t compression = CompressionFrom(parameters);
    const bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                       compression == COMPRESSION_CCITTFAX4;
    Require(!ccitt || layout == Layout::Bilevel);
    // The bitmap over an Image array: its rows need no conversion but the byte order.
    if (layout == Layout::Rgb8 && frame.format == PixelFormat32bppRGB)
        layout = Layout::Rgb8FromFourBytes;
    return {layout, compression};
}

// One frame row into one file row of the layout.
using WriteRoutine = void (*)(const Frame& frame, UINT y, BYTE* out);

// Indices widened to `Bits` per pixel, kept as they are.
template <unsigned Bits>
void WidenIndices(const Frame& frame, UINT y, BYTE* out)
{
    const BYTE* in = frame.Row(y);
    const unsigned from = GetPixelFormatSize(frame.format);
    if (from == Bits) {
        std::memcpy(out, in, (std::size_t{frame.width} * Bits + 7) / 8);
        return;
    }
    const unsigned perByte = 8 / from;
    const unsigned mask = (1u << from) - 1;
    std::memset(out, 0, (std::size_t{frame.width} * Bits + 7) / 8);
    for (UINT x = 0; x < frame.width; ++x) {
        const unsigned index = (in[x / perByte] >> ((perByte - 1 - x % perByte) * from)) & mask;
        if (Bits == 8)
            out[x] = static_cast<BYTE>(index);
        else
            out[x / 2] = static_cast<BYTE>(out[x / 2] | index << (x % 2 ? 0 : 4));
    }
}

void CopyFrameRow(const Frame& frame, UINT y, BYTE* out)
{
    std::memcpy(out, frame.Row(y), (std::size_t{frame.width} * GetPixelFormatSize(frame.format) + 7) / 8);
}

// Through the engine's converter to blue-first bytes, then red first as TIFF has it.
template <PixelFormat Via>
void ConvertedRgb(const Frame& frame, UINT y, BYTE* out)
{
    PickRowConverter(frame.format, Via)(frame.Row(y), 0, out, 0, frame.width, MakeConversionPalette(frame));
    const unsigned step = GetPixelFormatSize(Via) / 8;
    for (UINT x = 0; x < frame.width; ++x, out += step)
        std::swap(out[0], out[2]);
}

// Red, green, blue of every pixel of a 32-bit row, in one pass.
void RgbOfFourByteRow(const Frame& frame, UINT y, BYTE* out)
{
    const BYTE* in = frame.Row(y);
    for (UINT x = 0; x < frame.width; ++x, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

template <unsigned Channels>
void SwapSixteen(const Frame& frame, UINT y, BYTE* out)
{
    const auto* in = reinterpret_cast<const std::uint16_t*>(frame.Row(y));
    auto* d = reinterpret_cast<std::uint16_t*>(out);
    for (UINT x = 0; x < frame.width; ++x, in += Channels, d += Channels) {
        d[0] = in[2];
        d[1] = in[1];
        d[2] = in[0];
        if (Channels == 4)
            d[3] = in[3];
    }
}

struct LayoutInfo {
    std::uint16_t samples;
    std::uint16_t bits;
    WriteRoutine routine;
};

LayoutInfo Describe(Layout layout)
{
    switch (layout) {
    case Layout::Bilevel:
        return {1, 1, &CopyFrameRow};
    case Layout::Palette4:
        return {1, 4, &WidenIndices<4>};
    case Layout::Palette8:
        return {1, 8, &WidenIndices<8>};
    case Layout::Grey16:
        return {1, 16, &CopyFrameRow};
    case Layout::Rgb8:
        return {3, 8, &ConvertedRgb<PixelFormat24bppRGB>};
    case Layout::Rgb8FromFourBytes:
        return {3, 8, &RgbOfFourByteRow};
    case Layout::Rgba8:
        return {4, 8, &ConvertedRgb<PixelFormat32bppARGB>};
    case Layout::Rgb16:
        return {3, 16, &SwapSixteen<3>};
    default:
        return {4, 16, &SwapSixteen<4>};
    }
}

// A page's rows cut into strips.
struct Strips {
    const Frame& frame;
    LayoutInfo info;
    std::size_t rowBytes;
    UINT rowsPerStrip;

    UINT count() const { return (frame.height + rowsPerStrip - 1) / rowsPerStrip; }
    UINT rowsOf(UINT index) const { return std::min<UINT>(rowsPerStrip, frame.height - index * rowsPerStrip); }
    std::size_t bytesOf(UINT index) const { return rowsOf(index) * rowBytes; }
    // Strip `index`'s file rows into `out` (room for them); returns their bytes.
    std::size_t Fill(UINT index, BYTE* out) const
    {
        const UINT rows = rowsOf(index);
        for (UINT r = 0; r < rows; ++r)
            info.routine(frame, index * rowsPerStrip + r, out + r * rowBytes);
        return rows * rowBytes;
    }
};

// The horizontal predictor: each sample becomes its difference from the same sample of the
// pixel to its left, in the samples' own width.
template <typename Sample>
void DifferenceRows(BYTE* rows, std::size_t count, std::size_t rowBytes, unsigned samples)
{
    for (std::size_t r = 0; r < count; ++r) {
        auto* row = reinterpret_cast<Sample*>(rows + r * rowBytes);
        for (std::size_t i = rowBytes / sizeof(Sample); i-- > samples;)
            row[i] = static_cast<Sample>(row[i] - row[i - samples]);
    }
}

// Makes the bytes stored for a strip; one coder per thread, reused from strip to strip.
class StripCoder {
public:
    virtual ~StripCoder() = default;
    // Strip `index` as the file stores it, into `out` (its old contents dropped).
    virtual void Make(const Strips& strips, UINT index, std::vector<BYTE>& out) = 0;
};

class UncompressedCoder final : public StripCoder {
public:
    void Make(const Strips& strips, UINT index, std::vector<BYTE>& out) override
    {
        out.resize(strips.bytesOf(index));
        strips.Fill(index, out.data());
    }
};

class LzwCoder final : public StripCoder {
public:
    LzwCoder(const Strips& strips, bool predictor) : rows_(strips.rowBytes * strips.rowsPerStrip), predictor_(predictor) {}

    void Make(const Strips& strips, UINT index, std::vector<BYTE>& out) override
    {
        const std::size_t bytes = strips.Fill(index, rows_.data());
        if (predictor_ && strips.info.bits == 16)
            DifferenceRows<std::uint16_t>(rows_.data(), strips.rowsOf(index), strips.rowBytes, strips.info.samples);
        else if (predictor_)
            DifferenceRows<std::uint8_t>(rows_.data(), strips.rowsOf(index), strips.rowBytes, strips.info.samples);
        out.clear();
        EncodeLzwStrip(rows_.data(), bytes, table_, out);
    }

private:
    std::vector<BYTE> rows_;
    LzwTable table_;
    bool predictor_;
};

// The fax codings start every strip afresh, so each thread runs libtiff's encoder on a
// document of its own, laid out as the page, that lives nowhere: the bytes it writes for a
// strip are the strip. Each strip is written once there too.
class FaxCoder final : public StripCoder {
public:
    FaxCoder(const Strips& strips, std::uint16_t compression, std::uint16_t photometric)
        : rows_(strips.rowBytes * strips.rowsPerStrip)
    {
        OpenOptions options;
        tif_ = TIFFClientOpenExt("strip", "wl", this, &Unreadable, &Capture, &Seek, &Closed, &NoSize, &NoMapping,
                                 &NoUnmapping, options.get());
        Require(tif_ != nullptr, Gdiplus::OutOfMemory);
        const bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, std::uint32_t{strips.frame.width}) &&
                        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, std::uint32_t{strips.frame.height}) &&
                        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
                        TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) &&
                        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, std::uint32_t{strips.rowsPerStrip});
        Require(ok, Gdiplus::Win32Error);
    }
    FaxCoder(const FaxCoder&) = delete;
    FaxCoder& operator=(const FaxCoder&) = delete;
    ~FaxCoder() override { TIFFCleanup(tif_); }

    void Make(const Strips& strips, UINT index, std::vector<BYTE>& out) override
    {
        const std::size_t bytes = strips.Fill(index, rows_.data());
        out.clear();
        captured_ = &out;
        const tmsize_t written = TIFFWriteEncodedStrip(tif_, index, rows_.data(), static_cast<tmsize_t>(bytes));
        captured_ = nullptr;
        Require(written >= 0, Gdiplus::Win32Error);
    }

private:
    static FaxCoder& Of(thandle_t handle) { return *static_cast<FaxCoder*>(handle); }
    static tmsize_t Unreadable(thandle_t, void*, tmsize_t) { return -1; }
    // The header at opening goes nowhere; a strip's bytes go to the strip.
    static tmsize_t Capture(thandle_t handle, void* data, tmsize_t size)
    {
        FaxCoder& coder = Of(handle);
        if (coder.captured_) {
            const auto* bytes = static_cast<const BYTE*>(data);
            coder.captured_->insert(coder.captured_->end(), bytes, bytes + size);
        }
        coder.position_ += static_cast<toff_t>(size);
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        FaxCoder& coder = Of(handle);
        coder.position_ = whence == SEEK_SET ? offset : whence == SEEK_CUR ? coder.position_ + offset : coder.position_;
        return coder.position_;
    }
    static int Closed(thandle_t) { return 0; }
    static toff_t NoSize(thandle_t) { return 0; }
    static int NoMapping(thandle_t, void**, toff_t*) { return 0; }
    static void NoUnmapping(thandle_t, void*, toff_t) {}

    std::vector<BYTE> rows_;
    TIFF* tif_ = nullptr;
    std::vector<BYTE>* captured_ = nullptr;
    toff_t position_ = 0;
};

// Pictures below this much work are written on the calling thread alone: bytes of file
// rows, or pixels for the fax codings, which cost far more per byte.
constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;
constexpr std::size_t kFaxPixelsPerThread = std::size_t{1} << 20;
constexpr std::size_t kMostThreads = 16;
// Strips stored as they are cost a copy each, which a few threads already make as fast as
// memory allows; more only contend.
constexpr std::size_t kMostCopyThreads = 4;
// Strips are made side by side a batch at a time, then written in order; a batch holds
// about this much file data, so the made strips take little memory beside the picture.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

std::size_t ThreadsFor(std::size_t work, std::size_t perThread, std::size_t strips)
{
    return std::clamp<std::size_t>(work / perThread, 1, std::min(kMostThreads, std::max<std::size_t>(strips, 1)));
}

using CoderMaker = std::function<std::unique_ptr<StripCoder>()>;

void WriteStrips(TIFF* tif, DocumentFile& file, orvik::OutputFile& out, const Strips& strips, std::size_t threads,
                 const CoderMaker& makeCoder)
{
    const UINT count = strips.count();
    std::vector<std::unique_ptr<StripCoder>> coders(threads);
    for (auto& coder : coders)
        coder = makeCoder();
    const std::size_t stripBytes = strips.rowBytes * strips.rowsPerStrip;
    const UINT batch = static_cast<UINT>(
        std::clamp<std::size_t>(kBatchBytes / std::max<std::size_t>(stripBytes, 1), threads, std::max<UINT>(count, 1)));
    std::vector<std::vector<BYTE>> made(batch);
    for (UINT first = 0; first < count; first += batch) {
        const UINT size = std::min(batch, count - first);
        const std::size_t runs = std::min<std::size_t>(threads, size);
        RunInParallel(runs, [&](std::size_t run) {
            for (UINT i = static_cast<UINT>(run * size / runs); i < (run + 1) * size / runs; ++i)
                coders[run]->Make(strips, first + i, made[i]);
        });
        file.Gather();
        try {
            for (UINT i = 0; i < size; ++i)
                Require(TIFFWriteRawStrip(tif, first + i, made[i].data(), static_cast<tmsize_t>(made[i].size())) >= 0,
                        Gdiplus::Win32Error);
        } catch (...) {
            file.Forget(); // the made strips go with this call
            throw;
        }
        Require(file.Flush(), Gdiplus::Win32Error);
        out.StartWriteback();
    }
}

unsigned Lightness(ARGB colour) { return (colour >> 16 & 0xff) * 299u + (colour >> 8 & 0xff) * 587u + (colour & 0xff) * 114u; }

class TiffEncoder final : public Encoder {
public:
    explicit TiffEncoder(orvik::OutputFile& out) : out_(out) {}
    ~TiffEncoder() override { Close(); }

    bool TakesManyFrames() const override { return true; }

    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters) override
    {
        // After a page failed half-way the document is spoilt: nothing more is added, and
        // it never replaces the destination.
        Require(!spoilt_, Gdiplus::WrongState);
        const PageFormat format = PlanWrite(frame, parameters, pages_ == 0);
        if (!tif_)
            Open();
        spoilt_ = true;
        WritePage(frame, format);
        spoilt_ = false;
        ++pages_;
    }

    void Finish() override
    {
        const bool closed = Close();
        Require(pages_ > 0 && !spoilt_, Gdiplus::WrongState);
        Require(closed, Gdiplus::Win32Error);
    }

private:
    // The document reopens the temporary file by name for reading and writing, since
    // linking a page's directory reads the previous one back. The output file keeps the name
    // claimed and renames it when done.
    void Open()
    {
        Require(out_.CloseStream(), Gdiplus::Win32Error);
        file_ = std::make_unique<DocumentFile>(out_.temporaryName());
        Require(file_->ok(), Gdiplus::Win32Error);
        OpenOptions options;
        tif_ = file_->OpenDocument("wl", options.get());
        Require(tif_ != nullptr, Gdiplus::Win32Error);
    }

    // Every page is complete on disk once its directory is written; closing adds nothing.
    bool Close()
    {
        if (!tif_)
            return true;
        const TIFFCloseProc close = TIFFGetCloseProc(tif_);
        const thandle_t handle = TIFFClientdata(tif_);
        TIFFCleanup(tif_);
        tif_ = nullptr;
        const bool closed = close(handle) == 0;
        file_.reset();
        return closed;
    }

    void WritePage(const Frame& frame, const PageFormat& format)
    {
        TIFF* tif = tif_;
        const LayoutInfo info = Describe(format.layout);
        const std::uint64_t rowBytes = RowBytes(frame.width, std::uint64_t{info.samples} * info.bits);
        std::uint16_t photometric = info.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        if (format.layout == Layout::Bilevel)
            photometric = Lightness(frame.PaletteEntry(0)) > Lightness(frame.PaletteEntry(1)) ? PHOTOMETRIC_MINISWHITE
                                                                                              : PHOTOMETRIC_MINISBLACK;
        else if (format.layout == Layout::Palette4 || format.layout == Layout::Palette8)
            photometric = PHOTOMETRIC_PALETTE;
        const std::uint32_t rowsPerStrip =
            static_cast<std::uint32_t>(std::clamp<std::uint64_t>((64 * 1024) / std::max<std::uint64_t>(rowBytes, 1), 1, frame.height));

        bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t{frame.width}) &&
                  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t{frame.height}) &&
                  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, info.bits) &&
                  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, info.samples) &&
                  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
                  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tif, TIFFTAG_COMPRESSION, format.compression) &&
                  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (pages_ > 0)
            ok = ok && TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The horizontal predictor helps LZW on continuous tones, never on indices.
        const bool predictor = format.compression == COMPRESSION_LZW && photometric != PHOTOMETRIC_PALETTE && info.bits >= 8;
        if (predictor)
            ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (info.samples == 4 || info.samples == 2) {
            const std::uint16_t extra =
                frame.format == PixelFormat64bppPARGB ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (photometric == PHOTOMETRIC_PALETTE)
            ok = ok && WriteColourMap(frame, info.bits);
        ok = ok && WriteTags(frame) && WriteSubIfds(tif, frame);
        Require(ok, Gdiplus::Win32Error);

        const Strips strips{frame, info, static_cast<std::size_t>(rowBytes), rowsPerStrip};
        const std::size_t fileBytes = strips.rowBytes * frame.height;
        switch (format.compression) {
        case COMPRESSION_NONE:
            out_.Reserve(fileBytes);
            WriteStrips(tif, *file_, out_, strips,
                        std::min(kMostCopyThreads, ThreadsFor(fileBytes, kBytesPerThread, strips.count())),
                        [] { return std::make_unique<UncompressedCoder>(); });
            break;
        case COMPRESSION_LZW:
            WriteStrips(tif, *file_, out_, strips, ThreadsFor(fileBytes, kBytesPerThread, strips.count()),
                        [&] { return std::make_unique<LzwCoder>(strips, predictor); });
            break;
        default:
            WriteStrips(tif, *file_, out_, strips,
                        ThreadsFor(std::size_t{frame.width} * frame.height, kFaxPixelsPerThread, strips.count()),
                        [&] { return std::make_unique<FaxCoder>(strips, format.compression, photometric); });
        }
        Require(TIFFWriteDirectory(tif) == 1, Gdiplus::Win32Error);
    }

    // The Exif and GPS IFDs before the strips (a maker note near the file's start may keep
    // its place), the page's IFD after them pointing at them.
    static bool WriteSubIfds(TIFF* tif, const Frame& frame)
    {
        const thandle_t handle = TIFFClientdata(tif);
        const toff_t end = TIFFGetSeekProc(tif)(handle, 0, SEEK_END);
        if (end >= 0x7FFFFFFF)
            return true; // metadata never fails a save
        const auto base = static_cast<std::uint32_t>((end + 1) & ~toff_t{1});
        SubIfdBlock block = WriteExifSubIfds(frame.properties, base);
        if (block.bytes.empty())
            return true;
        block.bytes.insert(block.bytes.begin(), base - end, 0);
        const auto size = static_cast<tmsize_t>(block.bytes.size());
        if (TIFFGetWriteProc(tif)(handle, block.bytes.data(), size) != size)
            return false;
        return (block.exifAt == 0 || TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{block.exifAt})) &&
               (block.gpsAt == 0 || TIFFSetField(tif, TIFFTAG_GPSIFD, std::uint64_t{block.gpsAt}));
    }

    bool WriteColourMap(const Frame& frame, unsigned bits)
    {
        const std::size_t count = std::size_t{1} << bits;
        std::vector<std::uint16_t> red(count), green(count), blue(count);
        for (std::size_t i = 0; i < count && i < frame.palette.size(); ++i) {
            red[i] = static_cast<std::uint16_t>((frame.palette[i] >> 16 & 0xff) * 257u);
            green[i] = static_cast<std::uint16_t>((frame.palette[i] >> 8 & 0xff) * 257u);
            blue[i] = static_cast<std::uint16_t>((frame.palette[i] & 0xff) * 257u);
        }
        return TIFFSetField(tif_, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }

    // The page's resolution, orientation and texts.
    bool WriteTags(const Frame& frame)
    {
        bool ok = true;
        if (std::isfinite(frame.dpiX) && std::isfinite(frame.dpiY) && frame.dpiX > 0 && frame.dpiY > 0)
            ok = TIFFSetField(tif_, TIFFTAG_XRESOLUTION, frame.dpiX) && TIFFSetField(tif_, TIFFTAG_YRESOLUTION, frame.dpiY) &&
                 TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Some files store the orientation as a (signed) long; its low half is the value.
        if (const Property* orientation = frame.properties.Find(PropertyTagOrientation);
            orientation && orientation->value.size() >= 2 &&
            (orientation->type == PropertyTagTypeShort || orientation->type == PropertyTagTypeLong ||
             orientation->type == PropertyTagTypeSLONG)) {
            const std::uint16_t value = orvik::Little16(orientation->value.data());
            if (value >= ORIENTATION_TOPLEFT && value <= ORIENTATION_LEFTBOT)
                ok = ok && TIFFSetField(tif_, TIFFTAG_ORIENTATION, value);
        }
        for (PROPID tag : kTextTags) {
            const Property* item = frame.properties.Find(tag);
            if (!item)
                continue;
            // The value up to its first NUL or its declared end.
            const auto end = std::find(item->value.begin(), item->value.end(), BYTE{0});
            const std::string text(item->value.begin(), end);
            if (!text.empty())
                ok = ok && TIFFSetField(tif_, tag, text.c_str());
        }
        return ok && WriteBlocks(frame.properties);
    }

    bool WriteBlocks(const PropertyStore& items)
    {
        bool ok = true;
        std::uint16_t photometric = PHOTOMETRIC_RGB;
        TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        for (PROPID tag : kBlockTags) {
            std::vector<BYTE> value;
            if (tag == kXmpItem) {
                const std::string packet = XmpPacket(items);
                value.assign(packet.begin(), packet.end());
            } else if (const Property* item = tag == kIccItem ? FittingProfile(items, grey) : items.Find(tag)) {
                value = item->value;
            }
            const unsigned unit = BlockUnit(tif_, tag);
            value.resize((value.size() + unit - 1) / unit * unit, 0);
            if (!value.empty())
                ok = ok && TIFFSetField(tif_, tag, static_cast<std::uint32_t>(value.size() / unit), value.data());
        }
        return ok;
    }

    orvik::OutputFile& out_;
    std::unique_ptr<DocumentFile> file_;
    TIFF* tif_ = nullptr;
    UINT pages_ = 0;
    bool spoilt_ = false;
};

} // namespace

std::unique_ptr<Encoder> CreateTiffEncoder(orvik::OutputFile& out) { return std::make_unique<TiffEncoder>(out); }

} // namespace gdiplus_engine
