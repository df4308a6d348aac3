// BMP: every header version (OS/2 core and 2.x, 40-byte, bit-field headers, V4, V5),
// indexed, RLE4/RLE8, 16-, 24- and 32-bit pixels. Hand-written: no library needed.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/codecs/encoding.h"
#include "gdiplus/model/pixels.h"

#include "base/byte_reader.h"
#include "kernel/file_service.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace gdiplus_engine {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr DWORD kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Little-endian fields of the file at their offsets, refused when they lie beyond its end.
struct Fields {
    orvik::ByteReader file;
    const BYTE* At(std::size_t at, std::size_t size) const
    {
        const BYTE* field = file.at(at, size);
        Require(field != nullptr);
        return field;
    }
    unsigned U16(std::size_t at) const { return orvik::Little16(At(at, 2)); }
    DWORD U32(std::size_t at) const { return orvik::Little32(At(at, 4)); }
    LONG S32(std::size_t at) const { return static_cast<LONG>(U32(at)); }
};

// A channel of a bit-field layout, scaled to 8 bits.
struct Channel {
    DWORD mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;

    explicit Channel(DWORD m = 0) : mask(m)
    {
        if (m) {
            shift = static_cast<unsigned>(std::countr_zero(m));
            bits = static_cast<unsigned>(std::popcount(m));
        }
    }
    BYTE Get(DWORD pixel, BYTE absent) const
    {
        if (!mask)
            return absent;
        const DWORD v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<BYTE>(v >> (bits - 8));
        const DWORD top = (DWORD{1} << bits) - 1;
        return static_cast<BYTE>((v * 255 + top / 2) / top);
    }
};

struct Header {
    LONG width = 0;
    LONG height = 0;  // negative: top-down
    unsigned bits = 0;
    DWORD compression = kRgb;
    LONG xppm = 0;
    LONG yppm = 0;
    DWORD colours = 0;  // palette entries named by the header; 0: all of them
    DWORD masks[4] = {};  // red, green, blue, alpha
    bool hasMasks = false;
    std::size_t paletteAt = 0;
    unsigned paletteEntrySize = 4;
    std::size_t pixelsAt = 0;
};

Header ReadHeader(std::span<const BYTE> file)
{
    const Fields f{orvik::ByteReader(file)};
    Require(f.U16(0) == 0x4D42);
    const DWORD headerSize = f.U32(14);
    const std::size_t info = kFileHeaderSize;
    Header h;
    bool os2 = false;
    switch (headerSize) {
    case 12:
        h.width = static_cast<LONG>(f.U16(info + 4));
        h.height = static_cast<LONG>(f.U16(info + 6));
        Require(f.U16(info + 8) == 1);
        h.bits = f.U16(info + 10);
        h.paletteEntrySize = 3;
        break;
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        os2 = headerSize == 16 || headerSize == 64;
        h.width = f.S32(info + 4);
        h.height = f.S32(info + 8);
        Require(f.U16(info + 12) == 1);
        h.bits = f.U16(info + 14);
        if (headerSize >= 40) {
            h.compression = f.U32(info + 16);
            h.xppm = f.S32(info + 24);
            h.yppm = f.S32(info + 28);
            h.colours = f.U32(info + 32);
        }
        break;
    default:
        ThrowStatus(Gdiplus::UnknownImageFormat);
    }
    // OS/2 2.x numbers its Huffman and RLE24 compressions where Windows has bit fields.
    if (os2)
        Require(h.compression == kRgb || h.compression == kRle8 || h.compression == kRle4, Gdiplus::UnknownImageFormat);

    std::size_t afterHeader = info + headerSize;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        const unsigned count = h.compression == kAlphaBitFields ? 4 : 3;
        // The 40-byte header keeps its masks after it; later versions inside it.
        const std::size_t at = headerSize == 40 ? afterHeader : info + 40;
        for (unsigned i = 0; i < count; ++i)
            h.masks[i] = f.U32(at + 4 * i);
        if (headerSize >= 56)
            h.masks[3] = f.U32(info + 52);
        if (headerSize == 40)
            afterHeader += 4 * count;
        h.hasMasks = true;
    } else if (headerSize >= 56 && h.bits == 32) {
        // An alpha mask beside uncompressed 32-bit pixels (as V5 writers give it) is alpha.
        h.masks[3] = f.U32(info + 52);
    }
    h.paletteAt = afterHeader;
    const DWORD offset = f.U32(10);
    h.pixelsAt = offset >= afterHeader ? offset : afterHeader + (h.bits <= 8 ? (std::size_t{1} << h.bits) * h.paletteEntrySize : 0);

    Require(h.width > 0 && h.height != 0 && h.height != std::numeric_limits<LONG>::min());
    RequireFitsImageArray(static_cast<UINT>(h.width), static_cast<UINT>(h.height < 0 ? -h.height : h.height));
    switch (h.bits) {
    case 1:
    case 4:
    case 8:
        Require(h.compression == kRgb || (h.compression == kRle8 && h.bits == 8) || (h.compression == kRle4 && h.bits == 4),
                Gdiplus::UnknownImageFormat);
        break;
    case 16:
    case 32:
        Require(h.compression == kRgb || h.hasMasks, Gdiplus::UnknownImageFormat);
        break;
    case 24:
        Require(h.compression == kRgb, Gdiplus::UnknownImageFormat);
        break;
    default:
        ThrowStatus(Gdiplus::UnknownImageFormat);
    }
    return h;
}

REAL DotsPerInch(LONG ppm) { return ppm > 0 ? PerMetreToDpi(ppm) : 96.0f; }

// Uncompressed rows that have the described frame's layout, each converted (or copied,
// for the same format) straight into the row it belongs to.
void ConvertRows(std::span<const BYTE> file, const Header& h, const Frame& described, PixelFormat format, BYTE* top,
                 INT stride, std::size_t fileRowBytes)
{
    const RowConverter convert = PickRowConverter(described.format, format);
    const ConversionPalette palette = MakeConversionPalette(described);
    ForRowBands(described.height, std::size_t{4} * described.width, [&](UINT begin, UINT end) {
        for (UINT y = begin; y < end; ++y) {
            const UINT row = h.height > 0 ? described.height - 1 - y : y;
            convert(file.data() + h.pixelsAt + std::size_t{y} * fileRowBytes, 0,
                    top + static_cast<std::ptrdiff_t>(row) * stride, 0, described.width, palette);
        }
    });
}

// Bit-field pixels of any layout into 32-bit RGB or ARGB.
void ExtractFields(std::span<const BYTE> file, const Header& h, UINT width, UINT height, BYTE* top, INT stride,
                   std::size_t fileRowBytes)
{
    const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    const unsigned bytesPerPixel = h.bits / 8;
    for (UINT y = 0; y < height; ++y) {
        const BYTE* in = file.data() + h.pixelsAt + std::size_t{y} * fileRowBytes;
        BYTE* out = top + static_cast<std::ptrdiff_t>(h.height > 0 ? height - 1 - y : y) * stride;
        for (UINT x = 0; x < width; ++x, in += bytesPerPixel, out += 4) {
            DWORD pixel = in[0] | DWORD{in[1]} << 8;
            if (bytesPerPixel == 4)
                pixel |= DWORD{in[2]} << 16 | DWORD{in[3]} << 24;
            out[0] = blue.Get(pixel, 0);
            out[1] = green.Get(pixel, 0);
            out[2] = red.Get(pixel, 0);
            out[3] = alpha.Get(pixel, 255);
        }
    }
}

// RLE8 and RLE4: runs and absolute groups, end-of-line, delta and end-of-bitmap escapes.
// Pixels the data does not reach stay index 0; data past the picture is passed over. Lines
// run in the file's order: bottom-up, or top-down for a negative height.
void DecodeRunLength(std::span<const BYTE> file, const Header& h, Frame& frame)
{
    const bool four = h.compression == kRle4;
    const bool bottomUp = h.height > 0;
    std::size_t at = h.pixelsAt;
    const std::size_t end = file.size();
    UINT x = 0;
    UINT y = 0;  // lines in the file's order
    auto put = [&](unsigned index) {
        if (x < frame.width && y < frame.height) {
            BYTE* row = frame.Row(bottomUp ? frame.height - 1 - y : y);
            if (four) {
                const unsigned shift = x % 2 ? 0 : 4;
                row[x / 2] = static_cast<BYTE>((row[x / 2] & ~(0xF << shift)) | (index & 0xF) << shift);
            } else {
                row[x] = static_cast<BYTE>(index);
            }
        }
        ++x;
    };
    while (at + 2 <= end && y < frame.height) {
        const unsigned count = file[at];
        const unsigned value = file[at + 1];
        at += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count && x < frame.width; ++i)
                put(four ? (i % 2 ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 2 > end)
                break;
            x += file[at];
            y += file[at + 1];
            at += 2;
        } else {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            const std::size_t available = std::min(bytes, end - at);
            for (unsigned i = 0; i < value && (four ? i / 2 : i) < available; ++i) {
                const unsigned byte = file[at + (four ? i / 2 : i)];
                put(four ? (i % 2 ? byte & 0xF : byte >> 4) : byte);
            }
            at += bytes + (bytes % 2);
        }
    }
}

class BmpDecoder final : public Decoder {
public:
    explicit BmpDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file)), header_(ReadHeader(Bytes())) {}

    void DecodeFrame(UINT, Frame& frame) override { DecodeDescribedFrame(frame); }

    bool DescribeFrame(Frame& frame) override
    {
        const std::span<const BYTE> file = Bytes();
        const Header& h = header_;
        const UINT width = static_cast<UINT>(h.width);
        const UINT height = static_cast<UINT>(h.height > 0 ? h.height : -std::int64_t{h.height});
        if (RunLength()) {
            Require(h.pixelsAt < file.size());
        } else {
            // Every row must be there; the last one may lack its padding.
            const std::uint64_t needed = FileRowBytes() * (height - 1) + (std::uint64_t{width} * h.bits + 7) / 8;
            Require(h.pixelsAt <= file.size() && needed <= file.size() - h.pixelsAt);
        }
        frame.Describe(width, height, PixelFormatFor(h));
        frame.dpiX = DotsPerInch(h.xppm);
        frame.dpiY = DotsPerInch(h.yppm);
        if (h.bits <= 8)
            ReadPalette(file, h, frame);
        return true;
    }

    // Run-length data lands in the described format only (it needs its zeroed storage);
    // uncompressed rows in any format, converted row by row.
    bool DecodePixels(const Frame& described, PixelFormat format, BYTE* top, INT stride) override
    {
        const std::span<const BYTE> file = Bytes();
        const Header& h = header_;
        if (RunLength()) {
            if (format != described.format)
                return false;
            Frame rows;
            rows.Borrow(described.width, described.height, format, top, stride);
            DecodeRunLength(file, h, rows);
            return true;
        }
        const bool fields = (described.format == PixelFormat32bppRGB && h.hasMasks && !IsStandard32(h)) ||
                            (described.format == PixelFormat32bppARGB && !IsStandard32(h));
        if (!fields) {
            ConvertRows(file, h, described, format, top, stride, static_cast<std::size_t>(FileRowBytes()));
            return true;
        }
        // Bit fields make 32-bit pixels, their alpha 255 without an alpha mask.
        if (format != described.format && !(format == PixelFormat32bppARGB && described.format == PixelFormat32bppRGB))
            return false;
        ExtractFields(file, h, described.width, described.height, top, stride, static_cast<std::size_t>(FileRowBytes()));
        return true;
    }

private:
    bool RunLength() const { return header_.compression == kRle8 || header_.compression == kRle4; }
    std::uint64_t FileRowBytes() const { return (std::uint64_t{UINT(header_.width)} * header_.bits + 31) / 32 * 4; }

    static bool IsStandard32(const Header& h)
    {
        return h.bits == 32 && (!h.hasMasks || (h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF));
    }

    static PixelFormat PixelFormatFor(const Header& h)
    {
        switch (h.bits) {
        case 1:
            return PixelFormat1bppIndexed;
        case 4:
            return PixelFormat4bppIndexed;
        case 8:
            return PixelFormat8bppIndexed;
        case 24:
            return PixelFormat24bppRGB;
        case 16:
            if (!h.hasMasks)
                return PixelFormat16bppRGB555;
            if (h.masks[0] == 0x7C00 && h.masks[1] == 0x3E0 && h.masks[2] == 0x1F)
                return h.masks[3] == 0 ? PixelFormat16bppRGB555
                                       : (h.masks[3] == 0x8000 ? PixelFormat16bppARGB1555 : PixelFormat32bppARGB);
            if (h.masks[0] == 0xF800 && h.masks[1] == 0x7E0 && h.masks[2] == 0x1F && h.masks[3] == 0)
                return PixelFormat16bppRGB565;
            return h.masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
        default:
            return h.masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
        }
    }

    static void ReadPalette(std::span<const BYTE> file, const Header& h, Frame& frame)
    {
        const std::size_t most = std::size_t{1} << h.bits;
        const std::size_t count = h.colours == 0 ? most : std::min<std::size_t>(h.colours, most);
        frame.palette.assign(count, 0xFF000000u);
        frame.paletteFlags = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = h.paletteAt + i * h.paletteEntrySize;
            if (at + 3 > file.size() || at + 3 > h.pixelsAt)
                break;
            // The fourth byte of an entry is reserved, never alpha.
            frame.palette[i] = 0xFF000000u | ARGB{file[at + 2]} << 16 | ARGB{file[at + 1]} << 8 | file[at];
        }
    }

    Header header_;
};

// ---- Encoder ---------------------------------------------------------------------------

void Put16(std::vector<BYTE>& out, unsigned v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, DWORD v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

class BmpEncoder final : public Encoder {
public:
    explicit BmpEncoder(orvik::OutputFile& out) : out_(out) {}

    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters*) override
    {
        // The file's layout: the frame's own where BMP has it, else the nearest that keeps
        // the pixels (and alpha).
        PixelFormat format = frame.format;
        switch (format) {
        case PixelFormat16bppGrayScale:
        case PixelFormat48bppRGB:
            format = PixelFormat24bppRGB;
            break;
        case PixelFormat32bppPARGB:
        case PixelFormat64bppARGB:
        case PixelFormat64bppPARGB:
            format = PixelFormat32bppARGB;
            break;
        default:
            break;
        }
        const unsigned bits = Gdiplus::GetPixelFormatSize(format);
        const bool indexed = Gdiplus::IsIndexedPixelFormat(format);
        const std::size_t paletteCount = indexed ? std::min<std::size_t>(frame.palette.size(), std::size_t{1} << bits) : 0;
        DWORD masks[4] = {};
        DWORD compression = kRgb;
        if (format == PixelFormat16bppRGB565) {
            compression = kBitFields;
            masks[0] = 0xF800, masks[1] = 0x7E0, masks[2] = 0x1F;
        } else if (format == PixelFormat16bppARGB1555) {
            compression = kBitFields;
            masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F, masks[3] = 0x8000;
        } else if (format == PixelFormat32bppARGB) {
            compression = kBitFields;
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000;
        }
        // Alpha needs the V4 header's alpha mask; other bit fields follow a 40-byte header.
        const DWORD headerSize = masks[3] ? 108 : 40;
        const std::size_t maskBytes = compression == kBitFields && headerSize == 40 ? 12 : 0;
        const std::size_t rowBytes = (std::size_t{frame.width} * bits + 31) / 32 * 4;
        const std::size_t offset = kFileHeaderSize + headerSize + maskBytes + 4 * paletteCount;
        const std::uint64_t fileSize = offset + std::uint64_t{rowBytes} * frame.height;
        Require(fileSize <= 0xFFFFFFFFu, Gdiplus::ValueOverflow);

        std::vector<BYTE> head;
        Put16(head, 0x4D42);
        Put32(head, static_cast<DWORD>(fileSize));
        Put32(head, 0);
        Put32(head, static_cast<DWORD>(offset));
        Put32(head, headerSize);
        Put32(head, frame.width);
        Put32(head, frame.height);
        Put16(head, 1);
        Put16(head, bits);
        Put32(head, compression);
        Put32(head, static_cast<DWORD>(rowBytes * frame.height));
        Put32(head, DpiToPerMetre(frame.dpiX));
        Put32(head, DpiToPerMetre(frame.dpiY));
        Put32(head, static_cast<DWORD>(paletteCount));
        Put32(head, 0);
        if (headerSize == 108) {
            for (DWORD mask : masks)
                Put32(head, mask);
            Put32(head, 0x73524742);  // 'sRGB': no end points or gamma follow
            head.resize(head.size() + 36 + 12, 0);
        } else if (maskBytes) {
            for (int i = 0; i < 3; ++i)
                Put32(head, masks[i]);
        }
        for (std::size_t i = 0; i < paletteCount; ++i) {
            // Entries are blue, green, red and a reserved zero: palette alpha has no place.
            const ARGB c = frame.palette[i];
            head.insert(head.end(), {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
        }
        WriteBytes(out_, head.data(), head.size());

        if (format == frame.format && format != PixelFormat32bppRGB && bits >= 8) {
            WriteRowsAsTheyAre(frame, rowBytes);
            return;
        }
        // The fourth byte of a 32-bit RGB row is no alpha; readers would take it for one, so
        // it goes out as 255.
        const RowConverter convert =
            PickRowConverter(frame.format, format == PixelFormat32bppRGB ? PixelFormat32bppARGB : format);
        const ConversionPalette palette = MakeConversionPalette(frame);
        std::vector<BYTE> row(rowBytes, 0);
        for (UINT y = frame.height; y-- > 0;) {
            convert(frame.Row(y), 0, row.data(), 0, frame.width, palette);
            WriteBytes(out_, row.data(), row.size());
        }
    }

private:
    // Whether the bytes after each row's pixels are 0, as the file wants them.
    static bool PaddingIsZero(const Frame& frame, std::size_t pixelBytes, std::size_t rowBytes)
    {
        for (UINT y = 0; y < frame.height; ++y) {
            const BYTE* row = frame.Row(y);
            if (std::any_of(row + pixelBytes, row + rowBytes, [](BYTE b) { return b != 0; }))
                return false;
        }
        return true;
    }

    // Rows the file holds as they are, bottom row first: rows lying bottom-up in memory
    // with the file's stride (a bitmap over an Image array) go out in one write.
    void WriteRowsAsTheyAre(const Frame& frame, std::size_t rowBytes)
    {
        const std::size_t pixelBytes = std::size_t{frame.width} * (Gdiplus::GetPixelFormatSize(frame.format) / 8);
        if (frame.stride == -static_cast<INT>(rowBytes) && PaddingIsZero(frame, pixelBytes, rowBytes)) {
            WriteBytes(out_, frame.Row(frame.height - 1), rowBytes * frame.height);
            return;
        }
        // Otherwise row by row, each padded with zeros to the file's stride.
        std::vector<BYTE> row(rowBytes, 0);
        for (UINT y = frame.height; y-- > 0;) {
            std::memcpy(row.data(), frame.Row(y), pixelBytes);
            WriteBytes(out_, row.data(), row.size());
        }
    }

    orvik::OutputFile& out_;
};

bool Recognises(std::span<const BYTE> head) { return head.size() >= 18 && head[0] == 'B' && head[1] == 'M'; }

std::unique_ptr<Decoder> OpenDecoder(std::shared_ptr<const FileBytes> file) { return std::make_unique<BmpDecoder>(std::move(file)); }

std::unique_ptr<Encoder> CreateEncoder(orvik::OutputFile& out) { return std::make_unique<BmpEncoder>(out); }

} // namespace

extern const Codec kBmpCodec = {&Recognises, &OpenDecoder, &CreateEncoder};

} // namespace gdiplus_engine
