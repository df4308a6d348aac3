// What the codec benchmarks share besides bench_support.h: the picture as the bytes of an
// Image array and as an Image array, and decode and encode loops over bytes in memory. A
// codec supplies static Decode(file, image) and Encode(width, height, pixels, sink).
#pragma once

#include "bench_support.h"
#include "imagearray/image_array.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvik_bench {

inline const std::vector<BYTE>& Picture()
{
    static const std::vector<BYTE> pixels = [] {
        std::vector<BYTE> bgra(std::size_t{4} * kWidth * kHeight);
        FillPicture(bgra.data(), std::ptrdiff_t{4} * kWidth);
        return bgra;
    }();
    return pixels;
}

// The picture as an Image array, made once.
inline SAFEARRAY* PictureArray()
{
    static SAFEARRAY* const array = [] {
        SAFEARRAY* made = orvik::CreateImageArray(kWidth, kHeight);
        const std::vector<BYTE>& pixels = Picture();
        std::copy(pixels.begin(), pixels.end(), static_cast<BYTE*>(made->pvData));
        return made;
    }();
    return array;
}

template <typename Codec>
std::vector<BYTE> Encoded()
{
    std::vector<BYTE> file;
    Codec::Encode(kWidth, kHeight, Picture().data(), [&file](const BYTE* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    });
    return file;
}

template <typename Codec>
void Decode(benchmark::State& state, const std::vector<BYTE>& file)
{
    for (auto _ : state) {
        SAFEARRAY* image = nullptr;
        if (!Codec::Decode(file, &image))
            state.SkipWithError("decode failed");
        orvik::ClearImageArray(&image);
    }
    CountMegapixels(state);
}

template <typename Codec>
void Encode(benchmark::State& state)
{
    const BYTE* pixels = Picture().data();
    for (auto _ : state) {
        std::size_t bytes = 0;
        const bool done = Codec::Encode(kWidth, kHeight, pixels, [&bytes](const BYTE* data, std::size_t size) {
            benchmark::DoNotOptimize(data);
            bytes += size;
            return true;
        });
        if (!done)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(bytes);
    }
    CountMegapixels(state);
}

} // namespace orvik_bench
