#include "cli/conversion.h"

#include "cli/netpbm.h"
#include "kernel/file_service.h"

#include <filesystem>

namespace imagefile_cli {

// Netpbm files are read here; everything else goes to LoadImage (or LoadFrame).
ImageVariable Load(const ImageFileObject& object, const std::string& name, std::optional<LONG> frame)
{
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(name), error))
        Fail("cannot load " + name, "no such file");
    ImageVariable image;
    orvik::InputFile input(name);
    if (LooksLikeNetpbm(input.ReadStart(3))) {
        if (frame.value_or(0) != 0)
            Fail("cannot load " + name, "a netpbm file has only frame 0");
        const auto bytes = input.ReadAll();
        if (!bytes)
            Fail("cannot load " + name, "cannot read the file");
        std::string why;
        image.reset(ReadNetpbm(*bytes, why));
        if (!image.get())
            Fail("cannot load " + name, why);
        return image;
    }
    input.Close();
    const Bstr path(PathText(name));
    const bool loaded = Succeeded([&](VARIANT_BOOL* success) {
        return frame ? object->LoadFrame(path.get(), *frame, image.out(), success)
                     : object->LoadImage(path.get(), image.out(), success);
    });
    if (!loaded)
        Fail("cannot load " + name, object.LastFailureReason());
    return image;
}


void ConvertFile(const ImageFileObject& object, const std::string& input, const Destination& destination,
                 const std::string& output, const ConversionOptions& options, LONG* pixels)
{
    ResetMetadata(object);
    const ImageVariable image = Load(object, input, options.frame);
    ApplySaveOptions(object, options.settings);
    Save(object, destination, image.get(), output);
    if (pixels) {
        const std::optional<ImageShape> shape = InspectImage(image.get());
        *pixels = shape ? shape->width * shape->height : 0;
    }
}

} // namespace imagefile_cli
