#include "gdiplus/model/failure_reason.h"

#include "gdiplus/gdiplus.h"
#include "kernel/file_service.h"

#include <system_error>
#include <utility>

namespace gdiplus_engine {
namespace {

// libtiff and the row workers call back on the thread of the flat call, so its notes are
// that thread's.
thread_local int openFrames = 0;
thread_local std::string noted;
thread_local std::string latestFailure;

} // namespace

void NoteReason(std::string reason)
{
    if (noted.empty())
        noted = std::move(reason);
}

void NoteWriteFailure(const std::error_code& error)
{
    // A folder in the destination's place is the caller's to describe: it knows the path.
    if (error && error != std::errc::is_a_directory)
        noted = orvik::SystemErrorReason(error);
}

void NoteWriteFailure(const orvik::OutputFile& file)
{
    NoteWriteFailure(file.error());
}

void PartFailures::Catch(std::size_t part)
{
    failures_[part] = std::current_exception();
    reasons_[part] = std::exchange(noted, {});
}

void PartFailures::Rethrow()
{
    for (std::size_t part = 0; part < failures_.size(); ++part) {
        if (failures_[part]) {
            NoteReason(std::move(reasons_[part]));
            std::rethrow_exception(failures_[part]);
        }
    }
}

ReasonFrame::ReasonFrame()
{
    if (openFrames++ == 0)
        noted.clear();
}

ReasonFrame::~ReasonFrame()
{
    --openFrames;
}

void ReasonFrame::End(bool failed) noexcept
{
    if (openFrames == 1 && failed)
        latestFailure = std::exchange(noted, {});
}

} // namespace gdiplus_engine

namespace orvik {

std::string EngineFailureReason()
{
    return gdiplus_engine::latestFailure;
}

} // namespace orvik
