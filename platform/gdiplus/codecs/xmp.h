// Engine-internal: the XMP packet a save writes, as JPEG's APP1, PNG's iTXt and TIFF's tag
// 700 carry it.
#pragma once

#include "gdiplus/model/image_model.h"

#include <string>

namespace gdiplus_engine {

// The packet kept from the file when there is one (written as it was); otherwise a fresh
// packet of the title, description, artist and copyright items as dc:title,
// dc:description, dc:creator and dc:rights; empty when there is neither.
std::string XmpPacket(const PropertyStore& items);

} // namespace gdiplus_engine
