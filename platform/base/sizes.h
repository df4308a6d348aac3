// Sizes computed from header fields, checked before anything is allocated: a product or sum
// that would pass its limit (or overflow) is refused instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace orvik {

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// a x b, or nullopt when it would pass limit.
constexpr std::optional<std::size_t> CheckedProduct(std::size_t a, std::size_t b, std::size_t limit = kNoSizeLimit)
{
    if (a != 0 && b > limit / a)
        return std::nullopt;
    return a * b;
}

// a + b, or nullopt when it would pass limit.
constexpr std::optional<std::size_t> CheckedSum(std::size_t a, std::size_t b, std::size_t limit = kNoSizeLimit)
{
    if (a > limit || b > limit - a)
        return std::nullopt;
    return a + b;
}

// An Image array is never larger than this many bytes (the limit of a 32-bit host).
inline constexpr std::int64_t kMaxImageArrayBytes = 0x7FFFFFFF;

// True when the 4 x width x height bytes of a picture fit the limit (both sides at least 1).
constexpr bool ImageArrayFits(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= kMaxImageArrayBytes / 4 / height;
}

} // namespace orvik
