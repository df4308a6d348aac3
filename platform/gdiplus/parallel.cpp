/*
 * Gives each work item a thread of its own, or runs a lone item on the caller, and holds
 * exceptions by index until the threads are joined.
 */
#include "gdiplus/parallel.h"

#include <exception>
#include <thread>
#include <vector>

namespace gdiplus_engine {

void RunInParallel(std::size_t count, const std::function<void(std::size_t index)>& work)
{
    std::vector<std::exception_ptr> failures(count);
    auto guarded = [&](std::size_t index) {
        try {
            work(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    if (count == 1) {
        guarded(0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads.emplace_back(guarded, i);
            } catch (...) {
                guarded(i);
            }
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    // Searched in index order: if items 2 and 5 both threw, item 2's exception is rethrown, even
    // when 5 failed earlier.
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace gdiplus_engine
