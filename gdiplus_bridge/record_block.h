// Zeroed storage for the engine's variable-length records (a record followed by its data),
// aligned for any of them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace orvik {

class RecordBlock {
public:
    // Null storage when memory cannot be had.
    explicit RecordBlock(std::size_t bytes)
        : storage_(new (std::nothrow) std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]())
    {
    }

    void* get() const { return storage_.get(); }
    explicit operator bool() const { return storage_ != nullptr; }

private:
    std::unique_ptr<std::max_align_t[]> storage_;
};

} // namespace orvik
