// Throughput of the PCX codec on a 4000 x 3000 picture, in megapixels per second: the
// writer's 24-bit files, and an 8-bit palette file for the indexed row routine. The
// picture mixes flat bands (long runs) with noisy stretches (single bytes).
#include "codecs/pcx_codec.h"
#include "imagearray/image_array.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

const std::vector<BYTE>& Picture()
{
    static const std::vector<BYTE> pixels = [] {
        std::vector<BYTE> bgra(std::size_t{4} * kWidth * kHeight);
        std::uint32_t state = 1;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x) {
                BYTE* p = bgra.data() + std::size_t{4} * (std::size_t(y) * kWidth + x);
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

std::vector<BYTE> TwentyFourBitFile()
{
    std::vector<BYTE> file;
    orvik::PcxCodec::Encode(kWidth, kHeight, Picture().data(), [&file](const BYTE* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    });
    return file;
}

// One plane of indices (the green channel of the picture, run-length encoded as the
// writer encodes a plane) and a grey palette trailer.
std::vector<BYTE> EightBitFile()
{
    std::vector<BYTE> file = TwentyFourBitFile();
    file.resize(orvik::PcxCodec::kHeaderBytes);
    file[65] = 1;
    for (LONG y = kHeight - 1; y >= 0; --y) {
        const BYTE* row = Picture().data() + std::size_t{4} * kWidth * std::size_t(y);
        for (LONG x = 0; x < kWidth;) {
            LONG run = 1;
            while (x + run < kWidth && run < 63 && row[4 * (x + run) + 1] == row[4 * x + 1])
                ++run;
            const BYTE value = row[4 * x + 1];
            if (run > 1 || value >= 0xC0)
                file.push_back(static_cast<BYTE>(0xC0 | run));
            file.push_back(value);
            x += run;
        }
    }
    file.push_back(0x0C);
    for (int i = 0; i < 256; ++i)
        file.insert(file.end(), {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i)});
    return file;
}

void CountPixels(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void Decode(benchmark::State& state, const std::vector<BYTE>& file)
{
    for (auto _ : state) {
        SAFEARRAY* image = nullptr;
        if (!orvik::PcxCodec::Decode(file, &image))
            state.SkipWithError("decode failed");
        orvik::ClearImageArray(&image);
    }
    CountPixels(state);
}

void PcxDecode24(benchmark::State& state)
{
    static const std::vector<BYTE> file = TwentyFourBitFile();
    Decode(state, file);
}

void PcxDecode8(benchmark::State& state)
{
    static const std::vector<BYTE> file = EightBitFile();
    Decode(state, file);
}

void PcxEncode(benchmark::State& state)
{
    const BYTE* pixels = Picture().data();
    for (auto _ : state) {
        std::size_t bytes = 0;
        const bool done = orvik::PcxCodec::Encode(kWidth, kHeight, pixels, [&bytes](const BYTE* data, std::size_t size) {
            benchmark::DoNotOptimize(data);
            bytes += size;
            return true;
        });
        if (!done)
            state.SkipWithError("encode failed");
    }
    CountPixels(state);
}

} // namespace

BENCHMARK(PcxDecode24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PcxDecode8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PcxEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
