// Throughput of the TGA and Sun Raster codecs on a 4000 x 3000 picture, in megapixels per
// second.
#include "codec_bench_support.h"
#include "codecs/ras_codec.h"
#include "codecs/tga_codec.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace orvik_bench;

// A raw 24-bit bottom-left TGA file of the picture: the common kind from other writers.
std::vector<BYTE> RawTga()
{
    std::vector<BYTE> file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(kWidth & 0xFF), static_cast<BYTE>(kWidth >> 8),
                              static_cast<BYTE>(kHeight & 0xFF), static_cast<BYTE>(kHeight >> 8), 24, 0};
    const std::vector<BYTE>& bgra = Picture();
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        file.insert(file.end(), bgra.begin() + i, bgra.begin() + i + 3);
    return file;
}

void BM_TgaDecodeRunLength32(benchmark::State& state)
{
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

BENCHMARK(BM_TgaDecodeRunLength32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaDecodeRaw24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasDecode24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasEncode)->Unit(benchmark::kMillisecond);
