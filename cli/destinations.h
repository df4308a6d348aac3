// Where a conversion can write to: the component's writers (saved through `Save`, which
// picks the writer by extension) and the PAM files this tool writes itself.
#pragma once

#include "cli/interface.h"
#include "generated/save_tables.h"

#include <string>
#include <vector>

namespace imagefile_cli {

struct Destination {
    std::string format;
    std::vector<std::string> extensions; // lower case with the dot
    const orvik::tables::Writer* writer; // null for PAM
    bool pages;                          // several inputs make one file of pages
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
