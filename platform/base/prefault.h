// A large buffer that one thread fills next has its pages had first by a few threads at
// once: page faults are most of the cost of filling a fresh full-size picture, and the
// system serves them on several cores. Callers that fill a buffer on several threads
// fault it in that way already and leave it alone.
#pragma once

#include <cstddef>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>

#include "base/run_parts.h"

#include <algorithm>
#include <cstdint>
#endif

namespace orvik {

// Smaller buffers fault in faster than threads start.
inline constexpr std::size_t kPrefaultFromBytes = std::size_t{8} << 20;

#ifdef __linux__
namespace prefault_detail {

// More threads than this contend for the process's page tables and get slower.
inline constexpr std::size_t kThreads = 4;

// The pages holding [begin, end), their bytes kept: one call where the system has it,
// else each page touched by writing back one of its bytes.
inline void FaultIn(unsigned char* begin, unsigned char* end)
{
    const auto pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) & ~(pageBytes - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(end) + pageBytes - 1) & ~(pageBytes - 1);
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0)
        return;
    for (std::uintptr_t page = first; page < last; page += pageBytes) {
        auto* byte = reinterpret_cast<volatile unsigned char*>(std::max(page, reinterpret_cast<std::uintptr_t>(begin)));
        *byte = *byte;
    }
}

} // namespace prefault_detail
#endif

// Has the pages of the `bytes` bytes at `data` mapped for writing, their contents kept,
// when there are at least kPrefaultFromBytes of them (a no-op off Linux). The threads are
// joined before it returns.
inline void PrefaultPages(void* data, std::size_t bytes)
{
#ifdef __linux__
    using prefault_detail::FaultIn;
    using prefault_detail::kThreads;
    if (data == nullptr || bytes < kPrefaultFromBytes)
        return;
    auto* start = static_cast<unsigned char*>(data);
    const auto part = [&](std::size_t n) { return n == kThreads ? start + bytes : start + bytes / kThreads * n; };
    RunParts(kThreads, [&](std::size_t n) { FaultIn(part(n), part(n + 1)); });
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace orvik
