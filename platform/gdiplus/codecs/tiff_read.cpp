// TIFF reading through libtiff: every page a frame along FrameDimensionPage.
#include "gdiplus/model/pixels.h"
#include "gdiplus/codecs/tiff_setup.h"
#include "gdiplus/model/zeroed_storage.h"

#include "base/byte_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gdiplus_engine {

namespace {

// The file in memory, as libtiff's client I/O sees it: mapped, so strips are read in place.
struct MemoryFile {
    std::span<const BYTE> bytes;
    toff_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size <= 0 || file.position >= file.bytes.size())
        return 0;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), file.bytes.size() - file.position);
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t RefuseWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = file.position;
    else if (whence == SEEK_END)
        base = file.bytes.size();
    // Offsets are unsigned; a backward seek arrives wrapped around.
    file.position = base + offset;
    return file.position;
}

int KeepOpen(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

int MemoryMap(thandle_t handle, void** base, toff_t* size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    *base = const_cast<BYTE*>(file.bytes.data());
    *size = file.bytes.size();
    return 1;
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A page's rows as the file packs them: `samples` samples of `bits` bits a pixel, each row
// starting on a byte, 16-bit samples in the machine's order.
using RowRoutine = void (*)(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned bits);

void CopyRow(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned bits)
{
    std::memcpy(out, in, (std::size_t{width} * samples * bits + 7) / 8);
}

// 2-bit indices into the nibbles of a 4-bit row.
void TwoBitsToFour(const BYTE* in, BYTE* out, UINT width, unsigned, unsigned)
{
    for (UINT x = 0; x < width; x += 2) {
        const unsigned first = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
        const unsigned second = x + 1 < width ? (in[x / 4] >> (4 - 2 * (x % 4))) & 3 : 0;
        out[x / 2] = static_cast<BYTE>(first << 4 | second);
    }
}

// Grey of any depth up to 16 bits (12-bit scans, say) on the full 16-bit scale.
template <bool Inverted>
void GreyToSixteen(const BYTE* in, BYTE* out, UINT width, unsigned, unsigned bits)
{
    const std::uint32_t top = (1u << bits) - 1;
    std::uint64_t bit = 0;
    for (UINT x = 0; x < width; ++x, bit += bits) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const std::uint64_t at = bit + i;
            value = value << 1 | ((in[at / 8] >> (7 - at % 8)) & 1u);
        }
        std::uint32_t scaled = bits == 16 ? value : (value * 65535u + top / 2) / top;
        if (Inverted)
            scaled = 65535u - scaled;
        out[2 * x] = static_cast<BYTE>(scaled);
        out[2 * x + 1] = static_cast<BYTE>(scaled >> 8);
    }
}

void Invert16(const BYTE* in, BYTE* out, UINT width, unsigned, unsigned)
{
    for (UINT x = 0; x < width; ++x) {
        out[2 * x] = static_cast<BYTE>(~in[2 * x]);
        out[2 * x + 1] = static_cast<BYTE>(~in[2 * x + 1]);
    }
}

// Red, green, blue (and alpha) samples, 8 or 16 bits (T), into the engine's blue-first order.
// Signed bytes come with `Flip` 0x80: -128..127 onto 0..255.
template <typename T, bool Alpha, T Flip = 0>
void RgbToBgr(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    const T* s = reinterpret_cast<const T*>(in);
    T* d = reinterpret_cast<T*>(out);
    constexpr unsigned kOut = Alpha ? 4 : 3;
    for (UINT x = 0; x < width; ++x, s += samples, d += kOut) {
        d[0] = static_cast<T>(s[2] ^ Flip);
        d[1] = static_cast<T>(s[1] ^ Flip);
        d[2] = static_cast<T>(s[0] ^ Flip);
        if (Alpha)
            d[3] = static_cast<T>(s[3] ^ Flip);
    }
}

template <typename T, T Flip = 0>
void GreyAlphaToBgra(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    const T* s = reinterpret_cast<const T*>(in);
    T* d = reinterpret_cast<T*>(out);
    for (UINT x = 0; x < width; ++x, s += samples, d += 4) {
        d[0] = d[1] = d[2] = static_cast<T>(s[0] ^ Flip);
        d[3] = static_cast<T>(s[1] ^ Flip);
    }
}

// Signed 8-bit grey onto the unsigned scale, one byte a pixel.
void SignedGreyToBytes(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    for (UINT x = 0; x < width; ++x, in += samples)
        out[x] = static_cast<BYTE>(*in ^ 0x80);
}

// A 4-bit grey and a 4-bit alpha in each byte, widened by 17 (15 becomes 255).
void GreyAlphaNibblesToBgra(const BYTE* in, BYTE* out, UINT width, unsigned, unsigned)
{
    for (UINT x = 0; x < width; ++x, out += 4) {
        out[0] = out[1] = out[2] = static_cast<BYTE>((in[x] >> 4) * 17);
        out[3] = static_cast<BYTE>((in[x] & 15) * 17);
    }
}

// 0..1 onto 0..255, rounded; beyond the range clamped, NaN black.
BYTE UnitFloatToByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    return v >= 1.0f ? BYTE{255} : static_cast<BYTE>(v * 255.0f + 0.5f);
}

// 32-bit floating-point grey or RGB (Colours), with or without alpha, into 8-bit samples:
// one byte a pixel for grey alone, blue-first BGR(A) otherwise.
template <unsigned Colours, bool Alpha>
void FloatsToBytes(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    constexpr unsigned kOut = Colours == 1 && !Alpha ? 1 : Alpha ? 4 : 3;
    auto sample = [in](std::size_t i) {
        float v;
        std::memcpy(&v, in + 4 * i, sizeof v);
        return UnitFloatToByte(v);
    };
    for (std::size_t x = 0, s = 0; x < width; ++x, s += samples, out += kOut) {
        if (Colours == 1) {
            out[0] = sample(s);
            if (Alpha)
                out[1] = out[2] = out[0];
        } else {
            out[0] = sample(s + 2);
            out[1] = sample(s + 1);
            out[2] = sample(s);
        }
        if (Alpha)
            out[3] = sample(s + Colours);
    }
}

// Cyan, magenta, yellow and black of 8 or 16 bits (T) into 24-bit BGR; 16-bit inks by
// their high byte.
template <typename T>
void CmykToBgr(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    constexpr unsigned kShift = 8 * (sizeof(T) - 1);
    const T* s = reinterpret_cast<const T*>(in);
    for (UINT x = 0; x < width; ++x, s += samples, out += 3) {
        const unsigned white = 255u - (s[3] >> kShift);
        out[0] = static_cast<BYTE>((255u - (s[2] >> kShift)) * white / 255u);
        out[1] = static_cast<BYTE>((255u - (s[1] >> kShift)) * white / 255u);
        out[2] = static_cast<BYTE>((255u - (s[0] >> kShift)) * white / 255u);
    }
}

// How one page becomes a frame: the frame's format and palette, and the routine that
// turns each of the file's rows into a frame row. `viaRgba` pages go through libtiff's
// RGBA reader instead (Lab, YCbCr without JPEG, unusual depths).
struct PagePlan {
    PixelFormat format = PixelFormatUndefined;
    RowRoutine routine = nullptr;
    unsigned samples = 1;
    unsigned bits = 8;
    bool separatePlanes = false;
    std::vector<ARGB> palette;
    UINT paletteFlags = 0;
    bool viaRgba = false;
};

std::vector<ARGB> GreyPalette(unsigned bits, bool inverted)
{
    const unsigned count = 1u << bits;
    std::vector<ARGB> palette(count);
    for (unsigned i = 0; i < count; ++i) {
        const ARGB level = (i * 255u + (count - 1) / 2) / (count - 1);
        const ARGB grey = inverted ? 255u - level : level;
        palette[i] = 0xff000000u | grey << 16 | grey << 8 | grey;
    }
    return palette;
}

// libtiff's colour maps hold 16-bit values, but some writers store 8-bit ones.
std::vector<ARGB> ColourMapPalette(TIFF* tif, unsigned bits)
{
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    Require(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue);
    const unsigned count = 1u << bits;
    bool eightBit = true;
    for (unsigned i = 0; i < count; ++i)
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    // The high byte: exact for values written as v * 257 and as v << 8 alike.
    auto level = [eightBit](std::uint16_t value) { return static_cast<ARGB>(eightBit ? value : value >> 8); };
    std::vector<ARGB> palette(count);
    for (unsigned i = 0; i < count; ++i)
        palette[i] = 0xff000000u | level(red[i]) << 16 | level(green[i]) << 8 | level(blue[i]);
    return palette;
}

// What a photometric interpretation holds, in a user's words.
const char* PhotometricWords(std::uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: return "grey";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_SEPARATED: return "ink (separated)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "Lab";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_CFA: return "colour filter array";
    default: return "unknown colour space";
    }
}

// Refuses a page layout no routine reads, saying what it is: "TIFF: signed 16-bit grey
// is not supported", "TIFF: 64-bit floating-point RGB is not supported".
[[noreturn]] void RefuseLayout(std::uint16_t photometric, std::uint16_t bits, std::uint16_t sampleFormat,
                               bool hasAlpha)
{
    std::string words = "TIFF: ";
    if (photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) {
        words += PhotometricWords(photometric);
        words += " (high dynamic range)";
    } else {
        words += sampleFormat == SAMPLEFORMAT_INT ? "signed " : "";
        words += std::to_string(bits) + "-bit ";
        words += sampleFormat == SAMPLEFORMAT_IEEEFP ? "floating-point " : "";
        words += PhotometricWords(photometric);
        words += hasAlpha ? " with alpha" : "";
    }
    ThrowStatus(Gdiplus::UnknownImageFormat, words + " is not supported");
}

// Signed bytes or 32-bit floats of grey or RGB, with or without alpha, as 8-bit pixels;
// false for any other layout of them.
bool PlanSignedOrFloat(PagePlan& plan, std::uint16_t photometric, unsigned colours, bool hasAlpha, bool associated,
                       bool floats)
{
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (!((grey && colours == 1) || (photometric == PHOTOMETRIC_RGB && colours == 3)))
        return false;
    if (!hasAlpha && grey) {
        plan.format = PixelFormat8bppIndexed;
        plan.routine = floats ? &FloatsToBytes<1, false> : &SignedGreyToBytes;
        plan.palette = GreyPalette(8, photometric == PHOTOMETRIC_MINISWHITE);
        plan.paletteFlags = Gdiplus::PaletteFlagsGrayScale;
        return true;
    }
    if (hasAlpha && photometric == PHOTOMETRIC_MINISWHITE)
        return false;
    plan.format = !hasAlpha ? PixelFormat24bppRGB : associated ? PixelFormat32bppPARGB : PixelFormat32bppARGB;
    if (floats)
        plan.routine = grey ? &FloatsToBytes<1, true> : hasAlpha ? &FloatsToBytes<3, true> : &FloatsToBytes<3, false>;
    else
        plan.routine = grey       ? &GreyAlphaToBgra<BYTE, 0x80>
                       : hasAlpha ? &RgbToBgr<BYTE, true, 0x80>
                                  : &RgbToBgr<BYTE, false, 0x80>;
    return true;
}

PagePlan PlanPage(TIFF* tif)
{
    std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // The LogLuv codec turns its pages into 8-bit RGB itself, and says so in the depth.
    if (photometric == PHOTOMETRIC_LOGLUV && (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) &&
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT) == 1)
        photometric = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    Require(samples >= 1, Gdiplus::UnknownImageFormat, "TIFF: the page has no samples");

    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    Require(extraCount < samples, Gdiplus::InvalidParameter, "TIFF: the page has no colour samples besides extra ones");
    const unsigned colours = samples - extraCount;
    const std::uint16_t alpha = extraCount > 0 && extraTypes ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
    const bool hasAlpha = alpha == EXTRASAMPLE_ASSOCALPHA || alpha == EXTRASAMPLE_UNASSALPHA;
    const bool associated = alpha == EXTRASAMPLE_ASSOCALPHA;
    const bool signedBytes = sampleFormat == SAMPLEFORMAT_INT && bits == 8;
    const bool floats = sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32;
    const bool unsignedSamples = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID;
    if (!(signedBytes || floats) && (bits < 1 || bits > 16 || !unsignedSamples))
        RefuseLayout(photometric, bits, sampleFormat, hasAlpha);

    // JPEG-compressed YCbCr is turned into RGB by the codec itself.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    PagePlan plan;
    plan.samples = samples;
    plan.bits = bits;
    plan.separatePlanes = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const bool wholeBytes = bits == 8 || bits == 16;
    // Planes apart are interleaved a byte sample at a time.
    const bool readable = !plan.separatePlanes || wholeBytes;
    const bool sixteen = bits == 16;
    if (signedBytes || floats) {
        if (!PlanSignedOrFloat(plan, photometric, colours, hasAlpha, associated, floats))
            RefuseLayout(photometric, bits, sampleFormat, hasAlpha);
        return plan;
    }

    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
        const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
        if (colours != 1 || !readable)
            break;
        if (hasAlpha && bits == 4 && samples == 2 && !inverted) {
            plan.format = associated ? PixelFormat32bppPARGB : PixelFormat32bppARGB;
            plan.routine = &GreyAlphaNibblesToBgra;
        } else if (hasAlpha) {
            if (!wholeBytes || inverted)
                break;
            plan.format = sixteen ? (associated ? PixelFormat64bppPARGB : PixelFormat64bppARGB)
                                  : (associated ? PixelFormat32bppPARGB : PixelFormat32bppARGB);
            plan.routine = sixteen ? &GreyAlphaToBgra<std::uint16_t> : &GreyAlphaToBgra<BYTE>;
        } else if (samples != 1) {
            break;
        } else if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
            plan.format = bits == 1 ? PixelFormat1bppIndexed : bits == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed;
            plan.routine = bits == 2 ? &TwoBitsToFour : &CopyRow;
            plan.palette = GreyPalette(bits, inverted);
            plan.paletteFlags = bits == 1 ? 0 : Gdiplus::PaletteFlagsGrayScale;
        } else {
            plan.format = PixelFormat16bppGrayScale;
            plan.routine = sixteen ? (inverted ? &Invert16 : &CopyRow)
                                   : (inverted ? &GreyToSixteen<true> : &GreyToSixteen<false>);
        }
        break;
    }
    case PHOTOMETRIC_PALETTE:
        if (samples != 1 || bits > 8 || bits == 3 || bits == 5 || bits == 6 || bits == 7)
            break;
        plan.format = bits == 1 ? PixelFormat1bppIndexed : bits == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed;
        plan.routine = bits == 2 ? &TwoBitsToFour : &CopyRow;
        plan.palette = ColourMapPalette(tif, bits);
        break;
    case PHOTOMETRIC_RGB:
        if (colours != 3 || !wholeBytes)
            break;
        if (hasAlpha) {
            plan.format = sixteen ? (associated ? PixelFormat64bppPARGB : PixelFormat64bppARGB)
                                  : (associated ? PixelFormat32bppPARGB : PixelFormat32bppARGB);
            plan.routine = sixteen ? &RgbToBgr<std::uint16_t, true> : &RgbToBgr<BYTE, true>;
        } else {
            plan.format = sixteen ? PixelFormat48bppRGB : PixelFormat24bppRGB;
            plan.routine = sixteen ? &RgbToBgr<std::uint16_t, false> : &RgbToBgr<BYTE, false>;
        }
        break;
    case PHOTOMETRIC_SEPARATED:
        if (inkSet == INKSET_CMYK && colours == 4 && wholeBytes) {
            plan.format = PixelFormat24bppRGB;
            plan.routine = sixteen ? &CmykToBgr<std::uint16_t> : &CmykToBgr<BYTE>;
        }
        break;
    default:
        break;
    }
    if (plan.routine)
        return plan;

    char message[1024];
    if (TIFFRGBAImageOK(tif, message) != 1)
        RefuseLayout(photometric, bits, sampleFormat, hasAlpha);
    plan.viaRgba = true;
    plan.format = hasAlpha ? PixelFormat32bppPARGB : PixelFormat32bppRGB;
    return plan;
}

// The number of values the current directory's entry for `tag` holds, as the file says;
// nullopt when the entry is absent or cannot be read.
std::optional<std::uint64_t> EntryCount(TIFF* tif, std::span<const BYTE> file, std::uint16_t tag)
{
    const bool big = TIFFIsBigEndian(tif) != 0;
    const bool bigTiff = TIFFIsBigTIFF(tif) != 0;
    orvik::ByteReader in(file);
    auto number = [&](unsigned bytes) -> std::optional<std::uint64_t> {
        const BYTE* p = in.take(bytes);
        if (!p)
            return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i)
            value |= std::uint64_t{p[big ? bytes - 1 - i : i]} << 8 * i;
        return value;
    };
    const unsigned countBytes = bigTiff ? 8 : 4;
    if (!in.seek(TIFFCurrentDirOffset(tif)))
        return std::nullopt;
    const std::optional<std::uint64_t> entries = number(bigTiff ? 8 : 2);
    for (std::uint64_t i = 0; entries && i < *entries; ++i) {
        const std::optional<std::uint64_t> entryTag = number(2);
        if (!entryTag || !in.skip(2))
            return std::nullopt;
        const std::optional<std::uint64_t> count = number(countBytes);
        if (!count || !in.skip(countBytes))
            return std::nullopt;
        if (*entryTag == tag)
            return count;
    }
    return std::nullopt;
}

// libtiff pads a strip or tile table shorter than the page's strips or tiles with zeros,
// and would read the missing ones from the start of the file, its header. (A single
// uncompressed strip that libtiff cuts into many has no zeros after its one entry.)
void RequireWholeStripTables(TIFF* tif, std::span<const BYTE> file)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint64_t units = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint16_t offsets = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const std::uint16_t byteCounts = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    const auto padded = [&](std::uint16_t tag, auto value) {
        const std::optional<std::uint64_t> count = EntryCount(tif, file, tag);
        return count && *count < units && value(tif, static_cast<std::uint32_t>(*count)) == 0;
    };
    Require(!padded(offsets, TIFFGetStrileOffset) && !padded(byteCounts, TIFFGetStrileByteCount),
            Gdiplus::InvalidParameter,
            tiled ? "TIFF: the tile offsets or byte counts list fewer tiles than the page has"
                  : "TIFF: the strip offsets or byte counts list fewer strips than the page has");
}

// The page's pixels band by band: a strip, or a row of tiles, at a time, planes kept apart
// in the file interleaved here. Never reads or writes outside its own buffers.
class BandReader {
public:
    // `errors` counts what libtiff reports; a band during which it grows is damaged.
    BandReader(TIFF* tif, const unsigned& errors, UINT width, UINT height, const PagePlan& plan)
        : tif_(tif), errors_(errors), width_(width), height_(height), samples_(plan.samples), bits_(plan.bits),
          planes_(plan.separatePlanes ? plan.samples : 1)
    {
        const unsigned unitBits = plan.separatePlanes ? bits_ : samples_ * bits_;
        const std::uint64_t rowBytes = RowBytes(width, std::uint64_t{samples_} * bits_);
        unitRowBytes_ = RowBytes(width, unitBits);
        tiled_ = TIFFIsTiled(tif) != 0;
        std::uint32_t bandRows = 0;
        if (tiled_) {
            Require(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows));
            Require(tileWidth_ > 0 && bandRows > 0 && std::uint64_t{tileWidth_} * unitBits % 8 == 0,
                    Gdiplus::UnknownImageFormat);
            tileRowBytes_ = std::uint64_t{tileWidth_} * unitBits / 8;
            tile_ = ZeroedStorage(BandBytes(tileRowBytes_, bandRows));
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
            bandRows = std::clamp<std::uint32_t>(bandRows, 1, height);
        }
        bandRows = std::min(bandRows, height);
        bandRows_ = bandRows;
        // A large strip of a codec that decodes row by row is read a few rows at a time,
        // so that no buffer of the strip's size is needed beside the frame.
        std::uint32_t heldRows = bandRows;
        const std::uint64_t stripBytes = rowBytes * bandRows;
        if (!tiled_ && planes_ == 1 && stripBytes > kLargestHeldStrip && DecodesRowByRow(tif)) {
            heldRows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kLargestHeldStrip / rowBytes, 1, bandRows));
            byScanline_ = true;
        }
        heldRows_ = heldRows;
        band_ = ZeroedStorage(BandBytes(rowBytes, heldRows));
        rowBytes_ = static_cast<std::size_t>(rowBytes);
        if (planes_ > 1)
            plane_ = ZeroedStorage(static_cast<std::size_t>(unitRowBytes_) * bandRows);
    }

    UINT BandRows() const { return bandRows_; }
    // Reads only the bands from row `first` (the start of a band) to row `stop`.
    void Restrict(UINT first, UINT stop)
    {
        top_ = first;
        stop_ = std::min(stop, height_);
    }

    // Decodes the next band (or the next rows of a strip read by rows); its row count, 0
    // after the last.
    UINT Next()
    {
        if (top_ >= stop_)
            return 0;
        const UINT rows = std::min<UINT>(heldRows_, stop_ - top_);
        for (unsigned plane = 0; plane < planes_; ++plane) {
            BYTE* unit = planes_ > 1 ? plane_.data() : band_.data();
            ReadUnit(static_cast<std::uint16_t>(plane), rows, unit);
            if (planes_ > 1)
                Interleave(plane, rows);
        }
        top_ += rows;
        return rows;
    }

    const BYTE* Row(UINT i) const { return band_.data() + std::size_t{i} * rowBytes_; }

private:
    // Strips larger than this are read by rows where the codec allows it.
    static constexpr std::uint64_t kLargestHeldStrip = 1 << 20;

    // Codecs whose strips libtiff decodes a row at a time without holding the strip.
    static bool DecodesRowByRow(TIFF* tif)
    {
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW || compression == COMPRESSION_PACKBITS ||
               compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    }

    // Bytes of `rows` rows of `rowBytes`; OutOfMemory past the engine's limit.
    static std::size_t BandBytes(std::uint64_t rowBytes, std::uint32_t rows)
    {
        const std::optional<std::size_t> bytes =
            rowBytes <= kMaxPixelBytes ? orvik::CheckedProduct(static_cast<std::size_t>(rowBytes), rows, kMaxPixelBytes)
                                       : std::nullopt;
        Require(bytes.has_value(), Gdiplus::OutOfMemory);
        return *bytes;
    }

    // Reads one plane of the band into `unit` (rows of unitRowBytes_).
    void ReadUnit(std::uint16_t plane, UINT rows, BYTE* unit)
    {
        errorsBefore_ = errors_;
        const std::size_t bytes = static_cast<std::size_t>(unitRowBytes_) * rows;
        if (byScanline_) {
            for (UINT r = 0; r < rows; ++r)
                Require(TIFFReadScanline(tif_, unit + r * unitRowBytes_, top_ + r, 0) == 1 && errors_ == errorsBefore_,
                        Gdiplus::GenericError);
            return;
        }
        if (!tiled_) {
            Decoded(TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, top_, plane), unit, static_cast<tmsize_t>(bytes)),
                    unit, bytes);
            return;
        }
        const unsigned unitBits = planes_ > 1 ? bits_ : samples_ * bits_;
        for (UINT left = 0; left < width_; left += tileWidth_) {
            Decoded(TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, left, top_, 0, plane), tile_.data(),
                                        static_cast<tmsize_t>(tile_.size())),
                    tile_.data(), tile_.size());
            const std::size_t offset = static_cast<std::size_t>(std::uint64_t{left} * unitBits / 8);
            const std::size_t count = static_cast<std::size_t>(RowBytes(std::min(tileWidth_, width_ - left), unitBits));
            for (UINT r = 0; r < rows; ++r)
                std::memcpy(unit + r * unitRowBytes_ + offset, tile_.data() + r * tileRowBytes_, count);
        }
    }

    // A short read leaves the rest of the unit black; an error, returned or reported,
    // fails the page.
    void Decoded(tmsize_t got, BYTE* unit, std::size_t wanted) const
    {
        Require(got >= 0 && errors_ == errorsBefore_, Gdiplus::GenericError);
        if (static_cast<std::size_t>(got) < wanted)
            std::memset(unit + got, 0, wanted - static_cast<std::size_t>(got));
    }

    void Interleave(unsigned plane, UINT rows)
    {
        const std::size_t sampleBytes = bits_ / 8;
        for (UINT r = 0; r < rows; ++r) {
            const BYTE* in = plane_.data() + r * unitRowBytes_;
            BYTE* out = band_.data() + r * rowBytes_ + plane * sampleBytes;
            const std::size_t step = sampleBytes * samples_;
            for (UINT x = 0; x < width_; ++x, in += sampleBytes, out += step)
                std::memcpy(out, in, sampleBytes);
        }
    }

    TIFF* tif_;
    const unsigned& errors_;
    unsigned errorsBefore_ = 0;
    UINT width_;
    UINT height_;
    unsigned samples_;
    unsigned bits_;
    unsigned planes_;
    bool tiled_ = false;
    bool byScanline_ = false;
    std::uint32_t tileWidth_ = 0;
    std::uint64_t tileRowBytes_ = 0;
    std::uint64_t unitRowBytes_ = 0;
    std::size_t rowBytes_ = 0;
    UINT bandRows_ = 0;  // of a strip or a row of tiles
    UINT heldRows_ = 0;  // decoded at a time
    UINT top_ = 0;
    UINT stop_ = height_;
    // Sized from the file's claims: untouched pages cost nothing.
    ZeroedStorage band_;
    ZeroedStorage plane_;
    ZeroedStorage tile_;
};

// libtiff's RGBA reader fills a raster of red, green, blue, alpha bytes: rows of 4 bytes a
// pixel without padding, top-down from `top`.
void ReadThroughRgba(TIFF* tif, const unsigned& errors, UINT width, UINT height, BYTE* top)
{
    auto* raster = reinterpret_cast<std::uint32_t*>(top);
    const unsigned errorsBefore = errors;
    Require(TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1) == 1 && errors == errorsBefore,
            Gdiplus::GenericError);
    BYTE* end = top + std::size_t{4} * width * height;
    for (BYTE* p = top; p != end; p += 4)
        std::swap(p[0], p[2]);
}

// Writes the file's rows as rows of `format`: the plan's routine straight into them when
// it makes that format, else into one row of the plan's format converted from there.
class RowWriter {
public:
    RowWriter(const PagePlan& plan, const Frame& described, PixelFormat format)
        : plan_(plan), width_(described.width),
          convert_(format == plan.format ? nullptr : PickRowConverter(plan.format, format)),
          palette_(MakeConversionPalette(described))
    {
    }

    // Bytes of the row each thread converts through.
    std::size_t ScratchBytes() const
    {
        return convert_ ? (std::size_t{width_} * Gdiplus::GetPixelFormatSize(plan_.format) + 7) / 8 : 0;
    }

    void operator()(const BYTE* in, BYTE* out, BYTE* scratch) const
    {
        if (!convert_) {
            plan_.routine(in, out, width_, plan_.samples, plan_.bits);
            return;
        }
        plan_.routine(in, scratch, width_, plan_.samples, plan_.bits);
        convert_(scratch, 0, out, 0, width_, palette_);
    }

private:
    const PagePlan& plan_;
    UINT width_;
    RowConverter convert_;
    ConversionPalette palette_;
};

void ReadResolution(TIFF* tif, Frame& frame)
{
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && std::isfinite(x) && x > 0;
    const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && std::isfinite(y) && y > 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_NONE || (!hasX && !hasY))
        return;
    const float perInch = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    frame.dpiX = (hasX ? x : y) * perInch;
    frame.dpiY = (hasY ? y : x) * perInch;
}

void SetSize(PropertyStore& items, PROPID id, std::uint32_t value)
{
    if (value <= 0xffff)
        items.SetShort(id, static_cast<WORD>(value));
    else
        items.SetLong(id, value);
}

// The blocks, and the page's remaining tags with its Exif and GPS sub-IFDs from a classic
// file (read as EXIF is; libtiff would need the directory switched for the sub-IFDs).
void ReadMetadataBlocks(TIFF* tif, std::span<const BYTE> file, PropertyStore& items)
{
    for (PROPID tag : kBlockTags) {
        std::uint32_t count = 0;
        const void* data = nullptr;
        if (TIFFGetField(tif, tag, &count, &data) && data && count > 0)
            items.Set(tag, tag == kIccItem || tag == kIptcItem ? PropertyTagTypeUndefined : PropertyTagTypeByte, data,
                      std::size_t{count} * BlockUnit(tif, tag));
    }
    if (TIFFIsBigTIFF(tif))
        return;
    // The page's other tags (colorimetry, GeoTIFF, ...): the ones read above come first.
    ReadExifDirectory(file, TIFFCurrentDirOffset(tif), items);
    for (ttag_t pointer : {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD}) {
        std::uint64_t offset = 0;
        if (TIFFGetField(tif, pointer, &offset) && offset > 0)
            ReadExifDirectory(file, offset, items);
    }
}

void ReadProperties(TIFF* tif, const Frame& frame, PropertyStore& items)
{
    SetSize(items, PropertyTagImageWidth, frame.width);
    SetSize(items, PropertyTagImageHeight, frame.height);
    std::uint16_t value = 0;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &value))
        items.SetShort(PropertyTagCompression, value);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &value))
        items.SetShort(PropertyTagPhotometricInterp, value);
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &value))
        items.SetShort(PropertyTagOrientation, value);
    for (PROPID tag : kTextTags) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text && *text)
            items.SetText(tag, text);
    }
    std::uint32_t profileBytes = 0;
    const void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile && profileBytes > 0)
        items.Set(PropertyTagICCProfile, PropertyTagTypeUndefined, profile, profileBytes);
}

class TiffDecoder final : public Decoder {
public:
    explicit TiffDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file))
    {
        memory_.bytes = Bytes();
        OpenOptions options(&errors_);
        tif_.reset(TIFFClientOpenExt("memory", "r", &memory_, MemoryRead, RefuseWrite, MemorySeek, KeepOpen,
                                     MemorySize, MemoryMap, MemoryUnmap, options.get()));
        Require(tif_ != nullptr);
        // Pages are the directories of the main chain that have a picture; libtiff stops at
        // a chain that loops.
        tdir_t directory = 0;
        do {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            if (TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &width) &&
                TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &height) && width > 0 && height > 0)
                pages_.push_back(directory);
        } while (++directory != 0 && TIFFReadDirectory(tif_.get()));
        Require(!pages_.empty());
    }

    UINT FrameCount() const override { return static_cast<UINT>(pages_.size()); }

    void DecodeFrame(UINT index, Frame& frame) override
    {
        const PagePlan plan = DescribePage(index, frame);
        RequireWholeStripTables(tif_.get(), Bytes());
        frame.AllocateDescribed();
        Require(DecodePage(index, plan, frame, frame.format, frame.scan0, frame.stride));
    }

    // A page whose own frame would be as large as an Image array of kLatePixels is decoded
    // late, so that it goes straight into the caller's rows (the Image array's) and no
    // frame is held beside them; faxes of a few pages' size are decoded at once.
    bool DescribeFrame(Frame& frame) override
    {
        const auto [width, height] = SelectPage(0);
        const unsigned bits = Gdiplus::GetPixelFormatSize(PlanPage(tif_.get()).format);
        if (std::uint64_t{width} * height * bits < 32 * kLatePixels)
            return false;
        DescribePage(0, frame);
        RequireWholeStripTables(tif_.get(), Bytes());
        return true;
    }

    // The described format, or any other through the row conversions; libtiff's RGBA
    // reader only into unpadded rows of the described format.
    bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride) override
    {
        const auto [width, height] = SelectPage(0);
        Require(width == described.width && height == described.height);
        const PagePlan plan = PlanPage(tif_.get());
        Require(plan.format == described.format);
        return DecodePage(0, plan, described, format, top, stride);
    }

    // The page's tags; its strips or tiles, and their tables, are not read.
    bool DescribeHeaders(UINT index, Frame& frame) override
    {
        DescribePage(index, frame);
        return true;
    }

private:
    // Makes page `index` libtiff's current directory; its width and height.
    std::pair<UINT, UINT> SelectPage(UINT index)
    {
        Require(index < pages_.size());
        TIFF* tif = tif_.get();
        Require(TIFFSetDirectory(tif, pages_[index]) == 1);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Require(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height));
        return {width, height};
    }

    // Everything of the page but its pixels; the plan they are decoded by.
    PagePlan DescribePage(UINT index, Frame& frame)
    {
        const auto [width, height] = SelectPage(index);
        TIFF* tif = tif_.get();
        RequireFitsImageArray(width, height);
        PagePlan plan = PlanPage(tif);
        frame.DescribeDecodedInto32Bits(width, height, plan.format);
        if (!plan.palette.empty()) {
            frame.palette = plan.palette;
            frame.paletteFlags = plan.paletteFlags;
        }
        ReadResolution(tif, frame);
        ReadProperties(tif, frame, frame.properties);
        ReadMetadataBlocks(tif, Bytes(), frame.properties);
        return plan;
    }

    // The current page's pixels into rows of `format` from `top`; false when they cannot
    // be made there, and nothing is written then.
    bool DecodePage(UINT index, const PagePlan& plan, const Frame& described, PixelFormat format, BYTE* top, INT stride)
    {
        if (!plan.viaRgba) {
            ReadBands(index, plan, RowWriter(plan, described, format), described.width, described.height, top, stride);
            return true;
        }
        if (format != described.format || stride != static_cast<INT>(4 * described.width))
            return false;
        ReadThroughRgba(tif_.get(), errors_, described.width, described.height, top);
        return true;
    }

    // The page's strips or rows of tiles, each decoded once: groups of them on worker
    // threads for a large page, each thread with a handle of its own (a libtiff handle
    // serves one thread), every band into the rows it covers.
    void ReadBands(UINT index, const PagePlan& plan, const RowWriter& write, UINT width, UINT height, BYTE* top,
                   INT stride)
    {
        const UINT bandRows = BandReader(tif_.get(), errors_, width, height, plan).BandRows();
        const UINT bands = (height - 1) / bandRows + 1;
        const std::size_t bandBytes = std::size_t{bandRows} * 4 * width;
        ForRowBands(bands, bandBytes, [&](UINT firstBand, UINT stopBand) {
            const bool all = firstBand == 0 && stopBand == bands;
            MemoryFile memory{Bytes()};
            unsigned errors = 0;
            TiffHandle own;
            if (!all) {
                OpenOptions options(&errors);
                own.reset(TIFFClientOpenExt("memory", "r", &memory, MemoryRead, RefuseWrite, MemorySeek, KeepOpen,
                                            MemorySize, MemoryMap, MemoryUnmap, options.get()));
                Require(own != nullptr && TIFFSetDirectory(own.get(), pages_[index]) == 1);
            }
            TIFF* tif = all ? tif_.get() : own.get();
            BandReader reader(tif, all ? errors_ : errors, width, height, plan);
            std::vector<BYTE> scratch(write.ScratchBytes());
            UINT y = firstBand * bandRows;
            reader.Restrict(y, stopBand * bandRows);
            for (UINT rows = reader.Next(); rows > 0; rows = reader.Next())
                for (UINT r = 0; r < rows; ++r, ++y)
                    write(reader.Row(r), top + static_cast<std::ptrdiff_t>(y) * stride, scratch.data());
        });
    }

    MemoryFile memory_;
    unsigned errors_ = 0;  // reported by libtiff for tif_
    TiffHandle tif_;
    std::vector<tdir_t> pages_;
};

bool RecognisesTiff(std::span<const BYTE> head)
{
    if (head.size() < 4)
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

std::unique_ptr<Decoder> OpenTiffDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<TiffDecoder>(std::move(file));
}

} // namespace

extern const Codec kTiffCodec = {&RecognisesTiff, &OpenTiffDecoder, &CreateTiffEncoder};

} // namespace gdiplus_engine
