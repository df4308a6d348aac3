// Engine-internal: what the encoders share.
#pragma once

#include "gdiplus/model/image_model.h"

#include "kernel/file_service.h"

#include <cstddef>

namespace gdiplus_engine {

inline void WriteBytes(orvik::OutputFile& out, const void* data, std::size_t size)
{
    Require(out.Write(data, size), Gdiplus::Win32Error);
}

} // namespace gdiplus_engine
