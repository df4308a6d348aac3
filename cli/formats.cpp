#include "cli/formats.h"

#include "kernel/file_service.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imagefile_cli {
namespace {

struct Signature {
    std::size_t offset;
    const char* bytes;
    std::size_t size;
    const char* format;
};

// Kinds with a fixed signature; TGA has none and is named by elimination last.
constexpr Signature kSignatures[] = {
    {0, "\x89PNG\r\n\x1A\n", 8, "PNG"},
    {0, "\xFF\xD8\xFF", 3, "JPEG"},
    {0, "GIF87a", 6, "GIF"},
    {0, "GIF89a", 6, "GIF"},
    {0, "II*\0", 4, "TIFF"},
    {0, "MM\0*", 4, "TIFF"},
    {0, "BM", 2, "BMP"},
    {0, "\0\0\1\0", 4, "ICO"},
    {0, "\0\0\2\0", 4, "CUR"},
    {0, "RIFF", 4, "ANI"},
    {0, "\xD7\xCD\xC6\x9A", 4, "WMF"},
    {0, "\1\0\x09\0", 4, "WMF"},
    {0, "\2\0\x09\0", 4, "WMF"},
    {40, " EMF", 4, "EMF"},
    {0, "\x59\xA6\x6A\x95", 4, "Sun Raster"},
    {0, "\0\0\0\x0CjP  \r\n\x87\n", 12, "JPEG 2000"},
    {0, "\xFF\x4F\xFF\x51", 4, "JPEG 2000"},
    {0, "P5", 2, "PGM"},
    {0, "P6", 2, "PPM"},
    {0, "P7", 2, "PAM"},
    {0, "\x0A", 1, "PCX"},
};

} // namespace

std::string FormatByContent(const std::string& name)
{
    orvik::InputFile file(name);
    const std::vector<BYTE> start = file.ReadStart(64);
    for (const Signature& signature : kSignatures)
        if (start.size() >= signature.offset + signature.size &&
            std::memcmp(start.data() + signature.offset, signature.bytes, signature.size) == 0)
            return signature.format;
    // A TGA header: no colour map or one of type 1, an image type of 1-3 or 9-11.
    if (start.size() >= 18 && start[1] <= 1 && ((start[2] >= 1 && start[2] <= 3) || (start[2] >= 9 && start[2] <= 11)))
        return "TGA";
    return "unknown";
}

} // namespace imagefile_cli
