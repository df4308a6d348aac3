// GoogleTest's port customisation for mingw-w64's win32 thread model, which has no
// std::mutex or std::condition_variable: GoogleTest locks with Windows' own primitives
// already, and only its Notification (used to start its own helper threads, never by our
// tests) is given here in their place.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification()
    {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

} // namespace internal
} // namespace testing
