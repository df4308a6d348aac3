// Work split into parts that run side by side on kernel32's threads (the stand-ins' on
// Linux), for the component's pixel passes: its Windows build has no std::thread.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>
#include <vector>

namespace orvik {

namespace thread_parts_detail {

template <typename Part>
struct Job {
    const Part* part;
    std::size_t index;

    static DWORD WINAPI Run(LPVOID job)
    {
        const Job& self = *static_cast<const Job*>(job);
        (*self.part)(self.index);
        return 0;
    }
};

} // namespace thread_parts_detail

// Runs part(0) .. part(count - 1) side by side, part 0 here and each other on a thread of
// its own, and returns once all have ended; a part whose thread cannot be had runs here.
// A part must not throw.
template <typename Part>
void RunPartsOnThreads(std::size_t count, const Part& part)
{
    using Job = thread_parts_detail::Job<Part>;
    std::vector<Job> jobs(count, Job{&part, 0});
    std::vector<HANDLE> threads(count, nullptr);
    for (std::size_t i = 1; i < count; ++i) {
        jobs[i].index = i;
        threads[i] = CreateThread(nullptr, 0, &Job::Run, &jobs[i], 0, nullptr);
        if (!threads[i])
            part(i);
    }
    if (count > 0)
        part(0);
    for (HANDLE thread : threads) {
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
}

} // namespace orvik
