// Engine-internal: zeroed storage for buffers sized from a file's claims. Its pages cost
// nothing until written, so a header that overstates a picture costs no memory the data
// does not fill.
#pragma once

#include "gdiplus/model/image_model.h"

#include <cstdlib>
#include <memory>

namespace gdiplus_engine {

class ZeroedStorage {
public:
    ZeroedStorage() = default;
    // Throws OutOfMemory when `bytes` cannot be had.
    explicit ZeroedStorage(std::size_t bytes) : bytes_(static_cast<BYTE*>(std::calloc(bytes ? bytes : 1, 1))), size_(bytes)
    {
        Require(bytes_ != nullptr, Gdiplus::OutOfMemory);
    }
    BYTE* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return bytes_ != nullptr; }
    // Hands the bytes over (to be freed with std::free); this storage is empty afterwards.
    BYTE* release()
    {
        size_ = 0;
        return bytes_.release();
    }

private:
    struct Free {
        void operator()(BYTE* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<BYTE, Free> bytes_;
    std::size_t size_ = 0;
};

} // namespace gdiplus_engine
