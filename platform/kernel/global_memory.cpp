// Global memory blocks: a process-wide table of byte vectors behind numeric handles, so a
// stale handle finds nothing instead of freed memory.
#include "kernel/kernel_standin.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Serves the Global* calls from one mutex-guarded table, with failures reported through the
// thread's last error. GlobalAlloc adds a block, and the calls that look inside one run a lambda
// on it while the mutex is held. The pointer GlobalLock returns is used after the mutex is
// released, so the block's lock count is what stops GlobalReAlloc from moving the bytes under it.
constexpr SIZE_T kMaxBlockBytes = 0x7fffffff;

struct Block {
    std::vector<BYTE> bytes;
    ULONG locks = 0;
};

class BlockTable {
public:
    HGLOBAL Add(SIZE_T size)
    {
        // Handles run 0x10000, 0x10008, 0x10010 and so on; freeing a block does not give its
        // number back, and the atomic counter needs no mutex.
        const std::uintptr_t value = next_.fetch_add(8);
        std::lock_guard guard(lock_);
        blocks_[value].bytes.resize(size);
        return reinterpret_cast<HGLOBAL>(value);
    }

    // Runs `use` on the block under the table's lock; `missing` when there is none.
    template <class Use, class Result>
    Result With(HGLOBAL handle, Result missing, Use use)
    {
        // The mutex is not recursive, so `use` must not call back into the table.
        std::lock_guard guard(lock_);
        auto found = blocks_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == blocks_.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return missing;
        }
        return use(found->second);
    }

    bool Remove(HGLOBAL handle)
    {
        std::lock_guard guard(lock_);
        return blocks_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
    }

private:
    std::atomic<std::uintptr_t> next_{0x10000};
    std::mutex lock_;
    std::unordered_map<std::uintptr_t, Block> blocks_;
};

BlockTable& Blocks()
{
    static BlockTable table;
    return table;
}

// Runs a block's allocation of `bytes`; null with ERROR_NOT_ENOUGH_MEMORY when the size is
// beyond a block's limit or the memory is not there.
template <typename Allocate>
HGLOBAL WithinMemory(SIZE_T bytes, Allocate&& allocate)
{
    try {
        // An oversized request skips the allocation and ends in the same error as a failed one.
        if (bytes <= kMaxBlockBytes)
            return allocate();
    } catch (const std::bad_alloc&) {
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

} // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    if (!(uFlags & GMEM_MOVEABLE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return WithinMemory(dwBytes, [&] { return Blocks().Add(dwBytes); });
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT)
{
    return Blocks().With(hMem, HGLOBAL{}, [&](Block& block) -> HGLOBAL {
        if (block.locks != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return WithinMemory(dwBytes, [&] {
            // If growing throws, the vector keeps its old bytes and size, so the caller's block
            // survives.
            block.bytes.resize(dwBytes);
            return hMem;
        });
    });
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    return Blocks().With(hMem, LPVOID{}, [](Block& block) -> LPVOID {
        // No lock is counted here, so a null result needs no GlobalUnlock.
        if (block.bytes.empty())
            return nullptr;
        ++block.locks;
        return block.bytes.data();
    });
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    return Blocks().With(hMem, BOOL{FALSE}, [](Block& block) -> BOOL {
        if (block.locks == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        // After two locks, the first unlock returns TRUE and the second FALSE with ERROR_SUCCESS;
        // only the last error tells that from a failure.
        if (--block.locks != 0)
            return TRUE;
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    });
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    return Blocks().With(hMem, SIZE_T{0}, [](Block& block) { return block.bytes.size(); });
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    // The lock count is not consulted: pointers from GlobalLock end with the block.
    if (Blocks().Remove(hMem))
        return nullptr;
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
}
