#include "gdiplus/model/parallel.h"

#include "base/run_parts.h"

#include <exception>
#include <vector>

namespace gdiplus_engine {

void RunInParallel(std::size_t count, const std::function<void(std::size_t index)>& work)
{
    std::vector<std::exception_ptr> failures(count);
    orvik::RunParts(count, [&](std::size_t index) {
        try {
            work(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace gdiplus_engine
