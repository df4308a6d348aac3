/*
 * Maps a file name to the member that saves its format. WriterForPath reduces the path to a
 * lower-case extension and searches the constant table for it, while Writers exposes the same rows
 * for listing. Nothing here changes at run time, so the returned pointers and spans stay valid.
 */
#include "component/writer_table.h"

#include <algorithm>
#include <string>

namespace orvik {
namespace {

constexpr const char* kBmp[] = {"bmp"};
constexpr const char* kGif[] = {"gif"};
constexpr const char* kJpeg[] = {"jpg", "jpeg"};
constexpr const char* kPng[] = {"png"};
constexpr const char* kTiff[] = {"tif", "tiff"};
constexpr const char* kWmf[] = {"wmf"};
constexpr const char* kEmf[] = {"emf"};
constexpr const char* kPcx[] = {"pcx"};
constexpr const char* kTga[] = {"tga"};
constexpr const char* kRas[] = {"ras", "sun"};
constexpr const char* kJ2k[] = {"jp2", "j2k"};
constexpr const char* kWebp[] = {"webp"};
constexpr const char* kQoi[] = {"qoi"};

// Rows only view the arrays above, which therefore need static storage. Extensions have to be
// lower case to match, and the first row holding one wins.
const WriterRow kWriters[] = {
    {"BMP", kBmp, &IImageFile::SaveAsBmp},   {"GIF", kGif, &IImageFile::SaveAsGif},
    {"JPEG", kJpeg, &IImageFile::SaveAsJpeg}, {"PNG", kPng, &IImageFile::SaveAsPng},
    {"TIFF", kTiff, &IImageFile::SaveAsTiff}, {"WMF", kWmf, &IImageFile::SaveAsWmf},
    {"EMF", kEmf, &IImageFile::SaveAsEmf},   {"PCX", kPcx, &IImageFile::SaveAsPcx},
    {"TGA", kTga, &IImageFile::SaveAsTga},   {"Sun Raster", kRas, &IImageFile::SaveAsRas},
    {"JPEG 2000", kJ2k, &IImageFile::SaveAsJ2k}, {"WebP", kWebp, &IImageFile2::SaveAsWebp},
    {"QOI", kQoi, &IImageFile2::SaveAsQoi},
};

// The path's extension in ASCII lower case; empty when its last component has none.
std::string LowerExtension(const OLECHAR* path, UINT length)
{
    std::string extension;
    // Runs backwards so the last dot decides: "a.b\Photo.JPEG" gives "jpeg", while "a.b\Photo"
    // meets the separator first and gives nothing.
    for (UINT i = length; i > 0; --i) {
        const OLECHAR c = path[i - 1];
        if (c == u'/' || c == u'\\')
            return {};
        if (c == u'.') {
            for (UINT j = i; j < length; ++j) {
                const OLECHAR e = path[j];
                // Refused before the narrowing cast below, which could otherwise turn another
                // character into an ASCII letter.
                if (e > 0x7f)
                    return {};
                extension.push_back(static_cast<char>(e >= u'A' && e <= u'Z' ? e - u'A' + u'a' : e));
            }
            return extension;
        }
    }
    return {};
}

} // namespace

std::span<const WriterRow> Writers()
{
    return kWriters;
}

const WriterRow* WriterForPath(const OLECHAR* path, UINT length)
{
    const std::string extension = LowerExtension(path, length);
    if (extension.empty())
        return nullptr;
    // Whole strings are compared, so "tif" and "tiff" each need their own entry.
    for (const WriterRow& row : kWriters)
        if (std::find(row.extensions.begin(), row.extensions.end(), extension) != row.extensions.end())
            return &row;
    return nullptr;
}

} // namespace orvik
