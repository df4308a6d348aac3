// One file into one Image array, and one Image array into one file: the steps that single
// and batch conversions share.
#pragma once

#include "cli/destinations.h"
#include "cli/interface.h"
#include "cli/save_options.h"

#include <optional>
#include <string>

namespace imagefile_cli {

// --frame all: every page or frame, each into a file of its own.
inline constexpr LONG kAllFrames = -1;

struct ConversionOptions {
    std::optional<LONG> frame; // a frame number, or kAllFrames
    std::optional<LONG> maxPixels; // the loads' MaxPixels; the component's default when absent
    SaveSettings settings;
};

// Sets the object's MaxPixels: the limit given, else the component's default.
void ApplyPixelLimit(const ImageFileObject& object, std::optional<LONG> maxPixels);

// The picture of the named file: netpbm files read here, everything else through
// LoadImage (or LoadFrame). A failure with its reason when it cannot be loaded.
// Messages name the file as shown (a scratch file of piped bytes is shown as "-").
ImageVariable Load(const ImageFileObject& object, const std::string& name, std::optional<LONG> frame,
                   const std::string& shown = {});

// The width and height of the named file's picture (pixels null): a netpbm file's from its
// header alone, any other's by loading it, which also sets the object's Info properties.
// A failure with its reason when it cannot be loaded.
ImageShape PictureSize(const ImageFileObject& object, const std::string& name, const std::string& shown);

// Loads input and saves it as output with the options, on an object that may have
// converted other files before: nothing of those carries over. pixels (if given)
// receives the picture's size in pixels.
void ConvertFile(const ImageFileObject& object, const std::string& input, const Destination& destination,
                 const std::string& output, const ConversionOptions& options, LONG* pixels = nullptr);

} // namespace imagefile_cli
