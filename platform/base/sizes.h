// Sizes computed from header fields, checked before anything is allocated: a product or sum
// that would pass its limit (or overflow) is refused instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

// The most pixels an Image array holds: 4 bytes each.
inline constexpr std::int64_t kMaxImageArrayPixels = kMaxImageArrayBytes / 4;

// True when the 4 x width x height bytes of a picture fit the limit (both sides at least 1).
constexpr bool ImageArrayFits(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= kMaxImageArrayBytes / 4 / height;
}

// A count with thousands grouped by commas, as messages print sizes: "36,000,054".
inline std::string GroupedCount(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// Why a picture of width x height does not fit: "4,000,000 x 3,000 pixels exceed the 2 GiB
// picture limit".
inline std::string PictureLimitReason(std::int64_t width, std::int64_t height)
{
    std::string reason = GroupedCount(static_cast<std::uint64_t>(width));
    reason += " x ";
    reason += GroupedCount(static_cast<std::uint64_t>(height));
    reason += " pixels exceed the 2 GiB picture limit";
    return reason;
}

// Why a picture of width x height is refused under a caller's limit: "20000 x 20000 pixels
// exceed the limit of 100000000 pixels (MaxPixels)".
inline std::string MaxPixelsReason(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels exceed the limit of " +
           std::to_string(maxPixels) + " pixels (MaxPixels)";
}

// Why a file that ends early fails: "truncated: 1,024 of 36,000,054 bytes".
inline std::string TruncationReason(std::uint64_t present, std::uint64_t needed)
{
    std::string reason = "truncated: ";
    reason += GroupedCount(present);
    reason += " of ";
    reason += GroupedCount(needed);
    reason += " bytes";
    return reason;
}

} // namespace orvik
