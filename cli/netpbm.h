// Netpbm pictures for pipelines: greymaps, pixmaps and arbitrary maps (P5, P6, P7) read
// into Image arrays, and Image arrays written as PAM files with their alpha.
#pragma once

#include "automation/automation.h"
#include "kernel/file_service.h"

#include <span>
#include <string>

namespace imagefile_cli {

// True when the bytes start like a P5, P6 or P7 file.
bool LooksLikeNetpbm(std::span<const BYTE> start);
// Their format's name ("PGM", "PPM", "PAM"); empty for other bytes.
std::string NetpbmFormat(std::span<const BYTE> start);

// Decodes the first picture of a P5, P6 or P7 file into a new Image array (alpha from
// the file's alpha channel, else 255). On failure returns null and says why in `error`.
SAFEARRAY* ReadNetpbm(std::span<const BYTE> file, std::string& error);

// The same from an open file, read once a band of rows at a time (a large picture by a
// few threads) straight into the array.
SAFEARRAY* ReadNetpbm(orvik::InputFile& file, std::string& error);

// The picture size of an open netpbm file, from its header alone; false (and why) when
// ReadNetpbm would refuse the header or find the data truncated.
bool ReadNetpbmSize(orvik::InputFile& file, LONG& width, LONG& height, std::string& error);

// Writes the Image array as a PAM file: TUPLTYPE RGB_ALPHA, top row first. False when the
// array is no Image array or the file cannot be written (the destination then stays as
// it was).
bool WritePam(SAFEARRAY* image, const std::string& name);

} // namespace imagefile_cli
