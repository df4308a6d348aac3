// Named mutexes as lock files: flock excludes the other processes (and the other handles of
// this one); a mutex within the handle keeps its threads apart, since they share one lock.
#include "kernel/kernel.h"
#include "kernel/kernel_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>

namespace {

// The lock file of a name: one per user, the name's characters other than letters and
// digits written as their code.
std::string LockFileOf(LPCWSTR name)
{
    std::string file = "orvik-mutex-" + std::to_string(getuid()) + "-";
    for (; *name; ++name) {
        const char16_t c = *name;
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (plain) {
            file.push_back(static_cast<char>(c));
        } else {
            file.push_back('_');
            file.append(std::to_string(c));
            file.push_back('_');
        }
    }
    return (std::filesystem::temp_directory_path() / (file + ".lock")).string();
}

class NamedMutex final : public kernel_model::KernelObject {
public:
    explicit NamedMutex(int descriptor) : descriptor_(descriptor) {}
    ~NamedMutex() override { ::close(descriptor_); } // lets go of a lock still had

    bool Wait() override
    {
        threads_.lock();
        if (depth_ == 0 && !LockFile()) {
            threads_.unlock();
            return false;
        }
        ++depth_;
        return true;
    }

    // False unless the calling thread has the mutex.
    bool Release()
    {
        if (!threads_.try_lock()) // another thread has it
            return false;
        const bool had = depth_ > 0;
        if (had && --depth_ == 0)
            ::flock(descriptor_, LOCK_UN);
        threads_.unlock();
        if (had)
            threads_.unlock(); // the wait's
        return had;
    }

private:
    bool LockFile()
    {
        int status;
        while ((status = ::flock(descriptor_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        return status == 0;
    }

    int descriptor_;
    std::recursive_mutex threads_;
    unsigned depth_ = 0; // the waits of the thread that has it, not yet released
};

} // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    if (lpMutexAttributes || bInitialOwner || !lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int descriptor = ::open(LockFileOf(lpName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    auto* mutex = descriptor >= 0 ? new (std::nothrow) NamedMutex(descriptor) : nullptr;
    if (!mutex) {
        if (descriptor >= 0)
            ::close(descriptor);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<kernel_model::KernelObject*>(mutex);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    auto* mutex = dynamic_cast<NamedMutex*>(static_cast<kernel_model::KernelObject*>(hMutex));
    if (!mutex || !mutex->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
