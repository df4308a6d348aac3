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

// Writes one zlib stream of the bands 0 .. count - 1 joined in order, compressed at the
// given libdeflate level by a few worker threads (none for one band) and handed to the
// sink in order as they complete, so that only the bands near the one being written are
// held. Every band but the last ends on a byte boundary with an empty stored block, so
// the stream reads as one whole; the Adler-32 at its end covers all the bands. Throws
// StatusError (OutOfMemory, or what the source or the sink throws) once every worker
// has stopped.
void DeflateBands(std::size_t count, int level, const BandSource& source, const StreamSink& sink);

} // namespace gdiplus_engine
