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

std::string GroupedCount(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string PictureLimitReason(std::int64_t width, std::int64_t height)
{
    return GroupedCount(static_cast<std::uint64_t>(width)) + " x " + GroupedCount(static_cast<std::uint64_t>(height)) +
           " pixels exceed the 2 GiB picture limit";
}

} // namespace orvik
