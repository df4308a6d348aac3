// The engine's statuses as outcomes of the operation under way.
#pragma once

#include "gdiplus/gdiplus.h"
#include "imagearray/failure.h"

#include <string>
#include <utility>

namespace orvik {

// Whether an engine call succeeded; when not, the cause the engine gave (if it gave one)
// is noted as the operation's reason.
inline bool EngineSucceeded(Gdiplus::GpStatus status)
{
    if (status == Gdiplus::Ok)
        return true;
    if (std::string reason = EngineFailureReason(); !reason.empty())
        NoteFailure(std::move(reason));
    return false;
}

} // namespace orvik
