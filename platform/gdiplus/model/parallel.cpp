/*
 * Runs the work items through orvik::RunParts, keeping what each one throws in PartFailures and
 * rethrowing on the calling thread once RunParts has returned.
 */
#include "gdiplus/model/parallel.h"

#include "base/run_parts.h"
#include "gdiplus/model/failure_reason.h"

namespace gdiplus_engine {

void RunInParallel(std::size_t count, const std::function<void(std::size_t index)>& work)
{
    PartFailures failures(count);
    orvik::RunParts(count, [&](std::size_t index) {
        try {
            work(index);
        } catch (...) {
            failures.Catch(index);
        }
    });
    failures.Rethrow();
}

} // namespace gdiplus_engine
