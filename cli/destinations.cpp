/*
 * Maps an output name or type to one row of a fixed table, then writes an Image array with that
 * row's writer. The lookup, the help text and the list of known types walk the same rows, so a row
 * added there reaches them together. Saving calls the row's IImageFile member, or the PAM writer
 * when the row has none. Standard output is served by saving to a scratch file and copying that
 * once it is complete.
 */
#include "cli/destinations.h"

#include "cli/netpbm.h"
#include "cli/save_options.h"
#include "cli/standard_streams.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace imagefile_cli {
namespace {

// The order here is the order of the help and error texts. The first extension of a row must not
// be null, since it is read without a test and also names the type of the scratch file; the second
// one is tested.
const Destination kDestinations[] = {
    {{".bmp", nullptr}, "BMP", &IImageFile::SaveAsBmp, kBitmapOptions | kMetadataOptions, false},
    {{".gif", nullptr}, "GIF", &IImageFile::SaveAsGif, kMetadataOptions, false},
    {{".jpg", ".jpeg"}, "JPEG", &IImageFile::SaveAsJpeg, kJpegOptions | kMetadataOptions, false},
    {{".png", nullptr}, "PNG", &IImageFile::SaveAsPng, kMetadataOptions, false},
    {{".tif", ".tiff"}, "TIFF", &IImageFile::SaveAsTiff, kTiffOptions | kMetadataOptions, true},
    {{".wmf", nullptr}, "WMF", &IImageFile::SaveAsWmf, 0, false},
    {{".emf", nullptr}, "EMF", &IImageFile::SaveAsEmf, 0, false},
    {{".pcx", nullptr}, "PCX", &IImageFile::SaveAsPcx, 0, false},
    {{".tga", nullptr}, "TGA", &IImageFile::SaveAsTga, 0, false},
    {{".ras", ".sun"}, "Sun Raster", &IImageFile::SaveAsRas, 0, false},
    {{".jp2", ".j2k"}, "JPEG 2000", &IImageFile::SaveAsJ2k, kJpegOptions, false},
    {{".pam", nullptr}, "PAM (the exact pixels and alpha)", nullptr, 0, false},
};

std::string Extensions(const Destination& destination)
{
    std::string text = destination.extensions[0];
    if (destination.extensions[1])
        text += std::string(" ") + destination.extensions[1];
    return text;
}

} // namespace

const Destination* FindDestination(const std::string& name)
{
    // A name that is nothing but ".png" has no extension by the rules of std::filesystem and so
    // finds no row.
    std::string extension = std::filesystem::path(name).extension().string();
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Destination& destination : kDestinations)
        for (const char* known : destination.extensions)
            if (known && extension == known)
                return &destination;
    return nullptr;
}

const Destination& DestinationFor(const std::string& name)
{
    const Destination* destination = FindDestination(name);
    if (!destination)
        Fail("unknown output type of " + name + "; known: " + KnownExtensions(), kUsage);
    return *destination;
}

std::string KnownExtensions()
{
    std::string text;
    for (const Destination& destination : kDestinations)
        text += (text.empty() ? "" : " ") + Extensions(destination);
    return text;
}

std::string DestinationHelp()
{
    std::string text;
    for (const Destination& destination : kDestinations) {
        std::string line = "  " + Extensions(destination);
        // Formats line up at column 14, with at least one space before them: "  .bmp" grows from 6
        // to 14 characters, while a line of 14 or more grows by one.
        line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
        line += destination.format;
        if (destination.options)
            line += "; " + OptionNames(destination.options);
        text += line + "\n";
    }
    return text;
}

const Destination& DestinationOf(const std::string& output, const std::string& format)
{
    // The stem "output" makes a bare type a name with an extension: "png" and ".png" both become
    // "output.png". A given format wins over the output's own extension, also for "-".
    if (!format.empty())
        return DestinationFor("output" + std::string(format[0] == '.' ? "" : ".") + format);
    return DestinationFor(output == kStandardStream ? std::string("output.pam") : output);
}

namespace {

void SaveToFile(const ImageFileObject& object, const Destination& destination, SAFEARRAY* image,
                const std::string& name, const std::string& shown)
{
    bool written = false;
    if (!destination.save) {
        written = WritePam(image, name);
    } else {
        const Bstr path(PathText(name));
        written = Succeeded([&](VARIANT_BOOL* success) { return ((*object).*destination.save)(&image, path.get(), success); });
    }
    // The PAM writer never touches the object, so a reason read from the object would belong to
    // some earlier call.
    if (!written)
        Fail("cannot write " + shown,
             destination.save ? object.LastFailureReason() : std::string("the PAM file cannot be written"));
}

} // namespace

void Save(const ImageFileObject& object, const Destination& destination, SAFEARRAY* image, const std::string& name)
{
    if (name != kStandardStream) {
        SaveToFile(object, destination, image, name, name);
        return;
    }
    const char* shown = "standard output";
    if (StandardOutputIsTerminal())
        Fail(std::string("cannot write ") + shown, "a terminal takes no binary picture data (redirect it or name a file)");
    // The scratch file must live until the copy below is done, and messages show standard output
    // in place of its name.
    const ScratchFile scratch(destination.extensions[0]);
    SaveToFile(object, destination, image, scratch.name(), shown);
    if (!CopyToStandardOutput(scratch.name()))
        Fail(std::string("cannot write ") + shown, "the copy to standard output failed");
}

} // namespace imagefile_cli
