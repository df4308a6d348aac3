#include "imagearray/failure.h"

namespace orvik {
namespace {

// Objects are apartment-threaded: a call runs on one thread, so its notes are that thread's.
thread_local std::string noted;

} // namespace

void NoteFailure(std::string reason)
{
    if (noted.empty())
        noted = std::move(reason);
}

FailureNotes::FailureNotes() : outer_(std::exchange(noted, {})) {}

FailureNotes::~FailureNotes()
{
    noted = std::move(outer_);
}

std::string FailureNotes::Take()
{
    return std::exchange(noted, {});
}

} // namespace orvik
