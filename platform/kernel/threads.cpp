// Threads behind handles: the handle owns a std::thread until it is closed.
#include "kernel/kernel.h"
#include "kernel/kernel_object.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Gives each thread a handle that owns its std::thread: CreateThread makes the object,
// WaitForSingleObject joins it and CloseHandle deletes it. The last two go through KernelObject's
// virtual methods, so they serve named mutexes too. A wait must come before the close, which
// leaves the handle dangling.
class ThreadObject final : public kernel_model::KernelObject {
public:
    explicit ThreadObject(std::thread started) : thread_(std::move(started)) {}
    ~ThreadObject() override
    {
        // Destroying a std::thread that is still joinable would end the process.
        if (thread_.joinable())
            thread_.detach(); // a thread still running runs on to its end
    }
    bool Wait() override
    {
        // A second wait finds nothing to join and succeeds at once.
        if (thread_.joinable())
            thread_.join();
        return true;
    }

private:
    std::thread thread_;
};

kernel_model::KernelObject* AsObject(HANDLE handle) { return static_cast<kernel_model::KernelObject*>(handle); }

// Counts up from 1, advancing only when a caller asks for an id.
std::atomic<DWORD> threadIds{1};

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId)
{
    if (lpThreadAttributes || dwStackSize != 0 || dwCreationFlags != 0 || !lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        // The new thread may run before this call returns, so lpParameter must be ready
        // beforehand.
        auto object = std::make_unique<ThreadObject>(std::thread(lpStartAddress, lpParameter));
        if (lpThreadId)
            *lpThreadId = threadIds++;
        return object.release();
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    if (!hHandle || dwMilliseconds != INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Blocks here; a mutex whose flock fails gives false.
    if (!AsObject(hHandle)->Wait()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE hObject)
{
    if (!hObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete AsObject(hObject);
    return TRUE;
}
