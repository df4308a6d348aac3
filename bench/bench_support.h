// What every benchmark shares: the 4000 x 3000 photo-like picture, scratch paths, and the
// count in megapixels per second.
#pragma once

#include "automation/automation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvik_bench {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

inline void CountMegapixels(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// One pixel (blue, green, red, alpha at p) of the photo-like picture: gradients with grain
// and hard-edged blocks, and every third band of 100 rows flat, so that compressors meet
// texture and edges and run-length coders meet long runs.
inline void Photo(int x, int y, BYTE* p)
{
    const bool flat = (y / 100) % 3 == 0;
    const std::uint32_t hash = (static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 2246822519u);
    const int grain = flat ? 0 : static_cast<int>(hash >> 29);
    const bool block = (x / 400 + y / 300) % 3 == 0;
    const auto level = [](int value) { return static_cast<BYTE>(std::clamp(value, 0, 255)); };
    p[0] = level((flat ? y * 255 / kHeight : x * 255 / kWidth) + grain);
    p[1] = level(y * 255 / kHeight + grain);
    p[2] = level(flat ? 200 : (block ? 40 : 96) + ((x ^ y) & 0x3F) + grain);
    p[3] = 255;
}

// Sets every pixel of a kWidth x kHeight picture of 4-byte pixels, rows `stride` bytes
// apart: pixel(x, y, p) writes blue, green, red and alpha at p.
template <typename Pixel = decltype(&Photo)>
void FillPicture(BYTE* first, std::ptrdiff_t stride, Pixel pixel = Photo)
{
    for (int y = 0; y < kHeight; ++y) {
        BYTE* p = first + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < kWidth; ++x, p += 4)
            pixel(x, y, p);
    }
}

// A file of that name in the system's temporary folder, and the same as a UTF-16 path.
inline std::string TempFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

inline std::u16string TempPath(const std::string& name)
{
    const std::string path = TempFile(name);
    return std::u16string(path.begin(), path.end());
}

} // namespace orvik_bench
