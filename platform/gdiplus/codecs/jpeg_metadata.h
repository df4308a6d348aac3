// Engine-internal: the metadata of JPEG's APP segments as property items and back: EXIF
// and XMP in APP1, the ICC profile split over APP2, Photoshop's resources with IPTC in APP13.
#pragma once

#include "gdiplus/model/image_model.h"

#include <span>
#include <vector>

namespace gdiplus_engine {

// The APP markers the reader keeps for ReadJpegMetadata.
inline constexpr int kMetadataMarkers[] = {0xE1, 0xE2, 0xED};

struct MarkerSegment {
    int marker;  // 0xE1 for APP1, ...
    std::span<const BYTE> data;
};

// Adds the items the segments carry, in file order: the first EXIF and XMP segment, the
// profile when its chunks are complete, Photoshop's resources and the IPTC among them.
// Damaged segments are passed over.
void ReadJpegMetadata(std::span<const MarkerSegment> segments, PropertyStore& items);

struct OwnedSegment {
    int marker;
    std::vector<BYTE> data;
};

// The segments a save writes, each within the 65533 bytes a segment holds: the EXIF of
// the items (with the frame's resolution), the XMP packet, the profile (when it fits the
// grey or colour pixels written) in as many chunks as it needs, Photoshop's resources (or
// the IPTC alone in a resource of its own). A block that does not fit is left out:
// metadata never fails a save.
std::vector<OwnedSegment> JpegMetadataSegments(const Frame& frame, bool grey);

} // namespace gdiplus_engine
