// The one internal failure of the component: inner operations raise it, interface methods
// catch it (and everything else) and report Success false.
#pragma once

namespace orvik {

struct Failure {};

[[noreturn]] inline void Fail()
{
    throw Failure{};
}

// Raises Failure unless condition holds.
inline void Require(bool condition)
{
    if (!condition)
        Fail();
}

} // namespace orvik
