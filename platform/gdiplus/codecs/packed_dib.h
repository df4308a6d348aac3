// Engine-internal: packed DIBs (icon entries, metafile records) through the shared reader
// (dib/packed_dib.h), failing with the engine's statuses.
#pragma once

#include "gdiplus/model/image_model.h"

#include "base/byte_reader.h"
#include "dib/packed_dib.h"

#include <span>
#include <string>

namespace gdiplus_engine {

using orvik::Little16;
using orvik::Little32;
using dib::DibLayout;
using dib::ReadDibRow;

// The header and colour table at the start of `info` (dib::ReadDibHeader). Throws
// StatusError: InvalidParameter for a damaged header, UnknownImageFormat for rows DIBs do
// not have, OutOfMemory for a picture beyond the Image array.
DibLayout ReadDibHeader(std::span<const BYTE> info, bool halfHeight = false);

// A DibError as the engine's StatusError, its reason led by what holds the DIB ("icon").
[[noreturn]] inline void ThrowDibError(const char* holder, const dib::DibError& error)
{
    ThrowStatus(error.failure == dib::Failure::Unsupported ? Gdiplus::UnknownImageFormat
                : error.failure == dib::Failure::TooLarge  ? Gdiplus::OutOfMemory
                                                           : Gdiplus::InvalidParameter,
                std::string(holder) + ": " + error.reason);
}

// Runs `read` (a call into the dib module), its DibError raised as the engine's StatusError.
template <typename Read>
auto WithEngineStatus(const char* holder, Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const dib::DibError& error) {
        ThrowDibError(holder, error);
    }
}

} // namespace gdiplus_engine
