// Bounds-checked reading of a file held in memory: every byte a reader takes from its input
// goes through ByteReader. One failure style throughout: a request that reaches past the end
// fails and consumes nothing (take() gives null, a field nullopt, seek() false); only skip()
// past the end stops at the end, as nothing after it could be read anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvik {

// Fields of fixed byte order at p; the caller has checked that they are in range.
constexpr std::uint16_t Little16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint32_t Little32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::uint16_t Big16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

constexpr std::uint32_t Big32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint64_t Big64(const std::uint8_t* p)
{
    return std::uint64_t{Big32(p)} << 32 | Big32(p + 4);
}

// Reads a buffer front to back, or at offsets; no request can reach past its end.
class ByteReader {
public:
    constexpr explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    constexpr std::size_t size() const { return data_.size(); }
    constexpr std::size_t position() const { return position_; }
    constexpr std::size_t remaining() const { return data_.size() - position_; }
    // What is left, without consuming it.
    constexpr std::span<const std::uint8_t> rest() const { return data_.subspan(position_); }

    // The next byte without consuming it; nullopt at the end.
    constexpr std::optional<std::uint8_t> peek() const
    {
        if (remaining() == 0)
            return std::nullopt;
        return data_[position_];
    }

    // The next n bytes, or null (and nothing consumed) when fewer remain.
    constexpr const std::uint8_t* take(std::size_t n)
    {
        const std::uint8_t* start = at(position_, n);
        if (start != nullptr)
            position_ += n;
        return start;
    }

    // Moves on by n bytes; false (and at the end) when fewer remain.
    constexpr bool skip(std::uint64_t n)
    {
        if (n > remaining()) {
            position_ = data_.size();
            return false;
        }
        position_ += static_cast<std::size_t>(n);
        return true;
    }

    // Moves to offset from the start; false (and nowhere else) past the end.
    constexpr bool seek(std::uint64_t offset)
    {
        if (offset > data_.size())
            return false;
        position_ = static_cast<std::size_t>(offset);
        return true;
    }

    // The n bytes at offset from the start, or null when they are not all there; the
    // position stays.
    constexpr const std::uint8_t* at(std::uint64_t offset, std::uint64_t n) const
    {
        if (offset > data_.size() || n > data_.size() - offset)
            return nullptr;
        return data_.data() + offset;
    }

    constexpr std::optional<std::uint8_t> u8() { return field<1>([](const std::uint8_t* p) { return *p; }); }
    constexpr std::optional<std::uint16_t> little16() { return field<2>(Little16); }
    constexpr std::optional<std::uint32_t> little32() { return field<4>(Little32); }
    constexpr std::optional<std::uint16_t> big16() { return field<2>(Big16); }
    constexpr std::optional<std::uint32_t> big32() { return field<4>(Big32); }
    constexpr std::optional<std::uint64_t> big64() { return field<8>(Big64); }

private:
    template <std::size_t kBytes, typename Load>
    constexpr auto field(Load load) -> std::optional<decltype(load(nullptr))>
    {
        const std::uint8_t* bytes = take(kBytes);
        if (bytes == nullptr)
            return std::nullopt;
        return load(bytes);
    }

    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

} // namespace orvik
