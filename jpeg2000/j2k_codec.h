// JP2 files: reading into an Image array and writing one, coded by OpenJPEG.
#pragma once

#include "automation/automation.h"
#include "imagearray/picture_header.h"

#include <optional>
#include <span>

namespace orvik {

// Stateless: made on the stack for one call.
class J2kCodec {
public:
    // Places a new Image array of the size the file's 'ihdr' box gives (for a bare code
    // stream, its SIZ marker) in *image and returns true; otherwise returns false with
    // *image null. Alpha is left 0 for the caller to set, unless opacityStored is given:
    // then a picture with an opacity component has it as alpha, and *opacityStored says so.
    bool Load(const OLECHAR* path, SAFEARRAY** image, bool* opacityStored = nullptr);
    // The same from the bytes of a JP2 file or a bare code stream held in memory.
    static bool Decode(std::span<const BYTE> file, SAFEARRAY** image, bool* opacityStored = nullptr);
    // What the boxes and the code stream's SIZ marker tell, without decoding; nullopt for a
    // file of another kind or one without a usable size.
    static std::optional<PictureHeader> ReadInfo(const OLECHAR* path);

    // Writes a JP2 file of three unsigned 8-bit components (red, green, blue, sRGB) from an
    // Image array of at least 1 x 1, with the array's alpha as a fourth, opacity, component
    // when withOpacity; lossless from quality 100 up, else lossy at J2kRate. A failed save
    // leaves the destination as it was.
    bool Save(const OLECHAR* path, SAFEARRAY** image, LONG quality, bool withOpacity = false);
};

// The target size of the code stream for a quality, as a fraction of the uncompressed size:
// 10^((quality - 100) x 0.04) with four significant digits ("%.4g"). nullopt from 100 up,
// where the picture is coded losslessly.
std::optional<double> J2kRate(LONG quality);

} // namespace orvik
