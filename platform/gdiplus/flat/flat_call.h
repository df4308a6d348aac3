// Engine-internal: the frame around every flat call.
#pragma once

#include "gdiplus/model/image_model.h"

#include <new>

namespace gdiplus_engine {

template <typename Body>
Status CallCatchingAll(Body&& body) noexcept
{
    try {
        return body();
    } catch (StatusError& error) {
        if (!error.reason.empty())
            NoteReason(std::move(error.reason));
        return error.status;
    } catch (const std::bad_alloc&) {
        return Gdiplus::OutOfMemory;
    } catch (...) {
        return Gdiplus::GenericError;
    }
}

// Runs `body` (returning Status, or throwing StatusError) and turns whatever escapes into
// the status the call reports: no exception leaves the engine. A failed call's reason is
// kept for EngineFailureReason.
template <typename Body>
Status FlatCall(Body&& body) noexcept
{
    ReasonFrame frame;
    const Status status = CallCatchingAll(body);
    frame.End(status != Gdiplus::Ok);
    return status;
}

} // namespace gdiplus_engine
