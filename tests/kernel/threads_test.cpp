// Threads behind handles, as the pixel passes of large pictures use them.
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Exercises thread, critical section and mutex handles through the Win32-style calls. Thread
// functions get a pointer to state on the test's stack, so a test waits on the handles before it
// reads the result or lets that state go. Counts then show whether the work ran whole: an atomic
// one for plain threads, an unguarded one for the critical section. The mutex test forks instead,
// because its exclusion has to hold between processes.
DWORD WINAPI AddOne(LPVOID parameter)
{
    ++*static_cast<std::atomic<int>*>(parameter);
    return 0;
}

TEST(Threads, EveryThreadHasRunWhenWaitedFor)
{
    std::atomic<int> runs{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 8; ++i) {
        DWORD id = 0;
        const HANDLE thread = CreateThread(nullptr, 0, &AddOne, &runs, 0, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(id, 0u);
        threads.push_back(thread);
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0); // an ended thread stays signalled
        EXPECT_TRUE(CloseHandle(thread));
    }
    EXPECT_EQ(runs.load(), 8);
}

// The section must be initialised before the first thread starts and deleted only after the last
// has been waited for.
struct SharedCount {
    CRITICAL_SECTION section;
    long count = 0; // plain: only the section keeps the additions whole
};

DWORD WINAPI AddManyInTurn(LPVOID parameter)
{
    auto& shared = *static_cast<SharedCount*>(parameter);
    for (int i = 0; i < 100000; ++i) {
        EnterCriticalSection(&shared.section);
        EnterCriticalSection(&shared.section); // the holder enters again
        // Read and write are separate steps, so without the section two threads could both see 7
        // and both store 8, losing an addition.
        const long seen = shared.count;
        shared.count = seen + 1;
        LeaveCriticalSection(&shared.section);
        LeaveCriticalSection(&shared.section);
    }
    return 0;
}

TEST(CriticalSections, TakeThreadsInTurnAndLetTheHolderEnterAgain)
{
    SharedCount shared;
    InitializeCriticalSection(&shared.section);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(nullptr, 0, &AddManyInTurn, &shared, 0, nullptr));
    for (HANDLE thread : threads) {
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    DeleteCriticalSection(&shared.section);
    // 4 threads times 100000 additions; a smaller total means some were lost.
    EXPECT_EQ(shared.count, 400000);
}

TEST(Mutexes, ANamedMutexIsHadByOneProcessAtATimeAndAgainByItsHolder)
{
    const std::u16string name = u"OrvikTest.Mutex"; // one lock file, kept for the next run
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); // again by its holder
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HANDLE same = CreateMutexW(nullptr, FALSE, name.c_str());
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test process.
        _exit(same && WaitForSingleObject(same, INFINITE) == WAIT_OBJECT_0 && ReleaseMutex(same) ? 0 : 1);
    }
    int status = 0;
    // The mutex is held twice, so the first release must still keep the child out. Each pause
    // gives a child let in too early time to exit, which waitpid with WNOHANG would report as its
    // pid instead of 0.
    for (int release = 0; release < 2; ++release) {
        usleep(150 * 1000);
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the other process waits, release " << release;
        EXPECT_TRUE(ReleaseMutex(mutex));
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both holds are already given back, so a third release has no owner to act for.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

#ifndef _WIN32 // the stand-in's refusals of what it does not serve
TEST(Threads, RefusesWhatIsNotServed)
{
    std::atomic<int> runs{0};
    // Clears any earlier error, so the check after the next call cannot pass on a leftover value.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateThread(nullptr, 4096, &AddOne, &runs, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &runs, 0, nullptr), nullptr);
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const HANDLE thread = CreateThread(nullptr, 0, &AddOne, &runs, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // A finite timeout is refused, yet the thread stays waitable, as the next wait shows.
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    // Only the accepted CreateThread call ran AddOne.
    EXPECT_EQ(runs.load(), 1);
}
#endif

} // namespace
