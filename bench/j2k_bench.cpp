// Throughput of the JP2 codec on a 4000 x 3000 picture, in megapixels per second, lossless
// and at the default quality 75. Wall time: OpenJPEG's worker threads share the work. The
// picture is smooth shading with grain and hard-edged blocks, like a photograph.
#include "imagearray/image_array.h"
#include "jpeg2000/j2k_codec.h"
#include "kernel/file_service.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

SAFEARRAY* Picture()
{
    static SAFEARRAY* picture = [] {
        SAFEARRAY* array = orvik::CreateImageArray(kWidth, kHeight);
        BYTE* pixel = static_cast<BYTE*>(array->pvData);
        std::uint32_t noise = 1;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x, pixel += 4) {
                noise = noise * 1103515245u + 12345u;
                const double grain = static_cast<double>((noise >> 16) % 9) - 4.0;
                const double shade = 110 + 60 * std::sin(x / 97.0) * std::cos(y / 61.0) + 40 * std::sin((x + y) / 251.0);
                const bool block = (x / 400 + y / 300) % 3 == 0;
                pixel[0] = static_cast<BYTE>(std::fmin(255, std::fmax(0, shade * 0.8 + grain + (block ? 40 : 0))));
                pixel[1] = static_cast<BYTE>(std::fmin(255, std::fmax(0, shade + grain)));
                pixel[2] = static_cast<BYTE>(std::fmin(255, std::fmax(0, shade * 1.1 + grain - (block ? 30 : 0))));
                pixel[3] = 255;
            }
        return array;
    }();
    return picture;
}

std::string FileFor(LONG quality)
{
    return (std::filesystem::temp_directory_path() /
            ("orvik-j2k-bench-q" + std::to_string(quality) + ".jp2"))
        .string();
}

std::u16string Wide(const std::string& name)
{
    return std::u16string(name.begin(), name.end());
}

void CountPixels(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void Encode(benchmark::State& state, LONG quality)
{
    const std::string name = FileFor(quality);
    const std::u16string path = Wide(name);
    SAFEARRAY* picture = Picture();
    for (auto _ : state)
        if (!orvik::J2kCodec().Save(path.c_str(), &picture, quality))
            state.SkipWithError("save failed");
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(name));
    CountPixels(state);
    std::filesystem::remove(name);
}

void Decode(benchmark::State& state, LONG quality)
{
    const std::string name = FileFor(quality);
    const std::u16string path = Wide(name);
    SAFEARRAY* picture = Picture();
    const bool saved = orvik::J2kCodec().Save(path.c_str(), &picture, quality);
    const auto file = orvik::ReadWholeFile(name);
    std::filesystem::remove(name);
    if (!saved || !file) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        SAFEARRAY* image = nullptr;
        if (!orvik::J2kCodec::Decode(*file, &image))
            state.SkipWithError("decode failed");
        orvik::ClearImageArray(&image);
    }
    CountPixels(state);
}

} // namespace

BENCHMARK_CAPTURE(Encode, lossless, 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, quality75, 75)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, lossless, 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, quality75, 75)->Unit(benchmark::kMillisecond)->UseRealTime();
