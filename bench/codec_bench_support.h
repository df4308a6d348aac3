// What the codec benchmarks share: a 4000 x 3000 picture (a smooth gradient with noise in
// its low bits and flat bands, so that run-length coding meets both runs and raw
// stretches), and decode and encode loops counted in megapixels per second. A codec
// supplies static Decode(file, image) and Encode(width, height, pixels, sink).
#pragma once

#include "imagearray/image_array.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace orvik_bench {

constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

inline const std::vector<BYTE>& Picture()
{
    static const std::vector<BYTE> pixels = [] {
        std::vector<BYTE> bgra(std::size_t{4} * kWidth * kHeight);
        std::uint32_t state = 1;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x) {
                BYTE* p = bgra.data() + (std::size_t{4} * (std::size_t(y) * kWidth + x));
                state = state * 1103515245u + 12345u;
                const bool flat = (y / 100) % 3 == 0;
                const BYTE noise = flat ? 0 : static_cast<BYTE>((state >> 16) & 7);
                p[0] = static_cast<BYTE>((flat ? y : x) / 16 + noise);
                p[1] = static_cast<BYTE>(y / 12 + noise);
                p[2] = static_cast<BYTE>(flat ? 200 : (x + y) / 28 + noise);
                p[3] = 255;
            }
        return bgra;
    }();
    return pixels;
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

inline void CountPixels(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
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
    CountPixels(state);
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
    CountPixels(state);
}

} // namespace orvik_bench
