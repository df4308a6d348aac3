// Threads behind handles: the handle owns a std::thread until it is closed.
#include "kernel/kernel.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Starts a std::thread for each CreateThread call and hands out the heap object holding it as the
// handle. WaitForSingleObject joins the thread but leaves the object alive; CloseHandle deletes
// it, so a handle is dead after closing. Nothing marks what a handle refers to, so both calls take
// a non-null one to come from CreateThread.
struct ThreadObject {
    std::thread thread;
};

ThreadObject* AsThread(HANDLE handle) { return static_cast<ThreadObject*>(handle); }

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
        auto object = std::make_unique<ThreadObject>();
        object->thread = std::thread(lpStartAddress, lpParameter);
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
    ThreadObject& object = *AsThread(hHandle);
    // A second wait finds the thread already joined and returns at once.
    if (object.thread.joinable())
        object.thread.join();
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE hObject)
{
    if (!hObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_ptr<ThreadObject> object(AsThread(hObject));
    // Destroying a std::thread that is still joinable ends the program, so a thread nobody waited
    // for is detached and runs on.
    if (object->thread.joinable())
        object->thread.detach();
    return TRUE;
}
