// The one internal failure of the component: inner operations raise it, interface methods
// catch it (and everything else) and report Success false. A failure may carry its
// reason, in words a user can act on; operations that report false note theirs instead.
#pragma once

#include <string>
#include <utility>

namespace orvik {

struct Failure {
    std::string reason; // empty when the raiser had nothing to add
};

[[noreturn]] inline void Fail()
{
    throw Failure{};
}

[[noreturn]] inline void Fail(std::string reason)
{
    throw Failure{std::move(reason)};
}

// Raises Failure unless condition holds.
inline void Require(bool condition)
{
    if (!condition)
        Fail();
}

// Notes why an operation that reports false failed. The first note of an interface call
// is the one its caller gets: the innermost operation knows the most.
void NoteFailure(std::string reason);

// The notes of one interface call: begun empty, the caller's own notes restored after.
class FailureNotes {
public:
    FailureNotes();
    FailureNotes(const FailureNotes&) = delete;
    FailureNotes& operator=(const FailureNotes&) = delete;
    ~FailureNotes();

    // The first reason noted since this began (empty when none), and forgets it.
    std::string Take();

private:
    std::string outer_;
};

} // namespace orvik
