// TIFF through libtiff: every page a frame along FrameDimensionPage, and documents written
// page by page (a multi-frame save keeps the document open between pages).
#include "gdiplus/codec.h"
#include "gdiplus/pixels.h"
#include "gdiplus/zeroed_storage.h"

#include "kernel/file_service.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gdiplus_engine {

namespace {

using Gdiplus::GetPixelFormatSize;

// ---- libtiff set-up, shared by reading and writing ------------------------------------

// libtiff reports through these; the engine prints nothing. Returning 1 keeps the
// process-wide handlers out of it.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The private title tag is ASCII; libtiff must know it to read and write it as text.
char kTitleName[] = "ImageTitle";
// The count is variable and the pass-count flag is 0, so get and set calls exchange a bare
// NUL-terminated char pointer with no length beside it. ReadProperties and WriteTags rely on that
// when they treat this tag like the built-in text tags.
const TIFFFieldInfo kTitleField[] = {
    {PropertyTagImageTitle, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kTitleName}};
// The extender that was installed before ours, or null. It is process-wide and set once, under the
// once_flag in OpenOptions.
TIFFExtendProc previousExtender = nullptr;

// libtiff calls this for each TIFF it sets up, so the title tag is known before a directory is
// read or written.
void AddTitleField(TIFF* tif)
{
    TIFFMergeFieldInfo(tif, kTitleField, 1);
    // libtiff holds a single extender, so ours has to pass the call on; otherwise tags registered
    // by other users of the library in this process would disappear.
    if (previousExtender)
        previousExtender(tif);
}

// Owns the options for one open call. Constructing it also installs the title tag's extender, so
// every open in this code has to be preceded by one of these objects; the decoder and the encoder
// each make a local one that lasts just for the open.
class OpenOptions {
public:
    OpenOptions() : options_(TIFFOpenOptionsAlloc())
    {
        // The extender is process-wide. A second registration would hand AddTitleField back as the
        // previous extender, and it would then call itself without end.
        static std::once_flag extended;
        std::call_once(extended, [] { previousExtender = TIFFSetTagExtender(AddTitleField); });
        Require(options_ != nullptr, Gdiplus::OutOfMemory);
        TIFFOpenOptionsSetErrorHandlerExtR(options_, Quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options_, Quiet, nullptr);
        // libtiff sizes some buffers from the file's claims; none may pass the engine's limit.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options_, static_cast<tmsize_t>(kMaxPixelBytes));
    }
    // The destructor frees the options, so a copy would free them twice.
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;
    ~OpenOptions() { TIFFOpenOptionsFree(options_); }
    TIFFOpenOptions* get() const { return options_; }

private:
    TIFFOpenOptions* options_;
};

// The text tags that become ASCII property items and back, under the same numbers.
constexpr PROPID kTextTags[] = {
    PropertyTagDocumentName, PropertyTagImageDescription, PropertyTagEquipMake, PropertyTagEquipModel,
    PropertyTagPageName,     PropertyTagSoftwareUsed,     PropertyTagDateTime,  PropertyTagArtist,
    PropertyTagHostComputer, PropertyTagCopyright,        PropertyTagImageTitle,
};

// ---- Reading -----------------------------------------------------------------------------

// The file in memory, as libtiff's client I/O sees it: mapped, so strips are read in place.
struct MemoryFile {
    std::span<const BYTE> bytes;
    // May lie past the end after a seek; MemoryRead then returns 0 bytes.
    toff_t position = 0;
};

// Copies what is left when the request runs past the end, and returns 0 at or beyond it. The
// position test comes first because the subtraction below is unsigned and would wrap for a
// position past the end.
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

// The decoder opens its files for reading; reporting 0 bytes written makes any write fail.
tmsize_t RefuseWrite(thandle_t, void*, tmsize_t) { return 0; }

// Moves the position without checking it against the size. A step of -4 from position 10 arrives
// as 2^64 - 4, and the unsigned addition wraps back to 6.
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

// Nothing to close: the bytes belong to the decoder's shared file, not to libtiff.
int KeepOpen(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

// Hands out the file's own bytes instead of a copy. The const_cast only satisfies the callback's
// signature; the bytes are shared and must not be written through this pointer.
int MemoryMap(thandle_t handle, void** base, toff_t* size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    *base = const_cast<BYTE*>(file.bytes.data());
    *size = file.bytes.size();
    return 1;
}

// Nothing was allocated by MemoryMap, so there is nothing to release.
void MemoryUnmap(thandle_t, void*, toff_t) {}

// TIFFClose goes through the client callbacks, so the MemoryFile passed at the open must still
// exist when this runs.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A page's rows as the file packs them: `samples` samples of `bits` bits a pixel, each row
// starting on a byte, 16-bit samples in the machine's order.
using RowRoutine = void (*)(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned bits);

// For layouts where file and frame agree bit for bit. The bit count is rounded up to whole bytes:
// 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
void CopyRow(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned bits)
{
    std::memcpy(out, in, (std::size_t{width} * samples * bits + 7) / 8);
}

// 2-bit indices into the nibbles of a 4-bit row.
void TwoBitsToFour(const BYTE* in, BYTE* out, UINT width, unsigned, unsigned)
{
    // Steps two pixels at a time, one output byte each. The byte 0x1B holds the indices 0, 1, 2, 3
    // and becomes 0x01, 0x23. With an odd width the last low nibble is 0, and no input is read for
    // the missing pixel.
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
    // The largest value the depth can hold, 4095 for 12 bits; it scales to exactly 65535.
    const std::uint32_t top = (1u << bits) - 1;
    // Counted in bits from the start of the row, since a sample may straddle bytes. 64 bits wide
    // so that width times depth cannot overflow.
    std::uint64_t bit = 0;
    for (UINT x = 0; x < width; ++x, bit += bits) {
        std::uint32_t value = 0;
        // Collects the sample bit by bit, highest first. At 12 bits the second sample starts at
        // bit 12, so it takes the low half of byte 1 and the whole of byte 2.
        for (unsigned i = 0; i < bits; ++i) {
            const std::uint64_t at = bit + i;
            value = value << 1 | ((in[at / 8] >> (7 - at % 8)) & 1u);
        }
        // Scales with rounding: a 12-bit 2048 gives (2048 * 65535 + 2047) / 4095 = 32776. Below 16
        // bits the product fits in 32 bits. The bit loop assembles samples in big-endian order,
        // and PlanPage sends 16-bit pages to CopyRow or Invert16 instead.
        std::uint32_t scaled = bits == 16 ? value : (value * 65535u + top / 2) / top;
        if (Inverted)
            scaled = 65535u - scaled;
        // Stored low byte first, whatever the machine's order.
        out[2 * x] = static_cast<BYTE>(scaled);
        out[2 * x + 1] = static_cast<BYTE>(scaled >> 8);
    }
}

// Complementing both bytes equals 65535 minus the value in either byte order, so the sample needs
// no assembling.
void Invert16(const BYTE* in, BYTE* out, UINT width, unsigned, unsigned)
{
    for (UINT x = 0; x < width; ++x) {
        out[2 * x] = static_cast<BYTE>(~in[2 * x]);
        out[2 * x + 1] = static_cast<BYTE>(~in[2 * x + 1]);
    }
}

// Red, green, blue (and alpha) samples, 8 or 16 bits (T), into the engine's blue-first order.
template <typename T, bool Alpha>
void RgbToBgr(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    // The input advances by the file's sample count, not by the count used, so extra samples after
    // the colours (or after the first alpha) are stepped over.
    const T* s = reinterpret_cast<const T*>(in);
    T* d = reinterpret_cast<T*>(out);
    constexpr unsigned kOut = Alpha ? 4 : 3;
    for (UINT x = 0; x < width; ++x, s += samples, d += kOut) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (Alpha)
            d[3] = s[3];
    }
}

// Spreads the grey over blue, green and red and keeps the alpha. Grey that was already multiplied
// by alpha stays so; PlanPage picks the matching PARGB format for it.
template <typename T>
void GreyAlphaToBgra(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    const T* s = reinterpret_cast<const T*>(in);
    T* d = reinterpret_cast<T*>(out);
    for (UINT x = 0; x < width; ++x, s += samples, d += 4) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
    }
}

// Plain ink arithmetic without a colour profile: each channel is (255 - ink) * (255 - black) /
// 255, rounded down. With C 0, M 128, Y 255, K 51 the white left is 204, giving red 204, green 127
// * 204 / 255 = 101 and blue 0.
void CmykToBgr(const BYTE* in, BYTE* out, UINT width, unsigned samples, unsigned)
{
    for (UINT x = 0; x < width; ++x, in += samples, out += 3) {
        const unsigned white = 255u - in[3];
        out[0] = static_cast<BYTE>((255u - in[2]) * white / 255u);
        out[1] = static_cast<BYTE>((255u - in[1]) * white / 255u);
        out[2] = static_cast<BYTE>((255u - in[0]) * white / 255u);
    }
}

// How one page becomes a frame: the frame's format and palette, and the routine that
// turns each of the file's rows into a frame row. `viaRgba` pages go through libtiff's
// RGBA reader instead (Lab, YCbCr without JPEG, unusual depths).
struct PagePlan {
    // PlanPage gives this a value on every path it returns from.
    PixelFormat format = PixelFormatUndefined;
    // Null until a direct conversion is found; PlanPage takes a null here as the sign to try the
    // RGBA reader.
    RowRoutine routine = nullptr;
    // Samples per pixel in the file, extras included; the row routines use it as their stride.
    unsigned samples = 1;
    unsigned bits = 8;
    // Each sample has its own strips or tiles. False for a single sample, where the two
    // arrangements are the same.
    bool separatePlanes = false;
    // Empty for formats that are not indexed; DecodeFrame then leaves the frame's palette alone.
    std::vector<ARGB> palette;
    UINT paletteFlags = 0;
    bool viaRgba = false;
};

// Opaque greys evenly spaced and rounded: 2 bits give 0, 85, 170, 255. An inverted page keeps its
// indices and gets the palette reversed, so no pixel has to change. Needs at least 1 bit, or the
// divisor would be 0.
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
    // libtiff keeps ownership of the three arrays; they are read here and not freed.
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    Require(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue);
    const unsigned count = 1u << bits;
    // One value of 256 or more anywhere proves the map 16-bit, so all three channels are searched
    // before any entry is converted. Judging entries singly would misread dark colours in a 16-bit
    // map.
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

// Decides how the current directory is decoded, trying a direct row routine first and libtiff's
// RGBA reader last. Call it after TIFFSetDirectory and before a BandReader is made, because for
// JPEG pages it also changes how libtiff delivers the samples. It throws for pages neither path
// can take.
PagePlan PlanPage(TIFF* tif)
{
    // TIFFGetField is variadic, so the compiler cannot check these types: each variable must have
    // exactly the width libtiff writes for that tag. The initial values stand wherever a lookup
    // fails.
    std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    // Without the tag the sample count decides: three or more are read as RGB, fewer as grey with
    // 0 as black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // The row routines shift and size by these numbers, so zero and depths above 16 are refused
    // before a plan is made.
    Require(samples >= 1 && bits >= 1 && bits <= 16, Gdiplus::UnknownImageFormat);
    // Signed and floating-point samples would be misread as plain unsigned numbers.
    Require(sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID, Gdiplus::UnknownImageFormat);

    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // At least one sample must be a colour; this also keeps the subtraction below from wrapping.
    Require(extraCount < samples);
    const unsigned colours = samples - extraCount;
    // Only the first extra sample can serve as alpha; further ones are ignored.
    const std::uint16_t alpha = extraCount > 0 && extraTypes ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
    const bool hasAlpha = alpha == EXTRASAMPLE_ASSOCALPHA || alpha == EXTRASAMPLE_UNASSALPHA;
    const bool associated = alpha == EXTRASAMPLE_ASSOCALPHA;

    // JPEG-compressed YCbCr is turned into RGB by the codec itself.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // libtiff then also undoes the chroma subsampling, so rows arrive as full three-sample
        // pixels, which is what BandReader's sizes assume.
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

    // A break without a routine is not a failure: it leaves the page to the RGBA reader below.
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
        const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
        // A single grey sample beside any extras; separate planes need whole-byte samples, since
        // Interleave moves bytes.
        if (colours != 1 || !readable)
            break;
        if (hasAlpha) {
            if (!wholeBytes || inverted)
                break;
            plan.format = sixteen ? (associated ? PixelFormat64bppPARGB : PixelFormat64bppARGB)
                                  : (associated ? PixelFormat32bppPARGB : PixelFormat32bppARGB);
            plan.routine = sixteen ? &GreyAlphaToBgra<std::uint16_t> : &GreyAlphaToBgra<BYTE>;
        } else if (samples != 1) {
            break;
        } else if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
            // There is no 2-bit pixel format, so such pages are widened to 4 bits. Their indices
            // stay at 3 or below, so the four palette entries are enough.
            plan.format = bits == 1 ? PixelFormat1bppIndexed : bits == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed;
            plan.routine = bits == 2 ? &TwoBitsToFour : &CopyRow;
            plan.palette = GreyPalette(bits, inverted);
            plan.paletteFlags = bits == 1 ? 0 : Gdiplus::PaletteFlagsGrayScale;
        } else {
            // The remaining depths, 3, 5 to 7 and 9 to 16, have no indexed format to match and
            // become 16-bit grey.
            plan.format = PixelFormat16bppGrayScale;
            plan.routine = sixteen ? (inverted ? &Invert16 : &CopyRow)
                                   : (inverted ? &GreyToSixteen<true> : &GreyToSixteen<false>);
        }
        break;
    }
    case PHOTOMETRIC_PALETTE:
        // Leaves the depths 1, 2, 4 and 8. A missing colour map makes ColourMapPalette throw, so
        // such a page fails instead of falling back to the RGBA reader.
        if (samples != 1 || bits > 8 || bits == 3 || bits == 5 || bits == 6 || bits == 7)
            break;
        plan.format = bits == 1 ? PixelFormat1bppIndexed : bits == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed;
        plan.routine = bits == 2 ? &TwoBitsToFour : &CopyRow;
        plan.palette = ColourMapPalette(tif, bits);
        break;
    case PHOTOMETRIC_RGB:
        // Four samples without a declared extra count as four colours and go to the RGBA reader.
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
        // Other ink sets and depths are left to the RGBA reader's own check.
        if (inkSet == INKSET_CMYK && colours == 4 && bits == 8) {
            plan.format = PixelFormat24bppRGB;
            plan.routine = &CmykToBgr;
        }
        break;
    default:
        break;
    }
    if (plan.routine)
        return plan;

    // libtiff writes its reason here and is not told the size; 1024 bytes is what its interface
    // asks for.
    char message[1024];
    Require(TIFFRGBAImageOK(tif, message) == 1, Gdiplus::UnknownImageFormat);
    plan.viaRgba = true;
    // The RGBA reader delivers colours already multiplied by alpha, hence PARGB even where the
    // file's alpha is unassociated.
    plan.format = hasAlpha ? PixelFormat32bppPARGB : PixelFormat32bppRGB;
    return plan;
}

// Bytes of a row padded to a whole byte: 13 pixels of 1 bit give 20 / 8 = 2. Done in 64 bits so
// that a large width does not overflow before the callers' limit checks.
std::uint64_t RowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

// The page's pixels band by band: a strip, or a row of tiles, at a time, planes kept apart
// in the file interleaved here. Never reads or writes outside its own buffers.
class BandReader {
public:
    // Works out all sizes and checks them against the engine's limit before allocating. A unit is
    // what libtiff decodes at once, a strip or a tile; with separate planes it holds one sample
    // per pixel, otherwise all of them.
    BandReader(TIFF* tif, UINT width, UINT height, const PagePlan& plan)
        : tif_(tif), width_(width), height_(height), samples_(plan.samples), bits_(plan.bits),
          planes_(plan.separatePlanes ? plan.samples : 1)
    {
        const unsigned unitBits = plan.separatePlanes ? bits_ : samples_ * bits_;
        const std::uint64_t rowBytes = RowBytes(width, std::uint64_t{samples_} * bits_);
        unitRowBytes_ = RowBytes(width, unitBits);
        tiled_ = TIFFIsTiled(tif) != 0;
        std::uint32_t bandRows = 0;
        if (tiled_) {
            // Tiled files must state both sizes, as there is no default to fall back on.
            Require(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows));
            // A tile's row has to end on a whole byte, or the next tile's pixels would start
            // inside a byte and ReadUnit could not place them with memcpy.
            Require(tileWidth_ > 0 && bandRows > 0 && std::uint64_t{tileWidth_} * unitBits % 8 == 0,
                    Gdiplus::UnknownImageFormat);
            tileRowBytes_ = std::uint64_t{tileWidth_} * unitBits / 8;
            // Divides instead of multiplying, so the check itself cannot overflow.
            Require(tileRowBytes_ <= kMaxPixelBytes / bandRows, Gdiplus::OutOfMemory);
            // Sized for the full tile length, before the rows are cut to the page's height, since
            // libtiff decodes whole tiles.
            tile_ = ZeroedStorage(static_cast<std::size_t>(tileRowBytes_ * bandRows));
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
            // The tag's default is a huge number meaning one strip for the whole page. Clamping
            // turns that into the height, and a stated 0 into 1, which also keeps the division
            // below from dividing by zero.
            bandRows = std::clamp<std::uint32_t>(bandRows, 1, height);
        }
        bandRows = std::min(bandRows, height);
        bandRows_ = bandRows;
        Require(rowBytes <= kMaxPixelBytes / bandRows, Gdiplus::OutOfMemory);
        rowBytes_ = static_cast<std::size_t>(rowBytes);
        band_ = ZeroedStorage(rowBytes_ * bandRows);
        if (planes_ > 1)
            plane_ = ZeroedStorage(static_cast<std::size_t>(unitRowBytes_) * bandRows);
    }

    // Decodes the next band; its row count, 0 after the last.
    UINT Next()
    {
        if (top_ >= height_)
            return 0;
        // The last band may be short: a height of 100 in bands of 64 gives 64, then 36.
        const UINT rows = std::min<UINT>(bandRows_, height_ - top_);
        // With separate planes each one is read into plane_ and spread into band_ before the next
        // overwrites it. Otherwise the single pass decodes straight into band_.
        for (unsigned plane = 0; plane < planes_; ++plane) {
            BYTE* unit = planes_ > 1 ? plane_.data() : band_.data();
            ReadUnit(static_cast<std::uint16_t>(plane), rows, unit);
            if (planes_ > 1)
                Interleave(plane, rows);
        }
        top_ += rows;
        return rows;
    }

    // Valid for i below the count Next last returned, and until Next is called again.
    const BYTE* Row(UINT i) const { return band_.data() + std::size_t{i} * rowBytes_; }

private:
    // Reads one plane of the band into `unit` (rows of unitRowBytes_).
    void ReadUnit(std::uint16_t plane, UINT rows, BYTE* unit)
    {
        const std::size_t bytes = static_cast<std::size_t>(unitRowBytes_) * rows;
        if (!tiled_) {
            // top_ is a multiple of bandRows_ here, so each band is exactly one strip of the
            // plane.
            Decoded(TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, top_, plane), unit, static_cast<tmsize_t>(bytes)),
                    unit, bytes);
            return;
        }
        const unsigned unitBits = planes_ > 1 ? bits_ : samples_ * bits_;
        // Tiles are copied side by side into the band, cut at the page's right edge. With 24-bit
        // pixels, width 100 and tiles of 64, the second tile lands at byte 192 and gives 36
        // pixels, 108 bytes.
        for (UINT left = 0; left < width_; left += tileWidth_) {
            // Whole tiles are requested even at the page's edges, because the file stores them at
            // full size; the padding is dropped in the copy.
            Decoded(TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, left, top_, 0, plane), tile_.data(),
                                        static_cast<tmsize_t>(tile_.size())),
                    tile_.data(), tile_.size());
            const std::size_t offset = static_cast<std::size_t>(std::uint64_t{left} * unitBits / 8);
            const std::size_t count = static_cast<std::size_t>(RowBytes(std::min(tileWidth_, width_ - left), unitBits));
            for (UINT r = 0; r < rows; ++r)
                std::memcpy(unit + r * unitRowBytes_ + offset, tile_.data() + r * tileRowBytes_, count);
        }
    }

    // A short read leaves the rest of the unit black; an error fails the page.
    static void Decoded(tmsize_t got, BYTE* unit, std::size_t wanted)
    {
        // libtiff reports failure as -1, which has to be caught before the cast to an unsigned
        // size.
        Require(got >= 0, Gdiplus::GenericError);
        // The buffer is reused, so without this the previous unit's pixels would show through the
        // gap.
        if (static_cast<std::size_t>(got) < wanted)
            std::memset(unit + got, 0, wanted - static_cast<std::size_t>(got));
    }

    void Interleave(unsigned plane, UINT rows)
    {
        // Exact because PlanPage allows separate planes for a direct routine only at 8 or 16 bits.
        const std::size_t sampleBytes = bits_ / 8;
        for (UINT r = 0; r < rows; ++r) {
            const BYTE* in = plane_.data() + r * unitRowBytes_;
            // Each plane starts at its own sample and then jumps a whole pixel: with three 8-bit
            // planes, plane 1 fills bytes 1, 4, 7 and so on.
            BYTE* out = band_.data() + r * rowBytes_ + plane * sampleBytes;
            const std::size_t step = sampleBytes * samples_;
            for (UINT x = 0; x < width_; ++x, in += sampleBytes, out += step)
                std::memcpy(out, in, sampleBytes);
        }
    }

    TIFF* tif_;
    UINT width_;
    UINT height_;
    unsigned samples_;
    unsigned bits_;
    unsigned planes_;
    // Chosen once in the constructor; the tile sizes below stay 0 for a page in strips.
    bool tiled_ = false;
    std::uint32_t tileWidth_ = 0;
    std::uint64_t tileRowBytes_ = 0;
    std::uint64_t unitRowBytes_ = 0;
    std::size_t rowBytes_ = 0;
    UINT bandRows_ = 0;
    // First row of the next band; Next moves it on.
    UINT top_ = 0;
    // Sized from the file's claims: untouched pages cost nothing.
    ZeroedStorage band_;
    // Filled only when planes are separate.
    ZeroedStorage plane_;
    ZeroedStorage tile_;
};

// libtiff's RGBA reader fills a raster of red, green, blue, alpha bytes, which the
// frame's own storage holds exactly (4 bytes a pixel keep rows unpadded).
void ReadThroughRgba(TIFF* tif, Frame& frame)
{
    auto* raster = reinterpret_cast<std::uint32_t*>(frame.scan0);
    // The last argument makes libtiff stop at the first decoding error instead of going on; the
    // orientation asks for the top row first, as the frame stores it.
    Require(TIFFReadRGBAImageOriented(tif, frame.width, frame.height, raster, ORIENTATION_TOPLEFT, 1) == 1,
            Gdiplus::GenericError);
    // Exchanges red and blue in place; green and alpha already sit where the frame wants them.
    for (UINT y = 0; y < frame.height; ++y) {
        BYTE* p = frame.Row(y);
        for (UINT x = 0; x < frame.width; ++x, p += 4)
            std::swap(p[0], p[2]);
    }
}

// Leaves the frame's own resolution in place when the file gives no usable one, including a unit
// of none, where the numbers state just an aspect ratio.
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
    // Dots per centimetre times 2.54 are dots per inch: 100 becomes 254. An axis without a usable
    // value borrows the other's.
    const float perInch = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    frame.dpiX = (hasX ? x : y) * perInch;
    frame.dpiY = (hasY ? y : x) * perInch;
}

// The short form reaches 65535; from 65536 on the value is stored as a long.
void SetSize(PropertyStore& items, PROPID id, std::uint32_t value)
{
    if (value <= 0xffff)
        items.SetShort(id, static_cast<WORD>(value));
    else
        items.SetLong(id, value);
}

// Describes the page as the file stores it. The photometric value is fetched again, so a JPEG page
// still reports YCbCr although PlanPage treats it as RGB.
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
        // Absent and empty texts both leave the property out.
        if (TIFFGetField(tif, tag, &text) && text && *text)
            items.SetText(tag, text);
    }
}

// Directories beyond this many are not pages to us (a chain that long is an attack).
constexpr tdir_t kMaxDirectories = 65535;

// Opening walks the directories and notes which ones are pages; DecodeFrame then selects one and
// decodes it. Every frame shares the one TIFF handle with its current directory, so decoding
// changes state and two calls must not overlap.
class TiffDecoder final : public Decoder {
public:
    explicit TiffDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file))
    {
        memory_.bytes = Bytes();
        OpenOptions options;
        // libtiff keeps the address of memory_ for its callbacks, so this object must not move
        // while the handle is open.
        tif_.reset(TIFFClientOpenExt("memory", "r", &memory_, MemoryRead, RefuseWrite, MemorySeek, KeepOpen,
                                     MemorySize, MemoryMap, MemoryUnmap, options.get()));
        Require(tif_ != nullptr);
        // Pages are the directories of the main chain that have a picture; libtiff stops at
        // a chain that loops.
        tdir_t directory = 0;
        // The open has already read directory 0, so the sizes are tested before the first advance.
        do {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            if (TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &width) &&
                TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &height) && width > 0 && height > 0)
                pages_.push_back(directory);
        } while (++directory < kMaxDirectories && TIFFReadDirectory(tif_.get()));
        // A file without a single usable picture is refused here, so FrameCount is never 0.
        Require(!pages_.empty());
    }

    UINT FrameCount() const override { return static_cast<UINT>(pages_.size()); }

    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index < pages_.size());
        TIFF* tif = tif_.get();
        // Frame numbers skip directories without a picture: if 0 and 2 are pages, frame 1 is
        // directory 2.
        Require(TIFFSetDirectory(tif, pages_[index]) == 1);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Require(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height));
        // Must come before the reader is built, for the plan fixes both the frame's format and the
        // sizes libtiff delivers.
        const PagePlan plan = PlanPage(tif);
        frame.Allocate(width, height, plan.format);
        if (!plan.palette.empty()) {
            frame.palette = plan.palette;
            frame.paletteFlags = plan.paletteFlags;
        }
        if (plan.viaRgba) {
            ReadThroughRgba(tif, frame);
        } else {
            BandReader reader(tif, width, height, plan);
            UINT y = 0;
            // The bands cover the page from top to bottom without gaps, so y runs through every
            // frame row exactly once.
            for (UINT rows = reader.Next(); rows > 0; rows = reader.Next())
                for (UINT r = 0; r < rows; ++r, ++y)
                    plan.routine(reader.Row(r), frame.Row(y), width, plan.samples, plan.bits);
        }
        ReadResolution(tif, frame);
        ReadProperties(tif, frame, frame.properties);
    }

private:
    // Declared before tif_ because members are destroyed in reverse: the handle closes while its
    // MemoryFile still exists.
    MemoryFile memory_;
    TiffHandle tif_;
    // Directory numbers in file order, indexed by frame.
    std::vector<tdir_t> pages_;
};

// Looks at the byte-order mark and the version in that order: 42 is classic TIFF, 43 is BigTIFF.
// Fewer than four bytes are never a match.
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

// ---- Writing -----------------------------------------------------------------------------

// What a page is written as.
enum class Layout { Bilevel, Palette4, Palette8, Grey16, Rgb8, Rgba8, Rgb16, Rgba16 };

// PlanWrite's decision for one page, made before the document is touched.
struct PageFormat {
    Layout layout;
    std::uint16_t compression;
};

// Without the parameter a page is compressed with LZW. An unknown value is refused; whether a fax
// scheme suits the layout is PlanWrite's concern.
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
    // The save flag is optional, but if given it must fit the position: multi-frame for the first
    // page, page dimension for the later ones.
    LONG flag = 0;
    if (ParameterLong(parameters, Gdiplus::EncoderSaveFlag, flag))
        Require(firstPage ? flag == Gdiplus::EncoderValueMultiFrame : flag == Gdiplus::EncoderValueFrameDimensionPage);
    // Bits per pixel of the frame as it is, against which the requested depth is measured.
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
            // A 1-bit frame may be widened to 4 bits, but 8-bit indices would not fit.
            Require(indexed && bits <= 4);
            layout = Layout::Palette4;
            break;
        case 8:
            // Any indexed frame qualifies, since 1-bit and 4-bit indices widen to 8.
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
    // The fax schemes code black and white runs, so they need 1-bit pages.
    Require(!ccitt || layout == Layout::Bilevel);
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
    // Equal depths need no unpacking, just a copy of the packed row.
    if (from == Bits) {
        std::memcpy(out, in, (std::size_t{frame.width} * Bits + 7) / 8);
        return;
    }
    // Reached with the frame's depth below Bits, as PlanWrite refuses narrowing.
    const unsigned perByte = 8 / from;
    const unsigned mask = (1u << from) - 1;
    // The 4-bit case ORs each nibble into its byte, so the row has to start from zero.
    std::memset(out, 0, (std::size_t{frame.width} * Bits + 7) / 8);
    for (UINT x = 0; x < frame.width; ++x) {
        // Pixels are packed from the high bits down. From 4 bits to 8, the byte 0xA3 becomes 0x0A,
        // 0x03; from 1 bit to 4, the bits 1010 become 0x10, 0x10.
        const unsigned index = (in[x / perByte] >> ((perByte - 1 - x % perByte) * from)) & mask;
        if (Bits == 8)
            out[x] = static_cast<BYTE>(index);
        else
            out[x / 2] = static_cast<BYTE>(out[x / 2] | index << (x % 2 ? 0 : 4));
    }
}

// For layouts whose rows match the frame's byte for byte.
void CopyFrameRow(const Frame& frame, UINT y, BYTE* out)
{
    std::memcpy(out, frame.Row(y), (std::size_t{frame.width} * GetPixelFormatSize(frame.format) + 7) / 8);
}

// Through the engine's converter to blue-first bytes, then red first as TIFF has it.
template <PixelFormat Via>
void ConvertedRgb(const Frame& frame, UINT y, BYTE* out)
{
    // Converts straight into the output row, which has room because the layout's pixel is as wide
    // as Via's.
    PickRowConverter(frame.format, Via)(frame.Row(y), 0, out, 0, frame.width, MakeConversionPalette(frame));
    const unsigned step = GetPixelFormatSize(Via) / 8;
    for (UINT x = 0; x < frame.width; ++x, out += step)
        std::swap(out[0], out[2]);
}

// Exchanges red and blue and copies alpha as it stands, neither multiplying nor dividing by it. It
// reads the frame's row directly, so the frame must really have 16-bit channels.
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

// Sample count, bits per sample and the row routine belong together: WritePage sizes its rows from
// the first two, and the routine fills exactly that much.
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
    case Layout::Rgba8:
        return {4, 8, &ConvertedRgb<PixelFormat32bppARGB>};
    case Layout::Rgb16:
        return {3, 16, &SwapSixteen<3>};
    default:
        return {4, 16, &SwapSixteen<4>};
    }
}

// Weighted brightness scaled by 1000, up to 255000 for white. It serves comparisons, so it is not
// divided back.
unsigned Lightness(ARGB colour) { return (colour >> 16 & 0xff) * 299u + (colour >> 8 & 0xff) * 587u + (colour & 0xff) * 114u; }

// Writes pages one at a time into a document that stays open between AddFrame calls; Finish closes
// it. The file is opened at the first accepted page, so a refused first page creates nothing.
class TiffEncoder final : public Encoder {
public:
    explicit TiffEncoder(orvik::OutputFile& out) : out_(out) {}
    // For a document abandoned without Finish: frees the handle and ignores the result, as a
    // destructor has nobody to tell.
    ~TiffEncoder() override { Close(); }

    bool TakesManyFrames() const override { return true; }

    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters* parameters) override
    {
        // After a page failed half-way the document is spoilt: nothing more is added, and
        // it never replaces the destination.
        Require(!spoilt_, Gdiplus::WrongState);
        // Runs before Open and before spoilt_ is set, so a refusal here still lets the caller try
        // another page.
        const PageFormat format = PlanWrite(frame, parameters, pages_ == 0);
        if (!tif_)
            Open();
        // Set in advance because WritePage reports failure by throwing; the flag is cleared only
        // when it returns.
        spoilt_ = true;
        WritePage(frame, format);
        spoilt_ = false;
        ++pages_;
    }

    void Finish() override
    {
        // Closes before checking anything, so the file is released even when one of the checks
        // below throws.
        const bool closed = Close();
        Require(pages_ > 0 && !spoilt_, Gdiplus::WrongState);
        Require(closed, Gdiplus::Win32Error);
    }

private:
    // libtiff writes the temporary file itself, since linking a page's directory reads the
    // previous one back. The output file keeps the name claimed and renames it when done.
    void Open()
    {
        // Two writers must not hold the file at once, so the engine's own stream is closed before
        // libtiff opens the same name.
        Require(out_.CloseStream(), Gdiplus::Win32Error);
        OpenOptions options;
        // The mode creates the file anew, in little-endian order.
        tif_ = TIFFOpenExt(out_.temporaryName().c_str(), "wl", options.get());
        Require(tif_ != nullptr, Gdiplus::Win32Error);
    }

    // Every page is complete on disk once its directory is written; closing adds nothing.
    bool Close()
    {
        if (!tif_)
            return true;
        // TIFFClose returns nothing, so a failed close would go unnoticed; calling the close
        // routine directly yields its result. Both values are fetched first because TIFFCleanup
        // frees the structure that holds them.
        const TIFFCloseProc close = TIFFGetCloseProc(tif_);
        const thandle_t handle = TIFFClientdata(tif_);
        TIFFCleanup(tif_);
        // Makes a second call harmless, which happens when the destructor follows Finish.
        tif_ = nullptr;
        return close(handle) == 0;
    }

    // Sets the tags, writes the strips, then the directory. The order matters: libtiff needs size,
    // depth and compression before it can encode pixels, and the directory records where the
    // strips went. Any failure throws, which leaves spoilt_ set in AddFrame.
    void WritePage(const Frame& frame, const PageFormat& format)
    {
        TIFF* tif = tif_;
        const LayoutInfo info = Describe(format.layout);
        const std::uint64_t rowBytes = RowBytes(frame.width, std::uint64_t{info.samples} * info.bits);
        // Bits of a bilevel page are copied unchanged, so the tag has to say which value is the
        // lighter one. With white at index 0 the page becomes white-is-zero. The palette's actual
        // colours are not stored.
        std::uint16_t photometric = info.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        if (format.layout == Layout::Bilevel)
            photometric = Lightness(frame.PaletteEntry(0)) > Lightness(frame.PaletteEntry(1)) ? PHOTOMETRIC_MINISWHITE
                                                                                              : PHOTOMETRIC_MINISBLACK;
        else if (format.layout == Layout::Palette4 || format.layout == Layout::Palette8)
            photometric = PHOTOMETRIC_PALETTE;
        // Aims at strips of about 64 KiB, with at least one row and at most the page: 1000 RGB
        // pixels make 3000 bytes a row, so 65536 / 3000 = 21 rows.
        const std::uint32_t rowsPerStrip =
            static_cast<std::uint32_t>(std::clamp<std::uint64_t>((64 * 1024) / std::max<std::uint64_t>(rowBytes, 1), 1, frame.height));

        // The chain stops at the first refused tag, and the later steps add to the same result, so
        // one check before the pixels covers them all.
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
        if (format.compression == COMPRESSION_LZW && photometric != PHOTOMETRIC_PALETTE && info.bits >= 8)
            ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (info.samples == 4 || info.samples == 2) {
            const std::uint16_t extra =
                frame.format == PixelFormat64bppPARGB ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (photometric == PHOTOMETRIC_PALETTE)
            ok = ok && WriteColourMap(frame, info.bits);
        ok = ok && WriteTags(frame);
        Require(ok, Gdiplus::Win32Error);

        // One buffer for all strips; each pass refills the rows it then writes.
        std::vector<BYTE> strip(static_cast<std::size_t>(rowBytes * rowsPerStrip));
        for (UINT top = 0, index = 0; top < frame.height; top += rowsPerStrip, ++index) {
            const UINT rows = std::min<UINT>(rowsPerStrip, frame.height - top);
            for (UINT r = 0; r < rows; ++r)
                info.routine(frame, top + r, strip.data() + r * rowBytes);
            // The last strip is passed at its true length, so leftover rows of the previous one
            // are not written.
            Require(TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(rows * rowBytes)) >= 0,
                    Gdiplus::Win32Error);
        }
        // Completes the page and readies libtiff for the next one's tags.
        Require(TIFFWriteDirectory(tif) == 1, Gdiplus::Win32Error);
    }

    bool WriteColourMap(const Frame& frame, unsigned bits)
    {
        // The map must have an entry for every possible index, 16 or 256. A shorter palette leaves
        // the rest black; entries beyond the count are dropped.
        const std::size_t count = std::size_t{1} << bits;
        std::vector<std::uint16_t> red(count), green(count), blue(count);
        for (std::size_t i = 0; i < count && i < frame.palette.size(); ++i) {
            // Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 becomes 65535.
            // Any level but 0 ends up above 255, so ColourMapPalette does not mistake the map for
            // an 8-bit one.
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
        // Both axes must be usable, or neither is written.
        if (std::isfinite(frame.dpiX) && std::isfinite(frame.dpiY) && frame.dpiX > 0 && frame.dpiY > 0)
            ok = TIFFSetField(tif_, TIFFTAG_XRESOLUTION, frame.dpiX) && TIFFSetField(tif_, TIFFTAG_YRESOLUTION, frame.dpiY) &&
                 TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (const Property* orientation = frame.properties.Find(PropertyTagOrientation);
            orientation && orientation->type == PropertyTagTypeShort && orientation->value.size() >= 2) {
            // The property's bytes are low byte first, so they are assembled by hand. Values
            // outside 1 to 8 are not orientations and are skipped without failing the page.
            const std::uint16_t value = static_cast<std::uint16_t>(orientation->value[0] | orientation->value[1] << 8);
            if (value >= ORIENTATION_TOPLEFT && value <= ORIENTATION_LEFTBOT)
                ok = ok && TIFFSetField(tif_, TIFFTAG_ORIENTATION, value);
        }
        for (PROPID tag : kTextTags) {
            const Property* item = frame.properties.Find(tag);
            if (!item)
                continue;
            // The value up to its first NUL or its declared end.
            const auto end = std::find(item->value.begin(), item->value.end(), BYTE{0});
            // libtiff expects a terminated string, while a property value may lack its NUL; the
            // copy supplies one.
            const std::string text(item->value.begin(), end);
            if (!text.empty())
                ok = ok && TIFFSetField(tif_, tag, text.c_str());
        }
        return ok;
    }

    // Borrowed, so it must outlive the encoder.
    orvik::OutputFile& out_;
    // Null before the first page and after closing; Close takes null as success.
    TIFF* tif_ = nullptr;
    // Counts finished pages: zero selects the first-page rules in PlanWrite and makes Finish
    // refuse an empty document.
    UINT pages_ = 0;
    bool spoilt_ = false;
};

std::unique_ptr<Encoder> CreateTiffEncoder(orvik::OutputFile& out) { return std::make_unique<TiffEncoder>(out); }

} // namespace

// The one name that leaves this namespace's private part: recognising, opening for reading and
// creating for writing.
const Codec kTiffCodec = {&RecognisesTiff, &OpenTiffDecoder, &CreateTiffEncoder};

} // namespace gdiplus_engine
