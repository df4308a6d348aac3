// Ownership of the Windows handles and COM references the exchange code makes, released in
// reverse order of their declaration on every path.
#pragma once

#include "automation/automation.h"
#include "gdi/gdi.h"
#include "user/user.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace orvik {

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using OwnedDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

struct GdiBitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using OwnedGdiBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiBitmapDeleter>;

struct CursorDeleter {
    void operator()(HCURSOR cursor) const { DestroyCursor(cursor); }
};
using OwnedCursor = std::unique_ptr<std::remove_pointer_t<HCURSOR>, CursorDeleter>;

// One reference to a COM interface, released when the holder goes.
template <class Interface>
class OwnedInterface {
public:
    OwnedInterface() = default;
    OwnedInterface(const OwnedInterface&) = delete;
    OwnedInterface& operator=(const OwnedInterface&) = delete;
    ~OwnedInterface() { reset(); }

    Interface* get() const { return object_; }
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Where a creating call puts a new reference; any held one is released first.
    Interface** out()
    {
        reset();
        return &object_;
    }

private:
    void reset()
    {
        if (object_)
            object_->Release();
        object_ = nullptr;
    }

    Interface* object_ = nullptr;
};

// Runs an action when the scope ends.
template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action_(); }

private:
    Action action_;
};

} // namespace orvik
