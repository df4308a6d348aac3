// Bytes in and out of the own codecs: a bounds-checked cursor over a file held in memory,
// and a buffered writer that hands the encoded file to a sink in large pieces.
#pragma once

#include "automation/automation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

namespace orvik {

// Reads a buffer front to back; no request can reach past its end.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const BYTE> data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - position_; }
    // What is left, without consuming it.
    std::span<const BYTE> rest() const { return data_.subspan(position_); }

    // The next n bytes, or null (and nothing consumed) when fewer remain.
    const BYTE* take(std::size_t n)
    {
        if (n > remaining())
            return nullptr;
        const BYTE* start = data_.data() + position_;
        position_ += n;
        return start;
    }

    // Moves on by n bytes; false (and at the end) when fewer remain.
    bool skip(std::uint64_t n)
    {
        if (n > remaining()) {
            position_ = data_.size();
            return false;
        }
        position_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    std::span<const BYTE> data_;
    std::size_t position_ = 0;
};

inline std::uint16_t LittleEndian16(const BYTE* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t BigEndian32(const BYTE* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint32_t LittleEndian32(const BYTE* p)
{
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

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
