// PNG through libpng: every colour type and depth, interlaced files, tRNS, pHYs, text
// chunks and eXIf.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/codecs/encoding.h"
#include "gdiplus/codecs/exif.h"
#include "gdiplus/codecs/xmp.h"
#include "gdiplus/model/pixels.h"
#include "gdiplus/codecs/png_rgb_rows.h"
#include "gdiplus/codecs/zlib_bands.h"

#include "base/byte_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace gdiplus_engine {

namespace {

// The items PNG keeps under keywords of its own.
struct Keyword {
    PROPID id;
    const char* name;
};
constexpr Keyword kKeywords[] = {
    {PropertyTagImageTitle, "Title"},         {PropertyTagArtist, "Author"},
    {PropertyTagImageDescription, "Description"}, {PropertyTagCopyright, "Copyright"},
    {PropertyTagDateTime, "Creation Time"},   {PropertyTagSoftwareUsed, "Software"},
};
// The iTXt keyword of an XMP packet.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// The texts under other keywords, kept for PNG saves as one item of the engine's range.
constexpr PROPID kOtherTextsItem = 0x5F30;
// The name iCCP gives a profile the file did not name.
constexpr char kProfileName[] = "ICC Profile";

// libpng's words for a user: "IDAT: CRC error" becomes "PNG: CRC error in an IDAT chunk".
std::string PngReason(std::string_view message)
{
    std::string reason = "PNG: ";
    const bool aboutChunk = message.size() > 6 && message.substr(4, 2) == ": ";
    reason += aboutChunk ? message.substr(6) : message;
    if (aboutChunk) {
        reason += std::strchr("AEIOUaeiou", message[0]) ? " in an " : " in a ";
        reason += message.substr(0, 4);
        reason += " chunk";
    }
    return reason;
}

// libpng reports through these: nothing is printed, an error's words are the reason of the
// call, and it jumps back to the caller's setjmp.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    NoteReason(PngReason(message ? message : "the library failed"));
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

std::string Latin1ToUtf8(const char* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Whether the UTF-8 text is Latin-1 throughout, and that Latin-1 form.
bool Utf8ToLatin1(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() && (text[i + 1] & 0xC0) == 0x80) {
            out.push_back(static_cast<char>((c & 0x03) << 6 | (text[++i] & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

// ---- Decoder ---------------------------------------------------------------------------

// Texts, profiles and EXIF blocks beyond these are not pictures' metadata but attacks.
constexpr png_alloc_size_t kMostChunkBytes = 16u << 20;
constexpr png_uint_32 kMostAncillaryChunks = 1000;

// libpng allocates a chunk's buffer from the length its header claims, before it reads
// the data. So the file is walked first: a chunk that claims more than the file holds
// ends the bytes libpng is given there (after the pixels, the picture still stands;
// before them, the read fails at that chunk).
std::span<const BYTE> ChunksWithinFile(std::span<const BYTE> file)
{
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::uint64_t length = orvik::Big32(file.data() + at);
        if (length + 12 > file.size() - at)
            return file.first(at);
        if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0)
            break;
        at += static_cast<std::size_t>(length) + 12;
    }
    return file;
}

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    std::span<const BYTE> bytes;
    std::size_t at = 0;
    std::size_t fileSize = 0;

    ~ReadState() { png_destroy_read_struct(&png, &info, &end); }
};

void ReadBytes(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->at) {
        NoteReason("PNG: the file ends inside a chunk (at byte " + orvik::GroupedCount(state->at) + " of " +
                   orvik::GroupedCount(state->fileSize) + ")");
        png_error(png, "truncated");
    }
    std::memcpy(data, state->bytes.data() + state->at, length);
    state->at += length;
}

// How the file's rows become the frame's.
struct Layout {
    PixelFormat format;
    int fileDepth = 8;  // the file's bit depth, before any transformation
};

Layout LayoutFor(png_structp png, png_infop info);

Layout ChooseLayout(png_structp png, png_infop info)
{
    return {LayoutFor(png, info).format, png_get_bit_depth(png, info)};
}

Layout LayoutFor(png_structp png, png_infop info)
{
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
        if (depth == 1)
            return {PixelFormat1bppIndexed};
        if (depth == 4)
            return {PixelFormat4bppIndexed};
        // 2-bit indices take a byte each.
        if (depth == 2)
            png_set_packing(png);
        return {PixelFormat8bppIndexed};
    case PNG_COLOR_TYPE_GRAY:
        if (depth == 1)
            return {PixelFormat1bppIndexed};
        if (depth < 8) {
            png_set_packing(png);
            return {PixelFormat8bppIndexed};
        }
        if (depth == 8)
            return {PixelFormat8bppIndexed};
        png_set_swap(png);
        if (!transparency)
            return {PixelFormat16bppGrayScale};
        png_set_tRNS_to_alpha(png);
        png_set_gray_to_rgb(png);
        return {PixelFormat64bppARGB};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        if (depth == 16)
            png_set_swap(png);
        return {depth == 16 ? PixelFormat64bppARGB : PixelFormat32bppARGB};
    case PNG_COLOR_TYPE_RGB:
        png_set_bgr(png);
        if (depth == 16)
            png_set_swap(png);
        if (transparency) {
            png_set_tRNS_to_alpha(png);
            return {depth == 16 ? PixelFormat64bppARGB : PixelFormat32bppARGB};
        }
        return {depth == 16 ? PixelFormat48bppRGB : PixelFormat24bppRGB};
    default:  // RGB with alpha
        png_set_bgr(png);
        if (depth == 16)
            png_set_swap(png);
        return {depth == 16 ? PixelFormat64bppARGB : PixelFormat32bppARGB};
    }
}

void SetPalette(png_structp png, png_infop info, int depth, Frame& frame)
{
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p grey = nullptr;
    const bool transparency = png_get_tRNS(png, info, &alpha, &alphaCount, &grey) != 0;
    frame.palette.clear();
    frame.paletteFlags = 0;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        for (int i = 0; i < count; ++i) {
            const ARGB a = transparency && alpha && i < alphaCount ? alpha[i] : 255;
            frame.palette.push_back(a << 24 | ARGB{colours[i].red} << 16 | ARGB{colours[i].green} << 8 | colours[i].blue);
        }
    } else {
        // Grey levels as a palette: one entry per level of the file's depth.
        const unsigned levels = 1u << depth;
        for (unsigned v = 0; v < levels; ++v) {
            const ARGB g = v * 255 / (levels - 1);
            frame.palette.push_back(0xFF000000u | g << 16 | g << 8 | g);
        }
        frame.paletteFlags = Gdiplus::PaletteFlagsGrayScale;
        if (transparency && grey && grey->gray < levels)
            frame.palette[grey->gray] &= 0x00FFFFFFu;
    }
    if (std::any_of(frame.palette.begin(), frame.palette.end(), [](ARGB c) { return (c >> 24) != 255; }))
        frame.paletteFlags |= Gdiplus::PaletteFlagsHasAlpha;
}

// Resolution, eXIf, the profile and texts (XMP's too), from the chunks before and after
// the pixels.
void ReadMetadata(png_structp png, png_infop info, png_infop end, Frame& frame)
{
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER && xppm > 0 && yppm > 0) {
        frame.dpiX = PerMetreToDpi(xppm);
        frame.dpiY = PerMetreToDpi(yppm);
    }
    // What the file states as EXIF items comes first; texts under keywords fill the rest.
    for (png_infop part : {info, end}) {
        png_bytep exif = nullptr;
        png_uint_32 exifLength = 0;
        if (png_get_eXIf_1(png, part, &exifLength, &exif) && exif)
            ReadExif({exif, exifLength}, frame.properties);
    }
    png_charp profileName = nullptr;
    int profileCompression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &profileName, &profileCompression, &profile, &profileLength) && profile)
        frame.properties.Set(kIccItem, PropertyTagTypeUndefined, profile, profileLength);
    std::string others;  // keyword, NUL, text, NUL for every text of other keywords
    for (png_infop part : {info, end}) {
        png_textp texts = nullptr;
        int count = 0;
        png_get_text(png, part, &texts, &count);
        for (int i = 0; i < count; ++i) {
            const png_text& t = texts[i];
            if (!t.key || !t.text)
                continue;
            const bool international =
                t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
            const std::string text =
                international ? std::string(t.text, t.itxt_length) : Latin1ToUtf8(t.text, t.text_length);
            const auto keyword = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                              [&](const Keyword& k) { return std::strcmp(t.key, k.name) == 0; });
            if (keyword != std::end(kKeywords)) {
                if (!frame.properties.Find(keyword->id))
                    frame.properties.SetText(keyword->id, text);
            } else if (std::strcmp(t.key, kXmpKeyword) == 0) {
                if (!frame.properties.Find(kXmpItem))
                    frame.properties.Set(kXmpItem, PropertyTagTypeByte, text.data(), text.size());
            } else if (text.find('\0') == std::string::npos) {
                others += std::string(t.key) + '\0' + text + '\0';
            }
        }
    }
    if (!others.empty())
        frame.properties.Set(kOtherTextsItem, PropertyTagTypeByte, others.data(), others.size());
}

// Calls `use` with the keyword and the text of every pair the item of other texts holds.
template <typename Use>
void ForEachOtherText(const Property& item, Use&& use)
{
    const std::string_view all(reinterpret_cast<const char*>(item.value.data()), item.value.size());
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t keyEnd = all.find('\0', at);
        const std::size_t textEnd = keyEnd == std::string_view::npos ? keyEnd : all.find('\0', keyEnd + 1);
        if (textEnd == std::string_view::npos)
            return;
        use(std::string(all.substr(at, keyEnd - at)), all.substr(keyEnd + 1, textEnd - keyEnd - 1));
        at = textEnd + 1;
    }
}

// The parts of a read that may jump back: each runs under its own setjmp and reports
// whether it completed. No object with a destructor lives in these frames.
bool ReadHead(ReadState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, &s, &ReadBytes);
    png_read_info(s.png, s.info);
    return true;
}

// Row by row into the rows at `top`, pass by pass for interlaced files (libpng merges each
// pass into the rows it is given).
bool ReadPixels(ReadState& s, BYTE* top, INT stride, UINT height, int passes)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (UINT y = 0; y < height; ++y)
            png_read_row(s.png, top + static_cast<std::ptrdiff_t>(y) * stride, nullptr);
    return true;
}

bool ReadTail(ReadState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_end(s.png, s.end);
    return true;
}

// `widen`: 24-bit rows come as 32-bit ones with a fourth byte of 255.
bool UpdateInfo(ReadState& s, Layout& layout, int& passes, bool widen = false)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    layout = ChooseLayout(s.png, s.info);
    if (widen && layout.format == PixelFormat24bppRGB)
        png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return true;
}

// Deflate makes at most about 1032 bytes of every byte it is given: a file too short to
// hold its own pixels is refused before anything is allocated for them.
constexpr std::uint64_t kMostInflation = 1100;

bool CanHoldPixels(png_structp png, png_infop info, std::size_t fileSize)
{
    const std::uint64_t bitsPerPixel = std::uint64_t{png_get_channels(png, info)} * png_get_bit_depth(png, info);
    const std::uint64_t rowBytes = (png_get_image_width(png, info) * bitsPerPixel + 7) / 8 + 1;
    return rowBytes * png_get_image_height(png, info) <= fileSize * kMostInflation;
}

// Whether a chunk other than pixel data follows the first pixel data: texts there are read
// only after the pixels.
bool ChunksAfterPixels(std::span<const BYTE> file)
{
    bool pixelsSeen = false;
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const BYTE* type = file.data() + at + 4;
        const bool pixels = std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (pixelsSeen && !pixels)
            return true;
        pixelsSeen = pixelsSeen || pixels;
        at += static_cast<std::size_t>(orvik::Big32(file.data() + at)) + 12;
    }
    return false;
}

class PngDecoder final : public Decoder {
public:
    using Decoder::Decoder;

    void DecodeFrame(UINT, Frame& frame) override
    {
        ReadState s;
        Layout layout{};
        int passes = 1;
        Open(s, layout, passes, false);
        Describe(s, layout, frame);
        frame.AllocateDescribed();
        ReadRows(s, frame.scan0, frame.stride, frame.height, passes);
        // Chunks after the pixels (texts, mostly) are read if they can be; the picture
        // stands without them.
        ReadTail(s);
        ReadMetadata(s.png, s.info, s.end, frame);
    }

    // The chunks before the pixel data; texts after it are not read, nor is it asked
    // whether the file is long enough to hold the pixels.
    bool DescribeHeaders(UINT, Frame& frame) override
    {
        ReadState s;
        Layout layout{};
        int passes = 1;
        OpenHead(s);
        Require(UpdateInfo(s, layout, passes, false));
        Describe(s, layout, frame);
        ReadMetadata(s.png, s.info, s.end, frame);
        return true;
    }

    bool DescribeFrame(Frame& frame) override
    {
        if (ChunksAfterPixels(Bytes()))
            return false;
        ReadState s;
        Layout layout{};
        int passes = 1;
        Open(s, layout, passes, false);
        if (std::uint64_t{png_get_image_width(s.png, s.info)} * png_get_image_height(s.png, s.info) < kLatePixels)
            return false;
        Describe(s, layout, frame);
        ReadMetadata(s.png, s.info, s.end, frame);
        return true;
    }

    // The described format, or 32-bit rows of a 24-bit picture.
    bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride) override
    {
        const bool widen = described.format == PixelFormat24bppRGB &&
                           (format == PixelFormat32bppARGB || format == PixelFormat32bppRGB);
        if (format != described.format && !widen)
            return false;
        ReadState s;
        Layout layout{};
        int passes = 1;
        Open(s, layout, passes, widen);
        Require(png_get_image_width(s.png, s.info) == described.width &&
                png_get_image_height(s.png, s.info) == described.height && layout.format == described.format);
        PrefaultRows(top, stride, described.height, (std::size_t{described.width} * Gdiplus::GetPixelFormatSize(format) + 7) / 8);
        if (widen && ReadsRgbImageData(s, described.width, stride) &&
            DecodeRgbImageData(s.bytes, s.at, described.width, described.height, top, stride))
            return true;
        ReadRows(s, top, stride, described.height, passes);
        return true;
    }

private:
    // The header read, its sizes checked, the transformations to the frame's layout set.
    void Open(ReadState& s, Layout& layout, int& passes, bool widen)
    {
        OpenHead(s);
        Require(CanHoldPixels(s.png, s.info, s.bytes.size()), Gdiplus::InvalidParameter,
                "PNG: the file is too short to hold its pixels");
        Require(UpdateInfo(s, layout, passes, widen));
    }

    // The chunks up to the pixel data.
    void OpenHead(ReadState& s)
    {
        s.bytes = ChunksWithinFile(Bytes());
        s.fileSize = Bytes().size();
        s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
        Require(s.png != nullptr, Gdiplus::OutOfMemory);
        s.info = png_create_info_struct(s.png);
        s.end = png_create_info_struct(s.png);
        Require(s.info && s.end, Gdiplus::OutOfMemory);
        // Sizes are checked against the engine's own limit, not libpng's default. A chunk
        // is read into memory whole, so the length it claims is bounded before anything is
        // allocated for it.
        png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_set_chunk_malloc_max(s.png, kMostChunkBytes);
        png_set_chunk_cache_max(s.png, kMostAncillaryChunks);
        Require(ReadHead(s));
        RequireFitsImageArray(png_get_image_width(s.png, s.info), png_get_image_height(s.png, s.info));
    }

    static void Describe(ReadState& s, const Layout& layout, Frame& frame)
    {
        frame.Describe(png_get_image_width(s.png, s.info), png_get_image_height(s.png, s.info), layout.format);
        if (Gdiplus::IsIndexedPixelFormat(layout.format))
            SetPalette(s.png, s.info, layout.fileDepth, frame);
    }

    // Whether the image data is read without libpng: 8-bit RGB rows, not interlaced, into
    // 32-bit rows that are one block; libpng reads the rest, and damaged data, where it
    // says what is wrong.
    static bool ReadsRgbImageData(const ReadState& s, UINT width, INT stride)
    {
        return png_get_color_type(s.png, s.info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(s.png, s.info) == 8 &&
               png_get_interlace_type(s.png, s.info) == PNG_INTERLACE_NONE &&
               png_get_filter_type(s.png, s.info) == PNG_FILTER_TYPE_BASE &&
               !png_get_valid(s.png, s.info, PNG_INFO_tRNS) &&
               std::abs(std::int64_t{stride}) == std::int64_t{width} * 4 && s.at >= 8 &&
               std::memcmp(s.bytes.data() + s.at - 4, "IDAT", 4) == 0;
    }

    static void ReadRows(ReadState& s, BYTE* top, INT stride, UINT height, int passes)
    {
        // libpng writes each row whole; the rows have room for it.
        Require(png_get_rowbytes(s.png, s.info) <= static_cast<std::size_t>(std::abs(stride)));
        Require(ReadPixels(s, top, stride, height, passes));
    }
};

// ---- Encoder ---------------------------------------------------------------------------

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    orvik::OutputFile* out = nullptr;
    bool wrote = false;  // some bytes reached the file

    ~WriteState() { png_destroy_write_struct(&png, &info); }
};

void WriteData(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->wrote = true;
    if (!state->out->Write(data, length))
        png_error(png, "write failed");
}

void FlushData(png_structp) {}

// What goes into the file: its colour type and depth, and the frame format its rows are
// taken in (the frame's own where PNG has that layout, else a conversion).
struct Plan {
    int colourType;
    int depth;
    PixelFormat rows;
    bool bgr = true;
    bool swap = false;
    bool stripFiller = false;
};

Plan PlanFor(PixelFormat format)
{
    switch (format) {
    case PixelFormat1bppIndexed:
        return {PNG_COLOR_TYPE_PALETTE, 1, format, false};
    case PixelFormat4bppIndexed:
        return {PNG_COLOR_TYPE_PALETTE, 4, format, false};
    case PixelFormat8bppIndexed:
        return {PNG_COLOR_TYPE_PALETTE, 8, format, false};
    case PixelFormat16bppGrayScale:
        return {PNG_COLOR_TYPE_GRAY, 16, format, false, true};
    case PixelFormat24bppRGB:
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
        return {PNG_COLOR_TYPE_RGB, 8, PixelFormat24bppRGB};
    case PixelFormat32bppRGB:
        return {PNG_COLOR_TYPE_RGB, 8, format, true, false, true};
    case PixelFormat48bppRGB:
        return {PNG_COLOR_TYPE_RGB, 16, format, true, true};
    case PixelFormat64bppARGB:
        return {PNG_COLOR_TYPE_RGB_ALPHA, 16, format, true, true};
    default:  // 32bppARGB and the other formats with alpha
        return {PNG_COLOR_TYPE_RGB_ALPHA, 8, PixelFormat32bppARGB};
    }
}

// ---- Encoder: rows, filters and the compressed stream ----------------------------------

// Where the rows come from and what they become in the file.
struct RowSource {
    const Frame& frame;
    const Plan& plan;
    RowConverter convert;  // null when the frame's rows are in the plan's format
    ConversionPalette palette;
    std::size_t fileRowBytes;
    unsigned filterStep;  // bytes from a byte to the same byte of the pixel before (at least 1)
    bool adaptive;        // filters chosen row by row (else none)
};

// One row as the file holds it: red first, 16-bit samples big-endian, no filler byte.
// `converted` has room for a row of the plan's format.
void FileRow(const RowSource& source, UINT y, BYTE* converted, BYTE* out)
{
    const Plan& plan = source.plan;
    const BYTE* in = source.frame.Row(y);
    if (source.convert) {
        source.convert(in, 0, converted, 0, source.frame.width, source.palette);
        in = converted;
    }
    const UINT width = source.frame.width;
    if (!plan.bgr) {
        if (plan.swap)
            for (std::size_t i = 0; i + 1 < source.fileRowBytes; i += 2)
                out[i] = in[i + 1], out[i + 1] = in[i];
        else
            std::memcpy(out, in, source.fileRowBytes);
        return;
    }
    const unsigned sample = plan.depth / 8;
    const unsigned channels = plan.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    const unsigned step = Gdiplus::GetPixelFormatSize(plan.rows) / 8;
    if (sample == 1 && step == 4 && channels == 3) {
        for (UINT x = 0; x < width; ++x, in += 4, out += 3)
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
    } else if (sample == 1 && channels == 4) {
        for (UINT x = 0; x < width; ++x, in += 4, out += 4)
            out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
    } else if (sample == 1) {
        for (UINT x = 0; x < width; ++x, in += 3, out += 3)
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
    } else {
        // 16-bit samples, blue first and little-endian in the frame.
        static constexpr unsigned kOrder[4] = {2, 1, 0, 3};
        for (UINT x = 0; x < width; ++x, in += step) {
            for (unsigned c = 0; c < channels; ++c, out += 2) {
                out[0] = in[2 * kOrder[c] + 1];
                out[1] = in[2 * kOrder[c]];
            }
        }
    }
}

// The distance of a filtered byte from zero, as a signed byte.
inline unsigned Magnitude(BYTE value) { return value < 128 ? value : 256u - value; }

// Writes `row` filtered into out[1 ..] with its filter type in out[0]. With adaptive
// filtering each of the five filters is tried and the one whose bytes, read as signed
// values, sum smallest in magnitude wins (the first on a tie): the choice libpng makes.
// `previous` is the row above (zeros above the first) and `trial` has room for a row.
void FilterRow(const BYTE* row, const BYTE* previous, std::size_t bytes, unsigned step, bool adaptive, BYTE* out,
               BYTE* trial)
{
    out[0] = PNG_FILTER_VALUE_NONE;
    std::memcpy(out + 1, row, bytes);
    if (!adaptive)
        return;
    std::size_t best = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        best += Magnitude(row[i]);
    auto tryFilter = [&](BYTE type, auto predict) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const int left = i >= step ? row[i - step] : 0;
            const int upLeft = i >= step ? previous[i - step] : 0;
            trial[i] = static_cast<BYTE>(row[i] - predict(left, previous[i], upLeft));
            sum += Magnitude(trial[i]);
        }
        if (sum < best) {
            best = sum;
            out[0] = type;
            std::memcpy(out + 1, trial, bytes);
        }
    };
    tryFilter(PNG_FILTER_VALUE_SUB, [](int left, int, int) { return left; });
    tryFilter(PNG_FILTER_VALUE_UP, [](int, int up, int) { return up; });
    tryFilter(PNG_FILTER_VALUE_AVG, [](int left, int up, int) { return (left + up) / 2; });
    tryFilter(PNG_FILTER_VALUE_PAETH, [](int left, int up, int upLeft) { return PaethPredictor(left, up, upLeft); });
}

// The filtered rows top .. top + count - 1, each its filter byte and its data.
void FilteredRows(const RowSource& source, UINT top, UINT count, std::vector<BYTE>& out)
{
    const std::size_t bytes = source.fileRowBytes;
    out.resize((bytes + 1) * count);
    std::vector<BYTE> converted(source.convert ? std::size_t{source.frame.width} * 8 : 0);
    std::vector<BYTE> rows(2 * bytes, 0);
    std::vector<BYTE> trial(bytes);
    BYTE* previous = rows.data();
    BYTE* current = rows.data() + bytes;
    if (top > 0 && source.adaptive)
        FileRow(source, top - 1, converted.data(), previous);
    for (UINT r = 0; r < count; ++r) {
        FileRow(source, top + r, converted.data(), current);
        FilterRow(current, previous, bytes, source.filterStep, source.adaptive, out.data() + r * (bytes + 1),
                  trial.data());
        std::swap(previous, current);
    }
}

// libdeflate's levels up to 9 lose to zlib's default level (libpng's) on noisy photographs
// by some 5 %; its near-optimal parsing from level 10 on wins everywhere, and the bands
// running side by side pay for its time.
constexpr int kDeflateLevel = 10;
// Bands of about this much filtered data: the count follows from the picture alone, so a
// file comes out the same on every machine. A band's restart costs a few bytes of the
// compressed size.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

std::size_t BandCount(std::size_t imageBytes, UINT height)
{
    return std::clamp<std::size_t>(imageBytes / kBandBytes, 1, height);
}

// A chunk straight to the file, after those libpng wrote.
void WriteChunk(orvik::OutputFile& out, const char (&type)[5], const BYTE* data, std::size_t size)
{
    Require(size <= PNG_UINT_31_MAX, Gdiplus::ValueOverflow);
    BYTE head[8];
    for (int i = 0; i < 4; ++i)
        head[i] = static_cast<BYTE>(size >> (24 - 8 * i));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size)
        crc = crc32_z(crc, data, size);
    BYTE tail[4];
    for (int i = 0; i < 4; ++i)
        tail[i] = static_cast<BYTE>(crc >> (24 - 8 * i));
    WriteBytes(out, head, sizeof head);
    if (size)
        WriteBytes(out, data, size);
    WriteBytes(out, tail, sizeof tail);
}

// The image data, filtered and compressed in parallel bands, as IDAT chunks, then IEND.
void WriteImageData(orvik::OutputFile& out, const RowSource& source, int level)
{
    const UINT height = source.frame.height;
    const std::size_t bands = BandCount((source.fileRowBytes + 1) * height, height);
    const UINT perBand = static_cast<UINT>((height + bands - 1) / bands);
    DeflateBands(
        (height + perBand - 1) / perBand, level,
        [&](std::size_t index, std::vector<BYTE>& bytes) {
            const UINT top = static_cast<UINT>(index) * perBand;
            FilteredRows(source, top, std::min(perBand, height - top), bytes);
        },
        [&](const BYTE* data, std::size_t size) { WriteChunk(out, "IDAT", data, size); });
    WriteChunk(out, "IEND", nullptr, 0);
}

// The chunks before the image data; `profile` as iCCP when given.
bool WriteHead(WriteState& s, const Frame& frame, const Plan& plan, const std::vector<png_color>& colours,
               const std::vector<BYTE>& alpha, const std::vector<png_text>& texts, const std::vector<BYTE>& exif,
               const Property* profile)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s, &WriteData, &FlushData);
    png_set_IHDR(s.png, s.info, frame.width, frame.height, plan.depth, plan.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!colours.empty())
        png_set_PLTE(s.png, s.info, colours.data(), static_cast<int>(colours.size()));
    if (!alpha.empty())
        png_set_tRNS(s.png, s.info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    png_set_pHYs(s.png, s.info, DpiToPerMetre(frame.dpiX), DpiToPerMetre(frame.dpiY), PNG_RESOLUTION_METER);
    if (!texts.empty())
        png_set_text(s.png, s.info, texts.data(), static_cast<int>(texts.size()));
    if (!exif.empty())
        png_set_eXIf_1(s.png, s.info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
    if (profile) {
        // The profile is written as it came, even one libpng knows to be a flawed sRGB.
        png_set_option(s.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        png_set_iCCP(s.png, s.info, kProfileName, PNG_COMPRESSION_TYPE_BASE, profile->value.data(),
                     static_cast<png_uint_32>(profile->value.size()));
    }
    // The image data follows from the encoder, not from libpng.
    png_write_info(s.png, s.info);
    return true;
}

// The highest index the pixels use, so that the palette written covers every one.
unsigned HighestIndex(const Frame& frame)
{
    const unsigned bits = Gdiplus::GetPixelFormatSize(frame.format);
    const unsigned perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    unsigned highest = 0;
    for (UINT y = 0; y < frame.height; ++y) {
        const BYTE* row = frame.Row(y);
        for (UINT x = 0; x < frame.width; ++x)
            highest = std::max(highest, (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & mask);
    }
    return highest;
}

// Text chunks for libpng, which keeps pointers to their keywords and texts until the write.
// Texts are UTF-8; they go out as tEXt where Latin-1 holds them, as iTXt otherwise.
struct TextChunks {
    void Add(const std::string& key, std::string_view text)
    {
        std::string latin1;
        if (text.empty() || !Utf8ToLatin1(text, latin1))
            return AddInternational(key, std::string(text));
        png_text& t = Chunk(key, std::move(latin1), PNG_TEXT_COMPRESSION_NONE);
        t.text_length = storage.back().size();
    }
    void AddInternational(const std::string& key, std::string text)
    {
        if (text.empty())
            return;
        png_text& t = Chunk(key, std::move(text), PNG_ITXT_COMPRESSION_NONE);
        t.itxt_length = storage.back().size();
    }

    std::vector<png_text> chunks;

private:
    png_text& Chunk(const std::string& key, std::string text, int compression)
    {
        storage.push_back(key);
        char* keyword = storage.back().data();
        storage.push_back(std::move(text));
        png_text t{};
        t.compression = compression;
        t.key = keyword;
        t.text = storage.back().data();
        chunks.push_back(t);
        return chunks.back();
    }

    std::deque<std::string> storage;  // stays in place as it grows
};

class PngEncoder final : public Encoder {
public:
    explicit PngEncoder(orvik::OutputFile& out) : out_(out) {}

    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters) override
    {
        LONG level = kDeflateLevel;
        if (ParameterLong(parameters, EncoderPngDeflateLevel, level))
            level = std::clamp<LONG>(level, 0, 9);
        const Plan plan = PlanFor(frame.format);
        std::vector<png_color> colours;
        std::vector<BYTE> alpha;
        if (plan.colourType == PNG_COLOR_TYPE_PALETTE) {
            const std::size_t count = std::max<std::size_t>(frame.palette.size(), HighestIndex(frame) + 1);
            for (std::size_t i = 0; i < std::min<std::size_t>(count, 256); ++i) {
                const ARGB c = frame.PaletteEntry(i);
                colours.push_back({BYTE(c >> 16), BYTE(c >> 8), BYTE(c)});
                alpha.push_back(BYTE(c >> 24));
            }
            while (!alpha.empty() && alpha.back() == 255)
                alpha.pop_back();
        }

        TextChunks texts;
        for (const Keyword& keyword : kKeywords)
            texts.Add(keyword.name, frame.properties.Text(keyword.id));
        if (const Property* others = frame.properties.Find(kOtherTextsItem))
            ForEachOtherText(*others, [&](const std::string& key, std::string_view text) { texts.Add(key, text); });
        texts.AddInternational(kXmpKeyword, XmpPacket(frame.properties));
        const std::vector<BYTE> exif = WriteExif(frame.properties, frame.dpiX, frame.dpiY);

        auto start = [&](const Property* profile) {
            auto s = std::make_unique<WriteState>();
            s->out = &out_;
            s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
            Require(s->png != nullptr, Gdiplus::OutOfMemory);
            s->info = png_create_info_struct(s->png);
            Require(s->info != nullptr, Gdiplus::OutOfMemory);
            const bool written = WriteHead(*s, frame, plan, colours, alpha, texts.chunks, exif, profile);
            return std::make_pair(std::move(s), written);
        };
        // PNG allows grey profiles for grey colour types only, RGB ones for the others.
        const Property* profile = FittingProfile(frame.properties, (plan.colourType & PNG_COLOR_MASK_COLOR) == 0);
        auto [state, written] = start(profile);
        // Metadata never fails a save: a profile libpng refuses is left out.
        if (!written && profile && !state->wrote)
            std::tie(state, written) = start(nullptr);
        Require(written, Gdiplus::Win32Error);
        WriteState& s = *state;

        const RowSource source{frame,
                               plan,
                               plan.rows == frame.format ? nullptr : PickRowConverter(frame.format, plan.rows),
                               MakeConversionPalette(frame),
                               png_get_rowbytes(s.png, s.info),
                               std::max(1u, static_cast<unsigned>(png_get_channels(s.png, s.info)) * plan.depth / 8),
                               plan.colourType != PNG_COLOR_TYPE_PALETTE && plan.depth >= 8};
        WriteImageData(out_, source, static_cast<int>(level));
    }

private:
    orvik::OutputFile& out_;
};

bool Recognises(std::span<const BYTE> head) { return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0; }

std::unique_ptr<Decoder> OpenDecoder(std::shared_ptr<const FileBytes> file) { return std::make_unique<PngDecoder>(std::move(file)); }

std::unique_ptr<Encoder> CreateEncoder(orvik::OutputFile& out) { return std::make_unique<PngEncoder>(out); }

} // namespace

extern const Codec kPngCodec = {&Recognises, &OpenDecoder, &CreateEncoder};

} // namespace gdiplus_engine
