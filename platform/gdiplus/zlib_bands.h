// Engine-internal: one zlib stream compressed in bands on several threads.
#pragma once

#include "gdiplus/gdiplus.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace gdiplus_engine {

// Fills `bytes` with the uncompressed data of band `index` (replacing what it held).
using BandSource = std::function<void(std::size_t index, std::vector<BYTE>& bytes)>;
// Takes the next piece of the compressed stream, in order.
using StreamSink = std::function<void(const BYTE* data, std::size_t size)>;

// Writes one zlib stream of the bands 0 .. count - 1 joined in order, each compressed on a
// thread of its own at the given libdeflate level (one band needs no thread). Every band
// but the last ends on a byte boundary with an empty stored block, so the stream reads as
// one whole; the Adler-32 at its end covers all the bands. Throws StatusError (OutOfMemory,
// or what the source or the sink throws).
void DeflateBands(std::size_t count, int level, const BandSource& source, const StreamSink& sink);

} // namespace gdiplus_engine
