// Hidden temporary file names beside a destination, for both file service implementations.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace orvik::temporary_names {

// The destination's folder with its final separator, or empty for a bare name.
inline std::string FolderOf(const std::string& path)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Names differ between saves and between objects; exclusive creation settles the rest.
inline std::mt19937_64 Generator(const void* owner)
{
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // The clock alone still differs between saves.
    }
    return std::mt19937_64(seed ^ reinterpret_cast<std::uintptr_t>(owner));
}

inline std::string HiddenName(const std::string& folder, std::mt19937_64& random)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint64_t value = random();
    std::string suffix(16, '0');
    for (char& digit : suffix) {
        digit = kDigits[value & 0xF];
        value >>= 4;
    }
    return folder + ".imagefile-" + suffix + ".tmp";
}

// How often a taken name is tried again with another.
inline constexpr int kAttempts = 64;

} // namespace orvik::temporary_names
