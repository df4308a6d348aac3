// Engine-internal: work split over threads that live only for one call.
#pragma once

#include <cstddef>
#include <functional>

namespace gdiplus_engine {

// Runs work(0) .. work(count - 1), each on a thread of its own (one item runs here), and
// returns when all are done; an item whose thread cannot be had runs here. The first
// exception an item throws is rethrown once every item has ended.
void RunInParallel(std::size_t count, const std::function<void(std::size_t index)>& work);

} // namespace gdiplus_engine
