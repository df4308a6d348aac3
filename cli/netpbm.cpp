#include "cli/netpbm.h"

#include "base/byte_reader.h"
#include "base/sizes.h"
#include "cli/interface.h"
#include "kernel/file_service.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace imagefile_cli {
namespace {

bool IsSpace(BYTE c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads header tokens of a netpbm file, skipping white space and comments.
class HeaderReader {
public:
    explicit HeaderReader(std::span<const BYTE> file) : in_(file) {}

    std::size_t position() const { return in_.position(); }
    bool atEnd() const { return in_.remaining() == 0; }

    void SkipSpaceAndComments()
    {
        while (const auto c = in_.peek()) {
            if (*c == '#')
                SkipWhile([](BYTE b) { return b != '\n'; });
            else if (IsSpace(*c))
                in_.skip(1);
            else
                break;
        }
    }

    std::string_view Word()
    {
        SkipSpaceAndComments();
        const BYTE* start = in_.rest().data();
        const std::size_t length = SkipWhile([](BYTE b) { return !IsSpace(b) && b != '#'; });
        return {reinterpret_cast<const char*>(start), length};
    }

    // A decimal number below 2^31; nullopt for anything else.
    std::optional<std::int64_t> Number()
    {
        const std::string_view word = Word();
        if (word.empty() || word.size() > 10)
            return std::nullopt;
        std::int64_t value = 0;
        for (char c : word) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value <= 0x7FFFFFFF ? std::optional<std::int64_t>(value) : std::nullopt;
    }

    // The one white-space byte that ends a P5/P6 header.
    bool EndOfHeader()
    {
        const auto c = in_.peek();
        return c && IsSpace(*c) && in_.skip(1);
    }

    // The rest of the current line (P7 headers are line based).
    void SkipLine()
    {
        SkipWhile([](BYTE b) { return b != '\n'; });
        in_.skip(1);
    }

private:
    // Moves over the bytes that keep holds for; how many there were.
    template <typename Keep>
    std::size_t SkipWhile(Keep keep)
    {
        const std::span<const BYTE> rest = in_.rest();
        const auto length = static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), keep) - rest.begin());
        in_.skip(length);
        return length;
    }

    orvik::ByteReader in_;
};

struct Geometry {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t depth = 0;
    std::int64_t maxval = 0;
};

bool ReadPamHeader(HeaderReader& header, Geometry& geometry, std::string& error)
{
    header.SkipLine(); // "P7"
    for (;;) {
        header.SkipSpaceAndComments();
        if (header.atEnd()) {
            error = "PAM header without ENDHDR";
            return false;
        }
        const std::string_view key = header.Word();
        if (key == "ENDHDR") {
            header.SkipLine();
            return true;
        }
        if (key == "TUPLTYPE") {
            header.SkipLine(); // the depth says how to read the tuples
            continue;
        }
        std::int64_t* field = key == "WIDTH"    ? &geometry.width
                              : key == "HEIGHT" ? &geometry.height
                              : key == "DEPTH"  ? &geometry.depth
                              : key == "MAXVAL" ? &geometry.maxval
                                                : nullptr;
        const auto number = field ? header.Number() : std::nullopt;
        if (!number) {
            error = "malformed PAM header";
            return false;
        }
        *field = *number;
    }
}

bool ReadHeader(std::span<const BYTE> file, Geometry& geometry, std::size_t& dataStart, std::string& error)
{
    HeaderReader header(file);
    const char kind = static_cast<char>(file[1]);
    if (kind == '7') {
        if (!ReadPamHeader(header, geometry, error))
            return false;
    } else {
        header.Word(); // the magic
        const auto width = header.Number();
        const auto height = header.Number();
        const auto maxval = header.Number();
        if (!width || !height || !maxval || !header.EndOfHeader()) {
            error = "malformed netpbm header";
            return false;
        }
        geometry = {*width, *height, kind == '5' ? 1 : 3, *maxval};
    }
    if (geometry.width < 1 || geometry.height < 1 || geometry.depth < 1 || geometry.depth > 4 ||
        geometry.maxval < 1 || geometry.maxval > 65535) {
        error = "unsupported netpbm size, depth or maximum value";
        return false;
    }
    if (!orvik::ImageArrayFits(geometry.width, geometry.height)) {
        error = orvik::PictureLimitReason(geometry.width, geometry.height);
        return false;
    }
    dataStart = header.position();
    return true;
}

} // namespace

bool LooksLikeNetpbm(std::span<const BYTE> start)
{
    return start.size() >= 3 && start[0] == 'P' && (start[1] == '5' || start[1] == '6' || start[1] == '7') &&
           IsSpace(start[2]);
}

SAFEARRAY* ReadNetpbm(std::span<const BYTE> file, std::string& error)
{
    if (!LooksLikeNetpbm(file)) {
        error = "not a netpbm file";
        return nullptr;
    }
    Geometry geometry;
    std::size_t dataStart = 0;
    if (!ReadHeader(file, geometry, dataStart, error))
        return nullptr;

    const std::size_t sampleBytes = geometry.maxval > 255 ? 2 : 1;
    const std::size_t width = static_cast<std::size_t>(geometry.width);
    const std::size_t height = static_cast<std::size_t>(geometry.height);
    const std::size_t channels = static_cast<std::size_t>(geometry.depth);
    const std::uint64_t needed = std::uint64_t{width} * height * channels * sampleBytes;
    if (file.size() - dataStart < needed) {
        error = orvik::TruncationReason(file.size(), dataStart + needed);
        return nullptr;
    }
    SAFEARRAY* image = NewImageArray(static_cast<LONG>(width), static_cast<LONG>(height));
    if (!image) {
        error = "out of memory";
        return nullptr;
    }
    BYTE* pixels = static_cast<BYTE*>(image->pvData);
    // Samples scaled to 0..255 through a table: one lookup per sample.
    std::vector<BYTE> scale(static_cast<std::size_t>(geometry.maxval) + 1);
    for (std::size_t v = 0; v < scale.size(); ++v)
        scale[v] = static_cast<BYTE>((v * 255 + static_cast<std::size_t>(geometry.maxval) / 2) /
                                     static_cast<std::size_t>(geometry.maxval));
    const BYTE* in = file.data() + dataStart;
    auto sample = [&in, sampleBytes, &scale]() {
        std::size_t v = in[0];
        if (sampleBytes == 2)
            v = (v << 8) | in[1];
        in += sampleBytes;
        return v < scale.size() ? scale[v] : BYTE{255}; // values above the maximum saturate
    };
    const bool grey = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    for (std::size_t y = 0; y < height; ++y) {
        BYTE* row = pixels + 4 * width * (height - 1 - y);
        for (std::size_t x = 0; x < width; ++x) {
            BYTE* p = row + 4 * x;
            if (grey) {
                p[0] = p[1] = p[2] = sample();
            } else {
                p[2] = sample();
                p[1] = sample();
                p[0] = sample();
            }
            p[3] = alpha ? sample() : BYTE{255};
        }
    }
    return image;
}

bool WritePam(SAFEARRAY* image, const std::string& name)
{
    const std::optional<ImageShape> shape = InspectImage(image);
    if (!shape)
        return false;
    const LONG width = shape->width;
    const LONG height = shape->height;
    const BYTE* pixels = shape->pixels;
    orvik::OutputFile out(name);
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (!out.Write(header.data(), header.size()))
        return false;
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    std::vector<BYTE> row(rowBytes);
    for (LONG y = height - 1; y >= 0; --y) {
        const BYTE* source = pixels + rowBytes * static_cast<std::size_t>(y);
        for (std::size_t x = 0; x < rowBytes; x += 4) {
            row[x] = source[x + 2];
            row[x + 1] = source[x + 1];
            row[x + 2] = source[x];
            row[x + 3] = source[x + 3];
        }
        if (!out.Write(row.data(), row.size()))
            return false;
    }
    return out.Commit();
}

} // namespace imagefile_cli
