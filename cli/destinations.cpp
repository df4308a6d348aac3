/*
 * Keeps one table of output types, the generated writers followed by PAM, and saves Image arrays
 * through it. Lookups lead from a file name's extension to an entry, and the help and error texts
 * are built from the same entries. Save hands the array to WritePam or to a save method of the COM
 * object. Both write to a named file, so standard output is served by copying a scratch file.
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

// Built on first use and not changed afterwards, so the pointers and references handed out stay
// valid, and equal addresses mean the same destination. Threads that arrive during the first call
// wait for it to finish.
const std::vector<Destination>& Destinations()
{
    static const std::vector<Destination> destinations = [] {
        std::vector<Destination> all;
        for (const orvik::tables::Writer& writer : orvik::tables::kWriters) {
            std::vector<std::string> extensions;
            for (const char* extension : writer.extensions)
                extensions.push_back(std::string(".") + extension);
            all.push_back({writer.format, extensions, &writer, writer.pages});
        }
        // The null writer marks PAM, which has no entry in kWriters; code that uses the pointer
        // has to test it first.
        all.push_back({"PAM (the exact pixels and alpha)", {".pam"}, nullptr, false});
        return all;
    }();
    return destinations;
}

std::string Extensions(const Destination& destination)
{
    std::string text;
    for (const std::string& extension : destination.extensions)
        text += (text.empty() ? "" : " ") + extension;
    return text;
}

} // namespace

const Destination* FindDestination(const std::string& name)
{
    // Only the last extension counts: a.b.TIF is looked up as .tif. A name without one gives an
    // empty string, which matches no entry.
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Destination& destination : Destinations())
        for (const std::string& known : destination.extensions)
            if (extension == known)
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
    for (const Destination& destination : Destinations())
        text += (text.empty() ? "" : " ") + Extensions(destination);
    return text;
}

std::string DestinationHelp()
{
    std::string text;
    for (const Destination& destination : Destinations()) {
        std::string line = "  " + Extensions(destination);
        // Pads to 14 characters but keeps at least one blank: "  .pam" grows from 6 to 14, a line
        // of 20 to 21.
        line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
        line += destination.format;
        // A WriterSet has one bit per entry of kWriters, and the pointer difference is the entry's
        // index: the third writer gives 1 << 2, or 4.
        const std::string options =
            destination.writer ? OptionNames(orvik::tables::WriterSet{1} << (destination.writer - orvik::tables::kWriters))
                               : std::string();
        if (!options.empty())
            line += "; " + options;
        text += line + "\n";
    }
    return text;
}

const Destination& DestinationOf(const std::string& output, const std::string& format)
{
    // A path of just ".png" has an empty extension, as its leading dot begins a file name. With a
    // stem in front, "png" and ".png" both become "output.png".
    if (!format.empty())
        return DestinationFor("output" + std::string(format[0] == '.' ? "" : ".") + format);
    return DestinationFor(output == kStandardStream ? std::string("output.pam") : output);
}

namespace {

// The destination wins over the name. For a.dat with a format given, FindDestination does not lead
// back to destination, so the writer's own method is called through its member pointer.
void SaveToFile(const ImageFileObject& object, const Destination& destination, SAFEARRAY* image,
                const std::string& name, const std::string& shown)
{
    bool written = false;
    if (!destination.writer) {
        written = WritePam(image, name);
    } else {
        // Save picks the writer by the name's extension; --format may name one it does not carry.
        const orvik::tables::SaveMember save =
            FindDestination(name) == &destination ? &IImageFile2::Save : destination.writer->save;
        const Bstr path(PathText(name));
        written = Succeeded([&](VARIANT_BOOL* success) { return ((*object).*save)(&image, path.get(), success); });
    }
    // The object takes no part in a PAM write, so its last reason would not describe this failure.
    if (!written)
        Fail("cannot write " + shown,
             destination.writer ? object.LastFailureReason() : std::string("the PAM file cannot be written"));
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
    // Made with the destination's extension because SaveToFile looks the name up again; front()
    // needs an entry with at least one extension.
    const ScratchFile scratch(destination.extensions.front());
    SaveToFile(object, destination, image, scratch.name(), shown);
    // Reached only after a complete save, so a failed one sends nothing to standard output.
    if (!CopyToStandardOutput(scratch.name()))
        Fail(std::string("cannot write ") + shown, "the copy to standard output failed");
}

} // namespace imagefile_cli
