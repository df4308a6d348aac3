// Work split into parts that run at once, for the layers that have std::thread (the
// component's Windows build has none and uses the kernel's thread calls).
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace orvik {

// Runs work(0) .. work(count - 1) at once: part 0 here, each other part on a thread of its
// own, or here too when its thread cannot be had. Returns when every part is done.
template <typename Work>
void RunParts(std::size_t count, const Work& work)
{
    {
        std::vector<std::jthread> threads;
        threads.reserve(count > 1 ? count - 1 : 0);
        for (std::size_t part = 1; part < count; ++part) {
            try {
                threads.emplace_back([&work, part] { work(part); });
            } catch (const std::system_error&) {
                work(part);
            }
        }
        if (count > 0)
            work(0);
    }
}

} // namespace orvik
