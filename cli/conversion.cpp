/*
 * Turns one named input into an Image array and, in ConvertFile, that array into one output file.
 * The first bytes decide the route: netpbm data goes to the reader in cli/netpbm.h, anything else
 * to the COM object by path. Piped input is held in memory for the first route and put in a
 * scratch file for the second. The object may have served other files before, so ConvertFile sets
 * its state in a fixed order: metadata, number options and pixel limit before the load, save
 * options after it.
 */
#include "cli/conversion.h"

#include "cli/netpbm.h"
#include "cli/standard_streams.h"
#include "base/sizes.h"
#include "kernel/file_service.h"

#include <filesystem>
#include <vector>

namespace imagefile_cli {

namespace {

// source: the bytes at hand (piped) or an open file.
template <typename Source>
ImageVariable LoadNetpbm(Source&& source, const std::string& shown, std::optional<LONG> frame)
{
    // An absent frame and frame 0 both pass; kAllFrames (-1) is refused like any other number.
    if (frame.value_or(0) != 0)
        Fail("cannot load " + shown, "a netpbm file has only frame 0");
    std::string why;
    ImageVariable image;
    image.reset(ReadNetpbm(source, why));
    if (!image.get())
        Fail("cannot load " + shown, why);
    return image;
}

ImageVariable LoadWithObject(const ImageFileObject& object, const std::string& name, const std::string& shown,
                             std::optional<LONG> frame)
{
    ImageVariable image;
    const Bstr path(PathText(name));
    // Tests whether a frame was given, not its value: frame 0 goes through LoadFrame, an absent
    // one through LoadImage.
    const bool loaded = Succeeded([&](VARIANT_BOOL* success) {
        return frame ? object->LoadFrame(path.get(), *frame, image.out(), success)
                     : object->LoadImage(path.get(), image.out(), success);
    });
    if (!loaded)
        Fail("cannot load " + shown, object.LastFailureReason());
    return image;
}

ImageVariable LoadStandardInput(const ImageFileObject& object, std::optional<LONG> frame)
{
    const char* shown = "standard input";
    const std::vector<BYTE> bytes = ReadStandardInput();
    if (LooksLikeNetpbm(bytes))
        return LoadNetpbm(bytes, shown, frame);
    // The object loads by path, so the piped bytes need a file. scratch is a local and outlives
    // the load in the return statement.
    const ScratchFile scratch("");
    if (!scratch.Write(bytes))
        Fail(std::string("cannot load ") + shown, "cannot write a scratch file");
    return LoadWithObject(object, scratch.name(), shown, frame);
}

void RequireFile(const std::string& name, const std::string& shown)
{
    // With an error code exists does not throw: a path that cannot be examined is reported as
    // missing too.
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(name), error))
        Fail("cannot load " + shown, "no such file");
}

} // namespace

ImageVariable Load(const ImageFileObject& object, const std::string& name, std::optional<LONG> frame,
                   const std::string& shown)
{
    // Comes before RequireFile, since standard input has no file to look for.
    if (name == kStandardStream)
        return LoadStandardInput(object, frame);
    const std::string& called = shown.empty() ? name : shown;
    RequireFile(name, called);
    orvik::InputFile input(name);
    if (LooksLikeNetpbm(input.ReadStart(3)))
        return LoadNetpbm(input, called, frame);
    // Closed before the object opens the same path itself.
    input.Close();
    return LoadWithObject(object, name, called, frame);
}

ImageShape PictureSize(const ImageFileObject& object, const std::string& name, const std::string& shown)
{
    RequireFile(name, shown);
    orvik::InputFile input(name);
    if (LooksLikeNetpbm(input.ReadStart(3))) {
        ImageShape size;
        std::string why;
        if (!ReadNetpbmSize(input, size.width, size.height, why))
            Fail("cannot load " + shown, why);
        return size;
    }
    input.Close();
    const ImageVariable image = LoadWithObject(object, name, shown, std::nullopt);
    const std::optional<ImageShape> shape = InspectImage(image.get());
    // An array that InspectImage refuses gives 0 x 0, not a failure. The pixel pointer is null
    // because image is destroyed on return.
    return {shape ? shape->width : 0, shape ? shape->height : 0, nullptr};
}

void ApplyPixelLimit(const ImageFileObject& object, std::optional<LONG> maxPixels)
{
    // Written even without a limit, so that one set for an earlier file does not stay on the
    // object.
    object->put_MaxPixels(maxPixels.value_or(static_cast<LONG>(orvik::kMaxImageArrayPixels)));
}

void ConvertFile(const ImageFileObject& object, const std::string& input, const Destination& destination,
                 const std::string& output, const ConversionOptions& options, LONG* pixels)
{
    ResetMetadata(object);
    ApplyNumberOptions(object, options.settings);
    ApplyPixelLimit(object, options.maxPixels);
    const ImageVariable image = Load(object, input, options.frame);
    ApplySaveOptions(object, options.settings);
    Save(object, destination, image.get(), output);
    if (pixels) {
        // Reached only once Save has returned, so a failed conversion leaves *pixels as the caller
        // set it. A 640 x 480 picture gives 307200.
        const std::optional<ImageShape> shape = InspectImage(image.get());
        *pixels = shape ? shape->width * shape->height : 0;
    }
}

} // namespace imagefile_cli
