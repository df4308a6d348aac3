// The object's lock: each member of the object's interfaces takes a turn of it, so that
// callers who share one object across threads get their calls one after another instead
// of corrupted state. A critical section, which the thread holding it may enter again:
// members call other members through the interface (GetFrameCount, Invoke).
#pragma once

#include "kernel/kernel.h"

namespace orvik {

class ObjectLock {
public:
    ObjectLock() { InitializeCriticalSection(&section_); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
    ~ObjectLock() { DeleteCriticalSection(&section_); }

private:
    friend class CallTurn;
    CRITICAL_SECTION section_;
};

// Holds the object's lock for the rest of a member.
class CallTurn {
public:
    explicit CallTurn(ObjectLock& lock) : lock_(lock) { EnterCriticalSection(&lock_.section_); }
    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;
    ~CallTurn() { LeaveCriticalSection(&lock_.section_); }

private:
    ObjectLock& lock_;
};

} // namespace orvik
