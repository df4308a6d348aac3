// Large buffers that are filled right after they are allocated ask for transparent huge
// pages where the system grants them on request: one page fault per 2 MB instead of one
// per 4 KB, which is most of the cost of filling a fresh full-size picture.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace orvik {

// A hint only: the whole 2 MB pages inside [data, data + size) may be backed by huge pages.
inline void AdviseHugePages(void* data, std::size_t size)
{
#ifdef __linux__
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (data != nullptr && last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace orvik
