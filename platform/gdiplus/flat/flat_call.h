// Engine-internal: the frame around every flat call.
#pragma once

#include "gdiplus/model/image_model.h"

#include <new>

namespace gdiplus_engine {

// Runs `body` (returning Status, or throwing StatusError) and turns whatever escapes into
// the status the call reports: no exception leaves the engine.
template <typename Body>
Status FlatCall(Body&& body) noexcept
{
    try {
        return body();
    } catch (const StatusError& error) {
        return error.status;
    } catch (const std::bad_alloc&) {
        return Gdiplus::OutOfMemory;
    } catch (...) {
        return Gdiplus::GenericError;
    }
}

} // namespace gdiplus_engine
