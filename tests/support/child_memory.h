// Peak memory of one piece of work, measured in a forked child so that nothing the test
// process did before counts (Linux).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvik_test {

// The resident bytes of this process now.
inline std::uint64_t ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// How many MiB the child's peak resident memory grew above what it started with while
// `work` ran (at most 254); nullopt when work returned false or the child did not end
// normally. The pages the child shares with the test process at the fork count as its
// start.
inline std::optional<unsigned> PeakMiBInChild(const std::function<bool()>& work)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const std::uint64_t start = ResidentBytes();
        const bool done = work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const std::uint64_t peak = std::uint64_t(usage.ru_maxrss) * 1024;
        const std::uint64_t added = peak > start ? (peak - start) >> 20 : 0;
        _exit(done ? static_cast<int>(std::min<std::uint64_t>(added, 254)) : 255);
    }
    EXPECT_GE(child, 0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return std::nullopt;
    return static_cast<unsigned>(WEXITSTATUS(status));
}

} // namespace orvik_test
