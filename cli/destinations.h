// Where a conversion can write to: one table of output extensions, each with its save
// member and the options that apply to it.
#pragma once

#include "cli/interface.h"

#include <string>

namespace imagefile_cli {

using SaveMember = HRESULT (STDMETHODCALLTYPE IImageFile::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);

struct Destination {
    const char* extensions[2]; // lower case with the dot; the second may be null
    const char* format;
    SaveMember save;  // null for PAM, which this tool writes itself
    unsigned options; // OptionGroup bits
    bool pages;       // several inputs make one file of pages
};

// The destination that the file name's extension (any case) names; null when none.
const Destination* FindDestination(const std::string& name);

// The destination named by the file's extension; a usage error when there is none.
const Destination& DestinationFor(const std::string& name);

// The destination of a conversion's output: the type format names (an extension, with or
// without its dot), else the output's extension; "-" (standard output) writes PAM.
const Destination& DestinationOf(const std::string& output, const std::string& format);

// ".bmp .gif ..." in the table's order.
std::string KnownExtensions();

// One line per destination: its extensions, format and the options that apply.
std::string DestinationHelp();

// Writes the Image array with the destination's writer ("-": to standard output); a
// failure with its reason.
void Save(const ImageFileObject& object, const Destination& destination, SAFEARRAY* image, const std::string& name);

} // namespace imagefile_cli
