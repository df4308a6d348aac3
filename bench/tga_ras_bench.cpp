// Throughput of the TGA and Sun Raster codecs on a 4000 x 3000 picture, in megapixels per
// second. The picture is a smooth gradient with noise in its low bits and flat bands, so
// that run-length coding meets both runs and raw stretches.
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"
#include "imagearray/image_array.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr LONG kWidth = 4000;
constexpr LONG kHeight = 3000;

// Built on the first call and kept for the whole run, so the encoders and the raw file below work
// from the same pixels.
const std::vector<BYTE>& Picture()
{
    static const std::vector<BYTE> pixels = [] {
        std::vector<BYTE> bgra(std::size_t{4} * kWidth * kHeight);
        // The fixed seed gives the same noise in each run, which keeps results comparable.
        std::uint32_t state = 1;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x) {
                BYTE* p = bgra.data() + (std::size_t{4} * (std::size_t(y) * kWidth + x));
                state = state * 1103515245u + 12345u;
                // Rows 0 to 99, 300 to 399 and so on are flat: no channel depends on x there, so a
                // whole row is one colour and gives long runs.
                const bool flat = (y / 100) % 3 == 0;
                // The noise is 0 to 7, from bits 16 to 18 of the state; the lowest bits of such a
                // generator repeat after a few steps.
                const BYTE noise = flat ? 0 : static_cast<BYTE>((state >> 16) & 7);
                // The divisors bring the ramps to the same top before noise: 3999 / 16, 2999 / 12
                // and 6998 / 28 are each 249.
                p[0] = static_cast<BYTE>((flat ? y : x) / 16 + noise);
                p[1] = static_cast<BYTE>(y / 12 + noise);
                p[2] = static_cast<BYTE>(flat ? 200 : (x + y) / 28 + noise);
                p[3] = 255;
            }
        return bgra;
    }();
    return pixels;
}

// Collects the codec's output in memory, piece by piece in the order it arrives, as input for
// Decode.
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

void CountPixels(benchmark::State& state)
{
    // The library multiplies the 12 megapixels by the number of iterations and divides by the
    // time: a pass of 0.1 seconds gives 120.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

template <typename Codec>
void Decode(benchmark::State& state, const std::vector<BYTE>& file)
{
    for (auto _ : state) {
        // Each pass hands the codec a null array and clears the result, so allocation and release
        // are measured too.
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
    // Fetched before the loop, so building the picture is never timed.
    const BYTE* pixels = Picture().data();
    for (auto _ : state) {
        std::size_t bytes = 0;
        // This sink only counts the bytes, so the time holds no growing vector, unlike the one in
        // Encoded.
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

// A raw 24-bit bottom-left TGA file of the picture: the common kind from other writers.
std::vector<BYTE> RawTga()
{
    // An 18-byte header with the sizes low byte first: 4000 is 0x0FA0, stored as A0 0F, and 3000
    // is 0x0BB8, stored as B8 0B.
    std::vector<BYTE> file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(kWidth & 0xFF), static_cast<BYTE>(kWidth >> 8),
                              static_cast<BYTE>(kHeight & 0xFF), static_cast<BYTE>(kHeight >> 8), 24, 0};
    const std::vector<BYTE>& bgra = Picture();
    // Copies blue, green and red, already in TGA's order, and skips alpha: 36,000,000 bytes after
    // the header.
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        file.insert(file.end(), bgra.begin() + i, bgra.begin() + i + 3);
    return file;
}

void BM_TgaDecodeRunLength32(benchmark::State& state)
{
    // Static because the library may call the function several times to settle the iteration
    // count; the file is encoded only on the first call.
    static const std::vector<BYTE> file = Encoded<orvik::TgaCodec>();
    Decode<orvik::TgaCodec>(state, file);
}

void BM_TgaDecodeRaw24(benchmark::State& state)
{
    static const std::vector<BYTE> file = RawTga();
    Decode<orvik::TgaCodec>(state, file);
}

void BM_TgaEncode(benchmark::State& state)
{
    Encode<orvik::TgaCodec>(state);
}

void BM_RasDecode24(benchmark::State& state)
{
    static const std::vector<BYTE> file = Encoded<orvik::RasCodec>();
    Decode<orvik::RasCodec>(state, file);
}

void BM_RasEncode(benchmark::State& state)
{
    Encode<orvik::RasCodec>(state);
}

} // namespace

// The unit changes only how times are printed; the MP/s counter does not depend on it.
BENCHMARK(BM_TgaDecodeRunLength32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaDecodeRaw24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasDecode24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasEncode)->Unit(benchmark::kMillisecond);
