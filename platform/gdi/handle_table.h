// Stand-in internal: the process-wide tables behind GDI and USER handles.
//
// A handle is a number, never an address: a stale or foreign handle finds nothing instead of
// memory that was freed. All tables draw their numbers from one counter, so a handle of one
// kind never names an object of another. Handles are process-wide as on Windows, so the
// tables carry a lock; a lookup hands out shared ownership that keeps the object alive for
// the call even if another thread deletes the handle meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace gdi_model {

inline std::uintptr_t NextHandleValue()
{
    static std::atomic<std::uintptr_t> next{0x1000};
    return next.fetch_add(4);
}

template <class Object>
class HandleTable {
public:
    std::uintptr_t Add(std::shared_ptr<Object> object)
    {
        std::uintptr_t value = NextHandleValue();
        std::lock_guard guard(lock_);
        entries_.emplace(value, std::move(object));
        return value;
    }

    std::shared_ptr<Object> Find(const void* handle)
    {
        std::lock_guard guard(lock_);
        auto found = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == entries_.end() ? nullptr : found->second;
    }

    // The object, no longer reachable through its handle; null for an unknown handle.
    std::shared_ptr<Object> Remove(const void* handle)
    {
        std::lock_guard guard(lock_);
        auto found = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == entries_.end())
            return nullptr;
        std::shared_ptr<Object> object = std::move(found->second);
        entries_.erase(found);
        return object;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> entries_;
};

template <class Handle>
Handle AsHandle(std::uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}

} // namespace gdi_model
