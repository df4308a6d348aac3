// The kind of a picture file, told by its first bytes, for info's "format".
#pragma once

#include <string>

namespace imagefile_cli {

// "PNG", "JPEG", ... ; "unknown" when the start of the file names no kind.
std::string FormatByContent(const std::string& name);

} // namespace imagefile_cli
