// Throughput of the PCX codec on a 4000 x 3000 picture, in megapixels per second: the
// writer's 24-bit files, and an 8-bit palette file for the indexed row routine.
#include "codec_bench_support.h"
#include "codecs/pcx_codec.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace orvik_bench;
using orvik::PcxCodec;

// One plane of indices (the green channel of the picture, run-length encoded as the
// writer encodes a plane) and a grey palette trailer.
std::vector<BYTE> EightBitFile()
{
    std::vector<BYTE> file = Encoded<PcxCodec>();
    file.resize(PcxCodec::kHeaderBytes);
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

void BM_PcxDecode24(benchmark::State& state)
{
    static const std::vector<BYTE> file = Encoded<PcxCodec>();
    Decode<PcxCodec>(state, file);
}

void BM_PcxDecode8(benchmark::State& state)
{
    static const std::vector<BYTE> file = EightBitFile();
    Decode<PcxCodec>(state, file);
}

void BM_PcxEncode(benchmark::State& state)
{
    Encode<PcxCodec>(state);
}

} // namespace

BENCHMARK(BM_PcxDecode24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcxDecode8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcxEncode)->Unit(benchmark::kMillisecond);
