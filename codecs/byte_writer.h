// Bytes out of the own codecs: a buffered writer that hands the encoded file to a sink in
// large pieces.
#pragma once

#include "automation/automation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvik {

// Receives an encoded file piece by piece; false stops the encoding.
using ByteSink = std::function<bool(const BYTE* data, std::size_t size)>;

// Collects small writes and passes them on to a sink in pieces of kPiece bytes.
class ByteWriter {
public:
    explicit ByteWriter(const ByteSink& sink) : sink_(sink) { buffer_.reserve(kPiece); }

    // False once the sink has refused a piece; later writes are dropped.
    bool ok() const { return ok_; }

    void put(BYTE value)
    {
        if (buffer_.size() == kPiece)
            flush();
        buffer_.push_back(value);
    }

    void put(const BYTE* data, std::size_t size)
    {
        while (size > 0) {
            if (buffer_.size() == kPiece)
                flush();
            const std::size_t n = std::min(size, kPiece - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + n);
            data += n;
            size -= n;
        }
    }

    // Passes on what is buffered; true when every piece so far was taken.
    bool flush()
    {
        if (ok_ && !buffer_.empty())
            ok_ = sink_(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok_;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;
    const ByteSink& sink_;
    std::vector<BYTE> buffer_;
    bool ok_ = true;
};

} // namespace orvik
